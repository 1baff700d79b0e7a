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
#include "tds/row_reader.h"
#include "tds/tds_protocol.h"
#include "tds/wire/rpc_request.h"
#include "tds/wire/tokens.h"

namespace vorn {

inline constexpr const char* SQueryTimeout = "Query timeout expired";


// One parameter of a request as the command describes it. `tdsType` is the
// TDS type byte chosen by the command from its data type and the negotiated
// version (0x1F: NULL, no type).
struct TTDSParamRef {
  // Without "@". "" sends the value by position (procedure calls); in a
  // declaration it stands for "@P<position>".
  std::string name;
  std::uint8_t tdsType = 0x1F;
  bool output = false;        // output or input/output
  bool inputSent = true;      // false for pure output (sent as NULL)
  bool useDefault = false;    // unbound: the server uses the parameter's default
  std::int32_t size = 0;      // declared size (characters or bytes), 0 when none
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  bool isMax = false;         // (n)varchar(max) / varbinary(max)
  Variant value;              // Null or Empty: NULL
  // After the response: the returned output value (Null when the server sent NULL).
  std::optional<Variant> returned;
};

// "@name type[(size)] [OUTPUT]" list for sp_executesql / sp_prepare. Unnamed
// parameters are called "@P1", "@P2", ... by their position.
std::string BuildParamDeclaration(const std::vector<TTDSParamRef>& params);
// The SQL type text of one parameter ("int", "nvarchar(4000)", "decimal(38,10)", ...).
std::string TdsParamTypeName(const TTDSParamRef& param);

// A query notification subscription (ALL_HEADERS type 1) that goes with one
// request: the message the server queues when the result changes, the
// deployment options ("service=<name>") and the subscription's time-out.
struct TTDSNotificationRequest {
  std::string message;
  std::string options;
  std::optional<std::uint32_t> timeout;  // seconds; the server's default when absent
};

// Adds the query notification header to the ALL_HEADERS block that starts
// `payload` (a SQL batch or RPC of TDS 7.2 or later) and updates the block's
// total length. Throws ArgumentException for a payload without the block or
// a text longer than 65535 bytes in UTF-16.
void InsertQueryNotificationHeader(std::vector<std::uint8_t>& payload,
                                   const TTDSNotificationRequest& notification);

// A table-valued parameter (TDS type 0xF3; the reference's value is a
// TTDSTableValue, table_value.h) ready to frame: the rows are gathered from
// its callback, each column's TYPE_INFO fitted to its values. Throws
// ArgumentException for a missing table, a bad type name, a row of the wrong
// width or an output direction, EConvertError for a value that does not fit.
tds::RpcParam EncodeTableParameter(const TTDSParamRef& ref,
                                   const std::array<std::uint8_t, 5>& collation);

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
  void StartWatchdog();
  void StopWatchdog();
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

  // Watchdog for the command time-out and for the attention's
  // acknowledgement. watchdog_, watchStop_ and attentionSent_ are guarded by
  // watchLock_.
  std::mutex watchLock_;
  std::condition_variable watchWake_;
  bool watchStop_ = true;
  bool attentionSent_ = false;
  std::atomic<bool> timedOut_{false};
  std::atomic<bool> attentionUnanswered_{false};
  std::thread watchdog_;
  int AttentionWaitSeconds() const;
  void WatchdogLoop(std::optional<std::chrono::steady_clock::time_point> deadline);
  // After the transport was closed for an unanswered attention: the error.
  [[noreturn]] void RaiseAttentionUnanswered();
};

}  // namespace vorn
