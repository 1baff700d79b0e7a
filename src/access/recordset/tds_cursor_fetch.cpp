// Record sets over a server cursor: blocks of rows come from sp_cursorfetch,
// one request per block, instead of one result read to its end. The record
// set keeps which cursor rows its store holds, so that a block can be read
// after the last of them or, through a scrollable cursor, before the first.

#include <algorithm>

#include "access/recordset/tds_record_set.h"
#include "tds/tds_error.h"

namespace vorn {

namespace {

bool Scrollable(TMSCursorType type) {
  return type == TMSCursorType::ctStatic || type == TMSCursorType::ctKeyset ||
         type == TMSCursorType::ctDynamic;
}

}  // namespace

TCursorFetchStep PlanCursorFetch(const TCursorWindow& window, bool backwards, std::int32_t blockRows,
                                 TMSCursorType granted) {
  TCursorFetchStep step;
  if (backwards) {
    if (window.first <= 1) return step;  // nothing before row 1
    step.start = std::max<std::int64_t>(1, window.first - blockRows);
    step.rows = static_cast<std::int32_t>(window.first - step.start);
    // PREV answers the rows just before the buffer; asked for no more than
    // lie there, it never has to adjust at the top.
    if (window.bufferStart > 0 && step.start + step.rows == window.bufferStart) {
      step.fetchType = kCursorFetchPrev;
      return step;
    }
  } else {
    step.start = window.last + 1;
    step.rows = blockRows;
    if (window.bufferRows > 0 && step.start == window.bufferStart + window.bufferRows) {
      step.fetchType = kCursorFetchNext;
      return step;
    }
  }
  if (step.start == 1) {
    step.fetchType = kCursorFetchFirst;
  } else if (granted == TMSCursorType::ctDynamic) {
    // A dynamic cursor has no absolute positions: count from its buffer.
    step.fetchType = kCursorFetchRelative;
    step.rowNum = static_cast<std::int32_t>(step.start - window.bufferStart);
  } else {
    step.fetchType = kCursorFetchAbsolute;
    step.rowNum = static_cast<std::int32_t>(step.start);
  }
  return step;
}

bool TTDSRecordSet::CanFetchBackwards(bool backwards) const {
  if (!backwards) return true;
  const auto* cursor = dynamic_cast<const TTDS7Command*>(command_.get());
  return cursor && cursor->CursorOpen() && Scrollable(cursor->GrantedCursorType()) &&
         cursorWindow_.first > 1;
}

std::uint32_t TTDSRecordSet::ReadCursorBlock(TTDS7Command& cmd, TRowBlockHeader* block,
                                             bool backwards) {
  if (FieldCount() == 0) return 0;
  TCursorWindow& w = cursorWindow_;
  std::int64_t start = 1;
  auto limit = static_cast<std::uint32_t>(fetchRows_);
  if (cmd.HasResultSet() && !backwards && w.last == 0) {
    // The first block, fetched (FETCH_FIRST) when the cursor was opened.
  } else {
    if (cmd.HasResultSet()) {
      // That first block is not the one wanted: read it away.
      cmd.EndCursorFetch();
      w.bufferStart = 1;
      w.bufferRows = -1;
    }
    const TCursorFetchStep step =
        PlanCursorFetch(w, backwards, static_cast<std::int32_t>(limit), cmd.GrantedCursorType());
    if (step.rows == 0) return 0;
    cmd.FetchCursor(step.fetchType, step.rowNum, step.rows);
    start = step.start;
    limit = static_cast<std::uint32_t>(step.rows);
    if (!cmd.HasResultSet()) {
      w.bufferStart = start;
      w.bufferRows = 0;
      return 0;
    }
  }
  if (!sink_) sink_ = std::make_unique<TRecordBufferSink>(*this);
  TTDSRequestContext& ctx = cmd.RequestContext();
  const TTDSReporter& reporter = cmd.Reporter();
  std::uint32_t rows = 0;
  while (rows < limit && !StopRequested()) {
    sink_->SetRecord(FetchRecord(block, rows));
    if (!ctx.FetchRow(*sink_, reporter)) break;
    ++rows;
  }
  // A fetch answers at most the rows asked for: the rest of its response is
  // the DONE and the procedure's return status.
  cmd.EndCursorFetch();
  w.bufferStart = start;
  w.bufferRows = rows;
  const std::int64_t end = start + rows - 1;
  if (UniDirectional) {
    // The store holds this block only.
    w.first = rows > 0 ? start : 0;
    w.last = rows > 0 ? end : 0;
  } else if (rows > 0) {
    if (w.last == 0 || backwards) w.first = start;
    if (w.last == 0 || !backwards) w.last = end;
  }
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
  cursorWindow_ = TCursorWindow{};  // a new cursor: no rows in the store yet
  TTDSRecordSet::ExecuteCommand();
}

}  // namespace vorn
