#pragma once
// TTDSRequestContext: one command's request on a TDS session and the reading
// of its response, token by token. A command fills it (SQL text, parameter
// references), sends a SQL batch or a remote procedure call, and then reads
// the response incrementally: NextResult stops at each result's COLMETADATA,
// FetchRow hands one row at a time to a RowSink. DONE row counts, RETURNSTATUS
// and RETURNVALUE tokens are kept as they pass; output values are decoded and
// stored into the parameter references the request was sent with.
//
// Server messages: informational ones go to the reporter as they arrive; the
// first statement whose messages include an error (class > 10) is reported
// once the response has been read to its end, so the session stays in step
// with the server and remains usable after an ordinary error.
//
// Command time-out: when it elapses before the response ends, a watchdog
// sends an attention; the reader then reads away to the acknowledgement and
// raises ETDSError "Query timeout expired". Cancel sends the attention from
// the caller and reads away the rest of the response.
//
// An attention (time-out, RequestAttention, Cancel) is answered within the
// command time-out, or kAttentionWaitSeconds without one. A server that stays
// silent for longer gets its transport closed; the reader then raises
// SAttentionUnanswered (a lost connection: the session is no longer usable).
//
// Ownership: one per command; the protocol session is borrowed and may be
// replaced between requests (extra sessions).
// Thread: one reader at a time; Cancel may be called while another thread
// reads (the attention goes through the channel's send lock) and
// RequestCancel from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/variant.h"
#include "tds/attention_watchdog.h"
#include "tds/notification_header.h"
#include "tds/request_params.h"
#include "tds/row_reader.h"
#include "tds/tds_protocol.h"
#include "tds/wire/rpc_request.h"
#include "tds/wire/tokens.h"

namespace vorn {

inline constexpr const char* SQueryTimeout = "Query timeout expired";


class TTDSRequestContext {
 public:
  explicit TTDSRequestContext(TTDSProtocol& protocol);
  ~TTDSRequestContext();
  TTDSRequestContext(const TTDSRequestContext&) = delete;
  TTDSRequestContext& operator=(const TTDSRequestContext&) = delete;

  TTDSProtocol& Protocol() const { return *protocol_; }
  // Another session for the next request; only between responses.
  void SetProtocol(TTDSProtocol& protocol);
  // Seconds; 0 waits for ever.
  void SetCommandTimeout(int seconds) { commandTimeout_ = seconds; }
  int CommandTimeout() const { return commandTimeout_; }

  // Forgets what the last response left (counts, return status, columns).
  void Reset();

  // A query notification subscription for the next request only. Throws
  // ETDSError when that request goes to a server older than TDS 7.2.
  void SetNotification(std::optional<TTDSNotificationRequest> notification) {
    notification_ = std::move(notification);
  }
  bool NotificationPending() const { return notification_.has_value(); }

  // Before a request of another command on `protocol`: when its unread
  // response belongs to a request context that is between results (its
  // reader has left the rest unread), reads that response to its end;
  // answers whether the session is free now. A response whose current
  // result is still being read is left alone.
  static bool FlushPendingResults(TTDSProtocol& protocol, const TTDSReporter& reporter);

  // Requests. Each throws ETDSError "Connection is busy with results for
  // another command" while the session still has an unread response.
  void SendBatch(const std::string& sql);
  // Remote procedure call by name; the references are kept until the
  // response ends, and output values are stored into them.
  void SendRpc(const std::string& procName, std::vector<TTDSParamRef>* params);
  // Remote procedure call by well-known identifier (sp_executesql 10,
  // sp_prepare 11, sp_execute 12, sp_unprepare 15, ...). `leading` are the
  // procedure's own parameters (statement, declaration, handle), sent before
  // `params` and not counted among the caller's output values.
  void SendRpc(tds::ProcId id, std::vector<TTDSParamRef> leading,
               std::vector<TTDSParamRef>* params);
  // sp_executesql: the text with "@name"/"@Pn" markers, its declaration, the values.
  void SendExecuteSql(const std::string& sql, std::vector<TTDSParamRef>* params);

