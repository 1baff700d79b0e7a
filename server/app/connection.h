#pragma once
// One client connection: PRELOGIN (and TLS inside it), LOGIN7, then requests
// until the client leaves.
//
// Thread: Run() on the connection's own thread, which also runs every request.
// After login a reader thread owns the socket's receive side and the message
// assembler; it queues requests and raises the cancel flag when an attention
// arrives, so a running statement notices it. Abort() may be called from any
// thread.

#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
  Connection(Server& server, int fd);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Run();
  void Abort();
  bool Finished() const { return finished_; }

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
  std::atomic<bool> finished_{false};
  std::atomic<bool> aborted_{false};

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
  bool readerDone_ VORN_GUARDED_BY(queueLock_) = false;
  std::atomic<bool> cancelled_{false};
  std::thread reader_;
};

}  // namespace vornsrv
