#pragma once
// One client connection: PRELOGIN (and TLS inside it), LOGIN7, then requests
// until the client leaves.
//
// Thread: Run() on the connection's own thread, which also runs every request.
// After login a reader thread owns the socket's receive side and the message
// assembler; it queues requests and raises the cancel flag when an attention
// arrives, so a running statement notices it; it stops reading while the
// queue is full. Abort() and the state getters may be called from any thread.

#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/engine/engine.h"
#include "server/wire/packet.h"
#include "server/wire/prelogin.h"
#include "server/wire/tls_engine.h"
#include "server/wire/version_profile.h"
#include "src/foundation/base/mutex.h"

namespace vornsrv {

class Server;

// Hands every byte of `packets` (header, payload, header, ...) to `write`, a
// gathered write that may take only part of what it is given and returns the
// bytes it took or -1; resumes where a partial write stopped. False when a
// write fails.
using GatherWrite = std::function<long(const iovec* iov, int count)>;
bool WritePackets(std::span<const PacketSlice> packets, const GatherWrite& write);

// Buffers one response message and sends it as packets of the session's size.
// Full packets leave in gathered writes of many packets at a time: headers
// and payload slices go to the socket without being copied together first.
class ResponseStream {
 public:
  using SendFn = std::function<void(std::span<const PacketSlice>)>;
  // Rows gather until this much is buffered before full packets are sent.
  static constexpr std::size_t kRowBatchBytes = 128 * 1024;

  explicit ResponseStream(SendFn send) : send_(std::move(send)) {}
  Bytes& Buffer() { return pending_; }
  void SetPacketSize(std::size_t size) { packetSize_ = size; }
  std::size_t PacketSize() const { return packetSize_; }
  // The session's process id, carried in every packet header once logged in.
  void SetSpid(std::uint16_t spid) { spid_ = spid; }
  // Sends the full packets buffered so far (never the last bytes: the final
  // packet carries EOM and must not be empty).
  void FlushFull();
  // FlushFull once a batch of rows has gathered.
  void FlushIfBatchFull() {
    if (pending_.size() >= std::max(kRowBatchBytes, packetSize_)) FlushFull();
  }
  // Sends everything with EOM on the last packet.
  void End();

 private:
  void SendPayload(std::size_t bytes, bool endOfMessage);

  SendFn send_;
  Bytes pending_;
  std::vector<PacketSlice> slices_;
  std::size_t packetSize_ = 4096;
  std::uint8_t packetId_ = 1;
  std::uint16_t spid_ = 0;
};

class Connection {
 public:
  // `peer`: the client's address as text, for the log and the login throttle.
  Connection(Server& server, int fd, std::string peer = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Run();
  void Abort();
  bool Finished() const { return finished_; }
  bool Aborted() const { return aborted_; }
  bool Authenticated() const { return authenticated_; }
  const std::string& Peer() const { return peer_; }
  // Of two connections not logged in, whether this one is to be shed first:
  // one that has stalled (no complete message for a second, counting from
  // accept) before one that has not, then the one whose last progress is
  // oldest. A login that makes progress is never the first to go.
  bool ShedBefore(const Connection& other, std::chrono::steady_clock::time_point now) const;
  // Counts bytes that wait to be read as progress (the connection's thread
  // has not come to them yet); true when there were any.
  bool NoteWaitingInput();

 private:
  class Sink;
  friend class Sink;

  // Transport
  bool RecvRaw(Bytes& out);  // false at end of stream
  void SendRaw(std::span<const std::uint8_t> bytes);
  void Send(std::span<const std::uint8_t> bytes);  // through TLS when it is on
  void SendPackets(std::span<const PacketSlice> packets);  // through TLS when it is on
  void FeedAssembler(const Bytes& raw);
  std::optional<Message> ReadLoginPhaseMessage();
  void SendWholeMessage(PacketType type, std::span<const std::uint8_t> payload);
  // Waits until `t` (false when the connection is aborted first).
  bool WaitUntil(std::chrono::steady_clock::time_point t);
  // Whether the reader may queue `m` now.
  bool QueueHasRoom(const Message& m) const VORN_REQUIRES(queueLock_);

  // Phases
  bool DoPrelogin(TlsMode& mode, std::optional<Message> first);
  bool DoTlsHandshake();
  bool DoLogin(Message msg);
  void ServeRequests();
  void ReaderLoop();

  // Requests
  bool Handle(Message& m);
  bool HandleBatch(Message& m);
  bool HandleTm(Message& m);
  bool HandleRpc(Message& m);
  bool ResetSessionIfAsked(const Message& m);
  bool CheckDescriptor(const std::optional<std::uint64_t>& descriptor);
  void SendErrorResponse(int number, std::uint8_t severity, const std::string& text);
  bool Finish(Sink& sink);

  Server& server_;
  int fd_;
  const std::string peer_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> authenticated_{false};
  // Login progress (accept, then each complete message), read by the accept
  // thread when it must shed a connection. Steady clock, nanoseconds.
  std::atomic<std::int64_t> progressAt_;
  // Absolute end of the login phase (login thread only); none once logged in.
  std::optional<std::chrono::steady_clock::time_point> loginDeadline_;

  vorn::Mutex tlsLock_;
  std::unique_ptr<TlsSession> tls_ VORN_GUARDED_BY(tlsLock_);
  bool tlsActive_ VORN_GUARDED_BY(tlsLock_) = false;

  MessageAssembler assembler_;  // login thread, then the reader thread
  ResponseStream out_;
  WireContext ctx_;
  LoginInfo login_;
  std::unique_ptr<Session> session_;

  vorn::Mutex queueLock_;
  std::condition_variable queueCv_;
  std::deque<Message> queue_ VORN_GUARDED_BY(queueLock_);
  std::size_t queuedRequests_ VORN_GUARDED_BY(queueLock_) = 0;  // queue_ entries that are not attention
  std::size_t queuedAttentions_ VORN_GUARDED_BY(queueLock_) = 0;
  std::size_t queuedBytes_ VORN_GUARDED_BY(queueLock_) = 0;  // payload bytes in queue_
  bool readerDone_ VORN_GUARDED_BY(queueLock_) = false;
  bool readerStop_ VORN_GUARDED_BY(queueLock_) = false;  // the request thread has ended
  std::atomic<bool> cancelled_{false};
  std::thread reader_;
};

}  // namespace vornsrv
