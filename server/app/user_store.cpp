#include "server/app/user_store.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vornsrv {
namespace {
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
}  // namespace

UserStore::UserStore(std::map<std::string, std::string> users) {
  for (auto& [u, p] : users) users_[Lower(u)] = p;
}

UserStore UserStore::FromFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot read users file " + path);
  if (st.st_mode & (S_IRWXG | S_IRWXO))
    throw std::runtime_error("users file " + path + " is accessible by group or others; chmod 600 it");
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read users file " + path);
  std::map<std::string, std::string> users;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
      throw std::runtime_error("users file " + path + " line " + std::to_string(number) + ": expected user:password");
    users[line.substr(0, colon)] = line.substr(colon + 1);
  }
  if (users.empty()) throw std::runtime_error("users file " + path + " holds no login");
  return UserStore(std::move(users));
}

UserStore UserStore::FromEnvironment() {
  const char* pw = std::getenv("VORN_SERVER_PASSWORD");
  if (!pw || !*pw)
    throw std::runtime_error("no logins: give --users FILE or set VORN_SERVER_PASSWORD (login 'sa')");
  return UserStore(std::map<std::string, std::string>{{"sa", pw}});
}

bool UserStore::Check(const std::string& user, const std::string& password) const {
  auto it = users_.find(Lower(user));
  // Compare against something of the same length even for unknown users, so
  // the time taken says nothing about which names exist.
  const std::string& expected = it != users_.end() ? it->second : password;
  bool same = expected.size() == password.size() &&
              CRYPTO_memcmp(expected.data(), password.data(), password.size()) == 0;
  return it != users_.end() && same;
}

}  // namespace vornsrv
