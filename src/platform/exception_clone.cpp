#include "platform/exception_clone.h"

#include <typeinfo>

#include "foundation/base/exception.h"
#include "platform/database_error.h"

namespace vorn {

namespace {

// Copies `e` when its dynamic type is exactly T.
template <class T>
bool CopyIfExactly(const Exception& e, std::exception_ptr& out) {
  if (typeid(e) != typeid(T)) return false;
  out = std::make_exception_ptr(static_cast<const T&>(e));
  return true;
}

bool SameDynamicType(const std::exception_ptr& copy, const CloneableException& original) {
  try {
    std::rethrow_exception(copy);
  } catch (const CloneableException& c) {
    return typeid(c) == typeid(original);
  } catch (...) {
    return false;
  }
}

}  // namespace

std::exception_ptr CloneException(const std::exception_ptr& error) {
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const CloneableException& e) {
    // A subclass that forgot to override Clone would come back sliced.
    std::exception_ptr copy = e.Clone();
    return copy && SameDynamicType(copy, e) ? copy : error;
  } catch (const Exception& e) {
    std::exception_ptr copy;
    if (CopyIfExactly<Exception>(e, copy) || CopyIfExactly<EConvertError>(e, copy) ||
        CopyIfExactly<EAbort>(e, copy) || CopyIfExactly<EOSError>(e, copy) ||
        CopyIfExactly<ArgumentException>(e, copy) ||
        CopyIfExactly<InvalidDataException>(e, copy) ||
        CopyIfExactly<InvalidOperationException>(e, copy) ||
        CopyIfExactly<JSONException>(e, copy) ||
        CopyIfExactly<OperationCanceledException>(e, copy)) {
      return copy;
    }
    return error;
  } catch (...) {
    return error;
  }
}

}  // namespace vorn
