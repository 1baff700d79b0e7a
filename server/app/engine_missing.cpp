// Linked only while the T-SQL engine has no sources of its own.
#include <stdexcept>

#include "server/engine/engine.h"

namespace vornsrv {
std::unique_ptr<Engine> CreateEngine(const EngineOptions&) {
  throw std::runtime_error("this build has no T-SQL engine");
}
}  // namespace vornsrv
