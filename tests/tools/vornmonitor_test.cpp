// vornmonitor as a program: it prints what a monitor client sends, one line
// per message, and its JSON form; the printer's lines in detail.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <string>
#include <vector>

#include "components/monitor/scopel_client.h"
#include "tools/vornmonitor/message_printer.h"

extern char** environ;

namespace vorn {
namespace {

// Runs vornmonitor with `args`; reads its stderr until the listening line.
class Receiver {
 public:
  explicit Receiver(std::vector<std::string> args) {
    args.insert(args.begin(), VORNMONITOR_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    EXPECT_EQ(::posix_spawn(&pid_, VORNMONITOR_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    std::string line = ReadLine(err_, errBuffer_);
    auto colon = line.rfind(':');
    if (line.find("listening on 127.0.0.1:") != std::string::npos && colon != std::string::npos)
      port_ = std::stoi(line.substr(colon + 1));
  }
  ~Receiver() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(out_);
    ::close(err_);
  }
  int Port() const { return port_; }
  std::string Line() { return ReadLine(out_, outBuffer_); }

 private:
  static std::string ReadLine(int fd, std::string& buffer) {
    for (;;) {
      auto nl = buffer.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return line;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return "<timeout>";
      char chunk[4096];
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return "<eof>";
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1, port_ = 0;
  std::string outBuffer_, errBuffer_;
};

void Send(int port) {
  TScopel client;
  client.SetSettings({"127.0.0.1", port, 5000, 1000});
  client.SetCaption("VORN");
  client.Start();
  auto start = std::make_unique<TEventStartMessage>();
  start->EventType = 10;
  start->Description = "SQL Execute: select 1\r\n:P(String[1],IN)='x'";
  start->SQL = "select 1";
  start->Params = {{"P", "String[1]", "IN", "'x'"}};
  std::uint32_t number = client.ReportStart(std::move(start));
  auto end = std::make_unique<TEventEndMessage>();
  end->EventType = 10;
  end->RowsAffected = 4;
  client.ReportEnd(std::move(end), number);
  client.WaitIdle(std::chrono::seconds(10));
}

std::string Masked(std::string line) {
  // "2027-01-05 10:00:00.123 pid=N" -> "TIME pid=PID"
  auto pid = line.find(" pid=");
  auto after = line.find(' ', pid + 1);
  return "TIME pid=PID" + line.substr(after);
}

TEST(VornMonitor, PrintsOneLinePerMessage) {
  Receiver receiver({"--port", "0", "--count", "3"});
  ASSERT_GT(receiver.Port(), 0);
  Send(receiver.Port());
  EXPECT_TRUE(Masked(receiver.Line()).starts_with("TIME pid=PID Startup startup | VORN monitoring is started | exe="));
  EXPECT_EQ(Masked(receiver.Line()),
            "TIME pid=PID #1 Execute start | SQL Execute: select 1\\r\\n:P(String[1],IN)='x' | sql=select 1"
            " | params=:P(String[1],IN)='x'");
  std::string end = Masked(receiver.Line());
  EXPECT_TRUE(end.starts_with("TIME pid=PID #1 Execute end ok ")) << end;
  EXPECT_TRUE(end.ends_with("ms rows=4")) << end;
}

TEST(VornMonitor, JsonLines) {
  Receiver receiver({"--json", "--port", "0", "--count", "2"});
  ASSERT_GT(receiver.Port(), 0);
  Send(receiver.Port());
  std::string startup = receiver.Line();
  EXPECT_TRUE(startup.starts_with("{\"time\":\"")) << startup;
  EXPECT_NE(startup.find("\"kind\":\"startup\",\"type\":2,"), std::string::npos) << startup;
  std::string start = receiver.Line();
  EXPECT_NE(start.find("\"description\":\"SQL Execute: select 1\\r\\n:P(String[1],IN)='x'\""), std::string::npos)
      << start;
  EXPECT_NE(start.find("\"params\":[{\"name\":\"P\",\"type\":\"String[1]\",\"direction\":\"IN\",\"value\":\"'x'\"}]"),
            std::string::npos)
      << start;
}

TEST(VornMonitor, RefusesUnknownArguments) {
  int status = std::system((std::string(VORNMONITOR_PATH) + " --bogus 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST(MessagePrinter, DurationsEscapesAndJson) {
  vornmonitor::MessagePrinter text(false);
  vornmonitor::DecodedMessage start;
  start.type = 4;
  start.processId = 9;
  start.eventType = 8;
  start.eventNumber = 2;
  start.time = 0xFFFFFFF0u;
  start.description = "a\tb\x01";
  EXPECT_EQ(text.Format(start, "T"), "T pid=9 #2 Prepare start | a\\tb\\x01");
  vornmonitor::DecodedMessage end;
  end.type = 5;
  end.processId = 9;
  end.eventType = 8;
  end.eventNumber = 2;
  end.time = 0x10;  // the tick count wrapped in between
  end.failed = true;
  end.errorText = "bad\r\nthing";
  EXPECT_EQ(text.Format(end, "T"), "T pid=9 #2 Prepare end failed 32ms | error=bad\\r\\nthing");
  // A second end of the same event has no start left to measure from.
  EXPECT_EQ(text.Format(end, "T"), "T pid=9 #2 Prepare end failed | error=bad\\r\\nthing");
  vornmonitor::DecodedMessage probe;
  probe.type = 6;
  EXPECT_EQ(text.Format(probe, "T"), "");
  EXPECT_EQ(vornmonitor::MessagePrinter::JsonString("\xC3\xA9\xFF\"\\"), "\"\xC3\xA9\\uFFFD\\\"\\\\\"");
}

}  // namespace
}  // namespace vorn
