// Large and legacy values from the real engine, read (and, by tedious, written) by
// independent clients:
// PLP values in many chunks across 512-byte packets, text/ntext/image with
// their text pointers, xml, rowversion and @@DBTS, datetimeoffset at every
// scale, and rows with NULLs under each NBCROW policy of the server.
#include <gtest/gtest.h>

#include "interop/interop_support.h"
#include "server/app/server.h"
#include "server/engine/engine.h"
#include "support/peer_check.h"

namespace vornsrv::interop {
namespace {

struct Case {
  const char* name;
  NbcRowPolicy nbcRow;
  std::size_t packetSize;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LargeValues : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    engine_ = CreateEngine(EngineOptions{});
    ServerOptions o;
    o.port = 0;
    o.encryption = EncryptionSetting::NotSup;
    o.nbcRow = GetParam().nbcRow;
    o.forcedPacketSize = GetParam().packetSize;
    server_ = std::make_unique<Server>(o, *engine_, UserStore(std::map<std::string, std::string>{{"tester", "Secret1!"}}));
    server_->Start();
  }
  std::string Port() const { return std::to_string(server_->Port()); }

  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Server> server_;
};

TEST_P(LargeValues, PythonTdsReadsThemExactly) {
  VORN_REQUIRE_PEER(HavePytds(), "python3-tds is not installed");
  auto r = RunCommand(Python() + " " VORN_INTEROP_SCRIPTS "/values_pytds.py " + Port() + " tester 'Secret1!'");
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_P(LargeValues, TediousWritesAndReadsThemExactly) {
  std::string nodePath = TediousNodePath();
  VORN_REQUIRE_PEER(!nodePath.empty(), "node/npm missing or tedious@18 could not be installed");
  auto r = RunCommand("env NODE_PATH=" + nodePath + " node --no-deprecation " VORN_INTEROP_SCRIPTS
                      "/values_tedious.js " + Port() + " tester 'Secret1!'");
  EXPECT_EQ(r.status, 0) << r.output;
}

// FreeTDS walks each text value's pointer and timestamp to find its data: rows whose
// values span packets, a NULL between them, and READTEXT's one-column answer.
TEST_P(LargeValues, FreeTdsReadsTextPointerRows) {
  VORN_REQUIRE_PEER(HaveProgram("tsql"), "freetds-bin is not installed");
  TempDir dir;
  std::string conf = dir.File("freetds.conf", "[global]\n\ttds version = 7.4\n[vs]\n\thost = 127.0.0.1\n\tport = " +
                                                  Port() + "\n\tencryption = off\n");
  std::string script = dir.File(
      "script.sql",
      "CREATE TABLE ftx (id int PRIMARY KEY, t text NULL, nt ntext NULL, im image NULL)\ngo\n"
      "INSERT INTO ftx VALUES (1, REPLICATE('a', 900) + 'end-of-t', REPLICATE(N'b', 700) + N'end-of-nt', 0x0A0B), "
      "(2, NULL, N'second', NULL), (3, 'third', NULL, 0x0C)\ngo\n"
      "SELECT id, t, nt, im FROM ftx ORDER BY id\ngo\n"
      "DECLARE @p varbinary(16) SELECT @p = TEXTPTR(nt) FROM ftx WHERE id = 1 READTEXT ftx.nt @p 697 6\ngo\n");
  auto r = RunCommand("sh -c \"FREETDSCONF=" + conf + " tsql -S vs -U tester -P 'Secret1!' < " + script + "\"");
  for (const char* want : {"end-of-t", "end-of-nt", "second", "third", "(3 rows affected)", "\nbbbend\n"})
    EXPECT_NE(r.output.find(want), std::string::npos) << "missing " << want << "\n" << r.output;
  EXPECT_EQ(r.output.find("Msg "), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(NbcRowPolicies, LargeValues,
                         ::testing::Values(Case{"Auto512", NbcRowPolicy::WhenNulls, 512},
                                           Case{"Always512", NbcRowPolicy::Always, 512},
                                           Case{"Never", NbcRowPolicy::Never, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vornsrv::interop
