#include "tds/request_context.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "foundation/base/exception.h"
#include "tds/tds_error.h"
#include "tds/tds_value_codec.h"
#include "tds/wire/protocol_error.h"

namespace vorn {

namespace {

class DiscardSink : public tds::RowSink {
 public:
  void OnNull(std::size_t) override {}
  void OnValue(std::size_t, std::span<const std::uint8_t>) override {}
};

std::string ParamName(const TTDSParamRef& p, std::size_t index) {
  return p.name.empty() ? "@P" + std::to_string(index + 1) : "@" + p.name;
}

}  // namespace

std::string TdsParamTypeName(const TTDSParamRef& p) {
  auto sized = [&](const char* base, int limit) {
    if (p.isMax) return std::string(base) + "(max)";
    return std::string(base) + "(" + std::to_string(limit) + ")";
  };
  switch (p.tdsType) {
    case tds::kTypeIntN:
      switch (p.size) {
        case 1: return "tinyint";
        case 2: return "smallint";
        case 8: return "bigint";
        default: return "int";
      }
    case tds::kTypeBitN: return "bit";
    case tds::kTypeFltN: return p.size == 4 ? "real" : "float";
    case tds::kTypeMoneyN: return p.size == 4 ? "smallmoney" : "money";
    case tds::kTypeDateTimN: return p.size == 4 ? "smalldatetime" : "datetime";
    case tds::kTypeDecimalN:
    case tds::kTypeNumericN:
      return "decimal(" + std::to_string(p.precision ? p.precision : 38) + "," +
             std::to_string(p.scale) + ")";
    case tds::kTypeDateN: return "date";
    case tds::kTypeTimeN: return "time(" + std::to_string(p.scale) + ")";
    case tds::kTypeDateTime2N: return "datetime2(" + std::to_string(p.scale) + ")";
    case tds::kTypeDateTimeOffsetN: return "datetimeoffset(" + std::to_string(p.scale) + ")";
    case tds::kTypeGuid: return "uniqueidentifier";
    case tds::kTypeBigVarChar: return sized("varchar", 8000);
    case tds::kTypeBigVarBinary: return sized("varbinary", 8000);
    case tds::kTypeText: return "text";
    case tds::kTypeNText: return "ntext";
    case tds::kTypeImage: return "image";
    case tds::kTypeSsVariant: return "sql_variant";
    default: return sized("nvarchar", 4000);
  }
}

std::string BuildParamDeclaration(const std::vector<TTDSParamRef>& params) {
  std::string out;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i) out += ",";
    out += ParamName(params[i], i) + " " + TdsParamTypeName(params[i]);
    if (params[i].output) out += " OUTPUT";
  }
  return out;
}

TTDSRequestContext::TTDSRequestContext(TTDSProtocol& protocol) : protocol_(&protocol) {}

TTDSRequestContext::~TTDSRequestContext() { StopWatchdog(); }

void TTDSRequestContext::SetProtocol(TTDSProtocol& protocol) {
  if (pending_) throw ETDSError("Connection is busy with results for another command");
  protocol_ = &protocol;
}

void TTDSRequestContext::Reset() {
  if (pending_) return;
  inResult_ = false;
  columns_.reset();
  rowsAffected_ = -1;
  returnStatus_.reset();
  params_ = nullptr;
  leading_.clear();
  nextOutput_ = 0;
  extraReturnValues_.clear();
  group_.clear();
  firstError_.clear();
  timedOut_ = false;
  cancelled_ = false;
}

void TTDSRequestContext::Send(tds::PacketType type, const std::vector<std::uint8_t>& payload) {
  Reset();
  attentionRequested_ = false;
  attentionAcknowledged_ = false;
  protocol_->SendRequestMessage(type, payload);
  pending_ = true;
  StartWatchdog();
}

void TTDSRequestContext::SendBatch(const std::string& sql) {
  auto payload =
      tds::BuildSqlBatch(protocol_->Wire(), sql, protocol_->CurrentTransactionDescriptor());
  Send(tds::PacketType::SqlBatch, payload);
}

tds::RpcParam TTDSRequestContext::Encode(const TTDSParamRef& ref, std::size_t index) const {
  std::array<std::uint8_t, 5> collation{};
  const auto& c = protocol_->Collation();
  if (c.size() == 5) std::copy(c.begin(), c.end(), collation.begin());
  (void)index;
  tds::RpcParam p = EncodeParamValue(ref, collation);
  p.name = ref.name.empty() ? std::string() : "@" + ref.name;  // unnamed: positional
  return p;
}

