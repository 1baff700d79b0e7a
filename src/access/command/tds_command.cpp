#include "access/command/tds_command.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <cctype>

#include "access/command/ms_sql_command_helper.h"
#include "foundation/base/exception.h"
#include "access/kx_connection.h"
#include "access/ms_direct_connector.h"
#include "access/ms_sql_connection.h"
#include "access/kx_transaction.h"
#include "access/prop_ids.h"
#include "foundation/sql/ms_parser.h"
#include "tds/tds7_transaction.h"
#include "tds/tds_connector.h"
#include "tds/tds_error.h"
#include "tds/wire/rpc_request.h"

#include "foundation/base/suppressed_error.h"
namespace vorn {

namespace {

// The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass the
// comparison as ASCII. An empty string counts as ASCII.
bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Serves parameters declared dtUnknown. The tests run from top to bottom and the first match wins;
// a value that matches none of them, such as text, goes as Unicode.
std::uint8_t TdsTypeOfValue(const Variant& v, const tds::WireContext& wire) {
  const bool v72 = wire.AtLeast(tds::TdsVersion::V7_2);
  const bool v73 = wire.AtLeast(tds::TdsVersion::V7_3A);
  (void)v73;
  if (v.IsClear()) return tds::kTypeNull;
  if (v.TryGet<bool>()) return tds::kTypeBitN;
  if (v.IsOrdinal()) return tds::kTypeIntN;
  if (v.TryGet<float>() || v.TryGet<double>()) return tds::kTypeFltN;
  if (v.TryGet<Currency>()) return tds::kTypeMoneyN;
  if (v.TryGet<TBcd>()) return tds::kTypeNumericN;
  if (v.TryGet<TVarDate>()) return tds::kTypeDateTimN;
  if (v.TryGet<TSQLTimeStamp>()) return v72 ? tds::kTypeDateTime2N : tds::kTypeDateTimN;
  if (v.TryGet<TSQLTimeStampOffset>()) return tds::kTypeDateTimeOffsetN;
  if (v.TryGet<TBytes>()) return tds::kTypeBigVarBinary;
  return tds::kTypeNVarChar;
}

// The one-byte server integer is unsigned, so a signed 8-bit value needs two bytes. Likewise an
// unsigned 32-bit value such as 3000000000 exceeds the signed four-byte limit of 2147483647 and
// takes eight. Kinds not listed, such as 16-bit unsigned, fit in four.
int IntWidthOfValue(const Variant& v) {
  if (v.TryGet<std::uint8_t>()) return 1;
  if (v.TryGet<std::int8_t>() || v.TryGet<std::int16_t>()) return 2;
  if (v.TryGet<std::int64_t>() || v.TryGet<std::uint64_t>() || v.TryGet<std::uint32_t>()) return 8;
  return 4;
}

// Same widening as IntWidthOfValue, taken from the declared type, so the width on the wire does
// not change with the value. dtInt32 and dtUInt16 take the default of four.
int IntWidthOfType(TDataType t) {
  switch (t) {
    case dtUInt8: return 1;
    case dtInt8: case dtInt16: return 2;
    case dtInt64: case dtUInt32: case dtUInt64: return 8;
    default: return 4;
  }
}

}  // namespace

TTDSCommand::TTDSCommand() = default;

TTDSCommand::~TTDSCommand() {
  try {
    // A worker still executing reads through the context: it stops first.
    StopSessionWork();
    if (context_ && context_->ResponsePending()) context_->Cancel();
  } catch (...) {
    ReportSuppressedError("TTDSCommand::~TTDSCommand");
  }
}

TSQLParserClass TTDSCommand::GetParserClass() const { return kMSParserClass; }

std::unique_ptr<TSQLInfo> TTDSCommand::CreateSQLInfo() const {
  return std::make_unique<TMSSQLInfo>(GetParserClass());
}

std::unique_ptr<TParamDesc> TTDSCommand::CreateParamDesc() const {
  return std::make_unique<TMSParamDesc>();
}

bool TTDSCommand::IsNotParameter(int code, int previous) const {
  // "a::b" (a scope or method call) and "x:=" are not markers.
  (void)code;
  return previous == lxColon;
}

// A connection of another class and one without a direct connector both end in the same "not
// connected" error as a closed one, because each failed cast yields null.
TTDS7Connector& TTDSCommand::MainConnector() const {
  if (!connection_) throw ERAError(SConnectionNotDefined);
  auto* ms = dynamic_cast<TMSSQLConnection*>(connection_);
  auto* direct = ms ? dynamic_cast<TMSDirectConnector*>(ms->GetConnector()) : nullptr;
  if (!direct || !connection_->GetConnected()) throw ERAError("Connection is not connected");
  return direct->TDSConnector();
}

TTDS7Connector& TTDSCommand::Connector() const {
  {
    LockGuard lock(sessionLock_);
    if (extra_) {
      auto* tds7 = dynamic_cast<TTDS7Connector*>(&extra_->Connector());
      if (!tds7) throw ERAError("The extra session is not a TDS 7 session");
      return *tds7;
    }
  }
  return MainConnector();
}

bool TTDSCommand::OnExtraSession() const {
  LockGuard lock(sessionLock_);
  return extra_ != nullptr;
}

// ---- session acquisition ----------------------------------------------------

void TTDSCommand::AcquireSession() {
  LockGuard lock(sessionLock_);
  if (extra_) {
    // Still ours (a prepared statement lives on it): keep it while it works.
    if (extra_->Connector().Protocol().Connected()) return;
    ReleaseSession(true);
  }
  TTDS7Connector& main = MainConnector();
  TTDSProtocol& session = main.Protocol();
  if (!session.HasPendingResults()) return;
  Variant multiple;
  const bool multipleConnections =
      connection_->GetProp(prMultipleConnections, multiple) && multiple.AsBoolean();
  if (multipleConnections) {
    if (connection_->GetInternalTransaction().GetActive() || session.InTransaction())
      throw ERAError(SNoNewConnectionInTransaction);
    std::unique_ptr<TTDSExtraSession> extra = main.TakeExtraSession();
    if (!extra) throw ERAError(SConnectionBusy);
    try {
      extra->Connect();
    } catch (...) {
      extra->MarkInvalid();
      main.GiveBackExtraSession(std::move(extra));
      throw;
    }
    extra->secondary = true;
    extra_ = std::move(extra);
  } else {
    // Unread further results another command left behind are read away; a
    // result someone is still reading is not.
    TTDSRequestContext::FlushPendingResults(session, Reporter());
    if (session.HasPendingResults()) throw ERAError(SObjectWasOpen);
  }
  if (Session().HasPendingResults()) throw ERAError(SConnectionBusy);
}

void TTDSCommand::ReleaseSession(bool failed) {
  LockGuard lock(sessionLock_);
  TTDS7Connector* main = nullptr;
  try {
    main = &MainConnector();
  } catch (const ERAError&) {
  }
  if (!extra_) {
    // On the main session: a spare kept while it was busy goes once it is idle.
    if (main) main->ReleaseSpareIfIdle();
    return;
  }
  if (prepared_ || (context_ && context_->ResponsePending())) return;
  if (failed) extra_->MarkInvalid();
  std::unique_ptr<TTDSExtraSession> extra = std::move(extra_);
  if (main) {
    if (context_) context_->SetProtocol(main->Protocol());
    main->GiveBackExtraSession(std::move(extra));
  }
  // Without a connection the session is simply closed.
}

TTDSProtocol& TTDSCommand::Session() const { return Connector().Protocol(); }

// The context is reused between executions and follows the session Connector currently yields.
// While a response is pending it is not moved, since the rest of that response can be read only
// from the session it arrived on.
TTDSRequestContext& TTDSCommand::RequestContext() {
  TTDSProtocol& session = Session();
  if (!context_) {
    context_ = std::make_unique<TTDSRequestContext>(session);
  } else if (&context_->Protocol() != &session && !context_->ResponsePending()) {
    context_->SetProtocol(session);
  }
  return *context_;
}

// The callbacks are rebuilt on each call because they capture the connector and component by
// value; after a change of session an older set would report to the previous connector. The
// returned reference is to a member that the next call overwrites.
const TTDSReporter& TTDSCommand::Reporter() {
  TTDS7Connector* connector = &Connector();
  TComponent* component = component_;
  reporter_.info = [connector, component](const tds::ServerMessage& m) {
    connector->ReportInfo(m, component);
  };
  reporter_.serverMessages = [connector, component](const std::vector<tds::ServerMessage>& list) {
    connector->ReportServerMessages(list, component);
  };
  return reporter_;
}

// Does not return normally: both the handled and the unhandled case end in a throw, and callers
// rely on it to leave their function. An exception that is not an ERAError passes straight through
// without reaching ProcessError.
void TTDSCommand::RaiseProcessed(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ERAError& e) {
    bool fail = true;
    // With InError set the connection is already dealing with an error, so ProcessError is not
    // entered a second time.
    if (connection_ && !connection_->InError()) connection_->ProcessError(e, fail);
    if (fail) throw;
    throw;  // absorbed errors still end this execution
  }
}

