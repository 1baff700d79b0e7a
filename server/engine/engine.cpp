#include "server/engine/engine.h"

#include "server/engine/session_impl.h"

namespace vornsrv {

namespace {

class EngineImpl final : public Engine {
 public:
  explicit EngineImpl(const EngineOptions& options) : shared_(options) {}
  std::unique_ptr<Session> OpenSession(const LoginInfo& login) override {
    return std::make_unique<SessionImpl>(shared_, login);
  }
  const EngineOptions& Options() const override { return shared_.options; }

 private:
  EngineShared shared_;
};

}  // namespace

std::unique_ptr<Engine> CreateEngine(const EngineOptions& options) { return std::make_unique<EngineImpl>(options); }

}  // namespace vornsrv
