// The connector against the loopback server, started in-process on port 0:
// login per version profile and encryption setting, certificate checks,
// server name and version, USE, login and statement errors, transactions.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/app/server.h"
#include "server/engine/engine.h"
#include "tds/tds7_transaction.h"
#include "tds/tds_connector.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using vornsrv::EncryptionSetting;

// Writes a self-signed certificate for `commonName` (also its DNS SAN) and
// its key as PEM files.
void MakeCertificate(const std::string& commonName, const fs::path& certFile,
                     const fs::path& keyFile) {
  // The deleters free the key and certificate also when an ASSERT below returns early.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  ASSERT_TRUE(key);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions
  // such as the SAN.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Offsets are seconds from now: valid from an hour ago, so a small clock difference does no
  // harm, until an hour ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // Using the subject as issuer makes the certificate self-signed, so cert.pem can also serve as
  // the client's CA file. The call copies the name, so the CN has to be in it by now.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  std::string san = "DNS:" + commonName;
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
  ASSERT_NE(ext, nullptr);
  // Adds a copy of the extension, so the original still has to be freed here.
  X509_add_ext(cert.get(), ext, -1);
  X509_EXTENSION_free(ext);
  // The signature covers all fields set above, so signing comes last. X509_sign returns the
  // signature size, or 0 on failure.
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
  std::unique_ptr<FILE, decltype(&fclose)> c(fopen(certFile.c_str(), "w"), fclose);
  std::unique_ptr<FILE, decltype(&fclose)> k(fopen(keyFile.c_str(), "w"), fclose);
  ASSERT_TRUE(c && k);
  PEM_write_X509(c.get(), cert.get());
  // No cipher is given, so the key is written unencrypted and loads without a passphrase.
  PEM_write_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
}

// Keeps what the connector reports through its callbacks, so tests can check informational
// messages and the locale after a login.
class TestOwner : public TTDSConnectorOwner {
 public:
  void InfoMessage(const ETDSError& info) override { infos.push_back(info); }
  void SetLocaleIdentifier(std::uint32_t lcid) override { this->lcid = lcid; }
  std::vector<ETDSError> infos;
  std::uint32_t lcid = 0;
};

// Runs a server in-process with its user list read from a file, and with a certificate made on the
// spot when a name is given. The folder must exist beforehand, since the users and PEM files are
// written into it.
class LoopbackServer {
 public:
  LoopbackServer(const std::string& profile, EncryptionSetting encryption, const fs::path& dir,
                 const std::string& certName = {}) {
    fs::path users = dir / "users";
    // The temporary stream closes at the end of this statement, so the line is on disk before
    // FromFile reads it.
    std::ofstream(users) << "tester:Secret-1\n";
    fs::permissions(users, fs::perms::owner_read | fs::perms::owner_write);
    vornsrv::ServerOptions options;
    // Port 0 lets the system pick a free port; Port() then tells the client where to connect.
    options.port = 0;
    options.profile = *vornsrv::FindProfile(profile);
    options.encryption = encryption;
    // Without a name options.tls stays as it was, and clients that encrypt have to trust whatever
    // certificate the server presents.
    if (!certName.empty()) {
      MakeCertificate(certName, dir / "cert.pem", dir / "key.pem");
      options.tls = vornsrv::TlsContext::FromFiles(dir / "cert.pem", dir / "key.pem");
    }
    vornsrv::EngineOptions engineOptions;
    engineOptions.productVersion = options.profile.productVersion;
    engine_ = vornsrv::CreateEngine(engineOptions);
    server_ =
        std::make_unique<vornsrv::Server>(options, *engine_, vornsrv::UserStore::FromFile(users));
    server_->Start();
  }
  int Port() const { return server_->Port(); }

 private:
  // Declared before server_, which is given a reference to it: members are destroyed in reverse
  // order, so the server goes first.
  std::unique_ptr<vornsrv::Engine> engine_;
  std::unique_ptr<vornsrv::Server> server_;
};

