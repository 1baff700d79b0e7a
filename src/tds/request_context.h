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
// Ownership: one per command; the protocol session is borrowed and may be
// replaced between requests (extra sessions).
// Thread: one reader at a time; Cancel may be called while another thread
// reads (the attention goes through the channel's send lock) and
// RequestCancel from any thread.

#include <atomic>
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
  // The next row of the current result into `sink`; false when the result
  // ends (its DONE read).
  bool FetchRow(tds::RowSink& sink, const TTDSReporter& reporter);
  // Reads the rest of the response, discarding rows; raises a pending error.
  void ReadToEnd(const TTDSReporter& reporter);
  // Reads away the rows of the current result only (the next results stay).
  void SkipResult(const TTDSReporter& reporter);

  bool ResponsePending() const { return pending_.load(); }
  bool InResult() const { return inResult_; }
  // Sends an attention and reads away to its acknowledgement.
  void Cancel();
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

  TTDSProtocol* protocol_;
  int commandTimeout_ = 0;
  std::atomic<bool> pending_{false};
  std::atomic<bool> attentionRequested_{false};
  bool cancelled_ = false;
  bool inResult_ = false;
  std::shared_ptr<const tds::ColMetadata> columns_;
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

  // Watchdog for the command time-out.
  std::mutex watchLock_;
  std::condition_variable watchWake_;
  bool watchStop_ = false;
  std::atomic<bool> timedOut_{false};
  std::thread watchdog_;
};

}  // namespace vorn
