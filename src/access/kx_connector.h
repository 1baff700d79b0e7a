#pragma once
// TKxConnector: the object that actually holds a session for an internal
// connection (TMSSQLConnection). The direct path's connector wraps the TDS
// client; tests script one. A connector reads its login values from its owner
// at every Connect, reports server informational messages to the owner
// (TKxConnection::DoInfoMessage) and raises server and transport failures as
// ERAError descendants; the owner routes them through ProcessError once the
// connector's call has returned (never from inside it: the error callback may
// disconnect and reconnect this very connector).
//
// Thread: owner thread (the internal connection's).

#include <exception>
#include <string>
#include <vector>

#include "platform/variant.h"

namespace vorn {

class TKxConnection;
class TKxTransaction;

class TKxConnector {
 public:
  explicit TKxConnector(TKxConnection& owner) : owner_(owner) {}
  virtual ~TKxConnector() = default;
  TKxConnector(const TKxConnector&) = delete;
  TKxConnector& operator=(const TKxConnector&) = delete;

  TKxConnection& Owner() const { return owner_; }

  // A copy of `error` with the same dynamic type and fields, to hand an error
  // from a worker thread to the caller.
  virtual std::exception_ptr CloneException(const std::exception_ptr& error) const;

  // Logs in with the owner's current settings. Throws on failure and leaves
  // no session behind.
  virtual void Connect() = 0;
  // Closes the session; never throws for a session that is already gone.
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;
  // Switches the live session to `name`; without a session, only remembers it
  // for the next login.
  virtual void SetDatabase(const std::string& name) = 0;
  // The database the server last reported for the session ("" before login).
  virtual std::string CurrentDatabase() const = 0;

  // The connection's own statements (session set-up, checks): runs a batch and
  // discards whatever it returns.
  virtual void ExecuteBatch(const std::string& sql) = 0;
  // Runs a query and answers the values of its first row (empty: no row).
  virtual std::vector<Variant> QueryFirstRow(const std::string& sql) = 0;

  // The next request resets the session to its state right after login
  // (a pooled session handed to its next user). Without support: nothing.
  virtual void RequestSessionReset() {}

  // Distributed transactions are not available.
  virtual void Enlist(TKxTransaction& transaction);
  virtual void UnEnlist(TKxTransaction& transaction);

  virtual std::string GetClientVersion() const { return ""; }
  virtual int GetClientMajorVersion() const { return 0; }

  const std::string& ServerName() const { return serverName_; }
  const std::string& ServerVersion() const { return serverVersion_; }
  int ServerMajorVersion() const { return serverMajorVersion_; }
  int ServerMinorVersion() const { return serverMinorVersion_; }

 protected:
  void SetServerInfo(std::string name, std::string version, int major, int minor) {
    serverName_ = std::move(name);
    serverVersion_ = std::move(version);
    serverMajorVersion_ = major;
    serverMinorVersion_ = minor;
  }

 private:
  TKxConnection& owner_;
  std::string serverName_;
  std::string serverVersion_;
  int serverMajorVersion_ = 0;
  int serverMinorVersion_ = 0;
};

}  // namespace vorn