// The declared type decides. The value is consulted only when the type is unknown or when
// non-Unicode text may have to be widened: for dtString, "abc" goes as varchar and "é" as
// nvarchar.
std::uint8_t TTDSCommand::TdsTypeFor(const TParamDesc& desc, const Variant& value) const {
  const tds::WireContext& wire = const_cast<TTDSCommand*>(this)->Session().Wire();
  const bool v72 = wire.AtLeast(tds::TdsVersion::V7_2);
  const bool v73 = wire.AtLeast(tds::TdsVersion::V7_3A);
  switch (desc.GetDataType()) {
    case dtUnknown:
      // Without a declared type the value's own kind decides.
      return TdsTypeOfValue(value, wire);
    case dtString: case dtExtString: case dtFixedChar:
      // Text outside ASCII goes as Unicode so that no character depends on
      // the server's code page.
      return value.IsStr() && !IsAscii(value.AsString()) ? tds::kTypeNVarChar : tds::kTypeBigVarChar;
    case dtWideString: case dtExtWideString: case dtFixedWideChar: case dtXML:
      return tds::kTypeNVarChar;
    case dtVariant:
      return v72 ? tds::kTypeSsVariant : tds::kTypeNVarChar;
    case dtInt8: case dtInt16: case dtInt32: case dtInt64:
    case dtUInt8: case dtUInt16: case dtUInt32: case dtUInt64:
      return tds::kTypeIntN;
    case dtSingle: case dtFloat: case dtExtended:
      return tds::kTypeFltN;
    case dtBCD: case dtFMTBCD:
      // Exact decimals stay exact: BCD values are never sent through a float.
      return tds::kTypeNumericN;
    case dtCurrency: return tds::kTypeMoneyN;
    // The separate date and time types exist on the wire from TDS 7.3 on; older sessions get a
    // full datetime.
    case dtDate: return v73 ? tds::kTypeDateN : tds::kTypeDateTimN;
    case dtTime: return v73 ? tds::kTypeTimeN : tds::kTypeDateTimN;
    case dtDateTime: return tds::kTypeDateTimN;
    case dtSQLTimeStamp: return v72 ? tds::kTypeDateTime2N : tds::kTypeDateTimN;
    case dtSQLTimeStampOffset:
      if (!v72) throw ERAError("datetimeoffset parameters need a server speaking TDS 7.2 or later");
      return tds::kTypeDateTimeOffsetN;
    case dtBoolean: return tds::kTypeBitN;
    case dtBytes: case dtVarBytes: case dtExtVarBytes: case dtArray:
      return tds::kTypeBigVarBinary;
    // From TDS 7.2 on, long data fits the variable-length types with their max form. Earlier
    // sessions need the older image, and text or ntext for the memo types below.
    case dtBlob: return v72 ? tds::kTypeBigVarBinary : tds::kTypeImage;
    case dtMemo:
      if (value.IsStr() && !IsAscii(value.AsString())) return v72 ? tds::kTypeNVarChar : tds::kTypeNText;
      return v72 ? tds::kTypeBigVarChar : tds::kTypeText;
    case dtWideMemo: return v72 ? tds::kTypeNVarChar : tds::kTypeNText;
    case dtTable:
      if (!v73) throw ERAError(STvpNeedsTds73);
      // The value is a TTDSTableValue; the request context writes its rows.
      return tds::kTypeTvp;
    case dtGuid: return tds::kTypeGuid;
    default: return tds::kTypeNVarChar;
  }
}

