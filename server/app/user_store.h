#pragma once
// The logins the server accepts. There is no built-in password: logins come
// from a users file (lines "user:password", readable by its owner only) or,
// without one, from VORN_SERVER_PASSWORD for the single login "sa".
//
// Thread: immutable after construction; Check may be called from any thread.

#include <map>
#include <string>

namespace vornsrv {

class UserStore {
 public:
  UserStore() = default;
  explicit UserStore(std::map<std::string, std::string> users);

  // Throws std::runtime_error when the file cannot be read, is readable or
  // writable by group or others, or holds a malformed line or no login.
  static UserStore FromFile(const std::string& path);
  // Throws std::runtime_error when VORN_SERVER_PASSWORD is unset or empty.
  static UserStore FromEnvironment();

  // Login names compare case-insensitively (as under the server's collation);
  // passwords exactly, in constant time.
  bool Check(const std::string& user, const std::string& password) const;
  bool Empty() const { return users_.empty(); }

 private:
  std::map<std::string, std::string> users_;  // lower-cased name -> password
};

}  // namespace vornsrv
