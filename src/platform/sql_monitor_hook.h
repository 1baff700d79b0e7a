#pragma once
// The neutral reporting point of the SQL monitor. Connections, transactions,
// statement components, data sets and pools (in any layer above platform)
// describe what they do in a TMonitorReport and hand it to
// sqlmonitor::Report; the monitor component (components/monitor) installs
// itself here as the process's one sink. Without a sink a report costs one
// relaxed atomic load (callers test sqlmonitor::Active() before building one).
//
// Report pairs: every step except errors, info messages, destruction and pool
// events is reported twice, Before = true and then false, with the same
// `eventNumber` variable (zero before the first call; the sink fills it in).
//
// Threads: any thread may report. Installing and removing happen on the
// monitor's owner thread; Remove waits until reports in flight on other threads
// have left the sink, so a sink may be destroyed right after Remove returns.
// Report propagates exceptions of the sink (the monitor's OnSQL handler, its
// external client); callers in destructors catch them.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/object.h"
#include "platform/variant.h"

namespace vorn {

// What a report is about; one per monitor hook.
enum class TMonitorEvent {
  mePrepare,
  meUnprepare,
  meExecute,
  meConnect,
  meDisconnect,
  meTransactionStart,
  meCommit,
  meRollback,
  meSavepoint,
  meRollbackToSavepoint,
  meReleaseSavepoint,
  meCommitRetaining,
  meRollbackRetaining,
  meError,
  meInfoMessage,
  meObjectDestroyed,
  mePool,
};

// The object type codes the external monitor shows.
enum class TMonitorObjectType : int {
  otOther = 0,
  otConnection = 1,
  otTransaction = 2,
  otStatement = 3,
  otDataSet = 4,
  otPool = 5,  // a connection pool or pool manager
};

enum class TMonitorParamDirection { pdUnknown, pdInput, pdOutput, pdInputOutput, pdResult };

// How a parameter's value is shown.
enum class TMonitorValueKind {
  vkOther,   // the value's text
  vkString,  // quoted; "[length]" after the type unless an array
  vkDate,    // date or date-time text
  vkBytes,   // "<BLOB:" + value length + ">"
  vkBlob,    // "<BLOB:" + BlobSize + ">" (blobs and memos)
  vkCursor,  // "<CURSOR>"
};

// One parameter of a prepared or executed statement.
struct TMonitorParam {
  std::string Name{};
  std::string TypeName{};  // the field type name ("String", "Integer"), or "FixedWideChar", "XML", "UDT"
  TMonitorParamDirection Direction = TMonitorParamDirection::pdUnknown;
  TMonitorValueKind Kind = TMonitorValueKind::vkOther;
  Variant Value{};
  bool IsArray = false;      // an array parameter (the value is not shown)
  int ArrayCount = 0;        // its element count
  std::int64_t BlobSize = 0; // for vkBlob
};

// A parameter described by its value alone, for callers that have no field
// type at hand: the type name follows the value's kind ("String",
// "WideString", "Integer", "Largeint", "Float", "Boolean", "DateTime",
// "Bytes", ...); a Null or Empty value has no type name.
TMonitorParam MonitorParamOfValue(std::string name, TMonitorParamDirection direction,
                                  const Variant& value);

struct TMonitorReport {
  TMonitorEvent Event = TMonitorEvent::meExecute;
  bool Before = true;
  // The reporting object and its parent: the connection of a transaction,
  // statement component or data set; the manager of a pool. A component's
  // name and class are read from it while the report is handled.
  const TObject* Object = nullptr;
  TMonitorObjectType ObjectType = TMonitorObjectType::otOther;
  const TObject* Parent = nullptr;
  TMonitorObjectType ParentType = TMonitorObjectType::otOther;
  bool Debug = false;             // the reporting component's Debug property
  std::string_view SQL{};           // prepare, unprepare, execute; the key text of "Connection pool created"
  std::string_view Operation{};     // execute: "Refresh", "Get RecordCount", ...; empty for a plain execute
  std::string_view User{};          // connect, disconnect, transaction steps of a connection, info message
  std::string_view Server{};        // never a password or a connection string with one
  std::string_view Name{};          // savepoint name
  std::string_view Message{};       // error, info and pool texts
  const std::vector<TMonitorParam>* Params = nullptr;
  const std::exception* Error = nullptr;  // meError: the error object
  bool Failed = false;                    // an after-report of a step that failed
  std::int64_t RowsAffected = -1;         // the after-report of an execute
  int PoolCount = -1;                     // pool events: ". Pool has %d connection(s)" when >= 0
};

// Implemented by the monitor component.
class ISQLMonitorSink {
 public:
  virtual ~ISQLMonitorSink() = default;
  virtual void Report(const TMonitorReport& report, std::uint32_t& eventNumber) = 0;
};

namespace sqlmonitor {

namespace detail {
extern std::atomic<bool> gActive;
}

// A sink is installed. Cheap enough for every statement.
inline bool Active() noexcept { return detail::gActive.load(std::memory_order_relaxed); }

// Makes `sink` the process's monitor unless one is installed already (the first
// monitor created wins; a later one stays idle). Answers whether it was installed.
bool Install(ISQLMonitorSink& sink);
// Clears the slot when it holds `sink`, then waits for the reports other
// threads are still delivering to it. Reports made later do not reach it.
void Remove(ISQLMonitorSink& sink) noexcept;
// The installed sink is `sink`.
bool IsInstalled(const ISQLMonitorSink& sink) noexcept;

// Hands the report to the installed sink. Without one, a before-report of a
// prepare, unprepare or execute from a component whose Debug is True goes to
// the debug window procedure (operation "Prepare", "Unprepare", or the
// execute's operation, "Execute" when it has none).
void Report(const TMonitorReport& report, std::uint32_t& eventNumber);
// The same for reports that have no pair (errors, info, destruction, pool).
inline void Report(const TMonitorReport& report) {
  std::uint32_t eventNumber = 0;
  Report(report, eventNumber);
}

// The debug window (installed by the user interface). Empty by default.
using TDebugWindowProc = std::function<void(const TMonitorReport& report, std::string_view operation)>;
void SetDebugWindowProc(TDebugWindowProc proc);
// The installed procedure (a copy; empty when none).
TDebugWindowProc DebugWindowProc();
// Shows the debug window for `report` (operation "Prepare", "Unprepare", or
// the execute's operation, "Execute" when it has none) when one is installed
// and this is the main thread: a modal window cannot be shown from a worker
// (the user interface allows it only on its own thread, and waiting for that
// thread could deadlock), so reports of workers show none.
void ShowDebugWindow(const TMonitorReport& report);

}  // namespace sqlmonitor
}  // namespace vorn
