// vornsql tried as a new user would: through its command line, against the
// loopback server started in-process.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "tools/vornsql/shell_options.h"

extern char** environ;

namespace vorn {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs vornsql with `args`, `input` on its standard input and `password` in
// VORN_PASSWORD (none when empty).
Outcome RunShell(std::vector<std::string> args, const std::string& input = "",
                 const std::string& password = testing::TdsLoopbackServer::kPassword) {
  args.insert(args.begin(), VORNSQL_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("VORN_PASSWORD=", 0) != 0) env.emplace_back(*e);
  if (!password.empty()) env.push_back("VORN_PASSWORD=" + password);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, VORNSQL_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!input.empty()) {
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  ::close(in[1]);
  Outcome result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0 && ::poll(fds, 2, 60000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class VornSql : public ::testing::Test {
 protected:
  std::vector<std::string> Connect(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-S", "127.0.0.1," + std::to_string(server_.Port()), "-U",
                                     testing::TdsLoopbackServer::kUser, "-C"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  testing::TdsLoopbackServer server_;
};

TEST_F(VornSql, HelpNamesEveryOption) {
  Outcome r = RunShell({"--help"}, "", "");
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"-S host[,port]", "-U login", "VORN_PASSWORD", "-d database", "-N", "-C",
                             "--connect-string", "-i file", "-Q", "GO", "--csv", "-b", "Msg <number>"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST_F(VornSql, QueryPrintsAlignedColumnsCountsAndMessages) {
  Outcome r = RunShell(Connect(
      {"-Q",
       "CREATE TABLE t (id int, name varchar(10), code varbinary(2)); "
       "INSERT INTO t VALUES (1, 'ab', 0x0A0B), (20, NULL, NULL); PRINT 'hello'; "
       "SELECT id, name, code FROM t ORDER BY id"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\n(2 rows affected)\n"
            "hello\n"
            "id name code\n"
            "-- ---- ------\n"
            "1  ab   0x0A0B\n"
            "20 NULL NULL\n"
            "\n(2 rows affected)\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(VornSql, CsvOutput) {
  Outcome r = RunShell(Connect({"--csv", "-Q", "SELECT 'a,b' AS x, 'say \"hi\"' AS y, NULL AS z"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x,y,z\r\n\"a,b\",\"say \"\"hi\"\"\",\r\n");
}

TEST_F(VornSql, ErrorsInTheUsualFormAndExitStatusWithB) {
  const std::string query = "SELECT * FROM nope; SELECT 1 AS one";
  Outcome goOn = RunShell(Connect({"-Q", query}));
  EXPECT_EQ(goOn.status, 0);
  EXPECT_EQ(goOn.err, "Msg 208, Level 16, State 1, Line 1\nInvalid object name 'nope'.\n");
  EXPECT_NE(goOn.out.find("one\n---\n1\n"), std::string::npos) << goOn.out;

  Outcome stop = RunShell(Connect({"-b", "-Q", query}));
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.err, goOn.err);
  EXPECT_EQ(stop.out.find("one"), std::string::npos) << stop.out;
}

TEST_F(VornSql, RunsTheDemoScriptsFromFiles) {
  Outcome install = RunShell(Connect({"-b", "-i", VORN_DEMO_SCRIPTS "/install_demo_objects.sql"}));
  ASSERT_EQ(install.status, 0) << install.err;
  Outcome query = RunShell(Connect({"-Q", "EXEC [Ten Most High-Paid Employees]"}));
  EXPECT_EQ(query.status, 0) << query.err;
  EXPECT_EQ(query.out.rfind("TenMostHighPaidEmployees SAL\n", 0), 0u) << query.out;
  EXPECT_NE(query.out.find("KING                     5000\n"), std::string::npos) << query.out;
  EXPECT_NE(query.out.find("(10 rows affected)"), std::string::npos);
  Outcome uninstall = RunShell(Connect({"-b", "-i", VORN_DEMO_SCRIPTS "/uninstall_demo_objects.sql"}));
  EXPECT_EQ(uninstall.status, 0) << uninstall.err;
  Outcome gone = RunShell(Connect({"-b", "-Q", "SELECT * FROM emp"}));
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("Msg 208"), std::string::npos);
}

TEST_F(VornSql, StatementsFromStandardInputRunAtGo) {
  Outcome r = RunShell(Connect(),
                       "CREATE TABLE q (a int)\nGO\n"
                       "INSERT INTO q VALUES (5)\ngo\n"
                       "SELECT a FROM q\n"
                       "exit\n"
                       "SELECT 'not run'\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n(1 row affected)\na\n-\n5\n\n(1 row affected)\n");
}

TEST_F(VornSql, PasswordsNeverComeFromTheCommandLine) {
  Outcome p = RunShell(Connect({"-P", "x"}), "", "");
  EXPECT_EQ(p.status, 2);
  EXPECT_NE(p.err.find("VORN_PASSWORD"), std::string::npos);
  Outcome cs = RunShell({"--connect-string", "Server=127.0.0.1;User ID=a;Password=x"}, "", "");
  EXPECT_EQ(cs.status, 2);
  EXPECT_EQ(cs.err.find("=x"), std::string::npos);  // the secret is not echoed back
  // A wrong password is the server's refusal, in the usual form.
  Outcome bad = RunShell(Connect({"-Q", "SELECT 1"}), "", "wrong");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Msg 18456, Level 14"), std::string::npos) << bad.err;
}

TEST_F(VornSql, ConnectStringReachesTheServer) {
  Outcome r = RunShell({"--connect-string",
                        "Server=127.0.0.1," + std::to_string(server_.Port()) +
                            ";User ID=tester;TrustServerCertificate=yes",
                        "-Q", "SELECT 7 AS seven"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "seven\n-----\n7\n\n(1 row affected)\n");
}

TEST_F(VornSql, LoadsACsvFile) {
  ASSERT_EQ(RunShell(Connect({"-Q", "CREATE TABLE ld (id int, name varchar(20), amount float)"})).status, 0);
  const std::string path = ::testing::TempDir() + "vornsql_load.csv";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("ID,name,amount\r\n1,\"a,b\",1.5\r\n2,,2.25\r\n\r\n3,\"say \"\"hi\"\"\",-1\r\n", f);
    std::fclose(f);
  }
  Outcome load = RunShell(Connect({"--load", "ld", "--from", path}));
  EXPECT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(load.out, "3 rows loaded into ld\n");
  Outcome r = RunShell(Connect({"--csv", "-Q", "SELECT id, name, amount FROM ld ORDER BY id"}));
  EXPECT_EQ(r.out, "id,name,amount\r\n1,\"a,b\",1.5\r\n2,,2.25\r\n3,\"say \"\"hi\"\"\",-1\r\n");
  // A column the table lacks is named, and nothing is loaded.
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("id,colour\n1,red\n", f);
    std::fclose(f);
  }
  Outcome bad = RunShell(Connect({"--load", "ld", "--from", path}));
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("no column colour"), std::string::npos) << bad.err;
  std::remove(path.c_str());
}

TEST_F(VornSql, DumpWritesAScriptThatRestoresTheRows) {
  ASSERT_EQ(RunShell(Connect({"-Q",
                              "CREATE TABLE d (id int IDENTITY(1,1), t nvarchar(10)); "
                              "INSERT INTO d (t) VALUES (N'x''y'), (NULL)"}))
                .status,
            0);
  Outcome dump = RunShell(Connect({"--dump", "d"}));
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("INSERT INTO d(id, t) VALUES (1, N'x''y');\r\n"), std::string::npos) << dump.out;
  const std::string path = ::testing::TempDir() + "vornsql_dump.sql";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(dump.out.c_str(), f);
    std::fclose(f);
  }
  ASSERT_EQ(RunShell(Connect({"-Q", "DELETE FROM d"})).status, 0);
  Outcome restore = RunShell(Connect({"-b", "-i", path}));
  EXPECT_EQ(restore.status, 0) << restore.err;
  Outcome r = RunShell(Connect({"--csv", "-Q", "SELECT id, t FROM d ORDER BY id"}));
  EXPECT_EQ(r.out, "id,t\r\n1,x'y\r\n2,\r\n");
  std::remove(path.c_str());
}

TEST(VornSqlOptions, BadServerAndOptionValues) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-S", "host,0"}, {"-S", "host,70000"}, {"-S", "host,12x"}, {"-S", ",1433"},
        {"-S"}, {"-Z"}, {"-Q", "SELECT 1", "-i", "f.sql"}, {"--connect-string", "Server"},
        {"--connect-string", "Encrypt=maybe"}, {"--connect-string", "Colour=blue"}, {"--load", "t"}}) {
    EXPECT_THROW(shell::ParseOptions(args), std::invalid_argument) << args[0] << " " << args.back();
  }
  shell::ShellOptions o = shell::ParseOptions({"-S", "db.local, 1500", "-d", "sales", "-N"});
  EXPECT_EQ(o.host, "db.local");
  EXPECT_EQ(o.port, 1500);
  EXPECT_EQ(o.database, "sales");
  EXPECT_TRUE(o.encrypt);
}

}  // namespace
}  // namespace vorn
