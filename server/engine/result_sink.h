#pragma once
// What a running statement reports. The wire layer implements it and turns
// each call into tokens; tests implement it to look at results directly.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "server/engine/utf8.h"
#include "server/engine/value.h"

namespace vornsrv {

// SQL Server's message length limits, in characters (UTF-16 code units): PRINT
// sends at most 8,000 of non-Unicode text or 4,000 of Unicode text; an error
// message holds at most 2,047, and a longer one becomes its first 2,044
// followed by "...".
inline constexpr std::size_t kMaxPrintChars = 8000;
inline constexpr std::size_t kMaxPrintUnicodeChars = 4000;
inline constexpr std::size_t kMaxErrorChars = 2047;

inline std::string LimitErrorText(std::string text) {
  if (Utf8PrefixForUnits(text, kMaxErrorChars) == text.size()) return text;
  text.resize(Utf8PrefixForUnits(text, kMaxErrorChars - 3));
  return text + "...";
}

struct ServerMessage {
  std::int32_t number = 0;
  std::uint8_t state = 1;
  std::uint8_t severity = 0;  // 0..10 informational (INFO token), 11+ error (ERROR token)
  std::string text;           // UTF-8, exactly as SQL Server words it
  std::string procName;
  std::int32_t line = 1;
};

struct DoneInfo {
  enum class Kind { Done, DoneInProc, DoneProc };
  Kind kind = Kind::Done;
  bool more = false;      // DONE_MORE
  bool error = false;     // DONE_ERROR
  bool inXact = false;    // DONE_INXACT
  bool count = false;     // DONE_COUNT: rowCount is valid
  bool srvError = false;  // DONE_SRVERROR
  std::uint16_t curCmd = 0;  // SQL Server's statement token: 0xC1 SELECT, 0xC3 INSERT, 0xC4 DELETE, 0xC5 UPDATE, ...
  std::uint64_t rowCount = 0;
};

class ResultSink {
 public:
  virtual ~ResultSink() = default;

  // A result set begins. `orderBy` lists 1-based column numbers of an ORDER BY
  // on plain columns (empty when there is none).
  virtual void Columns(std::span<const ColumnDesc> columns, std::span<const std::uint16_t> orderBy) = 0;
  // Called right before every Columns(): whether that result set is produced
  // in browse mode (SET NO_BROWSETABLE ON when the statement ran, or FOR
  // BROWSE on the query), so its columns carry browse information.
  virtual void BrowseMode(bool on) { (void)on; }
  virtual void Row(std::span<const Value> row) = 0;
  virtual void Done(const DoneInfo& done) = 0;
  virtual void Message(const ServerMessage& msg) = 0;
  // An EXEC of a stored procedure inside a batch ended with this status
  // (RETURNSTATUS); a DONEPROC follows. Remote procedure calls report their
  // status through Session::ExecuteRpc instead.
  virtual void ReturnStatus(std::int32_t status) { (void)status; }

  virtual void DatabaseChanged(const std::string& oldName, const std::string& newName) = 0;
  // Transaction events, emitted for T-SQL statements and for transaction-manager requests alike.
  // A savepoint rollback emits nothing.
  virtual void TransactionBegun(std::uint64_t descriptor) = 0;
  virtual void TransactionCommitted(std::uint64_t descriptor) = 0;
  virtual void TransactionRolledBack(std::uint64_t descriptor) = 0;

  // Attention: the client asked to stop. The engine checks between rows and
  // statements and stops promptly; it then emits nothing more (the wire layer
  // sends DONE with DONE_ATTN).
  virtual bool Cancelled() const = 0;
  // Sleeps (WAITFOR DELAY) unless cancelled first; false when cancelled.
  virtual bool SleepUnlessCancelled(std::chrono::milliseconds d) = 0;
};

}  // namespace vornsrv
