#include "server/app/connection.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include "server/app/log.h"
#include "server/app/server.h"
#include "server/wire/login7.h"
#include "server/wire/request.h"
#include "server/wire/rpc_request.h"
#include "server/wire/rpc_response.h"
#include "server/wire/tokens.h"

namespace vornsrv {
namespace {

constexpr std::size_t kPreloginPacketSize = 4096;
constexpr std::size_t kMaxLoginBytes = 128 * 1024;
constexpr int kProtocolErrorNumber = 4002;
const char* const kProtocolErrorText = "The incoming tabular data stream (TDS) protocol stream is incorrect.";

class ConnectionClosed : public std::runtime_error {
 public:
  ConnectionClosed() : std::runtime_error("connection closed") {}
};

std::string Hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// ResponseStream

void ResponseStream::SendPayload(std::size_t bytes, bool endOfMessage) {
  slices_.clear();
  SlicePackets(slices_, PacketType::TabularResult, std::span<const std::uint8_t>(pending_.data(), bytes), packetSize_,
               endOfMessage, packetId_, spid_);
  send_(slices_);
  slices_.clear();
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(bytes));
}

void ResponseStream::FlushFull() {
  std::size_t chunk = packetSize_ - kPacketHeaderSize;
  if (pending_.size() <= chunk) return;
  SendPayload((pending_.size() - 1) / chunk * chunk, false);
}

void ResponseStream::End() {
  SendPayload(pending_.size(), true);
  packetId_ = 1;
}

bool WritePackets(std::span<const PacketSlice> packets, const GatherWrite& write) {
  constexpr int kMaxPieces = 512;  // well below IOV_MAX
  const std::size_t pieces = packets.size() * 2;
  auto piece = [&](std::size_t k) -> std::span<const std::uint8_t> {
    const PacketSlice& p = packets[k / 2];
    return k % 2 == 0 ? std::span<const std::uint8_t>(p.header) : p.payload;
  };
  iovec iov[kMaxPieces];
  std::size_t next = 0;  // first piece not wholly written
  std::size_t skip = 0;  // bytes of piece `next` already written
  for (;;) {
    int count = 0;
    for (std::size_t k = next; k < pieces && count < kMaxPieces; ++k) {
      auto b = piece(k);
      std::size_t off = k == next ? skip : 0;
      if (b.size() == off) continue;
      iov[count].iov_base = const_cast<std::uint8_t*>(b.data() + off);
      iov[count].iov_len = b.size() - off;
      ++count;
    }
    if (count == 0) return true;
    long n = write(iov, count);
    if (n <= 0) return false;  // a failure, or no progress at all
    auto left = static_cast<std::size_t>(n);
    while (next < pieces) {
      std::size_t rest = piece(next).size() - skip;
      if (left < rest) {
        skip += left;
        break;
      }
      left -= rest;
      ++next;
      skip = 0;
    }
  }
}

// ---------------------------------------------------------------------------
// The result sink: engine calls become tokens.

class Connection::Sink : public ResultSink {
 public:
  explicit Sink(Connection& c) : c_(c), w_(c.out_.Buffer()) {}

