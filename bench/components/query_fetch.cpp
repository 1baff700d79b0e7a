// TMSQuery end to end against a server: open and fetch every row of a query
// (fetch-all, 1000 rows per block), then optionally walk the data set reading
// every field's value; or open and close a parameterised single-row SELECT
// many times on one connection, prepared or not, counting the requests the
// client sends per open through a relay in front of the server.
//
// Usage:
//   vorn_query_fetch HOST PORT USER PASSWORD fetch [--walk] [--query SQL]
//   vorn_query_fetch HOST PORT USER PASSWORD reopen [--prepared] [--opens N]
// Prints the row count, the process's CPU time (user + sys) and wall time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "components/ms_connection.h"
#include "components/query/ms_query.h"
#include "platform/data/field.h"

namespace {

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Relays one client connection on 127.0.0.1 to the server and counts the
// TDS messages the client sends (packets with the end-of-message bit).
class CountingRelay {
 public:
  explicit CountingRelay(int serverPort) : serverPort_(serverPort) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~CountingRelay() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  int Port() const { return port_; }
  long Messages() const { return messages_.load(); }

 private:
  void Run() {
    int client = ::accept(listen_, nullptr, nullptr);
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(serverPort_));
    ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<unsigned char> buf(1 << 16);
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!stop_) {
      if (::poll(fds, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
        if (n <= 0) {
          stop_ = true;
          break;
        }
        ::send(fds[1 - i].fd, buf.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL);
        if (i == 0) {
          // Requests are small and arrive whole; TLS records of the login
          // are no TDS packets and are skipped.
          std::size_t at = 0;
          while (static_cast<std::size_t>(n) - at >= 8) {
            const unsigned char type = buf[at];
            const std::size_t length = (buf[at + 2] << 8) | buf[at + 3];
            if ((type != 0x01 && type != 0x03 && type != 0x0E) || length < 8) break;
            if (buf[at + 1] & 0x01) ++messages_;
            at += length;
          }
        }
      }
    }
    ::close(client);
    ::close(server);
  }

  int serverPort_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> messages_{0};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD fetch|reopen [options]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[5];
  bool walk = false, prepared = false;
  int opens = 10000;
  std::string query = "SELECT * FROM mixed";
  for (int i = 6; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--walk") walk = true;
    else if (a == "--prepared") prepared = true;
    else if (a == "--opens" && i + 1 < argc) opens = std::atoi(argv[++i]);
    else if (a == "--query" && i + 1 < argc) query = argv[++i];
  }
  try {
    std::unique_ptr<CountingRelay> relay;
    int port = std::atoi(argv[2]);
    if (mode == "reopen") {
      relay = std::make_unique<CountingRelay>(port);
      port = relay->Port();
    }
    auto conn = vorn::MakeComponent<vorn::TMSConnection>();
    conn->SetServer(argv[1]);
    conn->SetPort(port);
    conn->SetUsername(argv[3]);
    conn->SetPassword(argv[4]);
    conn->Options().SetTrustServerCertificate(true);
    // The relay reads TDS packet headers: no TLS on the counted session.
    if (relay) conn->Options().SetEncrypt(false);
    conn->Connect();
    vorn::TMSQuery q;
    q.SetConnection(conn.get());
    if (mode == "fetch") {
      const double cpu0 = CpuSeconds();
      const auto wall0 = std::chrono::steady_clock::now();
      q.SetSQL(query);
      q.SetFetchRows(1000);
      q.Open();
      long values = 0;
      if (walk) {
        const int fields = q.Fields().Count();
        for (q.First(); !q.Eof(); q.Next()) {
          for (int f = 0; f < fields; ++f) {
            vorn::Variant v = q.Fields()[f].AsVariant();
            values += v.IsNull() ? 0 : 1;
          }
        }
      }
      const int rows = q.RecordCount();
      const double cpu = CpuSeconds() - cpu0;
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
      std::printf("tmsquery%s rows=%d values=%ld cpu=%.3f s wall=%.3f s\n", walk ? "+walk" : "", rows, values,
                  cpu, wall);
      q.Close();
    } else {
      // A small keyed table, so that the server's side stays a lookup.
      conn->ExecSQL("IF OBJECT_ID('probe') IS NOT NULL DROP TABLE probe");
      conn->ExecSQL("CREATE TABLE probe (id int PRIMARY KEY, name varchar(20))");
      conn->ExecSQL("INSERT INTO probe SELECT id, name FROM mixed WHERE id < 1000");
      q.SetSQL("SELECT id, name FROM probe WHERE id = :id");
      if (prepared) q.Prepare();
      const long before = relay->Messages();
      const double cpu0 = CpuSeconds();
      const auto wall0 = std::chrono::steady_clock::now();
      long found = 0;
      for (int i = 0; i < opens; ++i) {
        q.ParamByName("id").SetValue(vorn::Variant(i % 1000));
        q.Open();
        found += q.RecordCount();
        q.Close();
      }
      const double cpu = CpuSeconds() - cpu0;
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const double perOpen = static_cast<double>(relay->Messages() - before) / opens;
      std::printf("reopen%s opens=%d rows=%ld requests/open=%.2f cpu=%.3f s wall=%.3f s\n",
                  prepared ? "-prepared" : "", opens, found, perOpen, cpu, wall);
      if (prepared) q.Unprepare();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
