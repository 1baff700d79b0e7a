#pragma once
// TCustomRASQLMonitor: the SQL monitor component. The first monitor created in
// the process receives every report of every component (through
// platform/sql_monitor_hook.h); later ones stay idle, and when the first is
// destroyed no monitor receives reports. A report passes, when its trace flag
// is set, to up to three outputs chosen by Options:
//   moDialog     the debug window (before prepare, unprepare and execute; with
//                moCustom only for components whose Debug is True);
//   moScopel     the external monitor application over TCP (TScopel);
//   OnSQL        the application's event (always, when assigned).
// moSQLMonitor (the operating system's monitor service) does not exist on
// this platform and is accepted without effect. moHandled appends the
// reporting object's identity to every report text.
//
// Threads: reports arrive on the reporting component's thread, so OnSQL may
// run on worker threads (pool validation, non-blocking fetches); a handler that
// touches the user interface must hand the work to the GUI thread. Properties
// are set on the owner thread; destroying the monitor waits until reports
// being delivered on other threads have left it.
//
// Errors: exceptions of OnSQL propagate into the reporting operation; those of
// the external client other than EAbort too (the client keeps network errors
// to itself).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "components/monitor/socket_message_packer.h"
#include "platform/component.h"
#include "platform/sql_monitor_hook.h"

namespace vorn {

class TScopel;

enum class TTraceFlag : int {
  tfQPrepare = 0,
  tfQExecute,
  tfQFetch,
  tfError,
  tfStmt,
  tfConnect,
  tfTransact,
  tfBlob,
  tfService,
  tfMisc,
  tfParams,
  tfObjDestroy,
  tfPool,
};
// A set of trace flags: bit n for the flag with ordinal n.
using TTraceFlags = std::uint16_t;
constexpr TTraceFlags TraceBit(TTraceFlag flag) { return static_cast<TTraceFlags>(1u << static_cast<int>(flag)); }
inline constexpr TTraceFlags kDefaultTraceFlags = 1643;  // prepare, execute, error, connect, transact, misc, params

enum class TMonitorOption : int { moDialog = 0, moSQLMonitor, moScopel, moCustom, moHandled };
using TMonitorOptions = std::uint8_t;
constexpr TMonitorOptions OptionBit(TMonitorOption option) {
  return static_cast<TMonitorOptions>(1u << static_cast<int>(option));
}
inline constexpr TMonitorOptions kDefaultMonitorOptions =
    OptionBit(TMonitorOption::moDialog) | OptionBit(TMonitorOption::moSQLMonitor) |
    OptionBit(TMonitorOption::moScopel) | OptionBit(TMonitorOption::moCustom);

// Settings of the external monitor client. The default host (empty) is this
// machine's loopback address.
class TScopelOptions {
 public:
  std::string Host;
  int Port = 1000;
  int ReconnectTimeout = 5000;  // milliseconds
  int SendTimeout = 1000;       // milliseconds
  void Assign(const TScopelOptions& source) { *this = source; }
  TScopelSettings Settings() const { return {Host, Port, ReconnectTimeout, SendTimeout}; }
};

// Sender: the reporting object (also for errors: the component that handled
// the error; the error text is in Text).
using TOnSQLEvent = std::function<void(const TObject* sender, const std::string& text, TTraceFlag flag)>;

class TCustomRASQLMonitor : public TComponent {
 public:
  explicit TCustomRASQLMonitor(TComponent* owner = nullptr);
  ~TCustomRASQLMonitor() override;

  bool Active() const { return active_.load(); }
  void SetActive(bool value);
  TMonitorOptions Options() const { return options_.load(); }
  void SetOptions(TMonitorOptions value);
  bool HasOption(TMonitorOption option) const { return (Options() & OptionBit(option)) != 0; }
  TTraceFlags TraceFlags() const { return traceFlags_.load(); }
  void SetTraceFlags(TTraceFlags value) { traceFlags_.store(value); }
  bool HasTraceFlag(TTraceFlag flag) const { return (TraceFlags() & TraceBit(flag)) != 0; }
  TScopelOptions& ScopelOptions() { return scopelOptions_; }
  void SetScopelOptions(const TScopelOptions& value) { scopelOptions_.Assign(value); }

  void SetOnSQL(TOnSQLEvent handler);

  // This monitor holds the process's monitor slot.
  bool IsActiveMonitor() const { return sqlmonitor::IsInstalled(sink_); }
  // The external client to use instead of the process-wide one (tests, or an
  // application that runs its own). Set before activation; borrowed.
  void UseScopelClient(TScopel* client) { clientOverride_ = client; }

  // The caption the external application shows.
  static constexpr const char* kCaption = "VORN";

 protected:
  void Loaded() override;

 private:
  // The slot holds this member, not the monitor itself: its dynamic type does
  // not change while the monitor's destructors run, before it is removed.
  struct Sink final : ISQLMonitorSink {
    explicit Sink(TCustomRASQLMonitor& monitor) : monitor(monitor) {}
    void Report(const TMonitorReport& report, std::uint32_t& eventNumber) override {
      monitor.HandleReport(report, eventNumber);
    }
    TCustomRASQLMonitor& monitor;
  };

  void HandleReport(const TMonitorReport& report, std::uint32_t& eventNumber);
  // Applies a remembered Active value (at the first report after loading).
  void ApplyPendingActive();
  void Activate();
  void Deactivate();
  void UpdateOutputs();
  void SendExternal(const TMonitorReport& report, const std::string& text, const std::string& paramText,
                    std::uint32_t& eventNumber);

  std::atomic<bool> active_{true};
  std::atomic<bool> activated_{false};  // the outputs are set up
  std::atomic<TMonitorOptions> options_{kDefaultMonitorOptions};
  std::atomic<TTraceFlags> traceFlags_{kDefaultTraceFlags};
  TScopelOptions scopelOptions_;
  std::mutex stateLock_;     // activation and the handler
  TOnSQLEvent onSQL_;
  TScopel* clientOverride_ = nullptr;
  std::atomic<TScopel*> client_{nullptr};  // while moScopel is active
  // Design mode as last seen on the owner thread (reports must not read the
  // component state, which the owner thread changes while destroying).
  std::atomic<bool> designing_{false};
  Sink sink_{*this};
};

}  // namespace vorn
