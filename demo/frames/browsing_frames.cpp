#include "demo/frames/browsing_frames.h"

#include <memory>

#include "demo/demo_form.h"
#include "demo/frames/filter_and_index_frame.h"
#include "demo/frames/master_detail_frame.h"
#include "demo/frames/query_frame.h"
#include "demo/frames/table_frame.h"
#include "demo/frames/virtual_table_frame.h"

namespace vorn::demo {

void RegisterBrowsingFrames() {
  RegisterDemoFrame("Query", [] { return std::make_unique<TQueryFrame>(); });
  RegisterDemoFrame("Table", [] { return std::make_unique<TTableFrame>(); });
  RegisterDemoFrame("FilterAndIndex", [] { return std::make_unique<TFilterAndIndexFrame>(); });
  RegisterDemoFrame("MasterDetail", [] { return std::make_unique<TMasterDetailFrame>(); });
  RegisterDemoFrame("VirtualTable", [] { return std::make_unique<TVirtualTableFrame>(); });
}

}  // namespace vorn::demo