  void Columns(std::span<const ColumnDesc> columns, std::span<const std::uint16_t> orderBy) override {
    // Browse mode is told per result set, right before it; a result set
    // without that call has no browse information.
    c_.ctx_.browse = browse_;
    browse_ = false;
    if (Stopped()) return;
    wire_.clear();
    wire_.reserve(columns.size());
    for (const auto& col : columns) wire_.push_back(ResolveColumn(col, c_.ctx_));
    if (noMetadata_) {
      // The client asked for no metadata (RPC option fNoMetaData): it reuses
      // what it read before, so COLMETADATA carries the "no metadata" count.
      w_.U8(token::kColMetadata);
      w_.U16(0xFFFF);
    } else {
      WriteColMetadata(w_, c_.ctx_, wire_);
      WriteBrowseInfo(w_, c_.ctx_, wire_);
    }
    if (!orderBy.empty()) WriteOrder(w_, orderBy);
    c_.out_.FlushFull();
  }
  void BrowseMode(bool on) override { browse_ = on; }
  void Row(std::span<const Value> row) override {
    if (Stopped()) return;
    WriteRow(w_, c_.ctx_, wire_, row);
    c_.out_.FlushIfBatchFull();
  }
  void Done(const DoneInfo& done) override {
    if (Stopped()) return;
    WriteDone(w_, c_.ctx_, done);
    finalDone_ = !done.more && done.kind != DoneInfo::Kind::DoneInProc;
    c_.out_.FlushFull();
  }
  void ReturnStatus(std::int32_t status) override {
    if (!Stopped()) WriteReturnStatus(w_, status);
  }
  void Message(const ServerMessage& msg) override {
    if (Stopped()) return;
    WriteMessage(w_, c_.ctx_, msg, c_.server_.GetEngine().Options().serverName);
    finalDone_ = false;
    if (msg.severity > 10) errorSeen_ = true;
    if (msg.severity >= 20) fatal_ = fatalWritten_ = true;
  }
  void DatabaseChanged(const std::string& oldName, const std::string& newName) override {
    if (Stopped()) return;
    WriteEnvChangeText(w_, envchange::kDatabase, newName, oldName);
  }
  void TransactionBegun(std::uint64_t descriptor) override {
    if (!Stopped()) WriteEnvChangeTransaction(w_, envchange::kBeginTran, descriptor);
  }
  void TransactionCommitted(std::uint64_t descriptor) override {
    if (!Stopped()) WriteEnvChangeTransaction(w_, envchange::kCommitTran, descriptor);
  }
  void TransactionRolledBack(std::uint64_t descriptor) override {
    if (!Stopped()) WriteEnvChangeTransaction(w_, envchange::kRollbackTran, descriptor);
  }
  bool Cancelled() const override { return c_.cancelled_.load(std::memory_order_relaxed) || c_.aborted_; }
  bool SleepUnlessCancelled(std::chrono::milliseconds d) override {
    vorn::UniqueLock lock(c_.queueLock_);
    return !c_.queueCv_.wait_for(lock.Native(), d, [this] { return Cancelled(); });
  }

  bool FinalDoneSent() const { return finalDone_; }
  bool StoppedNow() const { return Stopped(); }
  ByteWriter& Writer() { return w_; }
  void ClearError() { errorSeen_ = false; }
  void SetNoMetadata(bool on) { noMetadata_ = on; }
  bool ErrorSeen() const { return errorSeen_; }
  bool Fatal() const { return fatal_; }

 private:
  // Once the client asked to stop, nothing more is written: the response ends
  // with the DONE that acknowledges the attention.
  bool Stopped() const { return Cancelled() || fatalWritten_; }

