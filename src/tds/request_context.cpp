#include "tds/request_context.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "foundation/base/exception.h"
#include "tds/tds_error.h"
#include "tds/table_value.h"
#include "tds/tds_value_codec.h"
#include "tds/wire/byte_source.h"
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

// Which request context reads each session's pending response. Entries are
// added when a request goes out and removed when its response ends, is
// cancelled or its context goes away; keys are only compared, never followed.
std::mutex& ReadersLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<const TTDSProtocol*, TTDSRequestContext*>& Readers() {
  static std::unordered_map<const TTDSProtocol*, TTDSRequestContext*> readers;
  return readers;
}

void PutUtf16Text(std::vector<std::uint8_t>& out, const std::string& text, const char* what) {
  const std::size_t bytes = tds::Utf16Length(text) * 2;
  if (bytes > 0xFFFF)
    throw ArgumentException(std::string("query notification ") + what + " is longer than 65535 bytes");
  tds::PutU16(out, static_cast<std::uint16_t>(bytes));
  tds::AppendUtf16Le(out, text);
}

// "schema.name" / "[schema].[name]" into its unquoted parts.
std::vector<std::string> SplitTypeName(const std::string& text) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == '"') {
      const char close = c == '[' ? ']' : '"';
      for (++i;; ++i) {
        if (i >= text.size()) throw ArgumentException("Unclosed quote in table type name " + text);
        if (text[i] == close) {
          if (i + 1 < text.size() && text[i + 1] == close) {
            parts.back() += close;
            ++i;
            continue;
          }
          break;
        }
        parts.back() += text[i];
      }
    } else if (c == '.') {
      parts.emplace_back();
    } else if (c != ' ') {
      parts.back() += c;
    }
  }
  if (parts.size() > 2 || parts.back().empty())
    throw ArgumentException("Table type name " + text + " must be \"name\" or \"schema.name\"");
  return parts;
}

