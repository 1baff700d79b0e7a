/*
 * Runs one request at a time over a borrowed protocol and reads the response token by token.
 * Sending clears what the last response left, marks the new one pending, enters the context in a
 * process-wide table of readers and starts the watchdog. Advance then pulls tokens up to the next
 * row, column description, end of result or end of response, and the fetching, skipping and
 * draining methods are built on it. Server errors are held back while the response is read and
 * raised at its end, once the protocol has been told that the response is over.
 */
#include "tds/request_context.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "foundation/base/exception.h"
#include "tds/tds_error.h"
#include "tds/table_value.h"
#include "tds/tds_value_codec.h"
#include "tds/wire/byte_source.h"
#include "tds/wire/protocol_error.h"

namespace vorn {

namespace {

// Unwanted rows still have to be decoded, since only that finds where the next token starts; this
// sink drops their values.
class DiscardSink : public tds::RowSink {
 public:
  void OnNull(std::size_t) override {}
  void OnValue(std::size_t, std::span<const std::uint8_t>) override {}
};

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

}  // namespace

TTDSRequestContext::TTDSRequestContext(TTDSProtocol& protocol)
    : protocol_(&protocol),
      // A time-out asks for the attention; an attention left unanswered
      // closes the transport, which wakes the reader: it reports the lost
      // connection.
      watchdog_([this] { RequestAttention(); }, [this] { protocol_->AbortTransport(); }) {}

TTDSRequestContext::~TTDSRequestContext() {
  // Stopped first, because its callbacks reach into this object and its protocol.
  watchdog_.Stop();
  Unregister();
}

void TTDSRequestContext::Register() {
  std::lock_guard guard(ReadersLock());
  // One reader per protocol: a later request on the same protocol replaces the earlier entry.
  Readers()[protocol_] = this;
}

void TTDSRequestContext::Unregister() {
  std::lock_guard guard(ReadersLock());
  // Searches by context rather than by protocol, so a context that has been replaced as reader
  // does not remove its successor's entry.
  for (auto it = Readers().begin(); it != Readers().end();) {
    if (it->second == this) it = Readers().erase(it);
    else ++it;
  }
}

// Frees the connection for another request by draining the old response; true means nothing is
// pending any more. A reader in the middle of a result is left alone, as its rows are still to be
// fetched.
bool TTDSRequestContext::FlushPendingResults(TTDSProtocol& protocol, const TTDSReporter& reporter) {
  if (!protocol.HasPendingResults()) return true;
  TTDSRequestContext* reader = nullptr;
  {
    // The lock must be released before ReadToEnd: finishing the response calls Unregister, which
    // takes the same non-recursive mutex and would deadlock.
    std::lock_guard guard(ReadersLock());
    auto it = Readers().find(&protocol);
    if (it != Readers().end()) reader = it->second;
  }
  if (!reader || reader->protocol_ != &protocol || !reader->ResponsePending() || reader->InResult())
    return false;
  // A server error that belongs to the earlier request is thrown from here.
  reader->ReadToEnd(reporter);
  return !protocol.HasPendingResults();
}

// Has to run on the finished payload before Send, which drops the notification once the message
// has gone out. A failed version check or a failed send keeps it.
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
    // ORDER matches neither branch below, so it is read and dropped.
    tds::Token token = protocol_->ReadNextToken();
    if (auto* t = std::get_if<tds::TabName>(&token)) browseTables_ = std::move(*t);
    else if (auto* c = std::get_if<tds::ColInfo>(&token)) browseColumns_ = std::move(*c);
  }
}

void TTDSRequestContext::Reset() {
  // A pending response still needs this state, down to the caller's parameter list.
  if (pending_) return;
  inResult_ = false;
  columns_.reset();
  browseTables_ = {};
  browseColumns_ = {};
  // -1 means that no DONE has carried a row count; the first one that does starts the sum at 0.
  rowsAffected_ = -1;
  returnStatus_.reset();
  params_ = nullptr;
  leading_.clear();
  nextOutput_ = 0;
  extraReturnValues_.clear();
  group_.clear();
  firstError_.clear();
  cancelled_ = false;
}

// The order matters: pending_ is set only after the send succeeded, so a failure leaves the
// context idle, and the watchdog starts last because RequestAttention does nothing while no
// response is pending.
void TTDSRequestContext::Send(tds::PacketType type, const std::vector<std::uint8_t>& payload) {
  Reset();
  attentionRequested_ = false;
  attentionAcknowledged_ = false;
  protocol_->SendRequestMessage(type, payload);
  notification_.reset();  // one request only
  pending_ = true;
  Register();
  watchdog_.Start(commandTimeout_, AttentionWaitSeconds());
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
  // Only a five-byte collation is copied; with any other length the parameter goes out with zeros.
  if (c.size() == 5) std::copy(c.begin(), c.end(), collation.begin());
  (void)index;
  if (ref.tdsType == tds::kTypeTvp) {
    if (!protocol_->Wire().AtLeast(tds::TdsVersion::V7_3A))
      throw ETDSError("Table-valued parameters need a server speaking TDS 7.3 or later");
    tds::RpcParam p = EncodeTableParameter(ref, collation);
    p.name = ref.name.empty() ? std::string() : "@" + ref.name;
    return p;
  }
  tds::RpcParam p = EncodeParamValue(ref, collation);
  p.name = ref.name.empty() ? std::string() : "@" + ref.name;  // unnamed: positional
  return p;
}