  Connection& c_;
  ByteWriter w_;
  std::vector<WireColumn> wire_;
  bool browse_ = false;  // the next result set is in browse mode
  bool finalDone_ = false;
  bool errorSeen_ = false;
  bool fatal_ = false;
  bool fatalWritten_ = false;
  bool noMetadata_ = false;
};

// ---------------------------------------------------------------------------

namespace {
std::int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

Connection::Connection(Server& server, int fd, std::string peer)
    : server_(server),
      fd_(fd),
      peer_(peer.empty() ? std::string("?") : std::move(peer)),
      progressAt_(SteadyNanos()),
      out_([this](std::span<const PacketSlice> p) { SendPackets(p); }) {
  ctx_.nbcRow = server.Options().nbcRow;
  loginDeadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(server.Options().loginTimeoutSeconds);
}

bool Connection::ShedBefore(const Connection& other, std::chrono::steady_clock::time_point now) const {
  constexpr std::int64_t kStalledAfter = 1'000'000'000;  // 1 s
  const std::int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t mine = progressAt_, theirs = other.progressAt_;
  const bool mineStalled = t - mine > kStalledAfter, theirsStalled = t - theirs > kStalledAfter;
  if (mineStalled != theirsStalled) return mineStalled;
  return mine < theirs;
}

bool Connection::NoteWaitingInput() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return false;
  progressAt_ = SteadyNanos();
  return true;
}

bool Connection::WaitUntil(std::chrono::steady_clock::time_point t) {
  vorn::UniqueLock lock(queueLock_);
  return !queueCv_.wait_until(lock.Native(), t, [this] { return aborted_.load(); });
}

bool Connection::QueueHasRoom(const Message& m) const {
  const std::size_t cap = std::max<std::size_t>(server_.Options().maxQueuedRequests, 1);
  if (m.type == PacketType::Attention) return queuedAttentions_ < cap;
  if (queuedRequests_ == 0) return true;  // one request of any accepted size
  return queuedRequests_ < cap && queuedBytes_ + m.payload.size() <= server_.Options().maxRequestBytes;
}

Connection::~Connection() {
  if (reader_.joinable()) {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
  }
  ::close(fd_);
}

void Connection::Abort() {
  aborted_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  vorn::LockGuard g(queueLock_);
  queueCv_.notify_all();
}

bool Connection::RecvRaw(Bytes& out) {
  std::uint8_t buf[65536];
  for (;;) {
    if (loginDeadline_) {
      // Before login the time-out counts from accept, however the bytes trickle in.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*loginDeadline_ - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30))) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        Log(LogLevel::Info, "client " + peer_ + " too slow to log in; closing");
        return false;
      }
    }
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return false;
  }
}

void Connection::SendRaw(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + pos, bytes.size() - pos, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ConnectionClosed();
    }
    pos += static_cast<std::size_t>(n);
  }
}

void Connection::Send(std::span<const std::uint8_t> bytes) {
  Bytes cipher;
  {
    vorn::LockGuard g(tlsLock_);
    if (tlsActive_) {
      tls_->WritePlaintext(bytes);
      cipher = tls_->TakeCiphertext();
    }
  }
  // Only the request thread sends, so records leave in the order they were
  // made; TLS is switched on and off on this thread only.
  SendRaw(cipher.empty() ? bytes : std::span<const std::uint8_t>(cipher));
}