void TTDSCommand::BuildRequest() {
  refs_.clear();
  refDescs_.clear();
  refRows_.clear();
  resultDesc_ = nullptr;
  const TKxCommand* source = batchOwner_ ? batchOwner_ : this;
  const TRAParamsInfo& positions = source->ParamsInfo();
  const int rows = batchOwner_ ? batchIters_ : 1;
  const int offset = batchOwner_ ? batchOffset_ : 0;
  const bool byName = isStoredProc_ && !storedProcName_.empty();
  auto add = [&](TParamDesc* desc, int row) {
    if (!desc) throw ERAError("Parameter is not defined for a marker of the statement");
    const bool isResult = desc->GetParamType() == TParamType::ptResult;
    // A call by name carries the return status in its own token; a marker
    // of a statement sent as text ("EXEC ? = p ? OUT") is one of the
    // statement's parameters, an output like any other.
    if (isResult && (procCall_ || byName || positions.empty())) {
      resultDesc_ = desc;
      return;
    }
    TTDSParamRef ref;
    const bool isArray = desc->GetArraySize() > 1;
    Variant value = desc->GetNull(isArray ? row : 0) ? Variant::Null() : desc->GetValue(isArray ? row : 0);
    ref.tdsType = TdsTypeFor(*desc, value);
    ref.value = value;
    ref.output = desc->GetParamType() == TParamType::ptOutput ||
                 desc->GetParamType() == TParamType::ptInputOutput || isResult;
    ref.inputSent = desc->GetParamType() != TParamType::ptOutput && !isResult;
    if (isResult && desc->GetDataType() == dtUnknown) ref.tdsType = tds::kTypeIntN;  // a status is an int
    ref.useDefault = !desc->GetBound() && !ref.output;
    ref.size = desc->GetSize();
    if (ref.tdsType == tds::kTypeIntN)
      ref.size = desc->GetDataType() == dtUnknown ? IntWidthOfValue(value) : IntWidthOfType(desc->GetDataType());
    if (ref.tdsType == tds::kTypeFltN) ref.size = desc->GetDataType() == dtSingle ? 4 : 8;
    if (ref.tdsType == tds::kTypeNumericN) {
      // The declaration carries the value's own scale; an output without a
      // value takes its size as the scale (4 for BCD, 10 otherwise).
      ref.precision = 38;
      if (!value.IsClear()) ref.scale = static_cast<std::uint8_t>(std::min(value.AsBcd().Scale(), 38));
      else if (ref.size > 0 && ref.size <= 38) ref.scale = static_cast<std::uint8_t>(ref.size);
      else ref.scale = desc->GetDataType() == dtBCD ? 4 : 10;
    }
    if (ref.tdsType == tds::kTypeDateTime2N || ref.tdsType == tds::kTypeDateTimeOffsetN ||
        ref.tdsType == tds::kTypeTimeN)
      ref.scale = 7;
    refs_.push_back(std::move(ref));
    refDescs_.push_back(desc);
    refRows_.push_back(row);
  };
  for (int r = 0; r < rows; ++r) {
    if (procCall_ && returnMarkerOut_ && !positions.empty()) {
      // "? = call": the first marker receives the return status.
      resultDesc_ = positions[0].paramRef;
      for (std::size_t i = 1; i < positions.size(); ++i) add(positions[i].paramRef, r + offset);
      continue;
    }
    if (positions.empty()) {
      // A procedure called by name: one reference per descriptor.
      for (std::size_t i = 0; i < source->Params().Count(); ++i) add(&source->Params()[i], r + offset);
    } else {
      for (const auto& pos : positions) add(pos.paramRef, r + offset);
    }
  }
  // Names on the wire: a procedure called by name gets its descriptors'
  // names (positional when unnamed); the markers of an EXEC text map to the
  // procedure's parameters by position; sp_executesql markers are numbered,
  // so every marker has a unique name whatever the user called it.
  for (std::size_t i = 0; i < refs_.size(); ++i) {
    if (procCall_) {
      refs_[i].name.clear();
    } else if (byName) {
      std::string n = refDescs_[i]->GetName();
      refs_[i].name = !n.empty() && n[0] == '@' ? n.substr(1) : n;
    } else {
      refs_[i].name = "P" + std::to_string(i + 1);
    }
  }
}