// Puts the procedure's own parameters ahead of the caller's, an order on which OnReturnValue
// relies. The caller's list is borrowed, not copied: it must stay alive and keep its order until
// the response has ended, because output values are written into it.
void TTDSRequestContext::SendRpcRequest(tds::RpcRequest request,
                                        std::vector<TTDSParamRef> leading,
                                        std::vector<TTDSParamRef>* params) {
  // Normalising may change a type, so it comes before encoding.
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
  // Set after Send, whose Reset would otherwise clear them again.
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
  // Clearing isMax below makes this step a one-time change for a given reference, unless
  // NormalizeParamRef sets the flag again.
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
  // Done ahead of SendRpcRequest, because the declaration text is built from the parameters and
  // has to name the types that are really sent.
  if (params)
    for (auto& p : *params) Normalize(p);
  std::vector<TTDSParamRef> leading;
  leading.push_back(TextParam(sql));
  // Without parameters the call carries the statement alone; an empty declaration is not sent.
  if (params && !params->empty()) leading.push_back(TextParam(BuildParamDeclaration(*params)));
  SendRpc(tds::ProcId::ExecuteSql, std::move(leading), params);
}

// The description outlives its result: it stays readable after the last row, until the next result
// replaces it or the state is reset.
const tds::ColMetadata& TTDSRequestContext::Columns() const {
  if (!columns_) throw ETDSError("No result set");
  return *columns_;
}

// Settles the messages gathered since the previous DONE as one unit. If one of them has a class
// above 10, the whole group is kept for the error, informational messages included; otherwise each
// goes to the info callback at once.
void TTDSRequestContext::CloseGroup(const TTDSReporter& reporter) {
  if (group_.empty()) return;
  bool hasError = std::any_of(group_.begin(), group_.end(),
                              [](const auto& m) { return m.msgClass > 10; });
  if (hasError) {
    // Only the first failing group is kept; later ones are dropped by the clear below.
    if (firstError_.empty()) firstError_ = std::move(group_);
  } else if (reporter.info) {
    for (const auto& m : group_) reporter.info(m);
  }
  group_.clear();
}