void Connection::SendPackets(std::span<const PacketSlice> packets) {
  Bytes cipher;
  bool tls = false;
  {
    vorn::LockGuard g(tlsLock_);
    if (tlsActive_) {
      tls = true;
      Bytes plain;
      for (const auto& p : packets) {
        plain.insert(plain.end(), p.header.begin(), p.header.end());
        plain.insert(plain.end(), p.payload.begin(), p.payload.end());
      }
      tls_->WritePlaintext(plain);
      cipher = tls_->TakeCiphertext();
    }
  }
  if (tls) {
    SendRaw(cipher);
    return;
  }
  // Plain: headers and payloads straight from their buffers.
  bool ok = WritePackets(packets, [this](const iovec* iov, int count) -> long {
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(iov);
    msg.msg_iovlen = static_cast<std::size_t>(count);
    for (;;) {
      ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  });
  if (!ok) throw ConnectionClosed();
}

void Connection::FeedAssembler(const Bytes& raw) {
  Bytes plain;
  {
    vorn::LockGuard g(tlsLock_);
    if (tlsActive_) {
      tls_->FeedCiphertext(raw);
      if (!tls_->ReadPlaintext(plain)) throw ConnectionClosed();
    }
    if (!tlsActive_) {
      assembler_.Feed(raw);
      return;
    }
  }
  assembler_.Feed(plain);
}

std::optional<Message> Connection::ReadLoginPhaseMessage() {
  for (;;) {
    if (auto m = assembler_.Next()) {
      progressAt_ = SteadyNanos();
      return m;
    }
    Bytes raw;
    if (!RecvRaw(raw)) return std::nullopt;
    FeedAssembler(raw);
  }
}

void Connection::SendWholeMessage(PacketType type, std::span<const std::uint8_t> payload) {
  Bytes packets;
  std::uint8_t id = 1;
  FramePackets(packets, type, payload, kPreloginPacketSize, true, id);
  Send(packets);
}

void Connection::Run() {
  try {
    // A client that reads nothing cannot hold a send for longer than the login may take.
    timeval tv{server_.Options().loginTimeoutSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    assembler_.SetLimits({kMaxPacketSize, kMaxLoginBytes});

    auto first = ReadLoginPhaseMessage();
    if (!first) throw ConnectionClosed();
    TlsMode mode = TlsMode::None;
    std::optional<Message> loginMsg;
    if (first->type == PacketType::Prelogin) {
      if (!DoPrelogin(mode, std::move(first))) throw ConnectionClosed();
      if (mode == TlsMode::LoginOnly || mode == TlsMode::Full) {
        if (!DoTlsHandshake()) throw ConnectionClosed();
      }
      loginMsg = ReadLoginPhaseMessage();
      if (!loginMsg) throw ConnectionClosed();
    } else {
      // A client may skip PRELOGIN only where TLS is not demanded.
      if (server_.Options().encryption == EncryptionSetting::Required ||
          server_.Options().encryption == EncryptionSetting::On) {
        Log(LogLevel::Info, "client skipped PRELOGIN but encryption is required; closing");
        throw ConnectionClosed();
      }
      loginMsg = std::move(first);
    }
    if (mode == TlsMode::LoginOnly) {
      vorn::LockGuard g(tlsLock_);
      tlsActive_ = false;
      tls_.reset();
    }
    if (!DoLogin(std::move(*loginMsg))) throw ConnectionClosed();

    timeval none{0, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    loginDeadline_.reset();
    authenticated_ = true;
    assembler_.SetLimits({kMaxPacketSize, server_.Options().maxRequestBytes});
    ServeRequests();
  } catch (const ConnectionClosed&) {
  } catch (const ProtocolError& e) {
    Log(LogLevel::Info, std::string("protocol error: ") + e.what());
  } catch (const TlsError& e) {
    Log(LogLevel::Info, std::string("TLS: ") + e.what());
  } catch (const std::exception& e) {
    Log(LogLevel::Warn, std::string("connection failed: ") + e.what());
  }
  if (session_) {
    try {
      session_->Close();
    } catch (const std::exception& e) {
      Log(LogLevel::Warn, std::string("closing session: ") + e.what());
    }
    session_.reset();
  }
  {
    // The reader may be waiting for room in the queue rather than on the socket.
    vorn::LockGuard g(queueLock_);
    readerStop_ = true;
    queueCv_.notify_all();
  }
  ::shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  finished_ = true;
}

bool Connection::DoPrelogin(TlsMode& mode, std::optional<Message> first) {
  PreloginRequest req = ParsePrelogin(first->payload);
  const auto& opts = server_.Options();
  EncryptionDecision d = DecideEncryption(opts.encryption, req.encryption.value_or(Encryption::Off));
  PreloginResponse resp;
  resp.major = opts.profile.major;
  resp.minor = opts.profile.minor;
  resp.build = opts.profile.build;
  resp.encryption = d.answer;
  resp.instanceValid = req.instance.empty() || strcasecmp(req.instance.c_str(), "MSSQLServer") == 0;
  resp.mars = false;  // MARS is not offered
  Bytes payload = BuildPreloginResponse(resp);
  SendWholeMessage(PacketType::TabularResult, payload);
  mode = d.mode;
  if (mode == TlsMode::Refuse) {
    Log(LogLevel::Info, "client cannot encrypt but encryption is required; closing");
    return false;
  }
  return resp.instanceValid;
}

bool Connection::DoTlsHandshake() {
  {
    vorn::LockGuard g(tlsLock_);
    tls_ = std::make_unique<TlsSession>(server_.Options().tls);
  }
  for (;;) {
    auto m = ReadLoginPhaseMessage();
    if (!m) return false;
    if (m->type != PacketType::Prelogin) throw ProtocolError("expected a TLS handshake in PRELOGIN packets");
    bool done = false;
    Bytes out;
    {
      vorn::LockGuard g(tlsLock_);
      tls_->FeedCiphertext(m->payload);
      done = tls_->Handshake();
      out = tls_->TakeCiphertext();
    }
    if (!out.empty()) SendWholeMessage(PacketType::Prelogin, out);
    if (done) break;
  }
  Bytes leftover = assembler_.TakeBuffered();
  {
    vorn::LockGuard g(tlsLock_);
    tlsActive_ = true;
  }
  if (!leftover.empty()) FeedAssembler(leftover);
  return true;
}

bool Connection::DoLogin(Message msg) {
  const auto& opts = server_.Options();
  if (msg.type != PacketType::Login7) throw ProtocolError("expected LOGIN7");
  Login7 l = ParseLogin7(msg.payload);
  ctx_.version = TdsVersion::V7_4;

  // Until LOGINACK the client reads tokens with the widths of the version it
  // asked for; only the ERROR/INFO line number differs (2 bytes before 7.2).
  WireContext beforeAck = ctx_;
  beforeAck.version = l.tdsVersion >= static_cast<std::uint32_t>(TdsVersion::V7_2) ? TdsVersion::V7_4 : TdsVersion::V7_1;
  auto fail = [&](std::vector<ServerMessage> msgs) {
    ByteWriter w(out_.Buffer());
    for (const auto& m : msgs) WriteMessage(w, beforeAck, m, server_.GetEngine().Options().serverName);
    WriteDone(w, beforeAck, token::kDone, done_status::kError, 0, 0);
    out_.End();
    return false;
  };

  auto negotiated = NegotiateVersion(opts.profile.version, l.tdsVersion);
  if (!negotiated) {
    Log(LogLevel::Info, "client asked for unsupported TDS version " + Hex32(l.tdsVersion));
    return fail({{kProtocolErrorNumber, 1, 16,
                  "TDS version " + Hex32(l.tdsVersion) + " is not supported; use 7.1 to 7.4.", "", 1}});
  }
  ctx_.version = *negotiated;
  auto loginFailed = [&](const std::string& user) {
    return ServerMessage{18456, 1, 14, "Login failed for user '" + user + "'.", "", 1};
  };
  if (l.integratedSecurity) {
    return fail({{18452, 1, 14,
                  "Login failed. The login is from an untrusted domain and cannot be used with Integrated "
                  "authentication.",
                  "", 1}});
  }
  // After failed logins from this address, the password is checked only when
  // the address's turn comes (whether it is right or not, so the wait tells nothing).
  LoginThrottle& throttle = server_.Throttle();
  const std::string source = LoginThrottle::SourceKey(peer_);
  auto turn = throttle.Reserve(source, std::chrono::steady_clock::now());
  if (turn > std::chrono::steady_clock::now()) {
    if (loginDeadline_ && turn > *loginDeadline_) {
      Log(LogLevel::Info, "login from " + peer_ + " delayed past the login time-out after failed logins; closing");
      return false;
    }
    if (!WaitUntil(turn)) return false;
  }
  if (!server_.Users().Check(l.userName, l.password)) {
    throttle.Failed(source, std::chrono::steady_clock::now());
    Log(LogLevel::Info, "login failed for user '" + l.userName + "' from " + peer_);
    return fail({loginFailed(l.userName)});
  }

  login_.user = l.userName;
  login_.database = l.database;
  login_.appName = l.appName;
  login_.hostName = l.hostName;
  login_.language = l.language;
  login_.tdsVersion = static_cast<std::uint32_t>(ctx_.version);
  try {
    session_ = server_.GetEngine().OpenSession(login_);
    out_.SetSpid(static_cast<std::uint16_t>(session_->Spid()));
  } catch (const LoginRefused& e) {
    auto msgs = e.messages;
    return fail(msgs.empty() ? std::vector<ServerMessage>{loginFailed(l.userName)} : msgs);
  }

  std::size_t packetSize = opts.forcedPacketSize;
  if (!packetSize) {
    packetSize = l.packetSize ? l.packetSize : 4096;
    packetSize = std::clamp<std::size_t>(packetSize, kMinPacketSize, kMaxPacketSize);
  }

  const std::string& serverName = server_.GetEngine().Options().serverName;
  ByteWriter w(out_.Buffer());
  std::string db = session_->Database();
  WriteEnvChangeText(w, envchange::kDatabase, db, "master");
  WriteMessage(w, beforeAck, {5701, 2, 0, "Changed database context to '" + db + "'.", "", 1}, serverName);
  WriteEnvChangeBinary(w, envchange::kCollation, std::span<const std::uint8_t>(kDefaultCollation, 5), {});
  WriteEnvChangeText(w, envchange::kLanguage, "us_english", "");
  WriteMessage(w, beforeAck, {5703, 1, 0, "Changed language setting to us_english.", "", 1}, serverName);
  WriteLoginAck(w, ctx_.version, "vornserver", opts.profile.major, opts.profile.minor, opts.profile.build);
  WriteEnvChangeText(w, envchange::kPacketSize, std::to_string(packetSize), "4096");
  WriteDone(w, ctx_, token::kDone, done_status::kFinal, 0, 0);
  out_.End();
  out_.SetPacketSize(packetSize);
  login_.database = db;
  Log(LogLevel::Info, "login '" + l.userName + "' database '" + db + "' TDS " + Hex32(login_.tdsVersion) +
                          " packet size " + std::to_string(packetSize));
  return true;
}

void Connection::ServeRequests() {
  reader_ = std::thread([this] { ReaderLoop(); });
  for (;;) {
    Message m;
    {
      vorn::UniqueLock lock(queueLock_);
      while (queue_.empty() && !readerDone_ && !aborted_) queueCv_.wait(lock.Native());
      if (readerDone_ || aborted_) break;
      m = std::move(queue_.front());
      queue_.pop_front();
      if (m.type == PacketType::Attention) {
        --queuedAttentions_;
      } else {
        --queuedRequests_;
        queuedBytes_ -= m.payload.size();
      }
      queueCv_.notify_all();  // the reader may wait for room
    }
    if (!Handle(m)) break;
  }
}

void Connection::ReaderLoop() {
  try {
    for (;;) {
      while (auto m = assembler_.Next()) {
        vorn::UniqueLock lock(queueLock_);
        if (m->type == PacketType::Attention) cancelled_ = true;
        // A full queue stops the reading here, so a client that sends without
        // reading the answers is held back by TCP instead of by our memory.
        while (!aborted_ && !readerStop_ && !QueueHasRoom(*m)) {
          // Nothing is read meanwhile, but a client that has gone is noticed
          // (its statement is then cancelled, as when the reader sees the end).
          if (queueCv_.wait_for(lock.Native(), std::chrono::milliseconds(200)) == std::cv_status::timeout) {
            lock.unlock();
            pollfd p{fd_, POLLRDHUP, 0};
            bool gone = ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
            lock.lock();
            if (gone) throw ConnectionClosed();
          }
        }
        if (aborted_ || readerStop_) throw ConnectionClosed();
        if (m->type == PacketType::Attention) {
          ++queuedAttentions_;
        } else {
          ++queuedRequests_;
          queuedBytes_ += m->payload.size();
        }
        queue_.push_back(std::move(*m));
        queueCv_.notify_all();
      }
      Bytes raw;
      if (!RecvRaw(raw)) break;
      FeedAssembler(raw);
    }
  } catch (const ConnectionClosed&) {
  } catch (const std::exception& e) {
    Log(LogLevel::Info, std::string("closing connection: ") + e.what());
  }
  vorn::LockGuard g(queueLock_);
  readerDone_ = true;
  cancelled_ = true;  // a statement still running stops: nobody will read its results
  queueCv_.notify_all();
}

bool Connection::Handle(Message& m) {
  switch (m.type) {
    case PacketType::Attention: {
      ByteWriter w(out_.Buffer());
      WriteDone(w, ctx_, token::kDone, done_status::kAttn, 0, 0);
      out_.End();
      vorn::LockGuard g(queueLock_);
      // Only clear the flag when no further attention is queued behind this one
      // (nor held by the reader, which then waits for a full queue of them).
      cancelled_ = queuedAttentions_ > 0;
      return true;
    }
    case PacketType::SqlBatch: return HandleBatch(m);
    case PacketType::TransactionManager: return HandleTm(m);
    case PacketType::Rpc: return HandleRpc(m);
    default:
      Log(LogLevel::Info, "unexpected packet type " + std::to_string(static_cast<int>(m.type)) + "; closing");
      return false;
  }
}

void Connection::SendErrorResponse(int number, std::uint8_t severity, const std::string& text) {
  ByteWriter w(out_.Buffer());
  WriteMessage(w, ctx_, {number, 1, severity, text, "", 1}, server_.GetEngine().Options().serverName);
  WriteDone(w, ctx_, token::kDone, done_status::kError, 0, 0);
  out_.End();
}

bool Connection::ResetSessionIfAsked(const Message& m) {
  if (!(m.status & (packet_status::kResetConnection | packet_status::kResetConnectionSkipTran))) return true;
  // Reset the session to its state right after login, in the login's database (not
  // the one a USE chose since): in place when the session can, else start over.
  try {
    if (!session_->ResetToLogin()) {
      session_->Close();
      session_ = server_.GetEngine().OpenSession(login_);
      out_.SetSpid(static_cast<std::uint16_t>(session_->Spid()));
    }
  } catch (const LoginRefused& e) {
    for (const auto& msg : e.messages) {
      ByteWriter w(out_.Buffer());
      WriteMessage(w, ctx_, msg, server_.GetEngine().Options().serverName);
    }
    ByteWriter w(out_.Buffer());
    WriteDone(w, ctx_, token::kDone, done_status::kError, 0, 0);
    out_.End();
    return false;
  }
  ByteWriter w(out_.Buffer());
  WriteEnvChangeBinary(w, envchange::kResetAck, {}, {});
  return true;
}

bool Connection::CheckDescriptor(const std::optional<std::uint64_t>& descriptor) {
  if (!descriptor || *descriptor == session_->TransactionDescriptor()) return true;
  SendErrorResponse(3989, 16,
                    "New request is not allowed to start because it should come with valid transaction descriptor.");
  return false;
}

bool Connection::Finish(Sink& sink) {
  // When the client cancelled, the response still ends as a message of its
  // own; the queued attention is then acknowledged in a second message (some
  // clients read exactly one response message, then the acknowledgement).
  if (!sink.FinalDoneSent()) {
    ByteWriter w(out_.Buffer());
    std::uint16_t status = sink.ErrorSeen() ? done_status::kError : done_status::kFinal;
    if (session_->TranCount() > 0) status |= done_status::kInXact;
    WriteDone(w, ctx_, token::kDone, status, 0, 0);
  }
  out_.End();
  if (sink.Fatal()) {
    Log(LogLevel::Info, "fatal error: closing the connection");
    return false;
  }
  return true;
}

bool Connection::HandleBatch(Message& m) {
  SqlBatchRequest req;
  try {
    req = ParseSqlBatch(m.payload, ctx_);
  } catch (const ProtocolError& e) {
    SendErrorResponse(kProtocolErrorNumber, 16, std::string(kProtocolErrorText) + " " + e.what());
    return true;
  }
  if (!ResetSessionIfAsked(m)) return false;
  if (!CheckDescriptor(req.headers.transactionDescriptor)) return true;
  Sink sink(*this);
  try {
    session_->ExecuteBatch(req.text, sink);
  } catch (const std::exception& e) {
    Log(LogLevel::Warn, std::string("batch failed inside the engine: ") + e.what());
    sink.Message({0, 1, 16, std::string("Internal error: ") + e.what(), "", 1});
  }
  return Finish(sink);
}

bool Connection::HandleTm(Message& m) {
  TmRequest req;
  try {
    req = ParseTmRequest(m.payload, ctx_);
  } catch (const ProtocolError& e) {
    SendErrorResponse(kProtocolErrorNumber, 16, std::string(kProtocolErrorText) + " " + e.what());
    return true;
  }
  if (!ResetSessionIfAsked(m)) return false;
  if (!CheckDescriptor(req.headers.transactionDescriptor)) return true;
  Sink sink(*this);
  try {
    switch (req.type) {
      case tm_request::kBegin:
        session_->TmBegin(static_cast<IsolationLevel>(req.isolation), req.name, sink);
        break;
      case tm_request::kCommit:
        session_->TmCommit(req.name, req.beginNew, sink);
        break;
      case tm_request::kRollback:
        session_->TmRollback(req.name, req.beginNew, sink);
        break;
      case tm_request::kSave:
        session_->TmSave(req.name, sink);
        break;
    }
  } catch (const std::exception& e) {
    Log(LogLevel::Warn, std::string("transaction request failed inside the engine: ") + e.what());
    sink.Message({0, 1, 16, std::string("Internal error: ") + e.what(), "", 1});
  }
  return Finish(sink);
}

bool Connection::HandleRpc(Message& m) {
  RpcRequest req;
  try {
    req = ParseRpcRequest(m.payload, ctx_);
  } catch (const ProtocolError& e) {
    SendErrorResponse(kProtocolErrorNumber, 16, std::string(kProtocolErrorText) + " " + e.what());
    return true;
  }
  if (!ResetSessionIfAsked(m)) return false;
  if (!CheckDescriptor(req.headers.transactionDescriptor)) return true;
  Sink sink(*this);
  for (std::size_t i = 0; i < req.calls.size(); ++i) {
    RpcCall& call = req.calls[i];
    const bool last = i + 1 == req.calls.size();
    std::vector<RpcParam> params;
    params.reserve(call.params.size());
    for (auto& p : call.params) {
      RpcParam rp;
      rp.name = p.name;
      rp.type = p.type;
      rp.value = std::move(p.value);
      rp.output = p.Output();
      rp.useDefault = p.UseDefault();
      if (p.table) {
        auto t = std::make_shared<RpcTableValue>();
        t->schema = std::move(p.table->schema);
        t->typeName = std::move(p.table->typeName);
        t->columns = std::move(p.table->columns);
        t->defaultColumns = std::move(p.table->defaultColumns);
        t->rows = std::move(p.table->rows);
        rp.table = std::move(t);
      }
      params.push_back(std::move(rp));
    }
    std::int32_t status = 0;
    bool ran = false;
    sink.ClearError();
    sink.SetNoMetadata((call.options & rpc_option::kNoMetadata) != 0);
    if (call.noExec) {
      // Announced as not to be executed: only its completion is reported.
    } else {
      try {
        session_->ExecuteRpc(call.procName, params, sink, status);
        ran = true;
      } catch (const std::exception& e) {
        Log(LogLevel::Warn, std::string("procedure call failed inside the engine: ") + e.what());
        sink.Message({0, 1, 16, std::string("Internal error: ") + e.what(), "", 1});
      }
    }
    if (sink.StoppedNow()) break;
    ByteWriter& w = sink.Writer();
    if (ran) {
      WriteReturnStatus(w, status);
      for (std::size_t j = 0; j < params.size(); ++j)
        if (params[j].output)
          WriteReturnValue(w, ctx_, static_cast<std::uint16_t>(j), params[j].name, rpc_token::kStatusOutput,
                           params[j].type, params[j].value);
    }
    DoneInfo done;
    done.kind = DoneInfo::Kind::DoneProc;
    done.curCmd = 0xE0;
    done.more = !last;
    done.error = sink.ErrorSeen();
    done.inXact = session_->TranCount() > 0;
    sink.Done(done);
    if (sink.Fatal()) break;
  }
  return Finish(sink);
}

}  // namespace vornsrv
