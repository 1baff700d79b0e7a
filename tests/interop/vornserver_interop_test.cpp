// The vornserver executable on its real engine, driven by independent
// clients: tables of every type written and read back, error numbers and
// transactions, on TDS 7.1 (512-byte packets) and 7.4, with and without TLS;
// and the executable's own start-up rules.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "interop/interop_support.h"
#include "support/peer_check.h"

namespace vornsrv::interop {
namespace {

// A running vornserver child process; stopped with SIGTERM.
class ServerProcess {
 public:
  // Starts the server and waits for its "listening on" line. `env` entries are
  // "NAME=value" added to the child's environment.
  bool Start(std::vector<std::string> args, std::vector<std::string> env = {}) {
    int out[2];
    if (::pipe(out) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      for (auto& e : env) ::putenv(e.data());
      std::vector<char*> argv;
      std::string exe = VORNSERVER_EXE;
      argv.push_back(exe.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[256] = "";
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    firstLine_ = got ? line : "";
    // Keep reading stdout in the background so the child never blocks on it.
    reader_ = std::thread([f, this] {
      char more[256];
      while (std::fgets(more, sizeof more, f)) extraLines_ += more;
      std::fclose(f);
    });
    auto colon = firstLine_.rfind(':');
    if (firstLine_.rfind("listening on ", 0) != 0 || colon == std::string::npos) return false;
    port_ = std::stoi(firstLine_.substr(colon + 1));
    return true;
  }
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~ServerProcess() { Stop(); }
  int Port() const { return port_; }
  const std::string& FirstLine() const { return firstLine_; }
  const std::string& ExtraLines() const { return extraLines_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string firstLine_, extraLines_;
  std::thread reader_;
};

struct Profile {
  const char* name;
  const char* tedious;
  const char* freetds;
  bool newDates;
  const char* packetSize;
};

class VornserverInterop : public ::testing::TestWithParam<Profile> {
 protected:
  void SetUp() override {
    VORN_REQUIRE_PEER(MakeCertificate(dir_, cert_, key_), "openssl is not installed");
    users_ = dir_.File("users", "interop:S3cret!pw\n");
    std::vector<std::string> args = {"--port", "0", "--memory", "--users", users_, "--tls-cert", cert_,
                                     "--tls-key", key_, "--tds-version", GetParam().name};
    if (*GetParam().packetSize) {
      args.push_back("--packet-size");
      args.push_back(GetParam().packetSize);
    }
    ASSERT_TRUE(server_.Start(args)) << server_.FirstLine();
  }
  std::string Port() const { return std::to_string(server_.Port()); }

  TempDir dir_;
  std::string cert_, key_, users_;
  ServerProcess server_;
};

TEST_P(VornserverInterop, PythonTdsTablesErrorsTransactions) {
  VORN_REQUIRE_PEER(HavePytds(), "python3-tds is not installed");
  for (const char* tls : {"none", "full", "login"}) {
    SCOPED_TRACE(tls);
    auto r = RunCommand(Python() + " " VORN_INTEROP_SCRIPTS "/sql_pytds.py " + Port() + " interop 'S3cret!pw' " + tls +
                        " " + (GetParam().newDates ? "1" : "0") + " " + cert_);
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

TEST_P(VornserverInterop, TediousTablesErrorsTransactions) {
  std::string nodePath = TediousNodePath();
  VORN_REQUIRE_PEER(!nodePath.empty(), "node/npm missing or tedious@18 could not be installed");
  for (const char* tls : {"none", "full"}) {
    SCOPED_TRACE(tls);
    auto r = RunCommand("env NODE_PATH=" + nodePath + " node --no-deprecation " VORN_INTEROP_SCRIPTS
                        "/sql_tedious.js " + Port() + " interop 'S3cret!pw' " + tls + " " + GetParam().tedious +
                        " " + (GetParam().newDates ? "1" : "0") + " " + cert_);
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

TEST_P(VornserverInterop, FreeTdsTsqlAndBsqldb) {
  VORN_REQUIRE_PEER(HaveProgram("tsql") && HaveProgram("bsqldb"), "freetds-bin is not installed");
  for (const char* encryption : {"off", "require"}) {
    SCOPED_TRACE(encryption);
    std::string conf = dir_.File("freetds.conf", "[global]\n\ttds version = " + std::string(GetParam().freetds) +
                                                     "\n[vs]\n\thost = 127.0.0.1\n\tport = " + Port() +
                                                     "\n\tencryption = " + encryption + "\n\tca file = " + cert_ +
                                                     "\n\tcheck certificate hostname = no\n");
    std::string table = std::string("ft_") + encryption;
    std::string script = dir_.File("script.sql",
                                   "CREATE TABLE " + table + " (id int NOT NULL PRIMARY KEY, n nvarchar(20), d decimal(10,3), "
                                   "m money, g uniqueidentifier, t datetime)\ngo\n"
                                   "INSERT INTO " + table + " VALUES (1, N'\xC3\xA9t\xC3\xA9', -1234.567, 12.3456, "
                                   "'00112233-4455-6677-8899-AABBCCDDEEFF', '2001-02-03T04:05:06.007')\ngo\n"
                                   "BEGIN TRAN\ngo\nINSERT INTO " + table + " (id) VALUES (2)\ngo\nROLLBACK\ngo\n"
                                   "SELECT * FROM " + table + "\ngo\nSELECT * FROM no_such_table\ngo\n"
                                   "DROP TABLE " + table + "\ngo\n");
    auto r = RunCommand("sh -c \"FREETDSCONF=" + conf + " tsql -S vs -U interop -P 'S3cret!pw' < " + script + "\"");
    for (const char* want : {"\xC3\xA9t\xC3\xA9", "-1234.567", "12.3456", "00112233-4455-6677-8899-AABBCCDDEEFF",
                             "Feb  3 2001", "(1 row affected)", "Msg 208"}) {
      EXPECT_NE(r.output.find(want), std::string::npos) << "missing " << want << "\n" << r.output;
    }
    auto b = RunCommand("sh -c \"echo \\\"SELECT N'ok' AS x\\\" | FREETDSCONF=" + conf +
                        " bsqldb -S vs -U interop -P 'S3cret!pw'\"");
    EXPECT_EQ(b.status, 0) << b.output;
    EXPECT_NE(b.output.find("ok"), std::string::npos) << b.output;
  }
}

TEST_P(VornserverInterop, PythonTdsParametersAndProcedures) {
  VORN_REQUIRE_PEER(HavePytds(), "python3-tds is not installed");
  auto r = RunCommand(Python() + " " VORN_INTEROP_SCRIPTS "/rpc_pytds.py " + Port() + " interop 'S3cret!pw'");
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_P(VornserverInterop, TediousParametersAndProcedures) {
  std::string nodePath = TediousNodePath();
  VORN_REQUIRE_PEER(!nodePath.empty(), "node/npm missing or tedious@18 could not be installed");
  auto r = RunCommand("env NODE_PATH=" + nodePath + " node --no-deprecation " VORN_INTEROP_SCRIPTS
                      "/rpc_tedious.js " + Port() + " interop 'S3cret!pw' " + GetParam().tedious + " " +
                      (GetParam().newDates ? "1" : "0"));
  EXPECT_EQ(r.status, 0) << r.output;
}

// Database tools read the catalog through the ODBC catalog procedures: by remote
// call and by EXEC text (python-tds), and as plain batches (tsql), each answers
// with SQL Server's columns.
TEST_P(VornserverInterop, PythonTdsCatalogProcedures) {
  VORN_REQUIRE_PEER(HavePytds(), "python3-tds is not installed");
  auto r = RunCommand(Python() + " " VORN_INTEROP_SCRIPTS "/catalog_pytds.py " + Port() + " interop 'S3cret!pw'");
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_P(VornserverInterop, FreeTdsCatalogProcedures) {
  VORN_REQUIRE_PEER(HaveProgram("tsql"), "freetds-bin is not installed");
  std::string conf = dir_.File("freetds.conf", "[global]\n\ttds version = " + std::string(GetParam().freetds) +
                                                   "\n[vs]\n\thost = 127.0.0.1\n\tport = " + Port() +
                                                   "\n\tencryption = off\n");
  std::string script = dir_.File("catalog.sql",
                                 "CREATE TABLE cat_dept (deptno int PRIMARY KEY)\ngo\n"
                                 "CREATE TABLE cat_emp (empno int PRIMARY KEY, deptno int REFERENCES cat_dept(deptno))\ngo\n"
                                 "CREATE PROCEDURE cat_proc AS SELECT 42\ngo\n"
                                 "EXEC sp_tables cat_emp\ngo\nEXEC sp_columns cat_emp\ngo\nEXEC sp_pkeys cat_emp\ngo\n"
                                 "EXEC sp_fkeys cat_dept\ngo\nEXEC sp_helptext cat_proc\ngo\n");
  auto r = RunCommand("sh -c \"FREETDSCONF=" + conf + " tsql -S vs -U interop -P 'S3cret!pw' < " + script + "\"");
  for (const char* want : {"TABLE_QUALIFIER\tTABLE_OWNER\tTABLE_NAME\tTABLE_TYPE\tREMARKS",
                           "COLUMN_DEF\tSQL_DATA_TYPE\tSQL_DATETIME_SUB\tCHAR_OCTET_LENGTH\tORDINAL_POSITION",
                           "TABLE_NAME\tCOLUMN_NAME\tKEY_SEQ\tPK_NAME", "FKCOLUMN_NAME\tKEY_SEQ\tUPDATE_RULE",
                           "CREATE PROCEDURE cat_proc AS SELECT 42"}) {
    EXPECT_NE(r.output.find(want), std::string::npos) << "missing " << want << "\n" << r.output;
  }
  EXPECT_EQ(r.output.find("Msg "), std::string::npos) << r.output;
}

// The demo's create and drop scripts, unchanged, through tsql; then the
// procedures they create called with EXEC.
TEST_P(VornserverInterop, FreeTdsRunsTheDemoScripts) {
  VORN_REQUIRE_PEER(HaveProgram("tsql"), "freetds-bin is not installed");
  std::string conf = dir_.File("freetds.conf", "[global]\n\ttds version = " + std::string(GetParam().freetds) +
                                                   "\n[vs]\n\thost = 127.0.0.1\n\tport = " + Port() +
                                                   "\n\tencryption = off\n");
  auto tsql = [&](const std::string& file) {
    return RunCommand("sh -c \"FREETDSCONF=" + conf + " tsql -S vs -U interop -P 'S3cret!pw' < " + file + "\"");
  };
  auto withGo = [&](const char* name, const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return dir_.File(name, text.str() + "\ngo\n");
  };
  std::string create = withGo("create.sql", VORN_INTEROP_SCRIPTS "/demo/install_demo_objects.sql");
  auto r = tsql(create);
  EXPECT_EQ(r.output.find("Msg "), std::string::npos) << r.output;

  std::string check = dir_.File(
      "check.sql",
      "SELECT COUNT(*) AS n, SUM(SAL) AS total FROM emp\ngo\n"
      "SELECT SUM(SAL) AS dept10 FROM emp WHERE DEPTNO = 10\ngo\n"
      "SELECT COUNT(*) AS kx FROM KXGRID_TEST\ngo\nSELECT COUNT(*) AS depts FROM DEPT\ngo\n"
      "EXEC [Ten Most High-Paid Employees]\ngo\n"
      "DECLARE @id int\nEXEC @id = VORN_InsertEmp N'NEWBIE', N'TESTER'\nSELECT @id AS inserted\ngo\n"
      "DECLARE @info nvarchar(30), @rc int\nEXEC @rc = VORN_UpdateEmp 15, N'RENAMED', N'BOSS', @info OUTPUT\n"
      "SELECT @rc AS rc, @info AS info\ngo\n"
      "DECLARE @res int\nEXEC VORN_DeleteEmp 15, @res OUTPUT\nSELECT @res AS res, COUNT(*) AS left_rows FROM emp\ngo\n"
      "EXEC VORN_DeleteEmp 1\ngo\n");
  r = tsql(check);
  for (const char* want : {"14\t29025", "8750", "KING\t5000", "(10 rows affected)", "inserted", "15", "15 BOSS",
                           "17\t14", "Msg 201", "expects parameter '@Result'"}) {
    EXPECT_NE(r.output.find(want), std::string::npos) << "missing " << want << "\n" << r.output;
  }
  // Ten rows and no more: SET ROWCOUNT inside the procedure limits its SELECT.
  EXPECT_EQ(r.output.find("(11 rows affected)"), std::string::npos) << r.output;

  std::string drop = withGo("drop.sql", VORN_INTEROP_SCRIPTS "/demo/uninstall_demo_objects.sql");
  r = tsql(drop);
  EXPECT_EQ(r.output.find("Msg "), std::string::npos) << r.output;
  r = tsql(dir_.File("left.sql", "SELECT COUNT(*) AS objects_left FROM sysobjects WHERE xtype IN ('U', 'P')\ngo\n"));
  EXPECT_NE(r.output.find("objects_left\n0"), std::string::npos) << r.output;
  // The drop script is safe to run twice.
  r = tsql(drop);
  EXPECT_EQ(r.output.find("Msg "), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Profiles, VornserverInterop,
                         ::testing::Values(Profile{"7.1", "7_1", "7.1", false, "512"},
                                           Profile{"7.4", "7_4", "7.4", true, ""}),
                         [](const auto& info) { return info.param.name[2] == '1' ? "Tds7_1" : "Tds7_4"; });

TEST(VornserverExecutable, StartUpRules) {
  TempDir dir;
  {  // a users file others can read is refused
    std::string users = dir.File("open-users", "a:b\n", 0644);
    auto r = RunCommand(std::string(VORNSERVER_EXE) + " --port 0 --memory --users " + users, 30);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("chmod 600"), std::string::npos) << r.output;
  }
  {  // no login source at all is refused: there is no built-in password
    auto r = RunCommand("env -u VORN_SERVER_PASSWORD " + std::string(VORNSERVER_EXE) + " --port 0 --memory", 30);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("VORN_SERVER_PASSWORD"), std::string::npos) << r.output;
  }
  {  // bad options name themselves
    auto r = RunCommand(std::string(VORNSERVER_EXE) + " --tds-version 6.5", 30);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("--tds-version"), std::string::npos) << r.output;
    r = RunCommand(std::string(VORNSERVER_EXE) + " --help", 30);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("--packet-size"), std::string::npos);
  }
  {  // VORN_SERVER_PASSWORD gives the login "sa"; ::1 works; one line on stdout
    ServerProcess s;
    if (!s.Start({"--port", "0", "--bind", "::1", "--memory", "--encryption", "notsup"},
                 {"VORN_SERVER_PASSWORD=Env-Pw.1"})) {
      GTEST_SKIP() << "no IPv6 loopback: " << s.FirstLine();
    }
    EXPECT_EQ(s.FirstLine(), "listening on [::1]:" + std::to_string(s.Port()) + "\n");
    if (HavePytds()) {
      auto r = RunCommand(Python() + " -c \"import pytds; c = pytds.connect(server='::1', port=" +
                          std::to_string(s.Port()) + ", user='sa', password='Env-Pw.1', autocommit=True); "
                          "cur = c.cursor(); cur.execute('SELECT 40 + 2'); print(cur.fetchone()[0])\"");
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("42"), std::string::npos) << r.output;
    }
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_EQ(s.ExtraLines(), "");
  }
}

}  // namespace
}  // namespace vornsrv::interop