std::string QuotePart(const std::string& part) {
  std::string out = "[";
  for (char c : part) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

std::shared_ptr<const TTDSTableValue> TableOf(const TTDSParamRef& ref) {
  std::shared_ptr<const TTDSTableValue> table;
  if (!ref.value.IsClear())
    if (auto* object = ref.value.TryGet<TObjectRef>())
      table = std::dynamic_pointer_cast<const TTDSTableValue>(*object);
  if (!table) throw ArgumentException("A table-valued parameter needs a table value");
  return table;
}

// A decimal's bytes (sign, magnitude little-endian) with `digits` more
// digits of scale: 17 bytes.
void WidenDecimalScale(std::vector<std::uint8_t>& v, int digits) {
  if (digits <= 0 || v.empty()) return;
  unsigned __int128 magnitude = 0;
  for (std::size_t i = v.size() - 1; i >= 1; --i) magnitude = (magnitude << 8) | v[i];
  unsigned __int128 limit = 1;
  for (int i = 0; i < 38; ++i) limit *= 10;
  for (int i = 0; i < digits; ++i) {
    magnitude *= 10;
    if (magnitude >= limit) throw EConvertError("Decimal value does not fit the column's scale");
  }
  v.resize(17);
  for (std::size_t i = 1; i < 17; ++i) {
    v[i] = static_cast<std::uint8_t>(magnitude & 0xFF);
    magnitude >>= 8;
  }
}

tds::RpcParam EncodeTableParamImpl(const TTDSParamRef& ref, const std::array<std::uint8_t, 5>& collation) {
  if (ref.output) throw ArgumentException("A table-valued parameter cannot be an output parameter");
  auto table = TableOf(ref);
  auto parts = SplitTypeName(table->TypeName);
  auto tvp = std::make_shared<tds::TvpValue>();
  tvp->typeName = parts.back();
  if (parts.size() == 2) tvp->schema = parts.front();
  if (table->Columns.empty()) throw ArgumentException("A table-valued parameter needs columns");
  std::vector<TTDSParamRef> templates;
  for (const TTDSTableColumn& c : table->Columns) {
    TTDSParamRef t;
    t.tdsType = c.tdsType;
    t.size = c.size;
    t.scale = c.scale;
    t.isMax = c.size < 0;
    templates.push_back(t);
    tds::RpcParam column = EncodeParamValue(t, collation);  // the TYPE_INFO of a NULL
    column.value.reset();
    if (column.type == tds::kTypeDecimalN || column.type == tds::kTypeNumericN) column.scale = 0;
    tvp->columns.push_back(column);
  }
  std::vector<std::vector<std::uint8_t>> decimalScales;  // per row, per column
  if (table->WriteRows) {
    table->WriteRows([&](const std::vector<Variant>& row) {
      if (row.size() != templates.size())
        throw ArgumentException("A row of table-valued parameter has " + std::to_string(row.size()) +
                                " values for " + std::to_string(templates.size()) + " columns");
      std::vector<std::optional<std::vector<std::uint8_t>>> cells;
      std::vector<std::uint8_t> scales(row.size(), 0);
      for (std::size_t i = 0; i < row.size(); ++i) {
        TTDSParamRef cell = templates[i];
        cell.value = row[i];
        NormalizeParamRef(cell);
        tds::RpcParam encoded = EncodeParamValue(cell, collation);
        tds::RpcParam& column = tvp->columns[i];
        if (encoded.maxLength > column.maxLength) column.maxLength = encoded.maxLength;
        if (column.type == tds::kTypeDecimalN || column.type == tds::kTypeNumericN) {
          scales[i] = encoded.scale;
          if (encoded.scale > column.scale) column.scale = encoded.scale;
        }
        cells.push_back(std::move(encoded.value));
      }
      tvp->rows.push_back(std::move(cells));
      decimalScales.push_back(std::move(scales));
    });
  }
  // Decimal cells take their column's scale.
  for (std::size_t r = 0; r < tvp->rows.size(); ++r)
    for (std::size_t i = 0; i < tvp->columns.size(); ++i) {
      const auto& column = tvp->columns[i];
      auto& cell = tvp->rows[r][i];
      if (cell && (column.type == tds::kTypeDecimalN || column.type == tds::kTypeNumericN))
        WidenDecimalScale(*cell, column.scale - decimalScales[r][i]);
    }
  tds::RpcParam p;
  p.type = tds::kTypeTvp;
  p.tvp = std::move(tvp);
  return p;
}

}  // namespace

tds::RpcParam EncodeTableParameter(const TTDSParamRef& ref,
                                   const std::array<std::uint8_t, 5>& collation) {
  return EncodeTableParamImpl(ref, collation);
}

void InsertQueryNotificationHeader(std::vector<std::uint8_t>& payload,
                                   const TTDSNotificationRequest& n) {
  if (payload.size() < 4) throw ArgumentException("request has no ALL_HEADERS block");
  const std::uint32_t total = static_cast<std::uint32_t>(payload[0]) |
                              static_cast<std::uint32_t>(payload[1]) << 8 |
                              static_cast<std::uint32_t>(payload[2]) << 16 |
                              static_cast<std::uint32_t>(payload[3]) << 24;
  if (total < 4 || total > payload.size()) throw ArgumentException("request has no ALL_HEADERS block");
  // HeaderLength, HeaderType 1, NotifyId, SSBDeployment, [NotifyTimeout]
  std::vector<std::uint8_t> header;
  tds::PutU32(header, 0);
  tds::PutU16(header, 1);
  PutUtf16Text(header, n.message, "message");
  PutUtf16Text(header, n.options, "options");
  if (n.timeout) tds::PutU32(header, *n.timeout);
  const auto length = static_cast<std::uint32_t>(header.size());
  for (int i = 0; i < 4; ++i) header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  const std::uint32_t newTotal = total + length;
  for (int i = 0; i < 4; ++i) payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(newTotal >> (8 * i));
  // Before the transaction descriptor header, right after TotalLength.
  payload.insert(payload.begin() + 4, header.begin(), header.end());
}