class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("vorn_tds_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Fills in the address and the valid login only. Encryption, trust, CA and database keep their
  // defaults unless a test sets them, which the tests do before PrepareLoginInfo.
  void Configure(TestOwner& owner, int port, const std::string& host = "127.0.0.1") {
    owner.server = host;
    owner.port = port;
    owner.userName = "tester";
    owner.password = "Secret-1";
    owner.applicationName = "vorn tests";
  }
  fs::path dir_;
};

// The server's setting and the client's encrypt flag are the inputs; version and mode are what the
// connected protocol must report.
struct LoginCase {
  const char* profile;
  EncryptionSetting server;
  bool encrypt;
  std::uint32_t version;
  TTDSTlsMode mode;
};

// The table pairs both sides' wishes. With the server at Off and no request from the client, only
// the login is encrypted; a client request, or On or Required at the server, gives Full; NotSup
// without a request gives None.
TEST_F(ConnectTest, LogsInPerProfileAndEncryptionSetting) {
  for (const LoginCase& c : {
           LoginCase{"7.1", EncryptionSetting::Off, false, 0x71000001, TTDSTlsMode::LoginOnly},
           LoginCase{"7.1", EncryptionSetting::NotSup, false, 0x71000001, TTDSTlsMode::None},
           LoginCase{"7.4", EncryptionSetting::Off, false, 0x74000004, TTDSTlsMode::LoginOnly},
           LoginCase{"7.4", EncryptionSetting::Off, true, 0x74000004, TTDSTlsMode::Full},
           LoginCase{"7.4", EncryptionSetting::On, false, 0x74000004, TTDSTlsMode::Full},
           LoginCase{"7.4", EncryptionSetting::Required, false, 0x74000004, TTDSTlsMode::Full},
           LoginCase{"7.1", EncryptionSetting::Required, true, 0x71000001, TTDSTlsMode::Full},
       }) {
    SCOPED_TRACE(std::string(c.profile) + " server " + std::to_string(static_cast<int>(c.server)) +
                 " encrypt " + std::to_string(c.encrypt));
    // A new server for each case, since profile and encryption are fixed at construction. The
    // users file in the shared folder is simply rewritten.
    LoopbackServer server(c.profile, c.server, dir_);
    TestOwner owner;
    Configure(owner, server.Port());
    owner.encrypt = c.encrypt;
    owner.trustServerCertificate = true;  // the server's own self-signed certificate
    owner.database = "master";
    TTDS7Connector connector(owner);
    connector.PrepareLoginInfo();
    connector.Connect();
    TTDSProtocol& p = connector.Protocol();
    EXPECT_TRUE(p.Connected());
    EXPECT_EQ(p.TdsVersion(), c.version);
    EXPECT_EQ(p.TlsMode(), c.mode);
    EXPECT_FALSE(connector.ServerName().empty());
    EXPECT_GT(connector.ServerMajorVersion(), 0);
    EXPECT_FALSE(connector.ServerVersionFull().empty());
    EXPECT_EQ(p.Database(), "master");
    // The collation's 20-bit LCID, never the flag bits above it.
    EXPECT_NE(owner.lcid, 0u);
    EXPECT_LE(owner.lcid, 0xFFFFFu);
    // The login's "changed database" message is informational: delivered, not raised.
    bool sawChanged = false;
    // Looks through the whole list, as other informational messages may come before or after this
    // one.
    for (const auto& info : owner.infos) sawChanged |= info.ErrorCode() == 5701;
    EXPECT_TRUE(sawChanged);

    // Drops the login's messages, so the 5701 checked below can only come from the USE.
    owner.infos.clear();
    // A bracketed name is accepted, while the protocol reports the plain one, tempdb.
    connector.SetDatabase("[tempdb]");
    EXPECT_EQ(p.Database(), "tempdb");
    ASSERT_FALSE(owner.infos.empty());
    EXPECT_EQ(owner.infos.back().ErrorCode(), 5701);
    // Statements keep working after USE, through TLS where it is on.
    EXPECT_NO_THROW(connector.ExecSQLDirect("SELECT 1"));
    connector.Disconnect();
    EXPECT_FALSE(p.HasOpenTransport());
  }
}

