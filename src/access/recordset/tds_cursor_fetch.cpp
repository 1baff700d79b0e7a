// Record sets over a server cursor: blocks of rows come from sp_cursorfetch,
// one request per block, instead of one result read to its end.

#include "access/recordset/tds_record_set.h"
#include "tds/tds_error.h"

namespace vorn {

std::uint32_t TTDSRecordSet::ReadCursorBlock(TTDS7Command& cmd, TRowBlockHeader* block) {
  if (FieldCount() == 0) return 0;
  const auto capacity = static_cast<std::uint32_t>(fetchRows_);
  if (!cmd.HasResultSet()) {
    // The previous block's fetch is read to its end: ask for the next one.
    cmd.FetchCursor(kCursorFetchNext, 0, static_cast<std::int32_t>(capacity));
    if (!cmd.HasResultSet()) return 0;
  }
  if (!sink_) sink_ = std::make_unique<TRecordBufferSink>(*this);
  TTDSRequestContext& ctx = cmd.RequestContext();
  const TTDSReporter& reporter = cmd.Reporter();
  std::uint32_t rows = 0;
  while (rows < capacity && !StopRequested()) {
    sink_->SetRecord(FetchRecord(block, rows));
    if (!ctx.FetchRow(*sink_, reporter)) break;
    ++rows;
  }
  // A fetch answers at most the rows asked for: the rest of its response is
  // the DONE and the procedure's return status.
  cmd.EndCursorFetch();
  return rows;
}

TMSCursorType TTDS7RecordSet::CursorType() const {
  return static_cast<const TTDS7Command&>(Command()).CursorType();
}

void TTDS7RecordSet::SetCursorType(TMSCursorType type) {
  const bool server = type != TMSCursorType::ctDefaultResultSet;
  if (server && LocalSorting && !CachedUpdates) throw ERAError(SLocalSortingServerCursor);
  static_cast<TTDS7Command&>(Command()).SetCursorType(type);
  if (server) FetchAllRows = false;
}

void TTDS7RecordSet::ExecuteCommand() {
  static_cast<TTDS7Command&>(Command()).SetCursorFetchRows(fetchRows_);
  TTDSRecordSet::ExecuteCommand();
}

}  // namespace vorn
