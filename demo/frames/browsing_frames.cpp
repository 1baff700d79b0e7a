#include "demo/frames/browsing_frames.h"

#include <memory>

#include "demo/demo_form.h"
#include "demo/frames/query_frame.h"

namespace vorn::demo {

void RegisterBrowsingFrames() {
  RegisterDemoFrame("Query", [] { return std::make_unique<TQueryFrame>(); });
}

}  // namespace vorn::demo
