#include "support/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vorn::testing {

namespace {

constexpr std::size_t kTdsHeaderSize = 8;
constexpr std::size_t kTlsHeaderSize = 5;

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string("FaultProxy: ") + what + ": " + std::strerror(errno));
}

bool IsTdsType(std::uint8_t type) {
  switch (type) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 14: case 15: case 16: case 17: case 18:
      return true;
    default:
      return false;
  }
}

// SQL batch, RPC, transaction-manager request.
bool IsRequestType(std::uint8_t type) { return type == 1 || type == 3 || type == 14; }

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void ResetFd(int& fd) {
  if (fd < 0) return;
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  CloseFd(fd);
}

// An orderly close: whatever the peer sent and nobody read would turn the
// FIN into a reset, so it is read away first.
void FinFd(int& fd) {
  if (fd < 0) return;
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  ::shutdown(fd, SHUT_WR);
  CloseFd(fd);
}

bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Splits a byte stream into whole TDS packets and TLS records. Once the
// stream stops looking like either, everything passes as it comes.
struct Framer {
  struct Unit {
    std::size_t size = 0;
    bool tds = false;
    std::uint8_t type = 0;
    bool eom = false;
  };
  std::vector<std::uint8_t> buffer;
  bool opaque = false;

  bool Next(Unit& unit) {
    if (buffer.empty()) return false;
    if (opaque) {
      unit = Unit{buffer.size(), false, 0, false};
      return true;
    }
    std::uint8_t first = buffer[0];
    if (IsTdsType(first)) {
      if (buffer.size() < kTdsHeaderSize) return false;
      std::size_t length = (std::size_t{buffer[2]} << 8) | buffer[3];
      if (length < kTdsHeaderSize) return Opaque(unit);
      if (buffer.size() < length) return false;
      unit = Unit{length, true, first, (buffer[1] & 0x01) != 0};
      return true;
    }
    if (first >= 20 && first <= 23) {
      if (buffer.size() < kTlsHeaderSize) return false;
      if (buffer[1] != 3) return Opaque(unit);
      std::size_t length = kTlsHeaderSize + ((std::size_t{buffer[3]} << 8) | buffer[4]);
      if (buffer.size() < length) return false;
      unit = Unit{length, false, first, false};
      return true;
    }
    return Opaque(unit);
  }

  bool Opaque(Unit& unit) {
    opaque = true;
    unit = Unit{buffer.size(), false, 0, false};
    return true;
  }
};

}  // namespace

struct FaultProxy::Link {
  int client = -1;
  int server = -1;
  Framer up;    // client to server
  Framer down;  // server to client
  bool blackholed = false;
  bool inMessage = false;
  bool messageIsRequest = false;
  enum class Pending { None, DropAnswer, AfterAnswer } pending = Pending::None;
  FaultAction pendingAction = FaultAction::Reset;

  bool Closed() const { return client < 0 && server < 0; }
};

FaultProxy::FaultProxy(int targetPort) : targetPort_(targetPort) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) Fail("eventfd");
  OpenListener();
  thread_ = std::thread([this] { Run(); });
}

FaultProxy::~FaultProxy() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  for (auto& link : links_) {
    CloseFd(link->client);
    CloseFd(link->server);
  }
  CloseListener();
  CloseFd(wakeFd_);
}

void FaultProxy::OpenListener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    Fail("bind");
  }
  if (::listen(fd, 16) != 0) {
    ::close(fd);
    Fail("listen");
  }
  // The port is chosen once, before the relay thread starts; a listener
  // opened again later binds the same port.
  if (port_ == 0) {
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  listenFd_ = fd;
}

void FaultProxy::CloseListener() { CloseFd(listenFd_); }

void FaultProxy::Post(std::function<void()> work) {
  std::unique_lock guard(lock_);
  work_.push_back(std::move(work));
  std::uint64_t ticket = ++posted_;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  done_.wait(guard, [&] { return finished_ >= ticket; });
}

void FaultProxy::Apply(FaultAction action) {
  Post([this, action] {
    for (auto& link : links_)
      if (!link->Closed()) Break(*link, action);
  });
}

void FaultProxy::Arm(FaultAction action, FaultPoint point, int nth) {
  fired_ = false;
  Post([this, action, point, nth] { armed_ = Armed{true, action, point, nth < 1 ? 1 : nth}; });
}

void FaultProxy::Disarm() {
  Post([this] { armed_.active = false; });
}

void FaultProxy::SetRefuse(RefuseMode mode, int count) {
  Post([this, mode, count] {
    refuse_ = mode;
    refuseCount_ = count;
    if (mode == RefuseMode::CloseListener)
      CloseListener();
    else if (listenFd_ < 0)
      OpenListener();
  });
}

bool FaultProxy::WaitFired(std::chrono::milliseconds timeout) {
  std::unique_lock guard(firedLock_);
  return firedCv_.wait_for(guard, timeout, [this] { return fired_.load(); });
}

