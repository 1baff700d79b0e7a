#include "ui/run_guarded.h"

#include "foundation/base/exception.h"
#include "ui/ui_services.h"

namespace vorn {

void ReportGuardedError(QWidget* parent, const std::exception_ptr& current) noexcept {
  try {
    try {
      std::rethrow_exception(current);
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
      UiServices().ShowError(parent, DisplayText(e.what()));
    } catch (...) {
      UiServices().ShowError(parent, QStringLiteral("Unknown error"));
    }
  } catch (...) {
    // Showing the error failed as well; nothing more can be done from a slot.
  }
}

}  // namespace vorn