// A refused login must reach the caller as the server's own error, number 18456 with class 14, and
// must leave no open transport behind.
TEST_F(ConnectTest, BadPasswordRaisesLoginFailed) {
  LoopbackServer server("7.4", EncryptionSetting::Off, dir_);
  TestOwner owner;
  Configure(owner, server.Port());
  owner.password = "wrong";
  TTDS7Connector connector(owner);
  connector.PrepareLoginInfo();
  try {
    connector.Connect();
    FAIL() << "no error";
  } catch (const ETDSError& e) {
    EXPECT_EQ(e.ErrorCode(), 18456);
    EXPECT_EQ(e.ErrorClass(), 14);
    EXPECT_FALSE(e.IsFatalError());
    // The rejected password must not show up in the error text.
    EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos);
  }
  EXPECT_FALSE(connector.Protocol().HasOpenTransport());
}

// Both cases use the same server, CA file and address, so trustServerCertificate alone decides the
// outcome.
TEST_F(ConnectTest, CertificateForAnotherHostFailsUnlessTrusted) {
  LoopbackServer server("7.4", EncryptionSetting::On, dir_, "wrong.example");
  struct Case {
    bool trust;
    bool succeeds;
  };
  for (Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.trust);
    TestOwner owner;
    Configure(owner, server.Port());
    owner.encrypt = true;
    owner.trustServerCertificate = c.trust;
    owner.sslOptions.CA =
        (dir_ / "cert.pem").string();  // the chain is trusted; only the name is wrong
    TTDS7Connector connector(owner);
    connector.PrepareLoginInfo();
    if (c.succeeds) {
      EXPECT_NO_THROW(connector.Connect());
    } else {
      try {
        connector.Connect();
        ADD_FAILURE() << "connected to a server whose certificate names another host";
      } catch (const ETDSError& e) {
        // A failed certificate check carries no server error number: kind -1, code 0 and fatal,
        // unlike the refused login with its 18456, which is not fatal.
        EXPECT_EQ(e.ErrorKind(), -1);
        EXPECT_EQ(e.ErrorCode(), 0);
        EXPECT_TRUE(e.IsFatalError());
      }
      // The connection attempt must close its transport before the error reaches the caller.
      EXPECT_FALSE(connector.Protocol().HasOpenTransport());
    }
  }
}

// The counterpart of the test above: trustServerCertificate is not set, the client connects by the
// name in the certificate, and the CA file holds that same certificate, so chain and name both
// match.
TEST_F(ConnectTest, CertificateForTheRightHostPassesTheChecks) {
  LoopbackServer server("7.4", EncryptionSetting::Required, dir_, "localhost");
  TestOwner owner;
  Configure(owner, server.Port(), "localhost");
  owner.encrypt = true;
  owner.sslOptions.CA = (dir_ / "cert.pem").string();
  TTDS7Connector connector(owner);
  connector.PrepareLoginInfo();
  EXPECT_NO_THROW(connector.Connect());
  EXPECT_EQ(connector.Protocol().TlsMode(), TTDSTlsMode::Full);
}

TEST_F(ConnectTest, StatementErrorIsRaisedAndTheSessionStaysUsable) {
  LoopbackServer server("7.4", EncryptionSetting::Off, dir_);
  TestOwner owner;
  Configure(owner, server.Port());
  TTDS7Connector connector(owner);
  connector.PrepareLoginInfo();
  connector.Connect();
  try {
    connector.ExecSQLDirect("SELECT * FROM no_such_table");
    FAIL() << "no error";
  } catch (const ETDSError& e) {
    EXPECT_EQ(e.ErrorCode(), 208);
    EXPECT_EQ(e.ErrorClass(), 16);
    EXPECT_FALSE(e.IsFatalError());
  }
  // The rest of the failed response must have been read by the time the error is raised, otherwise
  // the next statement could not use the session.
  EXPECT_FALSE(connector.Protocol().HasPendingResults());
  EXPECT_NO_THROW(connector.ExecSQLDirect("SELECT 1"));
  // A database that does not exist fails the USE; the session stays in master.
  EXPECT_THROW(connector.SetDatabase("no]such"), ETDSError);
  EXPECT_NO_THROW(connector.ExecSQLDirect("SELECT 1"));
}