// Copies the text between markers unchanged and replaces the markers themselves. In "a=? b" the
// marker is at offset 2: "a=" is copied, "@P1" is added, and copying resumes at offset 3, giving
// "a=@P1 b".
std::string TTDSCommand::TextWithNamedMarkers(const std::string& sql) const {
  // Every "?" lexeme (not those inside literals or comments) becomes @Pn.
  TMSParser parser(sql);
  parser.SetSkipComments(false);
  std::string out;
  out.reserve(sql.size() + 8);
  std::size_t copied = 0;
  int n = 0;
  std::string lex;
  for (int code = parser.NextLexeme(lex); code != lxEnd; code = parser.NextLexeme(lex)) {
    if (code != lxQuestion) continue;
    // LexemeIndex is used as a one-based position, hence the subtraction to get a string offset.
    auto at = static_cast<std::size_t>(parser.LexemeIndex() - 1);
    out.append(sql, copied, at - copied);
    out += "@P" + std::to_string(++n);
    copied = at + 1;
  }
  out.append(sql, copied, std::string::npos);
  return out;
}

bool TTDSCommand::ParseProcCall(const std::string& sql, std::string& name) const {
  // Two forms: "EXEC [? =] name ?, ?" and the escape "{[? =] CALL name(?, ?)}".
  // Only texts whose arguments are all markers go out as calls by name.
  returnMarkerOut_ = false;
  TMSParser parser(sql);
  std::string lex;
  int code = parser.NextLexeme(lex);
  const bool escape = lex == "{";
  bool returnMarker = false;
  if (escape) {
    code = parser.NextLexeme(lex);
    if (code == lxQuestion) {
      if (parser.NextLexeme(lex) != lxEqual) return false;
      returnMarker = true;
      code = parser.NextLexeme(lex);
    }
    if (code != lxCALL) return false;
  } else {
    if (code != lxEXEC && code != lxEXECUTE) return false;
    code = parser.NextLexeme(lex);
    if (code == lxQuestion) {
      if (parser.NextLexeme(lex) != lxEqual) return false;
      returnMarker = true;
    } else {
      parser.StepBack();
    }
  }
  name.clear();
  // The name: identifiers, dots and bracketed parts joined. A word right
  // after a part (not after a dot) is the first argument ("EXEC p NULL").
  bool afterDot = true;
  for (code = parser.NextLexeme(lex); code == lxIdent || code == lxDot || code > 100;
       code = parser.NextLexeme(lex)) {
    if (code != lxDot && !afterDot) break;
    name += lex;
    afterDot = code == lxDot;
  }
  if (name.empty()) return false;
  bool inParens = false;
  if (escape && code == lxLeftParen) {
    inParens = true;
    code = parser.NextLexeme(lex);
  }
  // Arguments: only markers separated by commas.
  bool expectMarker = true;
  bool any = false;
  bool closed = false;
  for (; code != lxEnd; code = parser.NextLexeme(lex)) {
    if (closed) return false;  // text after the closing brace
    if (expectMarker && code == lxQuestion) {
      expectMarker = false;
      any = true;
    } else if (!expectMarker && code == lxComma) {
      expectMarker = true;
    } else if (code == lxSemicolon && !escape) {
      continue;
    } else if (escape && inParens && code == lxRightParen) {
      inParens = false;
    } else if (escape && !inParens && lex == "}") {
      closed = true;
    } else {
      return false;
    }
  }
  if (escape && (!closed || inParens)) return false;
  if (expectMarker && any) return false;  // a trailing comma
  returnMarkerOut_ = returnMarker;
  return true;
}

