// vornmonitor: receives the SQL monitor's external messages and prints them
// one a line (see message_printer.h). It listens on 127.0.0.1 unless another
// address is asked for with --listen; several processes may send at once.
//
//   vornmonitor [--listen ADDRESS] [--port N] [--json] [--count N]
//
// --port 0 picks a free port; the port listened on is printed to stderr as
// "vornmonitor: listening on ADDRESS:PORT". --count N exits after N lines.

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/vornmonitor/message_printer.h"
#include "tools/vornmonitor/monitor_decoder.h"

namespace {

// Connections beyond this number are accepted and closed at once.
constexpr std::size_t kMaxClients = 64;

struct Options {
  std::string address = "127.0.0.1";
  std::string port = "1000";
  bool json = false;
  // A negative count means no limit; ParseArgs refuses negative input, so -1 can only be this
  // default.
  long count = -1;
};

void Usage() {
  std::cerr << "usage: vornmonitor [--listen ADDRESS] [--port N] [--json] [--count N]\n";
}

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i onto the option's value, so the loop does not read it as an option afterwards; null
    // when the option is the last argument.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--json") {
      o.json = true;
    } else if (a == "--listen" || a == "--port" || a == "--count") {
      const char* v = value();
      if (v == nullptr) return false;
      if (a == "--listen") o.address = v;
      if (a == "--port") o.port = v;
      if (a == "--count") {
        char* end = nullptr;
        o.count = std::strtol(v, &end, 10);
        // end == v catches text without digits, and *end catches trailing characters, as in "12x".
        // Zero passes, and main then listens but leaves its loop without printing a line.
        if (end == v || *end != '\0' || o.count < 0) return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

std::string Clock() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  // The milliseconds come from the same time point as the seconds, so the two parts of the stamp
  // belong together.
  long ms = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[40];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  // Appends at n, over the terminator strftime wrote: "2024-01-02 03:04:05" is 19 characters, and
  // ".007" makes it 23.
  std::snprintf(text + n, sizeof text - n, ".%03ld", ms);
  return text;
}

// Returns a listening socket that the caller owns, or -1. A name may resolve to several addresses;
// they are tried in order and the first that can be bound and listened on wins. shown is set only
// on success.
int Listen(const Options& o, std::string& shown) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(o.address.c_str(), o.port.c_str(), &hints, &found);
  if (rc != 0) {
    std::cerr << "vornmonitor: " << o.address << ": " << gai_strerror(rc) << "\n";
    return -1;
  }
  // Frees the address list on each return below.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // SO_REUSEADDR lets a restarted monitor bind its port again while old connections still linger
    // in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 16) == 0) {
      // The address is asked back from the socket because port 0 is turned into a real port by
      // bind; o.port would still say 0.
      sockaddr_storage bound{};
      socklen_t length = sizeof bound;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
      char host[NI_MAXHOST], serv[NI_MAXSERV];
      ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV);
      shown = std::string(host) + ":" + serv;
      return fd;
    }
    std::cerr << "vornmonitor: cannot listen on " << o.address << ":" << o.port << ": " << std::strerror(errno)
              << "\n";
    ::close(fd);
  }
  return -1;
}

// One connection with its own decoder, since a recv may end in the middle of a message and the
// rest must meet the same buffer. Nothing here closes fd on destruction; main closes it before
// erasing the entry.
struct Client {
  int fd;
  vornmonitor::MonitorDecoder decoder;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    Usage();
    return 2;
  }
  std::string shown;
  int listener = Listen(o, shown);
  if (listener < 0) return 1;
  std::cerr << "vornmonitor: listening on " << shown << std::endl;

  vornmonitor::MessagePrinter printer(o.json);
  std::vector<std::unique_ptr<Client>> clients;
  long printed = 0;
  // One receive buffer serves all clients, because Feed copies the bytes into the client's decoder
  // before the next recv.
  std::vector<std::uint8_t> buffer(65536);
  while (o.count < 0 || printed < o.count) {
    // Rebuilt each round: entry 0 is the listener and entry i belongs to clients[i - 1]. The
    // client loop below depends on this pairing.
    std::vector<pollfd> fds;
    fds.push_back({listener, POLLIN, 0});
    for (auto& c : clients) fds.push_back({c->fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      // A signal interrupted the wait; nothing was received, so poll again.
      if (errno == EINTR) continue;
      std::cerr << "vornmonitor: poll: " << std::strerror(errno) << "\n";
      return 1;
    }
    // Runs from the last client to the first, because dropping one shifts those behind it. With
    // three clients, erasing clients[1] at i = 2 moves clients[2], which was already handled at i
    // = 3, while clients[0] keeps its place for i = 1.
    for (std::size_t i = fds.size(); i-- > 1;) {
      // Tests for any event, not just POLLIN: a hangup or socket error must reach recv too, which
      // then reports it and gets the client dropped.
      if (fds[i].revents == 0) continue;
      Client& c = *clients[i - 1];
      ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
      // Zero means the peer closed the connection, a negative value an error.
      bool drop = n <= 0;
      if (n > 0) {
        c.decoder.Feed(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        try {
          // One recv may complete several messages, so the decoder is drained until it needs more
          // bytes.
          while (auto m = c.decoder.Next()) {
            std::string line = printer.Format(*m, Clock());
            // A message that formats to nothing prints no line and does not count towards --count.
            if (line.empty()) continue;
            // endl flushes every line, so a program reading through a pipe sees it at once.
            std::cout << line << std::endl;
            // Without a limit the first test fails and printed stays 0. With --count 2, the second
            // line makes printed 2 and the program ends, even if more messages are waiting.
            if (o.count >= 0 && ++printed >= o.count) return 0;
          }
        } catch (const vornmonitor::MonitorProtocolError& e) {
          // A protocol error costs only this connection; the other clients go on.
          std::cerr << "vornmonitor: dropping a client: " << e.what() << "\n";
          drop = true;
        }
      }
      if (drop) {
        ::close(c.fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i - 1));
      }
    }
    // New clients are accepted after the client loop, because they have no entry in this round's
    // fds and would break the index pairing.
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // A surplus connection is accepted before it is closed; left in the queue, it would make
        // every poll return at once.
        if (clients.size() >= kMaxClients) {
          ::close(fd);
        } else {
          clients.push_back(std::make_unique<Client>(Client{fd, vornmonitor::MonitorDecoder()}));
        }
      }
    }
  }
  return 0;
}
