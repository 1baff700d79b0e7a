// Runs the SQL logic files in sql/: each file is one test. Format:
//   statement ok | statement error <number> [text]   then the batch, ended by a blank line
//   query [types <t1>;<t2>...] [rowsort]             then the batch, "----", expected rows ("|" between values)
//   messages                                         then the batch, "----", expected "number: text" lines
//   connection <name>                                later records run on that session (created on first use)
// Lines starting with '#' are comments.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "server/engine/engine.h"
#include "server/engine/types.h"
#include "server/engine/recording_sink.h"

namespace vornsrv::test {
namespace {

std::string FormatValue(const Value& v, const TypeDesc& t) {
  if (v.null) return "NULL";
  char buf[64];
  auto dt = [&](SqlType type, int scale) {
    DateTimeParts p;
    p.days = v.days;
    p.ticks = v.ticks;
    if (type == SqlType::DateTimeOffset) {
      std::int64_t total = static_cast<std::int64_t>(v.days) * 864000000000LL + v.ticks + v.offsetMinutes * 600000000LL;
      p.days = static_cast<std::int32_t>(total / 864000000000LL);
      p.ticks = total % 864000000000LL;
      p.offsetMinutes = v.offsetMinutes;
    }
    std::string s = FormatDateTimeText(p, type == SqlType::DateTimeOffset ? SqlType::DateTime2 : type);
    if (type != SqlType::Date) {
      std::size_t dot = s.find('.');
      if (dot != std::string::npos) s = scale == 0 ? s.substr(0, dot) : s.substr(0, dot + 1 + static_cast<std::size_t>(scale));
    }
    if (type == SqlType::DateTimeOffset) {
      std::snprintf(buf, sizeof buf, " %c%02d:%02d", v.offsetMinutes < 0 ? '-' : '+', std::abs(v.offsetMinutes) / 60,
                    std::abs(v.offsetMinutes) % 60);
      s += buf;
    }
    return s;
  };
  switch (t.type) {
    case SqlType::Bit: case SqlType::TinyInt: case SqlType::SmallInt: case SqlType::Int: case SqlType::BigInt:
      return std::to_string(v.i);
    case SqlType::Real: case SqlType::Float:
      std::snprintf(buf, sizeof buf, "%.15g", v.f);
      return buf;
    case SqlType::Decimal: case SqlType::Numeric: return FormatDecimal(v.dec, t.scale);
    case SqlType::Money: case SqlType::SmallMoney: return FormatDecimal(v.i, 4);
    case SqlType::Binary: case SqlType::VarBinary: case SqlType::Image: case SqlType::Timestamp: {
      std::string s = "0x";
      for (unsigned char c : v.s) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        s += buf;
      }
      return s;
    }
    case SqlType::UniqueIdentifier: return GuidText(v.s);
    case SqlType::Date: return dt(SqlType::Date, 0);
    case SqlType::Time: return dt(SqlType::Time, t.scale);
    case SqlType::DateTime: {
      // 1/300 s shown with three digits, as SQL Server shows it
      std::int64_t units = (v.ticks * 3 + 50000) / 100000;
      std::int64_t ms = (units * 20 + 3) / 6;
      DateTimeParts p;
      p.days = v.days;
      p.ticks = units * 100000 / 3;
      std::string s = FormatDateTimeText(p, SqlType::DateTime2).substr(0, 19);
      std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ms % 1000));
      return s + buf;
    }
    case SqlType::SmallDateTime: return dt(SqlType::DateTime2, 0);
    case SqlType::DateTime2: return dt(SqlType::DateTime2, t.scale);
    case SqlType::DateTimeOffset: return dt(SqlType::DateTimeOffset, t.scale);
    case SqlType::SqlVariant: return FormatValue(v, v.variantType);
    default: return v.s;
  }
}

struct Record {
  std::string kind;  // statement, query, messages, connection
  std::vector<std::string> args;
  std::string sql;
  std::vector<std::string> expected;
  int line = 0;
};