// Picks the first form that applies: stored procedure by name, parsed call, prepared handle, plain
// batch, sp_executesql. BuildRequest must have run for the same statement, because refs_ is sent
// as it stands.
void TTDSCommand::DoExecute() {
  TTDSRequestContext& ctx = RequestContext();
  std::string procName;
  if (isStoredProc_ && !storedProcName_.empty()) {
    ctx.SendRpc(storedProcName_, &refs_);
    return;
  }
  if (procCall_ && ParseProcCall(sql_, procName)) {
    if (procName.empty()) throw ERAError(SSpNameEmpty);
    ctx.SendRpc(procName, &refs_);
    return;
  }
  if (prepared_) {
    TTDSParamRef handle;
    handle.tdsType = tds::kTypeIntN;
    handle.size = 4;
    handle.value = handle_;
    // The handle leads and the statement's own values follow it in marker order.
    ctx.SendRpc(tds::ProcId::Execute, {handle}, &refs_);
    return;
  }
  // Temporary tables and SET options made by a plain batch last beyond it; inside sp_executesql
  // they would end with the call. Texts without parameters keep the batch behaviour this way.
  if (refs_.empty()) {
    ctx.SendBatch(sql_);
  } else {
    ctx.SendExecuteSql(TextWithNamedMarkers(sql_), &refs_);
  }
}

// Must run after the response has been read to its end, because output values and the return
// status arrive behind the result sets. RunRequest calls it when there is no result set,
// FinishResults once the rest is read; cancelled results skip it.
void TTDSCommand::StoreOutputValues() {
  for (std::size_t i = 0; i < refs_.size(); ++i) {
    if (!refs_[i].returned) continue;
    TParamDesc* desc = refDescs_[i];
    const Variant& v = *refs_[i].returned;
    // Array descriptors get the value back in the row it was taken from; scalars use element 0.
    const int row = desc->GetArraySize() > 1 ? refRows_[i] : 0;
    if (v.IsNull()) desc->SetNull(true, row);
    else desc->SetValue(v, row);
  }
  if (resultDesc_ && context_ && context_->ReturnStatus())
    resultDesc_->SetValue(Variant(*context_->ReturnStatus()));
  rowsAffected_ = context_ ? context_->RowsAffected() : -1;
  canReadParams_ = true;
}

void TTDSCommand::RunRequest() {
  TTDSRequestContext& ctx = RequestContext();
  ctx.SetCommandTimeout(commandTimeout_);
  // The hook runs before sending, so that whatever it puts on the context travels with this
  // request.
  BeforeRequest(ctx);
  try {
    DoExecute();
  } catch (...) {
    ctx.SetNotification(std::nullopt);  // goes with no later request
    throw;
  }
  AfterRequestSent(ctx);
  // A Break that came before the request was out is honoured now.
  if (breakRequested_) ctx.RequestAttention();
  // Reads up to the first result set. When there is none the response is complete, and the output
  // values can be stored at once.
  hasResultSet_ = ctx.NextResult(Reporter());
  if (!hasResultSet_) StoreOutputValues();
  if (ctx.Cancelled()) throw EAbort("Operation aborted");
}

void TTDSCommand::Execute() {
  // Further results of the previous execution that nobody moved to are
  // dropped: running the statement again replaces them. So are those a close
  // with prKeepPendingResults kept (the response still pending with no
  // result open).
  const TCursorState before = GetCursorState();
  const bool keptResults = !hasResultSet_ && context_ && context_->ResponsePending() &&
                           (before == csInactive || before == csPrepared);
  if (nextResultReady_ || keptResults) {
    bool cancelled = false;
    if (context_ && context_->ResponsePending()) {
      try {
        context_->Cancel();
        cancelled = true;
      } catch (...) {
        ReportSuppressedError("TTDSCommand::Execute");
      }
    }
    EndExecution(!cancelled);
  }
  TCursorState state = GetCursorState();
  if (state != csInactive && state != csPrepared) throw ERAError(SConnectionBusy);
  AcquireSession();
  TTDSRequestContext& ctx = RequestContext();
  if (ctx.ResponsePending() || Session().HasPendingResults()) throw ERAError(SConnectionBusy);
  ctx.Reset();
  canReadParams_ = false;
  hasResultSet_ = false;
  rowsAffected_ = -1;
  executing_ = true;
  breakRequested_ = false;
  SetCursorState(csExecuting);
  auto routine = [this] {
    // A prepared call still goes by name: its handle only served to learn
    // its result columns.
    procCall_ = !isStoredProc_ && ParseProcCall(sql_, storedProcNameScratch_);
    BuildRequest();
    RunRequest();
  };
  if (nonBlocking_) {
    StartAsync([routine] {
      routine();
      // The owner reads a result set itself after WaitForExecution.
    });
    return;
  }
  try {
    routine();
  } catch (...) {
    auto error = std::current_exception();
    SetCursorState(prepared_ ? csPrepared : csInactive);
    AfterExecute(error);
    RaiseProcessed(error);
  }
  AfterExecute(nullptr);
}