TEST_F(ConnectTest, SessionIdOfThePacketHeaderIsTheServersSpid) {
  LoopbackServer server("7.4", EncryptionSetting::Off, dir_);
  // Two sessions at once: each header carries its own session's id.
  TestOwner owners[2];
  // Declared after the owners, so the connectors, which are given references to them, are
  // destroyed first.
  std::vector<std::unique_ptr<TTDS7Connector>> connectors;
  for (auto& owner : owners) {
    Configure(owner, server.Port());
    connectors.push_back(std::make_unique<TTDS7Connector>(owner));
    connectors.back()->PrepareLoginInfo();
    connectors.back()->Connect();
  }
  for (auto& connector : connectors) {
    std::string spid;
    TTDSReporter reporter;
    // The cast to varchar makes the server send the id as digits, so the bytes of the row can be
    // compared with to_string of the header's id: 53 would arrive as "53".
    connector->Protocol().ExecuteSql("SELECT CAST(@@SPID AS varchar(10))", reporter,
                                     [&](const tds::Token& token) {
                                       if (const auto* r = std::get_if<tds::Row>(&token))
                                         spid.assign(r->values.at(0)->begin(), r->values.at(0)->end());
                                     });
    EXPECT_NE(connector->Protocol().Spid(), 0);
    EXPECT_EQ(std::to_string(connector->Protocol().Spid()), spid);
  }
  // Rules out an id that merely looks right because both sessions report the same one.
  EXPECT_NE(connectors[0]->Protocol().Spid(), connectors[1]->Protocol().Spid());
}

// Runs the same steps on both profiles: insert 1, set a savepoint, insert 2, roll back to the
// savepoint, commit. Only the first row may remain.
TEST_F(ConnectTest, TransactionsOnBothPaths) {
  for (const char* profile : {"7.1", "7.4"}) {
    SCOPED_TRACE(profile);
    LoopbackServer server(profile, EncryptionSetting::Off, dir_);
    TestOwner owner;
    Configure(owner, server.Port());
    TTDS7Connector connector(owner);
    connector.PrepareLoginInfo();
    connector.Connect();
    connector.ExecSQLDirect("CREATE TABLE t (a int)");
    TTDS7Transaction tx;
    // The transaction works through the connections added to it, so this comes before the start,
    // on a connector already logged in.
    tx.AddConnection(&connector);
    tx.StartTransaction();
    EXPECT_TRUE(tx.Active());
    const bool tm = std::string(profile) == "7.4";
    // The descriptor arrives by ENVCHANGE 8, for TM BEGIN and BEGIN TRANSACTION alike.
    EXPECT_TRUE(connector.Protocol().InTransaction());
    connector.ExecSQLDirect("INSERT INTO t VALUES (1)");
    tx.Savepoint("SAVEPOINT_BU_00000001");
    connector.ExecSQLDirect("INSERT INTO t VALUES (2)");
    tx.RollbackToSavepoint("SAVEPOINT_BU_00000001");
    EXPECT_TRUE(
        connector.Protocol().InTransaction());  // a savepoint rollback keeps the transaction
    if (!tm) {
      // Checked for 7.1 only: a savepoint name carrying further SQL must be refused. The
      // transaction has to survive the refusal, as the commit below still needs it.
      EXPECT_THROW(tx.Savepoint("x; DROP TABLE t"), ERAError);
    }
    tx.Commit();
    EXPECT_FALSE(tx.Active());
    EXPECT_FALSE(connector.Protocol().InTransaction());
    // ExecuteSql returns the number of rows: 1, because the insert of 2 was undone and the insert
    // of 1 committed.
    std::int64_t rows = connector.Protocol().ExecuteSql("SELECT a FROM t", {});
    EXPECT_EQ(rows, 1);
  }
}

}  // namespace
}  // namespace vorn
