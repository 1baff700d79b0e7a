// Long message texts from the real engine read back by clients that do not
// share the server's codec: our own TDS client and python-tds. A PRINT of
// 40,000 characters arrives as SQL Server sends it, 4,000 characters, and the
// stream stays in step.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "interop/interop_support.h"
#include "server/app/server.h"
#include "server/engine/engine.h"
#include "tds/tds_connector.h"
#include "tds/tds_error.h"

namespace vornsrv {
namespace {

constexpr const char* kLongPrint = "PRINT REPLICATE(CONVERT(nvarchar(max), N'x'), 40000)";

class InfoOwner : public vorn::TTDSConnectorOwner {
 public:
  void InfoMessage(const vorn::ETDSError& info) override { infos.emplace_back(info.what()); }
  std::vector<std::string> infos;
};

class LongMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = CreateEngine(EngineOptions{});
    ServerOptions o;
    o.port = 0;
    o.encryption = EncryptionSetting::NotSup;
    server_ = std::make_unique<Server>(o, *engine_, UserStore(std::map<std::string, std::string>{{"tester", "Secret1!"}}));
    server_->Start();
  }
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Server> server_;
};

TEST_F(LongMessages, OurClientReadsALongPrintAndGoesOn) {
  InfoOwner owner;
  owner.server = "127.0.0.1";
  owner.port = server_->Port();
  owner.userName = "tester";
  owner.password = "Secret1!";
  vorn::TTDS7Connector connector(owner);
  connector.PrepareLoginInfo();
  connector.Connect();
  owner.infos.clear();
  connector.ExecSQLDirect(kLongPrint);
  ASSERT_EQ(owner.infos.size(), 1u);
  EXPECT_EQ(owner.infos[0], std::string(4000, 'x'));
  EXPECT_NO_THROW(connector.ExecSQLDirect("SELECT 1"));
}

TEST_F(LongMessages, PythonTdsReadsALongPrintAndGoesOn) {
  if (!interop::HavePytds()) GTEST_SKIP() << "python3-tds is not installed";
  auto r = interop::RunCommand(interop::Python() + " " VORN_SERVER_WIRE_TESTS "/long_print_pytds.py " +
                               std::to_string(server_->Port()) + " tester 'Secret1!'");
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
}  // namespace vornsrv