void TTDSRequestContext::SendRpcRequest(tds::RpcRequest request,
                                        std::vector<TTDSParamRef> leading,
                                        std::vector<TTDSParamRef>* params) {
  for (auto& p : leading) Normalize(p);
  if (params)
    for (auto& p : *params) Normalize(p);
  for (std::size_t i = 0; i < leading.size(); ++i) {
    request.params.push_back(Encode(leading[i], i));  // the procedure's own, positional
  }
  if (params)
    for (std::size_t i = 0; i < params->size(); ++i) request.params.push_back(Encode((*params)[i], i));
  auto payload = tds::BuildRpcRequest(protocol_->Wire(), protocol_->CurrentTransactionDescriptor(),
                                      request);
  Send(tds::PacketType::Rpc, payload);
  leading_ = std::move(leading);
  params_ = params;
  if (params_)
    for (auto& p : *params_) p.returned.reset();
}

void TTDSRequestContext::SendRpc(const std::string& procName, std::vector<TTDSParamRef>* params) {
  tds::RpcRequest request;
  request.procName = procName;
  SendRpcRequest(std::move(request), {}, params);
}

void TTDSRequestContext::SendRpc(tds::ProcId id, std::vector<TTDSParamRef> leading,
                                 std::vector<TTDSParamRef>* params) {
  tds::RpcRequest request;
  request.procId = id;
  SendRpcRequest(std::move(request), std::move(leading), params);
}

void TTDSRequestContext::Normalize(TTDSParamRef& ref) const {
  NormalizeParamRef(ref);
  if (!ref.isMax || protocol_->Wire().AtLeast(tds::TdsVersion::V7_2)) return;
  // Before 7.2 there are no MAX types: long values travel as text, ntext and image.
  switch (ref.tdsType) {
    case tds::kTypeBigVarChar: ref.tdsType = tds::kTypeText; break;
    case tds::kTypeBigVarBinary: ref.tdsType = tds::kTypeImage; break;
    default: ref.tdsType = tds::kTypeNText; break;
  }
  ref.isMax = false;
}

TTDSParamRef TTDSRequestContext::TextParam(const std::string& text) {
  TTDSParamRef p;
  p.tdsType = tds::kTypeNVarChar;
  p.value = Variant(text);
  return p;
}

void TTDSRequestContext::SendExecuteSql(const std::string& sql, std::vector<TTDSParamRef>* params) {
  if (params)
    for (auto& p : *params) Normalize(p);
  std::vector<TTDSParamRef> leading;
  leading.push_back(TextParam(sql));
  if (params && !params->empty()) leading.push_back(TextParam(BuildParamDeclaration(*params)));
  SendRpc(tds::ProcId::ExecuteSql, std::move(leading), params);
}

const tds::ColMetadata& TTDSRequestContext::Columns() const {
  if (!columns_) throw ETDSError("No result set");
  return *columns_;
}

void TTDSRequestContext::CloseGroup(const TTDSReporter& reporter) {
  if (group_.empty()) return;
  bool hasError = std::any_of(group_.begin(), group_.end(),
                              [](const auto& m) { return m.msgClass > 10; });
  if (hasError) {
    if (firstError_.empty()) firstError_ = std::move(group_);
  } else if (reporter.info) {
    for (const auto& m : group_) reporter.info(m);
  }
  group_.clear();
}

void TTDSRequestContext::OnDone(const tds::Done& done) {
  if (done.HasCount()) {
    if (rowsAffected_ < 0) rowsAffected_ = 0;
    rowsAffected_ += static_cast<std::int64_t>(done.rowCount);
  }
  if (done.Attention()) attentionAcknowledged_ = true;
}

void TTDSRequestContext::OnReturnValue(const tds::ReturnValue& rv) {
  Variant value = DecodeReturnedValue(rv.column.type, rv.value);
  // Output parameters come back in the order they were sent: the procedure's
  // own ones first, then the caller's.
  std::size_t ordinal = nextOutput_++;
  std::size_t leadingOutputs = 0;
  for (const auto& p : leading_) leadingOutputs += p.output ? 1 : 0;
  if (ordinal < leadingOutputs) {
    extraReturnValues_.push_back(std::move(value));
    return;
  }
  ordinal -= leadingOutputs;
  if (params_) {
    // A named value goes to the parameter of that name; otherwise to the
    // next output parameter in order.
    if (!rv.name.empty()) {
      for (std::size_t i = 0; i < params_->size(); ++i) {
        auto& p = (*params_)[i];
        if (p.output && ParamName(p, i) == rv.name && !p.returned) {
          p.returned = std::move(value);
          return;
        }
      }
    }
    std::size_t seen = 0;
    for (auto& p : *params_) {
      if (!p.output) continue;
      if (seen++ == ordinal) {
        p.returned = std::move(value);
        return;
      }
    }
  }
  extraReturnValues_.push_back(std::move(value));
}