void TTDSCommand::AfterExecute(std::exception_ptr error) {
  if (!error) {
    SetCursorState(hasResultSet_ ? csExecuted : (prepared_ ? csPrepared : csInactive));
  } else {
    SetCursorState(prepared_ ? csPrepared : csInactive);
    if (context_ && context_->ResponsePending()) {
      try {
        context_->Cancel();
      } catch (...) {
        ReportSuppressedError("TTDSCommand::AfterExecute");
      }
    }
  }
  // With a result open the session stays with the command until it ends.
  if (!hasResultSet_ || error) ReleaseSession(error != nullptr);
  TSqlCommand::AfterExecute(error);
}

void TTDSCommand::EndExecution(bool failed) {
  hasResultSet_ = false;
  nextResultReady_ = false;
  SetCursorState(prepared_ ? csPrepared : csInactive);
  ReleaseSession(failed);
}

void TTDSCommand::FinishResults() {
  if (!context_) return;
  try {
    context_->ReadToEnd(Reporter());
  } catch (...) {
    EndExecution(true);
    RaiseProcessed(std::current_exception());
  }
  hasResultSet_ = false;
  StoreOutputValues();
  EndExecution(false);
}

void TTDSCommand::CancelResults() {
  const bool cancelled = context_ && context_->ResponsePending();
  try {
    if (cancelled) context_->Cancel();
  } catch (...) {
    EndExecution(true);
    throw;
  }
  EndExecution(cancelled);
}

void TTDSCommand::EndResult() {
  if (!context_ || !context_->ResponsePending()) return FinishResults();
  bool next = false;
  try {
    next = context_->NextResult(Reporter());
  } catch (...) {
    EndExecution(true);
    RaiseProcessed(std::current_exception());
  }
  hasResultSet_ = false;
  nextResultReady_ = next;
  if (next) return;  // the response stays with this command until NextResult or Close
  StoreOutputValues();
  EndExecution(false);
}

bool TTDSCommand::NextResult() {
  bool ready = std::exchange(nextResultReady_, false);
  if (!context_ || !context_->ResponsePending()) return false;
  try {
    if (!ready) {
      if (hasResultSet_ && context_->InResult()) context_->SkipResult(Reporter());
      ready = context_->NextResult(Reporter());
    }
  } catch (...) {
    EndExecution(true);
    RaiseProcessed(std::current_exception());
  }
  hasResultSet_ = ready;
  if (ready) {
    SetCursorState(csExecuted);
    return true;
  }
  StoreOutputValues();
  EndExecution(false);
  return false;
}

void TTDSCommand::Close() {
  if (keepPendingResults_ && context_ && context_->ResponsePending()) {
    // Only the rest of this result is read away, without cancelling: the
    // response's further results stay for NextResult.
    bool failed = false;
    try {
      if (!nextResultReady_ && hasResultSet_ && context_->InResult()) context_->SkipResult(Reporter());
    } catch (...) {
      failed = true;
    }
    hasResultSet_ = false;
    if (GetCursorState() != csInactive) SetCursorState(prepared_ ? csPrepared : csInactive);
    if (!failed) return;
    nextResultReady_ = false;
    ReleaseSession(true);
    return;
  }
  nextResultReady_ = false;
  const bool cancelled = context_ && context_->ResponsePending();
  if (cancelled) {
    try {
      context_->Cancel();
    } catch (...) {
      ReportSuppressedError("TTDSCommand::Close");
    }
  }
  hasResultSet_ = false;
  if (GetCursorState() != csInactive) SetCursorState(prepared_ ? csPrepared : csInactive);
  ReleaseSession(cancelled);
}

void TTDSCommand::DropSessionState(bool connectionGone) {
  (void)connectionGone;
  if (context_) {
    // The context refers to the session; the next execution builds a new one.
    context_->Abandon();
    context_.reset();
  }
  {
    LockGuard lock(sessionLock_);
    // An extra session reports to the connection's connector: it ends with it.
    extra_.reset();
  }
  hasResultSet_ = false;
  prepared_ = false;
  handle_ = -1;
  if (GetCursorState() != csInactive) SetCursorState(csInactive);
}

void TTDSCommand::DoBreak() {
  // Only the attention goes out here: whoever reads the response reads on to
  // its acknowledgement, so no two threads ever read the session at once.
  if (context_) context_->RequestAttention();
}

