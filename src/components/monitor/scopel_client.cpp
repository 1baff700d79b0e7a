#include "components/monitor/scopel_client.h"

#include <unistd.h>

#include <fstream>

namespace vorn {

namespace {

// The program's path: the first command-line element, else the file of the
// running program.
std::string ExecutableName() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string first;
  if (cmdline && std::getline(cmdline, first, '\0') && !first.empty()) return first;
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

TScopel::TScopel()
    : ring_(kQueueSlots), processId_(static_cast<std::int32_t>(::getpid())), exeName_(ExecutableName()) {}

TScopel::~TScopel() {
  {
    std::unique_lock guard(lock_);
    if (thread_.joinable())
      idle_.wait_for(guard, std::chrono::milliseconds(1000), [&] { return head_ == tail_ && !busy_; });
    terminated_ = true;
    // A send blocked on a peer that stopped reading ends now.
    if (packer_) packer_->Abort();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

TScopel& TScopel::Instance() {
  static TScopel client;
  return client;
}

std::uint32_t TScopel::TickCount() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void TScopel::SetSettings(const TScopelSettings& settings) {
  std::lock_guard guard(lock_);
  settings_ = settings;
}

TScopelSettings TScopel::Settings() const {
  std::lock_guard guard(lock_);
  return settings_;
}

void TScopel::SetCaption(const std::string& caption) {
  std::lock_guard guard(lock_);
  caption_ = caption;
}

void TScopel::Start() {
  std::shared_ptr<const TStartupMessage> startup;
  {
    std::lock_guard guard(lock_);
    std::string description = caption_ + " monitoring is started";
    if (!startup_ || startup_->Description != description) {
      auto m = std::make_shared<TStartupMessage>();
      m->ProcessId = processId_;
      m->Description = std::move(description);
      m->ExeName = exeName_;
      startup_ = std::move(m);
    }
    startup = startup_;
  }
  Queue(startup);
}

std::uint32_t TScopel::ReportStart(std::unique_ptr<TEventStartMessage> message) {
  std::uint32_t number = lastEventNumber_.fetch_add(1) + 1;
  message->EventNumber = number;
  message->ProcessId = processId_;
  message->StartTime = TickCount();
  Queue(std::move(message));
  return number;
}

void TScopel::ReportEnd(std::unique_ptr<TEventEndMessage> message, std::uint32_t eventNumber) {
  message->EventNumber = eventNumber != 0 ? eventNumber : lastEventNumber_.load();
  message->ProcessId = processId_;
  message->EndTime = TickCount();
  Queue(std::move(message));
}

void TScopel::Release() {
  auto m = std::make_shared<TEventMessage>();
  m->ProcessId = processId_;
  m->EventType = kEventFinished;
  {
    std::lock_guard guard(lock_);
    m->Description = caption_ + " monitoring is finished";
  }
  Queue(std::move(m));
}

std::size_t TScopel::Pending() const {
  std::lock_guard guard(lock_);
  return PendingLocked();
}

std::size_t TScopel::PendingLocked() const { return (tail_ + kQueueSlots - head_) % kQueueSlots; }

bool TScopel::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  return idle_.wait_for(guard, timeout, [&] { return head_ == tail_ && !busy_; });
}

void TScopel::Queue(std::shared_ptr<const TMonitorMessage> message) {
  std::lock_guard guard(lock_);
  std::size_t next = (tail_ + 1) % kQueueSlots;
  if (next == head_ || terminated_) {
    ++dropped_;
    return;
  }
  ring_[tail_] = std::move(message);
  tail_ = next;
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  // Waking the thread costs a system call: only when it waits for work, or
  // when it gathers a burst and the burst is big enough.
  if (waitMode_ == kWaitIdle || (waitMode_ == kWaitGathering && PendingLocked() >= kBurst))
    wake_.notify_one();
}

void TScopel::Run() {
  std::unique_lock guard(lock_);
  std::vector<std::shared_ptr<const TMonitorMessage>> batch;
  for (;;) {
    waitMode_ = kWaitIdle;
    wake_.wait(guard, [&] { return terminated_ || head_ != tail_; });
    // Messages come in bursts (a statement reports before and after): a
    // moment's wait lets one write carry many of them.
    waitMode_ = kWaitGathering;
    wake_.wait_for(guard, kGatherTime, [&] { return terminated_ || PendingLocked() >= kBurst; });
    waitMode_ = kWaitBusy;
    if (terminated_) break;
    // Everything queued so far goes out together (one write for a burst);
    // the messages keep their queue slots until they have been handled.
    batch.clear();
    for (std::size_t i = head_; i != tail_; i = (i + 1) % kQueueSlots) batch.push_back(ring_[i]);
    std::shared_ptr<const TStartupMessage> startup = startup_;
    TScopelSettings settings = settings_;
    busy_ = true;
    if (!packer_) packer_ = std::make_unique<TSocketMessagePacker>(settings);
    guard.unlock();
    for (const auto& message : batch) {
      try {
        Deliver(*message, startup, settings);
      } catch (...) {
        // A message that cannot be built or sent is dropped; the thread goes on.
        ++dropped_;
      }
    }
    try {
      if (packer_->Connected()) packer_->Flush();
    } catch (...) {
    }
    dropped_ += packer_->TakeLost();
    const std::size_t handled = batch.size();
    batch.clear();
    guard.lock();
    // The messages are freed after the lock is left: reporting threads
    // queueing meanwhile do not wait for it.
    for (std::size_t n = 0; n < handled; ++n) {
      batch.push_back(std::move(ring_[head_]));
      head_ = (head_ + 1) % kQueueSlots;
    }
    busy_ = false;
    idle_.notify_all();
    guard.unlock();
    batch.clear();
    guard.lock();
  }
}

void TScopel::Deliver(const TMonitorMessage& message,
                      const std::shared_ptr<const TStartupMessage>& startup,
                      const TScopelSettings& settings) {
  TSocketMessagePacker& packer = *packer_;
  const auto* event = dynamic_cast<const TEventMessage*>(&message);
  const bool isRelease = message.MessageType == kMsgEvent && event && event->EventType == kEventFinished;
  const bool isStartup = message.MessageType == kMsgStartup;

  bool up = packer.Probe();
  bool opened = false;
  if (!isRelease) {
    // A connection that looked up may have died since: probe again, and
    // open a new one when it has.
    if (up) up = packer.Probe();
    if (!up) {
      dropped_ += packer.TakeLost();
      packer.SetSettings(settings);
      up = opened = packer.Connect(TickCount());
    }
  }
  if (!up) {
    ++dropped_;
    return;
  }
  // Every connection opened here starts by saying who speaks, whether the
  // earlier one was closed by us or by the peer.
  if (opened && !isStartup && startup) packer.Append(*startup);
  packer.Append(message);
  if (isRelease) {
    packer.Flush();
    packer.Close();
  }
}

}  // namespace vorn
