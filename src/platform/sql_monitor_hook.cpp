#include "platform/sql_monitor_hook.h"

#include <condition_variable>
#include <mutex>

#include "foundation/threads/main_thread.h"

namespace vorn {

TMonitorParam MonitorParamOfValue(std::string name, TMonitorParamDirection direction,
                                  const Variant& value) {
  TMonitorParam param;
  param.Name = std::move(name);
  param.Direction = direction;
  param.Value = value;
  auto set = [&](const char* typeName, TMonitorValueKind kind) {
    param.TypeName = typeName;
    param.Kind = kind;
  };
  switch (value.VarType() & varTypeMask) {
    case varString: set("String", TMonitorValueKind::vkString); break;
    case varOleStr: set("WideString", TMonitorValueKind::vkString); break;
    case varShortInt: case varByte: case varSmallint: set("Smallint", TMonitorValueKind::vkOther); break;
    case varWord: set("Word", TMonitorValueKind::vkOther); break;
    case varInteger: case varLongWord: set("Integer", TMonitorValueKind::vkOther); break;
    case varInt64: case varUInt64: set("Largeint", TMonitorValueKind::vkOther); break;
    case varSingle: case varDouble: set("Float", TMonitorValueKind::vkOther); break;
    case varCurrency: set("Currency", TMonitorValueKind::vkOther); break;
    case varFMTBcd: set("FMTBcd", TMonitorValueKind::vkOther); break;
    case varBoolean: set("Boolean", TMonitorValueKind::vkOther); break;
    case varDate: set("DateTime", TMonitorValueKind::vkDate); break;
    case varSQLTimeStamp: set("TimeStamp", TMonitorValueKind::vkDate); break;
    case varSQLTimeStampOffset: set("TimeStampOffset", TMonitorValueKind::vkDate); break;
    default: break;
  }
  if (value.VarType() == (varArray | varByte)) set("Bytes", TMonitorValueKind::vkBytes);
  return param;
}

}  // namespace vorn

namespace vorn::sqlmonitor {

namespace detail {
std::atomic<bool> gActive{false};
}

namespace {

// The slot and the count of reports being delivered to its sink. The count lets
// Remove wait for other threads without holding a lock across the sink's work
// (which may report again, or destroy the monitor from its OnSQL handler).
struct Slot {
  std::mutex lock;
  std::condition_variable idle;
  ISQLMonitorSink* sink = nullptr;
  int inFlight = 0;
  TDebugWindowProc debugWindow;
};

Slot& TheSlot() {
  static Slot* slot = new Slot();  // never destroyed: reports may come during static teardown
  return *slot;
}

// Reports this thread is delivering right now (nested when a handler reports).
thread_local int tDepth = 0;

bool ShowsDebugWindow(TMonitorEvent event) {
  return event == TMonitorEvent::mePrepare || event == TMonitorEvent::meUnprepare ||
         event == TMonitorEvent::meExecute;
}

}  // namespace

bool Install(ISQLMonitorSink& sink) {
  Slot& slot = TheSlot();
  std::lock_guard guard(slot.lock);
  if (slot.sink != nullptr) return false;
  slot.sink = &sink;
  detail::gActive.store(true, std::memory_order_relaxed);
  return true;
}

void Remove(ISQLMonitorSink& sink) noexcept {
  Slot& slot = TheSlot();
  std::unique_lock guard(slot.lock);
  if (slot.sink != &sink) return;
  slot.sink = nullptr;
  detail::gActive.store(false, std::memory_order_relaxed);
  // Reports of this very thread (a handler destroying its monitor) cannot end
  // before we return; wait only for the others.
  const int own = tDepth;
  slot.idle.wait(guard, [&] { return slot.inFlight <= own; });
}

bool IsInstalled(const ISQLMonitorSink& sink) noexcept {
  Slot& slot = TheSlot();
  std::lock_guard guard(slot.lock);
  return slot.sink == &sink;
}

void Report(const TMonitorReport& report, std::uint32_t& eventNumber) {
  Slot& slot = TheSlot();
  ISQLMonitorSink* sink = nullptr;
  {
    std::lock_guard guard(slot.lock);
    sink = slot.sink;
    if (sink != nullptr) ++slot.inFlight;
  }
  if (sink == nullptr) {
    if (report.Debug && report.Before && ShowsDebugWindow(report.Event)) ShowDebugWindow(report);
    return;
  }
  struct Leave {
    Slot& slot;
    ~Leave() {
      --tDepth;
      std::lock_guard guard(slot.lock);
      --slot.inFlight;
      slot.idle.notify_all();
    }
  };
  ++tDepth;
  Leave leave{slot};
  sink->Report(report, eventNumber);
}

void SetDebugWindowProc(TDebugWindowProc proc) {
  Slot& slot = TheSlot();
  std::lock_guard guard(slot.lock);
  slot.debugWindow = std::move(proc);
}

TDebugWindowProc DebugWindowProc() {
  Slot& slot = TheSlot();
  std::lock_guard guard(slot.lock);
  return slot.debugWindow;
}

void ShowDebugWindow(const TMonitorReport& report) {
  if (!IsMainThread()) return;
  TDebugWindowProc window = DebugWindowProc();
  if (!window) return;
  std::string_view operation = report.Operation;
  if (report.Event == TMonitorEvent::mePrepare) operation = "Prepare";
  if (report.Event == TMonitorEvent::meUnprepare) operation = "Unprepare";
  if (operation.empty()) operation = "Execute";
  window(report, operation);
}

}  // namespace vorn::sqlmonitor