void TTDSCommand::Prepare() {
  if (prepared_) return;
  AcquireSession();
  TTDSRequestContext& ctx = RequestContext();
  if (ctx.ResponsePending() || Session().HasPendingResults()) throw ERAError(SConnectionBusy);
  ctx.Reset();
  preparedColumns_.reset();
  procCall_ = !isStoredProc_ && ParseProcCall(sql_, storedProcNameScratch_);
  if (isStoredProc_ && !storedProcName_.empty()) {
    // A procedure is called by name at each execution; nothing to prepare.
    TSqlCommand::Prepare();
    ReleaseSession(false);
    return;
  }
  try {
    if (describeParams_) DescribeParams();
    BuildRequest();
    if (procCall_) {
      PrepareCall();
    } else {
      SendPrepare(refs_.empty() ? sql_ : TextWithNamedMarkers(sql_));
      DescribeResult();
    }
  } catch (const ERAError&) {
    // A handle made before the failure (a description that failed after
    // sp_prepare) is dropped again, so none is left on the server.
    if (const std::int32_t made = std::exchange(handle_, -1); made != -1) {
      try {
        if (!ctx.ResponsePending() && !Session().HasPendingResults()) {
          ctx.Reset();
          SendUnprepare(made);
        }
      } catch (...) {
        ReportSuppressedError("TTDSCommand::Prepare");
      }
    }
    preparedColumns_.reset();
    ReleaseSession(true);
    RaiseProcessed(std::current_exception());
  }
  prepared_ = true;
  TSqlCommand::Prepare();
}

void TTDSCommand::SendPrepare(const std::string& statement) {
  handle_ = -1;
  TTDSRequestContext& ctx = RequestContext();
  ctx.Reset();
  // sp_prepare @handle OUTPUT, @params, @stmt, @options = 1
  std::vector<TTDSParamRef> leading(4);
  leading[0].tdsType = tds::kTypeIntN;
  leading[0].size = 4;
  leading[0].output = true;
  leading[0].value = Variant::Null();
  leading[1].tdsType = tds::kTypeNVarChar;
  leading[1].value = refs_.empty() ? Variant::Null() : Variant(BuildParamDeclaration(refs_));
  leading[2].tdsType = tds::kTypeNVarChar;
  leading[2].value = Variant(statement);
  leading[3].tdsType = tds::kTypeIntN;
  leading[3].size = 4;
  leading[3].value = 1;
  ctx.SetCommandTimeout(commandTimeout_);
  ctx.SendRpc(tds::ProcId::Prepare, std::move(leading), nullptr);
  // A server that describes the prepared statement's result answers with
  // its column metadata (no rows) before the handle.
  if (ctx.NextResult(Reporter()) && !ctx.Columns().noMetadata && !ctx.Columns().columns.empty())
    preparedColumns_ = ctx.Columns();
  ctx.ReadToEnd(Reporter());
  if (ctx.ExtraReturnValues().empty() || ctx.ExtraReturnValues()[0].IsClear())
    throw ERAError("The server returned no prepared statement handle");
  handle_ = ctx.ExtraReturnValues()[0].AsInteger();
}

void TTDSCommand::SendUnprepare(std::int32_t handle) {
  TTDSRequestContext& ctx = RequestContext();
  TTDSParamRef h;
  h.tdsType = tds::kTypeIntN;
  h.size = 4;
  h.value = handle;
  ctx.SendRpc(tds::ProcId::Unprepare, {h}, nullptr);
  ctx.ReadToEnd(Reporter());
}

void TTDSCommand::Unprepare() {
  const bool was = prepared_;
  TKxCommand::Unprepare();
  if (!was) return;
  prepared_ = false;
  const std::int32_t handle = std::exchange(handle_, -1);
  preparedColumns_.reset();
  // A prepared procedure call has a handle too (made to learn its columns);
  // it goes like any other, so none is left on the server.
  if (handle == -1 || !connection_ || !connection_->GetConnected()) {
    ReleaseSession(false);
    return;
  }
  // The handle lives on the session it was made on; that session goes back
  // to the connector afterwards.
  struct Release {
    TTDSCommand* self;
    ~Release() {
      try {
        self->ReleaseSession(false);
      } catch (...) {
        ReportSuppressedError("TTDSCommand::Unprepare");
      }
    }
  } release{this};
  try {
    TTDSRequestContext& ctx = RequestContext();
    if (ctx.ResponsePending() || Session().HasPendingResults()) return;
    SendUnprepare(handle);
  } catch (const ERAError&) {
    RaiseProcessed(std::current_exception());
  }
}

std::string TTDSCommand::CreateBatchSQL(const std::string& sql, TSQLStatementKind kind,
                                        int iterations) {
  return TMSSQLCommandHelper::CreateBatchSQL(sql, kind, iterations, paramsInfo_);
}

// Either source is enough: the connection's transaction object or the state of the session this
// command is using.
bool TTDSCommand::BatchTransactionActive() {
  if (connection_ && connection_->GetInternalTransaction().GetActive()) return true;
  return Session().InTransaction();
}

// This and the methods below build a throwaway transaction object per call, so nothing is carried
// from start to commit except the session itself. Connector must therefore yield the same session
// for the whole sequence.
void TTDSCommand::BatchStartTransaction() {
  TTDS7Transaction t;
  t.AddConnection(&Connector());
  t.StartTransaction();
}

void TTDSCommand::BatchCommit() {
  TTDS7Transaction t;
  t.AddConnection(&Connector());
  t.Commit();
}