std::vector<Record> ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::vector<Record> out;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    Record r;
    r.line = n;
    std::istringstream hs(line);
    hs >> r.kind;
    std::string a;
    while (hs >> a) r.args.push_back(a);
    if (r.kind == "statement" && r.args.size() > 2) {
      // statement error N text...: keep the text whole
      std::string rest = line.substr(line.find(r.args[1]) + r.args[1].size());
      while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      r.args.resize(2);
      r.args.push_back(rest);
    }
    if (r.kind == "connection") {
      out.push_back(r);
      continue;
    }
    bool inExpected = false;
    while (std::getline(in, line)) {
      ++n;
      if (line.empty()) break;
      if (line == "----") {
        inExpected = true;
        continue;
      }
      if (inExpected) r.expected.push_back(line);
      else r.sql += (r.sql.empty() ? "" : "\n") + line;
    }
    out.push_back(r);
  }
  return out;
}

class SqlLogicTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SqlLogicTest, File) {
  auto engine = CreateEngine(EngineOptions{});
  std::map<std::string, std::unique_ptr<Session>> sessions;
  LoginInfo login;
  login.user = "tester";
  sessions["default"] = engine->OpenSession(login);
  Session* session = sessions["default"].get();
  for (const Record& r : ReadFile(GetParam())) {
    SCOPED_TRACE(GetParam() + ":" + std::to_string(r.line) + " " + r.sql);
    if (r.kind == "connection") {
      auto& s = sessions[r.args.at(0)];
      if (!s) s = engine->OpenSession(login);
      session = s.get();
      continue;
    }
    RecordingSink sink;
    session->ExecuteBatch(r.sql, sink);
    ASSERT_FALSE(sink.dones.empty()) << "no DONE";
    EXPECT_FALSE(sink.dones.back().more) << "last DONE has DONE_MORE";
    if (r.kind == "statement") {
      const ServerMessage* err = sink.FirstError();
      if (r.args.at(0) == "ok") {
        EXPECT_EQ(err, nullptr) << (err ? std::to_string(err->number) + " " + err->text : "");
      } else {
        ASSERT_NE(err, nullptr) << "expected error " << r.args.at(1);
        EXPECT_EQ(std::to_string(err->number), r.args.at(1)) << err->text;
        if (r.args.size() > 2) {
          EXPECT_EQ(err->text, r.args[2]);
        }
      }
      continue;
    }
    if (r.kind == "messages") {
      std::vector<std::string> got;
      for (const auto& m : sink.messages) got.push_back(std::to_string(m.number) + ": " + m.text);
      EXPECT_EQ(got, r.expected);
      continue;
    }
    ASSERT_EQ(r.kind, "query") << "unknown record";
    const ServerMessage* err = sink.FirstError();
    ASSERT_EQ(err, nullptr) << err->number << " " << err->text;
    ASSERT_FALSE(sink.results.empty()) << "no result set";
    std::vector<std::string> got;
    std::string types;
    for (const auto& rs : sink.results) {
      for (const auto& row : rs.rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + FormatValue(row[i], rs.columns[i].type);
        got.push_back(line);
      }
    }
    const auto& cols = sink.results[0].columns;
    for (std::size_t i = 0; i < cols.size(); ++i)
      types += (i ? ";" : "") + TypeText(cols[i].type) + (cols[i].nullable ? "" : " not null");
    bool sort = std::find(r.args.begin(), r.args.end(), "rowsort") != r.args.end();
    std::vector<std::string> want = r.expected;
    if (sort) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want);
    auto t = std::find(r.args.begin(), r.args.end(), "types");
    if (t != r.args.end()) {
      std::string wantTypes;
      for (auto it = t + 1; it != r.args.end() && *it != "rowsort"; ++it) wantTypes += (wantTypes.empty() ? "" : " ") + *it;
      EXPECT_EQ(types, wantTypes);
    }
  }
}

std::vector<std::string> Files() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(VORN_ENGINE_SQL_DIR)) {
    if (e.path().extension() == ".test") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(Sql, SqlLogicTest, ::testing::ValuesIn(Files()), [](const auto& info) {
  std::string n = std::filesystem::path(info.param).stem().string();
  for (auto& c : n) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
});

}  // namespace
}  // namespace vornsrv::test
