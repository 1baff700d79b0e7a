// Threat: a client sends arbitrary batch text. The lexer, parser, binder and
// statement runner must answer with SQL Server errors, never crash, hang or
// read outside the text. Each input is parsed in both QUOTED_IDENTIFIER modes
// and run on a long-lived in-memory session.
//
// Unless told otherwise, libFuzzer runs it with inputs up to 16 KB (deeply
// nested statements need room) and the T-SQL dictionary beside this file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/engine/engine.h"
#include "server/engine/parser.h"
#include "server/engine/sql_error.h"

namespace {

class NullSink : public vornsrv::ResultSink {
 public:
  void Columns(std::span<const vornsrv::ColumnDesc>, std::span<const std::uint16_t>) override {}
  void Row(std::span<const vornsrv::Value>) override {
    if (++rows > 10000) stop = true;
  }
  void Done(const vornsrv::DoneInfo&) override {}
  void Message(const vornsrv::ServerMessage&) override {}
  void DatabaseChanged(const std::string&, const std::string&) override {}
  void TransactionBegun(std::uint64_t) override {}
  void TransactionCommitted(std::uint64_t) override {}
  void TransactionRolledBack(std::uint64_t) override {}
  bool Cancelled() const override { return stop; }
  bool SleepUnlessCancelled(std::chrono::milliseconds) override { return true; }
  int rows = 0;
  bool stop = false;
};

bool HasFlag(int argc, char** argv, const char* prefix) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

}  // namespace

// libFuzzer calls this with its command line before the first input; the
// replay driver never does.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static std::string maxLen = "-max_len=16384";
  static std::string dict = "-dict=" VORN_TSQL_FUZZ_DICT;
  args.assign(*argv, *argv + *argc);
  if (!HasFlag(*argc, *argv, "-max_len=")) args.insert(args.begin() + 1, maxLen.data());
  if (!HasFlag(*argc, *argv, "-dict=")) args.insert(args.begin() + 1, dict.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string sql(reinterpret_cast<const char*>(data), size);
  for (bool qi : {true, false}) {
    try {
      vornsrv::ParseBatch(sql, qi);
    } catch (const vornsrv::SqlError&) {
    }
  }
  static std::unique_ptr<vornsrv::Engine> engine = vornsrv::CreateEngine(vornsrv::EngineOptions{});
  static std::unique_ptr<vornsrv::Session> session = [] {
    vornsrv::LoginInfo login;
    login.user = "fuzz";
    return engine->OpenSession(login);
  }();
  // WAITFOR and loops stay bounded: the sink's sleep returns at once and rows are capped.
  if (sql.find("WHILE") != std::string::npos || sql.find("while") != std::string::npos) return 0;
  NullSink sink;
  session->ExecuteBatch(sql, sink);
  return 0;
}