void TTDSCommand::BatchRollback() {
  TTDS7Transaction t;
  t.AddConnection(&Connector());
  t.Rollback();
}

void TTDSCommand::BatchSavepoint(const std::string& name) {
  TTDS7Transaction t;
  t.AddConnection(&Connector());
  t.Savepoint(name);
}

void TTDSCommand::BatchRollbackToSavepoint(const std::string& name) {
  TTDS7Transaction t;
  t.AddConnection(&Connector());
  t.RollbackToSavepoint(name);
}

bool TTDS7Command::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prNotification: notification_ = value.AsBoolean(); break;
    case prNotificationMessage:
      notificationMessage_ = value.IsClear() ? std::string() : value.AsString();
      break;
    case prNotificationService:
      notificationService_ = value.IsClear() ? std::string() : value.AsString();
      break;
    case prNotificationTimeout:
      if (value.IsClear()) {
        notificationTimeout_.reset();
      } else {
        const int seconds = value.AsInteger();
        if (seconds < 0) throw ArgumentException("prNotificationTimeout must not be negative");
        notificationTimeout_ = seconds;
      }
      break;
    case prOutputStream: {
      // Results always come back as rows here; there is no stream to write them to.
      char text[64];
      std::snprintf(text, sizeof text, SPropertyNotImplemented, "OutputStream");
      throw ERAError(text);
    }
    default: return TTDSCommand::SetProp(prop, value);
  }
  // A changed subscription is asked for again at the next execution.
  notificationSent_ = false;
  return true;
}

bool TTDS7Command::GetProp(TPropId prop, Variant& value) const {
  switch (prop) {
    case prNotification: value = notification_; return true;
    case prNotificationMessage: value = notificationMessage_; return true;
    case prNotificationService: value = notificationService_; return true;
    case prNotificationTimeout:
      value = notificationTimeout_ ? Variant(*notificationTimeout_) : Variant();
      return true;
    case prNotificationSent: value = notificationSent_; return true;
    default: return TTDSCommand::GetProp(prop, value);
  }
}

// Arms the subscription for one request. Once notificationSent_ is true, later executions go
// without it until SetProp changes a notification property.
void TTDS7Command::BeforeRequest(TTDSRequestContext& ctx) {
  notificationArmed_ = false;
  if (!notification_ || notificationSent_) return;
  TTDSNotificationRequest request;
  request.message = notificationMessage_;
  request.options = "service=" + notificationService_;
  // The cast cannot wrap, since SetProp refuses negative seconds.
  if (notificationTimeout_) request.timeout = static_cast<std::uint32_t>(*notificationTimeout_);
  ctx.SetNotification(std::move(request));
  notificationArmed_ = true;
}

// The subscription counts as sent only if the context no longer holds it. When sending throws,
// this hook is not reached, so the next execution asks again.
void TTDS7Command::AfterRequestSent(TTDSRequestContext& ctx) {
  if (notificationArmed_ && !ctx.NotificationPending()) notificationSent_ = true;
  notificationArmed_ = false;
}

std::string TTDS7Command::BuildProcCallText(const std::string& name) {
  std::string base = name;
  std::string group;
  // "name;2": the procedure's group number.
  std::size_t digits = base.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(base[digits - 1]))) --digits;
  if (digits > 0 && digits < base.size() && base[digits - 1] == ';') {
    group = base.substr(digits);
    base = base.substr(0, digits - 1);
  }
  const auto& info = static_cast<const TMSSQLInfo&>(SQLInfo());
  auto parts = info.SplitObjectName(base);
  std::string quoted;
  // "db..name" keeps its empty schema part: dropping it would turn the
  // database into the schema.
  if (!parts.catalog.empty()) quoted += info.Quote(parts.catalog) + ".";
  if (!parts.schema.empty()) quoted += info.Quote(parts.schema) + ".";
  else if (!parts.catalog.empty()) quoted += ".";
  quoted += info.Quote(parts.name);
  if (!group.empty()) quoted += ";" + group;

  std::string serverList, userList, target, userTarget;
  int unnamed = 0;
  for (std::size_t i = 0; i < params_.Count(); ++i) {
    TParamDesc& p = params_[i];
    std::string pname = p.GetName();
    if (!pname.empty() && pname[0] == '@') pname = pname.substr(1);
    if (pname.empty()) pname = "p" + std::to_string(++unnamed);
    if (p.GetParamType() == TParamType::ptResult) {
      target = "@" + pname;
      userTarget = ":" + pname;
      continue;
    }
    if (!serverList.empty()) {
      serverList += ", ";
      userList += ", ";
    }
    serverList += "@" + pname;
    userList += ":" + pname;
  }
  std::string finalText = target.empty() ? "EXEC " + quoted + " " + serverList
                                         : "EXEC " + target + " = " + quoted + " " + serverList;
  std::string userText = userTarget.empty() ? "EXEC " + quoted + " " + userList
                                            : "EXEC " + userTarget + " = " + quoted + " " + userList;
  sql_ = finalText;
  userSql_ = userText;
  return userText;
}

}  // namespace vorn
