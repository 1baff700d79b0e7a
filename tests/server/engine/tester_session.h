#pragma once
// The session most engine tests work in: the user "tester" logged in to an
// engine of their own.

#include <memory>

#include "server/engine/engine.h"

namespace vornsrv::test {

inline std::unique_ptr<Session> OpenTesterSession(Engine& engine) {
  LoginInfo login;
  login.user = "tester";
  return engine.OpenSession(login);
}

}  // namespace vornsrv::test