void TTDSRequestContext::OnDone(const tds::Done& done) {
  if (done.HasCount()) {
    // Counts beyond what a signed 64-bit sum holds stop at its largest value.
    constexpr auto kMost = std::numeric_limits<std::int64_t>::max();
    if (rowsAffected_ < 0) rowsAffected_ = 0;
    // Compares with the room left, so the sum is never formed when it would overflow: with 3 left
    // and a count of 5, the total becomes kMost. Ordinary counts add up, 3 and then 4 giving 7.
    if (done.rowCount > static_cast<std::uint64_t>(kMost - rowsAffected_))
      rowsAffected_ = kMost;
    else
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
        // A parameter that already has its value is passed over, so a repeated name goes on to the
        // next match or to the positional search.
        if (p.output && TdsParamName(p, i) == rv.name && !p.returned) {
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
  // No parameter took the value, so it is kept here instead of being lost.
  extraReturnValues_.push_back(std::move(value));
}

// Reads up to the next stop. Without a sink rows are discarded on the way, so Stop::Row comes back
// only when one is given.
TTDSRequestContext::Stop TTDSRequestContext::Advance(const TTDSReporter& reporter,
                                                     tds::RowSink* sink) {
  try {
    return AdvanceTokens(reporter, sink);
  } catch (...) {
    // Whatever the read reports, a transport closed by the watchdog is an
    // unanswered attention.
    if (watchdog_.Unanswered()) RaiseAttentionUnanswered();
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
        // After a malformed row the start of the next token is unknown, so the connection cannot
        // be used further. Clearing pending_ also ends the loops that run while a response is
        // pending.
        protocol_->Close();
        pending_ = false;
        Unregister();
        watchdog_.Stop();
        throw;
      }
      if (sink) return Stop::Row;
      continue;
    }
    tds::Token token = protocol_->ReadNextToken();
    if (auto* meta = std::get_if<tds::ColMetadata>(&token)) {
      // Such a token brings no new description, so the columns already held stay in force.
      if (meta->noMetadata) continue;
      columns_ = protocol_->Tokens().columns;
      inResult_ = true;
      ReadBrowseInfo();
      return Stop::Columns;
    }
    if (auto* m = std::get_if<tds::ServerMessage>(&token)) {
      // Held until the next DONE, which shows where the group ends.
      group_.push_back(std::move(*m));
      continue;
    }
    if (auto* d = std::get_if<tds::Done>(&token)) {
      CloseGroup(reporter);
      OnDone(*d);
      // Remembered before the flag is cleared: a DONE that closes a result is a stop, while one
      // for a statement without columns only adds its count and reading goes on.
      bool endedResult = inResult_;
      inResult_ = false;
      // A DONEINPROC never ends the response, even without the More flag. A final DONE that also
      // closes a result is reported as ResponseEnd, not ResultEnd.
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

// Releases the context and the protocol before anything is thrown, so after a server error or a
// time-out from here the context no longer counts as busy.
void TTDSRequestContext::FinishResponse(const TTDSReporter& reporter) {
  watchdog_.Stop();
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
  // An attention sent by the watchdog is a time-out and raises an error below; only one requested
  // otherwise counts as a cancellation.
  if (attentionRequested_ && !watchdog_.TimedOut()) cancelled_ = true;
  if (watchdog_.TimedOut()) {
    // The time-out takes the place of whatever errors the server reported before it.
    group_.clear();
    firstError_.clear();
    ETDSError e(SQueryTimeout);
    e.SetFatalWithoutNumber(0);
    throw e;
  }
  CloseGroup(reporter);
  if (firstError_.empty()) return;
  // Moved out and cleared before the callback runs, so the error cannot be raised a second time.
  auto group = std::move(firstError_);
  firstError_.clear();
  if (reporter.serverMessages) reporter.serverMessages(group);
  ETDSError e(group.back().text, group.front().number);
  e.SetServerFields(group.front(), group);
  throw e;
}

// Rows left over from the current result are discarded on the way to the next one. False means the
// response has ended; a held server error is thrown instead.
bool TTDSRequestContext::NextResult(const TTDSReporter& reporter) {
  while (pending_) {
    Stop s = Advance(reporter, nullptr);
    if (s == Stop::Columns) return true;
    if (s == Stop::ResponseEnd) return false;
  }
  return false;
}

// Needs a result opened by NextResult. False means there are no more rows in it, whether or not
// further results follow.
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

// Ends at the DONE that clears inResult_; later results stay unread.
void TTDSRequestContext::SkipResult(const TTDSReporter& reporter) {
  while (pending_ && inResult_) Advance(reporter, nullptr);
}

// Discards all remaining results and throws the held server error, if there is one, at the end.
void TTDSRequestContext::ReadToEnd(const TTDSReporter& reporter) {
  while (pending_) Advance(reporter, nullptr);
}

// For the thread that reads the response, since the protocol waits for the acknowledgement within
// this call; RequestAttention only sends and leaves the waiting to the reader. Messages gathered
// so far are dropped, not reported.
void TTDSRequestContext::Cancel() {
  if (!pending_) return;
  watchdog_.Stop();
  try {
    // The reader waits for the acknowledgement itself, within the same limit.
    protocol_->Cancel(AttentionWaitSeconds());
  } catch (...) {
    // Cleared on failure too, so that the context is not left waiting for a response.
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

// Drops the response on this side only: nothing is sent or read. Letting go of params_ ends the
// use of the caller's list.
void TTDSRequestContext::Abandon() {
  watchdog_.Stop();
  Unregister();
  pending_ = false;
  inResult_ = false;
  columns_.reset();
  params_ = nullptr;
  group_.clear();
  firstError_.clear();
}

void TTDSRequestContext::RequestAttention() {
  // The exchange lets one caller through per request, even when the watchdog and another thread
  // ask together; Send clears the flag for the next request.
  if (!pending_ || attentionRequested_.exchange(true)) return;
  try {
    protocol_->SendAttention();
  } catch (...) {
    // The reader sees the broken transport itself.
  }
  // The acknowledgement is waited for a bounded time: a watchdog already
  // running (command time-out) moves on to that wait, otherwise one starts.
  watchdog_.AttentionSent();
}

int TTDSRequestContext::AttentionWaitSeconds() const {
  // A command time-out of 30 also allows 30 seconds for the acknowledgement; with 0, meaning none,
  // the fixed limit applies so that the wait stays bounded.
  return commandTimeout_ > 0 ? commandTimeout_ : kAttentionWaitSeconds;
}

void TTDSRequestContext::RaiseAttentionUnanswered() {
  watchdog_.Stop();
  pending_ = false;
  inResult_ = false;
  Unregister();
  group_.clear();
  firstError_.clear();
  // The connection is given up because a late acknowledgement could otherwise be read as part of
  // the next response.
  protocol_->Close();
  ETDSError e(SAttentionUnanswered);
  e.SetFatalWithoutNumber(1);
  throw e;
}

}  // namespace vorn
