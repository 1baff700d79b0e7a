#pragma once
// BrowserResponder: answers server browser requests (MC-SQLR) on a UDP port of
// its own, so that clients listing servers or looking up an instance's port
// find this server. It describes one instance listening on TCP.
//
// Answers CLNT_BCAST_EX (0x02) and CLNT_UCAST_EX (0x03) with the instance
// record, and CLNT_UCAST_INST (0x04 + name + NUL) only when the name is this
// instance's (ignoring ASCII case). Anything else is dropped unanswered.
//
// Start() binds before it returns (port 0 picks a free one); Stop() (or the
// destructor) closes the socket and joins the thread.
// Thread: Start/Stop from the owner thread; one receive thread.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vornsrv {

struct BrowserOptions {
  std::string bindAddress = "127.0.0.1";
  int udpPort = 1434;
  std::string serverName;             // the host part of the record
  std::string instanceName = "MSSQLSERVER";
  std::string version = "16.0.1000.6";
  int tcpPort = 0;                    // the TDS listener's port
};

// The SVR_RESP datagram for `options` (0x05, 16-bit little-endian length,
// the record text), or nothing when `request` deserves no answer.
std::vector<std::uint8_t> BrowserAnswer(const BrowserOptions& options,
                                        std::span<const std::uint8_t> request);

class BrowserResponder {
 public:
  explicit BrowserResponder(BrowserOptions options);
  ~BrowserResponder();
  BrowserResponder(const BrowserResponder&) = delete;
  BrowserResponder& operator=(const BrowserResponder&) = delete;

  // Throws std::runtime_error when the address cannot be bound.
  void Start();
  void Stop();
  int Port() const { return port_; }
  // Requests received so far (answered or not).
  int RequestCount() const { return requests_.load(); }

 private:
  void Loop();

  BrowserOptions options_;
  int fd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace vornsrv
