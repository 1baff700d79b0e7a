// TMSConnection against the loopback server started in-process, on the
// oldest and the newest protocol profile.
#include <gtest/gtest.h>

#include <map>

#include "access/ms_direct_connector.h"
#include "access/ms_sql_connection.h"
#include "components/ms_connection.h"
#include "support/loopback_server.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

constexpr const char* kUser = testing::TdsLoopbackServer::kUser;
constexpr const char* kPassword = testing::TdsLoopbackServer::kPassword;

class MSConnectionServer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>(GetParam());
    conn_ = MakeComponent<TMSConnection>();
    conn_->SetServer("127.0.0.1");
    conn_->SetPort(server_->Port());
    conn_->SetUsername(kUser);
    conn_->SetPassword(kPassword);
    conn_->SetConnectionTimeout(5);
    // The loopback server's certificate is self-signed.
    conn_->Options().SetTrustServerCertificate(true);
    conn_->OnInfoMessage = [this](TObject&, const ERAError& e) { infos_.push_back(e.ErrorCode()); };
    conn_->OnError = [this](TObject&, const ERAError& e, bool&) {
      auto* tds = dynamic_cast<const ETDSError*>(&e);
      errors_.push_back({e.ErrorCode(), tds ? tds->ErrorClass() : -1, e.what()});
    };
  }
  void TearDown() override {
    conn_.reset();
    server_.reset();
  }

  struct SeenError {
    int code;
    int errorClass;
    std::string message;
  };
  std::unique_ptr<testing::TdsLoopbackServer> server_;
  std::vector<int> infos_;
  std::vector<SeenError> errors_;
  TComponentPtr<TMSConnection> conn_;
};

TEST_P(MSConnectionServer, ConnectSetsUpSessionAndDisconnects) {
  conn_->Connect();
  ASSERT_TRUE(conn_->GetConnected());
  EXPECT_EQ(conn_->Database(), "master");
  auto* ic = conn_->MSInternalConnection();
  EXPECT_EQ(ic->EngineEdition(), 3);
  EXPECT_EQ(ic->ServerEdition(), "Developer Edition (64-bit)");
  EXPECT_FALSE(conn_->ServerVersion().empty());
  EXPECT_EQ(conn_->ServerMajorVersion(), vornsrv::FindProfile(GetParam())->major);
  EXPECT_FALSE(conn_->ClientVersion().empty());
  ic->Ping();
  EXPECT_TRUE(ic->CheckIsValid());
  EXPECT_TRUE(errors_.empty());
  conn_->Disconnect();
  EXPECT_FALSE(conn_->GetConnected());
  // Connect again on the same internal connection and connector.
  conn_->Connect();
  EXPECT_TRUE(conn_->GetConnected());
}

TEST_P(MSConnectionServer, ChangesDatabase) {
  conn_->Connect();
  conn_->SetDatabase("tempdb");
  Variant current;
  conn_->InternalConnection()->GetProp(prDatabase, current);
  EXPECT_EQ(current, Variant("tempdb"));
  EXPECT_THROW(conn_->SetDatabase("no_such_database"), ETDSError);
  conn_->InternalConnection()->GetProp(prDatabase, current);
  EXPECT_EQ(current, Variant("tempdb"));
  EXPECT_EQ(conn_->MSInternalConnection()->Database(), "tempdb");
}

TEST_P(MSConnectionServer, BadPasswordReachesOnErrorAndRaises) {
  conn_->SetPassword("wrong");
  try {
    conn_->Connect();
    FAIL() << "connected with a wrong password";
  } catch (const ETDSError& e) {
    EXPECT_EQ(e.ErrorCode(), 18456);
    EXPECT_EQ(e.ErrorClass(), 14);
    EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos);
  }
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].code, 18456);
  EXPECT_EQ(errors_[0].errorClass, 14);
  EXPECT_FALSE(conn_->GetConnected());
  EXPECT_EQ(conn_->UsageCount(), 0);
  conn_->SetPassword(kPassword);
  conn_->Connect();
  EXPECT_TRUE(conn_->GetConnected());
}

TEST_P(MSConnectionServer, InfoMessagesNeverRaise) {
  conn_->Connect();
  EXPECT_FALSE(infos_.empty());  // the login's database and language messages
  infos_.clear();
  conn_->InternalConnection()->ExecSQL("PRINT 'hello'");
  EXPECT_EQ(infos_.size(), 1u);
  EXPECT_TRUE(errors_.empty());
  EXPECT_TRUE(conn_->GetConnected());
}

TEST_P(MSConnectionServer, ServerErrorIsNotFatal) {
  conn_->Connect();
  EXPECT_THROW(conn_->InternalConnection()->ExecSQL("SELECT * FROM no_such_table"), ETDSError);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].code, 208);
  EXPECT_TRUE(conn_->GetConnected());
  conn_->InternalConnection()->Ping();
}

TEST_P(MSConnectionServer, FatalErrorReconnectsOnceAndRaises) {
  // Without local failover a broken session is re-established at once; the
  // error still reaches the caller and OnError, and the next statement works.
  conn_->Connect();
  int afterConnects = 0;
  conn_->AfterConnect = [&](TObject&) { ++afterConnects; };
  try {
    conn_->InternalConnection()->ExecSQL("RAISERROR('boom', 20, 1) WITH LOG");
    FAIL() << "no error";
  } catch (const ETDSError& e) {
    EXPECT_TRUE(e.IsFatalError());
  }
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].errorClass, 20);
  EXPECT_EQ(afterConnects, 1);
  EXPECT_TRUE(conn_->GetConnected());
  conn_->InternalConnection()->Ping();
}

INSTANTIATE_TEST_SUITE_P(Profiles, MSConnectionServer, ::testing::Values("7.1", "7.4"),
                         [](const auto& info) {
                           return std::string(info.param) == "7.1" ? "TDS71" : "TDS74";
                         });

}  // namespace
}  // namespace vorn