std::string TdsParamTypeName(const TTDSParamRef& p) {
  if (p.tdsType == tds::kTypeTvp) {
    // The table type's name, each part quoted: the text is never SQL of its own.
    std::string name;
    for (const auto& part : SplitTypeName(TableOf(p)->TypeName))
      name += (name.empty() ? "" : ".") + QuotePart(part);
    return name + " READONLY";
  }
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

TTDSRequestContext::~TTDSRequestContext() {
  StopWatchdog();
  Unregister();
}

void TTDSRequestContext::Register() {
  std::lock_guard guard(ReadersLock());
  Readers()[protocol_] = this;
}

void TTDSRequestContext::Unregister() {
  std::lock_guard guard(ReadersLock());
  for (auto it = Readers().begin(); it != Readers().end();) {
    if (it->second == this) it = Readers().erase(it);
    else ++it;
  }
}

bool TTDSRequestContext::FlushPendingResults(TTDSProtocol& protocol, const TTDSReporter& reporter) {
  if (!protocol.HasPendingResults()) return true;
  TTDSRequestContext* reader = nullptr;
  {
    std::lock_guard guard(ReadersLock());
    auto it = Readers().find(&protocol);
    if (it != Readers().end()) reader = it->second;
  }
  if (!reader || reader->protocol_ != &protocol || !reader->ResponsePending() || reader->InResult())
    return false;
  reader->ReadToEnd(reporter);
  return !protocol.HasPendingResults();
}

void TTDSRequestContext::ApplyNotification(std::vector<std::uint8_t>& payload) {
  if (!notification_) return;
  if (!protocol_->Wire().AtLeast(tds::TdsVersion::V7_2))
    throw ETDSError("Query notifications need a server speaking TDS 7.2 or later");
  InsertQueryNotificationHeader(payload, *notification_);
}

void TTDSRequestContext::SetProtocol(TTDSProtocol& protocol) {
  if (pending_) throw ETDSError("Connection is busy with results for another command");
  protocol_ = &protocol;
}

void TTDSRequestContext::ReadBrowseInfo() {
  // TABNAME, COLINFO and ORDER come straight after COLMETADATA and before the
  // first row (MS-TDS 2.2.7.3, 2.2.7.20): read them now, so that whoever
  // describes the columns sees them.
  browseTables_ = {};
  browseColumns_ = {};
  for (;;) {
    const std::uint8_t type = protocol_->PeekToken();
    if (type != tds::kTokenTabName && type != tds::kTokenColInfo && type != tds::kTokenOrder) return;
    tds::Token token = protocol_->ReadNextToken();
    if (auto* t = std::get_if<tds::TabName>(&token)) browseTables_ = std::move(*t);
    else if (auto* c = std::get_if<tds::ColInfo>(&token)) browseColumns_ = std::move(*c);
  }
}

void TTDSRequestContext::Reset() {
  if (pending_) return;
  inResult_ = false;
  columns_.reset();
  browseTables_ = {};
  browseColumns_ = {};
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
  notification_.reset();  // one request only
  pending_ = true;
  Register();
  StartWatchdog();
}

void TTDSRequestContext::SendBatch(const std::string& sql) {
  auto payload =
      tds::BuildSqlBatch(protocol_->Wire(), sql, protocol_->CurrentTransactionDescriptor());
  ApplyNotification(payload);
  Send(tds::PacketType::SqlBatch, payload);
}

tds::RpcParam TTDSRequestContext::Encode(const TTDSParamRef& ref, std::size_t index) const {
  std::array<std::uint8_t, 5> collation{};
  const auto& c = protocol_->Collation();
  if (c.size() == 5) std::copy(c.begin(), c.end(), collation.begin());
  (void)index;
  if (ref.tdsType == tds::kTypeTvp) {
    if (!protocol_->Wire().AtLeast(tds::TdsVersion::V7_3A))
      throw ETDSError("Table-valued parameters need a server speaking TDS 7.3 or later");
    tds::RpcParam p = EncodeTableParamImpl(ref, collation);
    p.name = ref.name.empty() ? std::string() : "@" + ref.name;
    return p;
  }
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
  ApplyNotification(payload);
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
  try {
    return AdvanceTokens(reporter, sink);
  } catch (...) {
    // Whatever the read reports, a transport closed by the watchdog is an
    // unanswered attention.
    if (attentionUnanswered_) RaiseAttentionUnanswered();
    throw;
  }
}

TTDSRequestContext::Stop TTDSRequestContext::AdvanceTokens(const TTDSReporter& reporter,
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
        Unregister();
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
      ReadBrowseInfo();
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
  Unregister();
  protocol_->EndResponse();
  if (attentionRequested_ && !attentionAcknowledged_) {
    // The attention arrived after the response was complete; its
    // acknowledgement follows in a message of its own.
    protocol_->ReadAttentionAck(AttentionWaitSeconds());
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
    // The reader waits for the acknowledgement itself, within the same limit.
    protocol_->Cancel(AttentionWaitSeconds());
  } catch (...) {
    pending_ = false;
    inResult_ = false;
    Unregister();
    throw;
  }
  pending_ = false;
  inResult_ = false;
  Unregister();
  group_.clear();
  firstError_.clear();
}

void TTDSRequestContext::Abandon() {
  StopWatchdog();
  Unregister();
  pending_ = false;
  inResult_ = false;
  columns_.reset();
  params_ = nullptr;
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
  // The acknowledgement is waited for a bounded time: a watchdog already
  // running (command time-out) moves on to that wait, otherwise one starts.
  {
    std::lock_guard guard(watchLock_);
    if (watchStop_) return;  // the response has ended meanwhile
    attentionSent_ = true;
    if (!watchdog_.joinable()) watchdog_ = std::thread([this] { WatchdogLoop(std::nullopt); });
  }
  watchWake_.notify_all();
}

int TTDSRequestContext::AttentionWaitSeconds() const {
  return commandTimeout_ > 0 ? commandTimeout_ : kAttentionWaitSeconds;
}

void TTDSRequestContext::WatchdogLoop(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(watchLock_);
  if (deadline) {
    // The command time-out, unless the response ends or someone else asks
    // for the attention first.
    watchWake_.wait_until(lock, *deadline, [this] { return watchStop_ || attentionSent_; });
    if (watchStop_) return;
    if (!attentionSent_) {
      timedOut_ = true;
      lock.unlock();
      RequestAttention();
      lock.lock();
      if (watchStop_) return;
    }
  }
  const auto ackDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(AttentionWaitSeconds());
  if (watchWake_.wait_until(lock, ackDeadline, [this] { return watchStop_; })) return;
  // No acknowledgement: the server is gone or stuck. Closing the transport
  // wakes the reader, which reports the lost connection.
  attentionUnanswered_ = true;
  lock.unlock();
  protocol_->AbortTransport();
}

void TTDSRequestContext::StartWatchdog() {
  StopWatchdog();
  timedOut_ = false;
  attentionUnanswered_ = false;
  attentionAcknowledged_ = false;
  std::lock_guard guard(watchLock_);
  watchStop_ = false;
  attentionSent_ = false;
  if (commandTimeout_ <= 0) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(commandTimeout_);
  watchdog_ = std::thread([this, deadline] { WatchdogLoop(deadline); });
}

void TTDSRequestContext::StopWatchdog() {
  std::thread watchdog;
  {
    std::lock_guard guard(watchLock_);
    watchStop_ = true;
    watchdog = std::move(watchdog_);
  }
  watchWake_.notify_all();
  if (watchdog.joinable()) watchdog.join();
}

void TTDSRequestContext::RaiseAttentionUnanswered() {
  StopWatchdog();
  pending_ = false;
  inResult_ = false;
  Unregister();
  group_.clear();
  firstError_.clear();
  protocol_->Close();
  ETDSError e(SAttentionUnanswered);
  e.SetFatalWithoutNumber(1);
  throw e;
}

}  // namespace vorn
