#pragma once
// The loopback TDS server: a listener and one connection per client.
//
// Start() binds and listens before it returns, so a test can connect to Port()
// at once (port 0 picks a free port). Stop() (or the destructor) closes the
// listener and every connection and joins their threads.
//
// Thread: Start/Stop from the owner thread. One accept thread; per connection
// one thread that runs requests and, after login, one that reads the socket
// (so an attention is noticed while a statement runs). The counts may be
// asked from any thread.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/app/login_throttle.h"
#include "server/app/user_store.h"
#include "server/engine/engine.h"
#include "server/wire/prelogin.h"
#include "server/wire/tls_engine.h"
#include "server/wire/version_profile.h"

namespace vornsrv {

struct ServerOptions {
  std::string bindAddress = "127.0.0.1";
  int port = 14330;
  VersionProfile profile = DefaultProfile();
  EncryptionSetting encryption = EncryptionSetting::Off;
  std::shared_ptr<TlsContext> tls;  // null: a self-signed certificate is made at Start when TLS may be used
  std::size_t forcedPacketSize = 0; // nonzero: every session uses this packet size
  NbcRowPolicy nbcRow = NbcRowPolicy::WhenNulls;
  std::size_t maxRequestBytes = 64u * 1024 * 1024;
  std::size_t maxConnections = 512;
  // Connections not logged in yet have a smaller cap of their own. When it is
  // reached (or all connections are taken), a new connection sheds one not
  // logged in: first those stalled (no complete login-phase message for a
  // second), then the one whose last progress is oldest, so half-open
  // connections cannot keep a client that is logging in out.
  std::size_t maxUnauthenticated = 64;
  int loginTimeoutSeconds = 60;     // from accept to the end of login, however the bytes trickle in
  // Requests a client may send ahead of the one running; the socket is not
  // read while that many wait (an attention still counts apart).
  std::size_t maxQueuedRequests = 8;
  LoginThrottleOptions loginThrottle;  // the growing delay after failed logins, per source address
};

class Connection;

class Server {
 public:
  // `engine` is borrowed and must outlive the server.
  Server(ServerOptions options, Engine& engine, UserStore users);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Throws std::runtime_error when the address cannot be bound.
  void Start();
  void Stop();

  int Port() const { return port_; }
  // "127.0.0.1:14330" or "[::1]:14330".
  std::string ListenAddress() const;

  const ServerOptions& Options() const { return options_; }
  Engine& GetEngine() { return engine_; }
  const UserStore& Users() const { return users_; }
  LoginThrottle& Throttle() { return throttle_; }
  // Connections open now (shed ones that have not ended yet excluded), and of
  // them those not logged in.
  std::size_t ConnectionCount();
  std::size_t UnauthenticatedCount();

 private:
  struct Slot {
    std::shared_ptr<Connection> connection;
    std::thread thread;
  };
  void AcceptLoop();
  void ReapFinished();
  // Makes room for one more connection (slotsLock_ held): false when every
  // slot is taken by a logged-in client.
  bool MakeRoom();

  ServerOptions options_;
  Engine& engine_;
  UserStore users_;
  LoginThrottle throttle_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex slotsLock_;
  std::list<Slot> slots_;
};

}  // namespace vornsrv
