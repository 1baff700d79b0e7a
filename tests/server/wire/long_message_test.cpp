// Long message texts from the real engine read back by clients that do not
// share the server's codec: our own TDS client and python-tds. A PRINT of
// 40,000 characters arrives as SQL Server sends it, 4,000 characters, and the
// stream stays in step.
#include <gtest/gtest.h>

#include <string>

#include "interop/interop_support.h"
#include "support/loopback_server.h"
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
  vorn::testing::TdsLoopbackServer server_{"7.4", EncryptionSetting::NotSup};
};

TEST_F(LongMessages, OurClientReadsALongPrintAndGoesOn) {
  InfoOwner owner;
  owner.server = "127.0.0.1";
  owner.port = server_.Port();
  owner.userName = vorn::testing::TdsLoopbackServer::kUser;
  owner.password = vorn::testing::TdsLoopbackServer::kPassword;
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
                               std::to_string(server_.Port()) + " " +
                               vorn::testing::TdsLoopbackServer::kUser + " " +
                               vorn::testing::TdsLoopbackServer::kPassword);
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
}  // namespace vornsrv
