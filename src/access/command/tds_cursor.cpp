// Server cursors of TTDS7Command: sp_cursoropen, sp_cursorfetch, sp_cursor
// and sp_cursorclose by their procedure ids.

#include <cstdio>
#include <utility>

#include "access/command/tds_command.h"
#include "access/kx_connection.h"
#include "foundation/base/exception.h"
#include "tds/tds_error.h"

namespace vorn {

namespace {

// sp_cursoropen scroll and concurrency options by cursor type.
struct CursorOptions {
  std::int32_t scroll, concurrency;
};

CursorOptions OptionsFor(TMSCursorType type) {
  switch (type) {
    case TMSCursorType::ctStatic: return {0x88008, 0x18001};
    case TMSCursorType::ctKeyset: return {0x18001, 0x4C004};
    default: return {0x38002, 0x48004};  // ctDynamic, ctBaseTable
  }
}

constexpr std::int32_t kParameterizedStatement = 0x1000;

// The granted type from the scrollopt the server sent back.
TMSCursorType GrantedType(std::int64_t scroll) {
  if (scroll & 0x1) return TMSCursorType::ctKeyset;
  if (scroll & 0x2) return TMSCursorType::ctDynamic;
  if (scroll & 0x8) return TMSCursorType::ctStatic;
  char text[64];
  std::snprintf(text, sizeof text, SUnknownCursorType, static_cast<unsigned>(scroll));
  throw ERAError(text);
}

}  // namespace

// The connection may be gone by now: an open cursor ends with its session.
TTDS7Command::~TTDS7Command() = default;

TTDSParamRef TTDS7Command::IntRef(std::int64_t value, bool output) const {
  TTDSParamRef r;
  r.tdsType = tds::kTypeIntN;
  r.size = 4;
  r.value = static_cast<std::int32_t>(value);
  r.output = output;
  return r;
}

void TTDS7Command::DoExecute() {
  if (describeProc_) {
    SendDescribeProcCall();
    return;
  }
  const bool byName = (isStoredProc_ && !storedProcName_.empty()) || procCall_;
  if (!byName && !prepared_) {
    // A cursor left open by the previous execution goes first.
    CloseCursor();
    if (cursorType_ != TMSCursorType::ctDefaultResultSet) {
      OpenCursor();
      return;
    }
    // Parameters whose type nothing tells are described by the server
    // first, and the request is built again with their types; types the
    // caller set stay as they are. A description the server cannot give
    // (a parameter named after no column, or one it cannot deduce) leaves
    // them untyped, as they would go without it: the statement still runs.
    if (HasUndescribedParams()) {
      bool described = true;
      try {
        DescribeParamsOf(true);
      } catch (const ERAError& e) {
        if (!e.SessionUsable()) throw;  // a broken session is no missing description
        described = false;
      }
      if (described) BuildRequest();
    }
  }
  TTDSCommand::DoExecute();
}

void TTDS7Command::OpenCursor() {
  TTDSRequestContext& ctx = RequestContext();
  ctx.Reset();  // output values are counted from the first request's
  const CursorOptions options = OptionsFor(cursorType_);
  // sp_cursoropen @cursor OUTPUT, @stmt, @scrollopt OUTPUT, @ccopt OUTPUT, @rowcount OUTPUT
  //               [, @paramdef, values...]
  std::vector<TTDSParamRef> leading;
  leading.push_back(IntRef(0, true));
  leading[0].value = Variant::Null();
  leading[0].inputSent = false;
  TTDSParamRef stmt;
  stmt.tdsType = tds::kTypeNVarChar;
  stmt.value = Variant(refs_.empty() ? sql_ : TextWithNamedMarkers(sql_));
  leading.push_back(stmt);
  leading.push_back(IntRef(options.scroll | (refs_.empty() ? 0 : kParameterizedStatement), true));
  leading.push_back(IntRef(options.concurrency, true));
  leading.push_back(IntRef(0, true));
  leading.back().value = Variant::Null();
  leading.back().inputSent = false;
  if (!refs_.empty()) {
    TTDSParamRef decl;
    decl.tdsType = tds::kTypeNVarChar;
    decl.value = Variant(BuildParamDeclaration(refs_));
    leading.push_back(decl);
  }
  ctx.SendRpc(tds::ProcId::CursorOpen, std::move(leading), refs_.empty() ? nullptr : &refs_);
  ctx.ReadToEnd(Reporter());
  // RETURNVALUEs come in parameter order: cursor, scrollopt, ccopt, rowcount.
  const auto& back = ctx.ExtraReturnValues();
  if (back.size() < 4 || back[0].IsClear())
    throw ERAError("The server returned no cursor handle");
  cursorHandle_ = static_cast<std::int32_t>(back[0].AsInteger());
  cursorOpen_ = true;
  grantedType_ = GrantedType(back[1].IsClear() ? 0 : back[1].AsInteger());
  cursorRowCount_ = back[3].IsClear() ? -1 : back[3].AsInteger();
  // The first block's fetch; the caller (RunRequest) reads up to its rows.
  SendCursorFetch(kCursorFetchFirst, 0, cursorFetchRows_);
}

void TTDS7Command::FetchCursor(int fetchType, std::int32_t rowNum, std::int32_t rows) {
  SendCursorFetch(fetchType, rowNum, rows);
  hasResultSet_ = RequestContext().NextResult(Reporter());
}

void TTDS7Command::SendCursorFetch(int fetchType, std::int32_t rowNum, std::int32_t rows) {
  if (!cursorOpen_) throw ERAError("No server cursor is open");
  if (grantedType_ != TMSCursorType::ctStatic && grantedType_ != TMSCursorType::ctKeyset &&
      grantedType_ != TMSCursorType::ctDynamic) {
    char text[64];
    std::snprintf(text, sizeof text, SNotAllowedCursorType, static_cast<int>(grantedType_));
    throw ERAError(text);
  }
  TTDSRequestContext& ctx = RequestContext();
  ctx.Reset();
  // sp_cursorfetch @cursor, @fetchtype, @rownum, @nrows
  ctx.SendRpc(tds::ProcId::CursorFetch, {IntRef(cursorHandle_), IntRef(fetchType), IntRef(rowNum), IntRef(rows)},
              nullptr);
}

void TTDS7Command::EndCursorFetch() {
  hasResultSet_ = false;
  if (context_ && context_->ResponsePending()) context_->ReadToEnd(Reporter());
}

void TTDS7Command::CursorOperation(int opType, std::int32_t rowNum, const std::string& tableName,
                                   std::vector<TTDSParamRef> values) {
  if (!cursorOpen_) throw ERAError("No server cursor is open");
  TTDSRequestContext& ctx = RequestContext();
  EndCursorFetch();
  ctx.Reset();
  // sp_cursor @cursor, @optype, @rownum, @table, values...
  TTDSParamRef table;
  table.tdsType = tds::kTypeNVarChar;
  table.value = Variant(tableName);
  ctx.SendRpc(tds::ProcId::Cursor, {IntRef(cursorHandle_), IntRef(opType), IntRef(rowNum), table}, &values);
  ctx.ReadToEnd(Reporter());
}

void TTDS7Command::CloseCursor() {
  if (!cursorOpen_) return;
  cursorOpen_ = false;
  grantedType_ = TMSCursorType::ctDefaultResultSet;
  const std::int32_t handle = std::exchange(cursorHandle_, 0);
  if (!connection_ || !connection_->GetConnected() || !context_) return;
  TTDSRequestContext& ctx = RequestContext();
  if (ctx.ResponsePending()) ctx.Cancel();
  ctx.Reset();
  ctx.SendRpc(tds::ProcId::CursorClose, {IntRef(handle)}, nullptr);
  ctx.ReadToEnd(Reporter());
}

void TTDS7Command::Close() {
  TTDSCommand::Close();
  CloseCursor();
}

}  // namespace vorn