void FaultProxy::Break(Link& link, FaultAction action) {
  switch (action) {
    case FaultAction::Reset:
      ResetFd(link.client);
      ResetFd(link.server);
      break;
    case FaultAction::Close:
      FinFd(link.client);
      FinFd(link.server);
      break;
    case FaultAction::Blackhole:
      link.blackholed = true;
      break;
    case FaultAction::Garble: {
      // A final tabular-result packet whose only token byte is no token.
      static constexpr std::uint8_t kGarbage[] = {0x04, 0x01, 0x00, 0x09, 0x00, 0x00, 0x01, 0x00, 0x42};
      if (link.client >= 0) SendAll(link.client, kGarbage, sizeof kGarbage);
      link.blackholed = true;
      break;
    }
  }
  link.pending = Link::Pending::None;
}

void FaultProxy::AcceptOne() {
  int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  ++accepted_;
  RefuseMode mode = refuse_;
  if (refuseCount_ > 0 && --refuseCount_ == 0) refuse_ = RefuseMode::Accept;
  if (mode == RefuseMode::ResetOnAccept) {
    ResetFd(client);
    return;
  }
  auto link = std::make_unique<Link>();
  link->client = client;
  NoDelay(client);
  if (mode == RefuseMode::BlackholeOnAccept) {
    link->blackholed = true;
  } else {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(targetPort_));
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      CloseFd(server);
      ResetFd(client);
      return;
    }
    NoDelay(server);
    link->server = server;
  }
  links_.push_back(std::move(link));
}

// Moves what one side sent to the other. False when the link is gone.
bool FaultProxy::Pump(Link& link, bool fromClient) {
  int from = fromClient ? link.client : link.server;
  std::uint8_t chunk[65536];
  ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    // One side went away: so does the other.
    FinFd(link.client);
    FinFd(link.server);
    return false;
  }
  Framer& framer = fromClient ? link.up : link.down;
  framer.buffer.insert(framer.buffer.end(), chunk, chunk + n);
  Framer::Unit unit;
  std::size_t used = 0;
  bool alive = true;
  while (alive) {
    framer.buffer.erase(framer.buffer.begin(), framer.buffer.begin() + static_cast<long>(used));
    used = 0;
    if (!framer.Next(unit)) break;
    used = unit.size;
    const std::uint8_t* data = framer.buffer.data();
    if (fromClient) {
      if (unit.tds && !link.inMessage) {
        link.inMessage = true;
        link.messageIsRequest = IsRequestType(unit.type);
        if (link.messageIsRequest && armed_.active && --armed_.remaining == 0) {
          armed_.active = false;
          if (armed_.point == FaultPoint::BeforeRequest) {
            Break(link, armed_.action);
            std::lock_guard guard(firedLock_);
            fired_ = true;
            firedCv_.notify_all();
            return false;
          }
          link.pending = armed_.point == FaultPoint::AfterRequest ? Link::Pending::DropAnswer
                                                                  : Link::Pending::AfterAnswer;
          link.pendingAction = armed_.action;
        }
      }
      alive = SendAll(link.server, data, unit.size);
      if (unit.tds && unit.eom) {
        link.inMessage = false;
        if (link.messageIsRequest) ++forwarded_;
      }
    } else {
      bool endOfAnswer = unit.tds && unit.eom;
      if (link.pending != Link::Pending::DropAnswer) alive = SendAll(link.client, data, unit.size);
      if (alive && endOfAnswer && link.pending != Link::Pending::None) {
        Break(link, link.pendingAction);
        std::lock_guard guard(firedLock_);
        fired_ = true;
        firedCv_.notify_all();
        return false;
      }
    }
  }
  if (!alive) {
    ResetFd(link.client);
    ResetFd(link.server);
    return false;
  }
  return true;
}

void FaultProxy::Run() {
  std::vector<pollfd> fds;
  std::vector<std::pair<Link*, bool>> owners;  // per entry after the first two
  for (;;) {
    fds.clear();
    owners.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({listenFd_, static_cast<short>(listenFd_ >= 0 ? POLLIN : 0), 0});
    for (auto& link : links_) {
      if (link->blackholed || link->Closed()) continue;
      fds.push_back({link->client, POLLIN, 0});
      owners.emplace_back(link.get(), true);
      fds.push_back({link->server, POLLIN, 0});
      owners.emplace_back(link.get(), false);
    }
    int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      auto [link, fromClient] = owners[i - 2];
      if (fds[i].revents == 0 || link->blackholed || link->Closed()) continue;
      Pump(*link, fromClient);
    }
    if (fds[1].revents != 0 && listenFd_ >= 0) AcceptOne();
    if (fds[0].revents != 0) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
      std::unique_lock guard(lock_);
      while (!work_.empty()) {
        auto work = std::move(work_.front());
        work_.pop_front();
        guard.unlock();
        work();
        guard.lock();
        ++finished_;
      }
      done_.notify_all();
      if (stop_) return;
    }
    std::erase_if(links_, [](const std::unique_ptr<Link>& l) { return l->Closed(); });
    int live = 0;
    for (auto& link : links_) live += link->Closed() ? 0 : 1;
    live_ = live;
  }
}

}  // namespace vorn::testing