TTDSRequestContext::Stop TTDSRequestContext::Advance(const TTDSReporter& reporter,
                                                     tds::RowSink* sink) {
  DiscardSink discard;
  for (;;) {
    std::uint8_t type = protocol_->PeekToken();
    if (type == tds::kTokenRow || type == tds::kTokenNbcRow) {
      if (!columns_) {
        protocol_->Close();
        throw tds::TdsProtocolError("a row without column metadata");
      }
      tds::ByteSource& body = protocol_->TokenBody();
      try {
        rowReader_.Read(body, *columns_, protocol_->Wire(), type == tds::kTokenNbcRow,
                        sink ? *sink : discard);
      } catch (const tds::TdsProtocolError&) {
        protocol_->Close();
        pending_ = false;
        StopWatchdog();
        throw;
      }
      if (sink) return Stop::Row;
      continue;
    }
    tds::Token token = protocol_->ReadNextToken();
    if (auto* meta = std::get_if<tds::ColMetadata>(&token)) {
      if (meta->noMetadata) continue;
      columns_ = protocol_->Tokens().columns;
      inResult_ = true;
      return Stop::Columns;
    }
    if (auto* m = std::get_if<tds::ServerMessage>(&token)) {
      group_.push_back(std::move(*m));
      continue;
    }
    if (auto* d = std::get_if<tds::Done>(&token)) {
      CloseGroup(reporter);
      OnDone(*d);
      bool endedResult = inResult_;
      inResult_ = false;
      if (!d->More() && d->token != tds::kTokenDoneInProc) {
        FinishResponse(reporter);
        return Stop::ResponseEnd;
      }
      if (endedResult) return Stop::ResultEnd;
      continue;
    }
    if (auto* rs = std::get_if<tds::ReturnStatus>(&token)) {
      returnStatus_ = rs->value;
      continue;
    }
    if (auto* rv = std::get_if<tds::ReturnValue>(&token)) {
      OnReturnValue(*rv);
      continue;
    }
    // ORDER, TABNAME, COLINFO, ENVCHANGE (applied by the protocol), ...
  }
}

void TTDSRequestContext::FinishResponse(const TTDSReporter& reporter) {
  StopWatchdog();
  pending_ = false;
  inResult_ = false;
  protocol_->EndResponse();
  if (attentionRequested_ && !attentionAcknowledged_) {
    // The attention arrived after the response was complete; its
    // acknowledgement follows in a message of its own.
    protocol_->ReadAttentionAck();
    attentionAcknowledged_ = true;
  }
  if (attentionRequested_ && !timedOut_) cancelled_ = true;
  if (timedOut_) {
    group_.clear();
    firstError_.clear();
    ETDSError e(SQueryTimeout);
    e.SetFatalWithoutNumber(0);
    throw e;
  }
  CloseGroup(reporter);
  if (firstError_.empty()) return;
  auto group = std::move(firstError_);
  firstError_.clear();
  if (reporter.serverMessages) reporter.serverMessages(group);
  ETDSError e(group.back().text, group.front().number);
  e.SetServerFields(group.front(), group);
  throw e;
}

bool TTDSRequestContext::NextResult(const TTDSReporter& reporter) {
  while (pending_) {
    Stop s = Advance(reporter, nullptr);
    if (s == Stop::Columns) return true;
    if (s == Stop::ResponseEnd) return false;
  }
  return false;
}

bool TTDSRequestContext::FetchRow(tds::RowSink& sink, const TTDSReporter& reporter) {
  if (!pending_ || !inResult_) return false;
  Stop s = Advance(reporter, &sink);
  if (s == Stop::Row) return true;
  if (s == Stop::Columns) {
    // A new result without a DONE in between: leave it for NextResult.
    return false;
  }
  return false;
}

void TTDSRequestContext::SkipResult(const TTDSReporter& reporter) {
  while (pending_ && inResult_) Advance(reporter, nullptr);
}

void TTDSRequestContext::ReadToEnd(const TTDSReporter& reporter) {
  while (pending_) Advance(reporter, nullptr);
}

void TTDSRequestContext::Cancel() {
  if (!pending_) return;
  StopWatchdog();
  try {
    protocol_->Cancel();
  } catch (...) {
    pending_ = false;
    inResult_ = false;
    throw;
  }
  pending_ = false;
  inResult_ = false;
  group_.clear();
  firstError_.clear();
}

void TTDSRequestContext::RequestAttention() {
  if (!pending_ || attentionRequested_.exchange(true)) return;
  try {
    protocol_->SendAttention();
  } catch (...) {
    // The reader sees the broken transport itself.
  }
}

void TTDSRequestContext::StartWatchdog() {
  StopWatchdog();
  timedOut_ = false;
  attentionAcknowledged_ = false;
  if (commandTimeout_ <= 0) return;
  {
    std::lock_guard guard(watchLock_);
    watchStop_ = false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(commandTimeout_);
  watchdog_ = std::thread([this, deadline] {
    std::unique_lock lock(watchLock_);
    if (watchWake_.wait_until(lock, deadline, [this] { return watchStop_; })) return;
    timedOut_ = true;
    lock.unlock();
    RequestAttention();
  });
}

void TTDSRequestContext::StopWatchdog() {
  if (!watchdog_.joinable()) return;
  {
    std::lock_guard guard(watchLock_);
    watchStop_ = true;
  }
  watchWake_.notify_all();
  watchdog_.join();
}

}  // namespace vorn
