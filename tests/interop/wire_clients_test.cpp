// Independent clients against the wire layer on the scripted engine: every
// column type decodes to the exact value in FreeTDS, python-tds and tedious,
// on the oldest and newest TDS profiles, with and without TLS, with 512-byte
// packets on the old profile so tokens and PLP chunks straddle packets.
#include <gtest/gtest.h>

#include "interop/interop_support.h"
#include "server/app/server.h"
#include "server/wire/fake_engine.h"
#include "support/peer_check.h"

namespace vornsrv::interop {
namespace {

struct Profile {
  const char* name;       // server profile
  const char* tedious;    // tedious tdsVersion
  const char* freetds;    // freetds.conf "tds version"
  bool newDates;          // date/time types travel natively
  std::size_t packetSize; // forced packet size (0: the client's)
};

class WireClients : public ::testing::TestWithParam<Profile> {
 protected:
  void SetUp() override {
    VORN_REQUIRE_PEER(MakeCertificate(dir_, cert_, key_), "openssl is not installed");
    ServerOptions o;
    o.port = 0;
    o.profile = *FindProfile(GetParam().name);
    o.forcedPacketSize = GetParam().packetSize;
    o.tls = TlsContext::FromFiles(cert_, key_);
    server_ = std::make_unique<Server>(o, engine_, UserStore(std::map<std::string, std::string>{{"tester", "Secret1!"}}));
    server_->Start();
  }

  std::string Port() const { return std::to_string(server_->Port()); }

  std::string FreeTdsConf(const std::string& encryption) {
    return dir_.File("freetds.conf", "[global]\n\ttds version = " + std::string(GetParam().freetds) +
                                         "\n[loop]\n\thost = 127.0.0.1\n\tport = " + Port() +
                                         "\n\tencryption = " + encryption + "\n\tca file = " + cert_ +
                                         "\n\tcheck certificate hostname = no\n");
  }

  TempDir dir_;
  std::string cert_, key_;
  testing::FakeEngine engine_;
  std::unique_ptr<Server> server_;
};

TEST_P(WireClients, PythonTds) {
  VORN_REQUIRE_PEER(HavePytds(), "python3-tds is not installed");
  for (const char* tls : {"none", "full", "login"}) {
    SCOPED_TRACE(tls);
    auto r = RunCommand(Python() + " " VORN_INTEROP_SCRIPTS "/pytds_check.py " + Port() + " " + tls + " " +
                 (GetParam().newDates ? "1" : "0") + " " + cert_);
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

TEST_P(WireClients, Tedious) {
  std::string nodePath = TediousNodePath();
  VORN_REQUIRE_PEER(!nodePath.empty(), "node/npm missing or tedious@18 could not be installed");
  for (const char* tls : {"none", "full"}) {
    SCOPED_TRACE(tls);
    auto r = RunCommand("env NODE_PATH=" + nodePath + " node --no-deprecation " VORN_INTEROP_SCRIPTS "/tedious_check.js " +
                 Port() + " " + tls + " " + GetParam().tedious + " " + (GetParam().newDates ? "1" : "0") + " " + cert_);
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

TEST_P(WireClients, FreeTdsTsqlAndBsqldb) {
  VORN_REQUIRE_PEER(HaveProgram("tsql") && HaveProgram("bsqldb"), "freetds-bin is not installed");
  // "request" lets the server choose (login-only TLS here); "require" asks for full TLS.
  for (const char* encryption : {"off", "request", "require"}) {
    SCOPED_TRACE(encryption);
    std::string conf = FreeTdsConf(encryption);
    auto r = RunCommand("sh -c \"printf 'types\\ngo\\nerror\\ngo\\nstream 3000\\ngo\\n' | FREETDSCONF=" + conf +
                 " tsql -S loop -U tester -P 'Secret1!'\"");
    for (const char* want : {"h\xC3\xA9llo", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "-123456789012345678912345678901234.5678",
                             "922337203685477.5807", "-214748.3648", "00112233-4455-6677-8899-AABBCCDDEEFF",
                             "00000000000007d1", "(2 rows affected)", "Msg 208", "(3000 rows affected)",
                             GetParam().newDates ? "Feb 29 2024" : "2024-02-29"}) {
      EXPECT_NE(r.output.find(want), std::string::npos) << "missing " << want << "\n" << r.output.substr(0, 3000);
    }
    auto b = RunCommand("sh -c \"echo 'stream 5' | FREETDSCONF=" + conf + " bsqldb -S loop -U tester -P 'Secret1!'\"");
    EXPECT_EQ(b.status, 0) << b.output;
    EXPECT_NE(b.output.find("row value"), std::string::npos) << b.output;
  }
  // A wrong password is refused with 18456.
  auto bad = RunCommand("sh -c \"echo 'stream 1' | FREETDSCONF=" + FreeTdsConf("off") + " bsqldb -S loop -U tester -P nope\"");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.output.find("18456"), std::string::npos) << bad.output;
}

INSTANTIATE_TEST_SUITE_P(Profiles, WireClients,
                         ::testing::Values(Profile{"7.1", "7_1", "7.1", false, 512},
                                           Profile{"7.3B", "7_3_B", "7.3", true, 0},
                                           Profile{"7.4", "7_4", "7.4", true, 0}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (auto& c : n)
                             if (c == '.') c = '_';
                           return "Tds" + n;
                         });

}  // namespace
}  // namespace vornsrv::interop