  // Reads tokens until the next result's COLMETADATA (true; Columns() valid)
  // or the end of the response (false; a pending error is raised then).
  bool NextResult(const TTDSReporter& reporter);
  const tds::ColMetadata& Columns() const;
  bool HasColumns() const { return columns_ != nullptr; }
  // The browse information that followed the current result's COLMETADATA
  // (empty outside browse mode).
  const tds::TabName& BrowseTables() const { return browseTables_; }
  const tds::ColInfo& BrowseColumns() const { return browseColumns_; }
  // The next row of the current result into `sink`; false when the result
  // ends (its DONE read).
  bool FetchRow(tds::RowSink& sink, const TTDSReporter& reporter);
  // Reads the rest of the response, discarding rows; raises a pending error.
  void ReadToEnd(const TTDSReporter& reporter);
  // Reads away the rows of the current result only (the next results stay).
  void SkipResult(const TTDSReporter& reporter);

  bool ResponsePending() const { return pending_.load(); }
  bool InResult() const { return inResult_.load(); }
  // Sends an attention and reads away to its acknowledgement.
  void Cancel();
  // Forgets a pending response without reading it (its session is being
  // closed); the watchdog is stopped. Never touches the session.
  void Abandon();
  // Asks the server to stop the running request (one attention per request,
  // whoever asks first); the reader then reads on to the acknowledgement.
  // Safe from any thread; ignored when no response is pending.
  void RequestAttention();
  // True when the last response was stopped by RequestAttention.
  bool Cancelled() const { return cancelled_; }

  // Sum of the counts of counted DONE tokens; -1 when none carried a count.
  std::int64_t RowsAffected() const { return rowsAffected_; }
  void SetRowsAffected(std::int64_t value) { rowsAffected_ = value; }
  const std::optional<std::int32_t>& ReturnStatus() const { return returnStatus_; }
  // Values of RETURNVALUE tokens that matched no output parameter reference
  // (sp_prepare's handle, for instance), in arrival order.
  const std::vector<Variant>& ExtraReturnValues() const { return extraReturnValues_; }

 private:
  enum class Stop { Columns, Row, ResultEnd, ResponseEnd };
  void Send(tds::PacketType type, const std::vector<std::uint8_t>& payload);
  // Reads tokens until one of the stops; rows are handed to `sink` (or skipped).
  Stop Advance(const TTDSReporter& reporter, tds::RowSink* sink);
  Stop AdvanceTokens(const TTDSReporter& reporter, tds::RowSink* sink);
  void ReadBrowseInfo();
  tds::RpcParam Encode(const TTDSParamRef& ref, std::size_t index) const;
  void SendRpcRequest(tds::RpcRequest request, std::vector<TTDSParamRef> leading,
                      std::vector<TTDSParamRef>* params);
  static TTDSParamRef TextParam(const std::string& text);
  void Normalize(TTDSParamRef& ref) const;
  void OnDone(const tds::Done& done);
  void OnReturnValue(const tds::ReturnValue& value);
  void FinishResponse(const TTDSReporter& reporter);
  void CloseGroup(const TTDSReporter& reporter);
  // Adds the pending notification header to a request's payload.
  void ApplyNotification(std::vector<std::uint8_t>& payload);
  // The reader of the protocol's pending response, for FlushPendingResults.
  void Register();
  void Unregister();

  TTDSProtocol* protocol_;
  int commandTimeout_ = 0;
  std::atomic<bool> pending_{false};
  std::atomic<bool> attentionRequested_{false};
  bool cancelled_ = false;
  std::atomic<bool> inResult_{false};
  std::optional<TTDSNotificationRequest> notification_;
  std::shared_ptr<const tds::ColMetadata> columns_;
  tds::TabName browseTables_;
  tds::ColInfo browseColumns_;
  std::int64_t rowsAffected_ = -1;
  std::optional<std::int32_t> returnStatus_;
  std::vector<TTDSParamRef>* params_ = nullptr;
  std::vector<TTDSParamRef> leading_;
  std::size_t nextOutput_ = 0;
  std::vector<Variant> extraReturnValues_;
  tds::RowReader rowReader_;
  std::vector<tds::ServerMessage> group_;
  std::vector<tds::ServerMessage> firstError_;
  bool attentionAcknowledged_ = false;

  // The command time-out and the attention's acknowledgement.
  TTDSAttentionWatchdog watchdog_;
  int AttentionWaitSeconds() const;
  // After the transport was closed for an unanswered attention: the error.
  [[noreturn]] void RaiseAttentionUnanswered();
};

}  // namespace vorn
