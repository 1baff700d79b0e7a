#pragma once
// TScopel: the client of the external monitor application. Any thread queues
// messages; one sending thread (started with the first message) connects
// lazily and sends them. Reporting never waits for the network: a queue of at
// most 1000 pending messages drops new ones when full, failed connects are
// retried no more often than the reconnect timeout, and messages that cannot
// be sent are dropped.
//
// The thread takes what is queued in bursts (waiting at most 10 milliseconds
// for more) and writes a burst at once.
//
// Every connection the thread opens begins with the startup message, so the
// application can tell which process speaks (also after it was restarted).
// Each message is preceded by probes that find a connection the peer closed.
//
// Lifetime: one process-wide client (Instance) from first use to exit; tests
// may make their own. Destruction gives the thread up to a second to send
// what is queued, then wakes a blocked send and joins the thread.
//
// Thread: every public operation may be called from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/monitor/scopel_messages.h"
#include "components/monitor/socket_message_packer.h"

namespace vorn {

class TScopel {
 public:
  static constexpr std::size_t kQueueSlots = 1001;  // one slot stays free: 1000 pending at most

  TScopel();
  ~TScopel();
  TScopel(const TScopel&) = delete;
  TScopel& operator=(const TScopel&) = delete;

  static TScopel& Instance();

  // Copied into the connection the next time the thread connects.
  void SetSettings(const TScopelSettings& settings);
  TScopelSettings Settings() const;
  void SetCaption(const std::string& caption);  // "VORN" from the SQL Server monitor

  // Queues the startup message ("<caption> monitoring is started").
  void Start();
  // Assigns the next event number (returned), the process id and the start
  // time, and queues the message.
  std::uint32_t ReportStart(std::unique_ptr<TEventStartMessage> message);
  // Queues the end of event `eventNumber` (0: the last number handed out).
  void ReportEnd(std::unique_ptr<TEventEndMessage> message, std::uint32_t eventNumber);
  // Queues "<caption> monitoring is finished"; sent only on a connection that
  // is up, and the connection is closed after it.
  void Release();

  // Messages queued and not yet taken up by the thread.
  std::size_t Pending() const;
  // Messages dropped so far (queue full, no connection, send failed).
  std::uint64_t Dropped() const { return dropped_.load(); }
  // Waits until every queued message has been handled; false on time-out.
  bool WaitIdle(std::chrono::milliseconds timeout);

  static std::uint32_t TickCount();

 private:
  static constexpr std::size_t kBurst = 256;
  static constexpr std::chrono::milliseconds kGatherTime{10};
  enum WaitMode { kWaitBusy, kWaitIdle, kWaitGathering };

  std::size_t PendingLocked() const;
  void Queue(std::shared_ptr<const TMonitorMessage> message);
  void Run();
  void Deliver(const TMonitorMessage& message, const std::shared_ptr<const TStartupMessage>& startup,
               const TScopelSettings& settings);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<std::shared_ptr<const TMonitorMessage>> ring_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  bool busy_ = false;        // the thread is handling queued messages
  WaitMode waitMode_ = kWaitBusy;
  bool terminated_ = false;
  TScopelSettings settings_;
  std::string caption_;
  std::shared_ptr<const TStartupMessage> startup_;
  std::unique_ptr<TSocketMessagePacker> packer_;  // created under lock_, used by the thread
  std::thread thread_;
  std::atomic<std::uint32_t> lastEventNumber_{0};
  std::atomic<std::uint64_t> dropped_{0};
  const std::int32_t processId_;
  const std::string exeName_;
};

}  // namespace vorn
