#pragma once
// A scripted engine for the wire tests: each batch text is a command that
// produces a known result, so tests see exactly what the wire layer sends.
//
//   types        one row of every type with chosen values, then a row of NULLs
//   notnull      NOT NULL columns of the fixed-length types
//   stream N     N rows (int, nvarchar(40)); stops when cancelled
//   waitfor      sleeps up to 30 s unless cancelled
//   error        error 208 then DONE_ERROR
//   print        an informational message
//   fatal        a severity-20 error
//   begin / commit / rollback   transaction events
//   use NAME     switches database
//   browse       a result whose columns carry browse details and a hidden key,
//                outside browse mode; "set no_browsetable on browse": the same in browse mode
//   order        a result with ORDER BY column 1
//   two          two result sets (DONE_MORE between them)
//   throw        the engine throws
//   anything else: DONE with no count
// OpenSession refuses database "nodb" with 4060 + 18456.

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <string>

#include "server/engine/engine.h"

namespace vornsrv::testing {

inline constexpr std::int32_t kDays2000 = 730119;  // 2000-01-01 since 0001-01-01

inline ColumnDesc Col(std::string name, SqlType t, std::int32_t len = 0, std::uint8_t p = 0, std::uint8_t s = 0,
                      bool nullable = true) {
  ColumnDesc c;
  c.name = std::move(name);
  c.type = {t, len, p, s};
  c.nullable = nullable;
  return c;
}

inline Value I(std::int64_t i) {
  Value v;
  v.null = false;
  v.i = i;
  return v;
}
inline Value F(double f) {
  Value v;
  v.null = false;
  v.f = f;
  return v;
}
inline Value S(std::string s) {
  Value v;
  v.null = false;
  v.s = std::move(s);
  return v;
}
inline Value D(__int128 d) {
  Value v;
  v.null = false;
  v.dec = d;
  return v;
}
inline Value DT(std::int32_t days, std::int64_t ticks, std::int16_t offset = 0) {
  Value v;
  v.null = false;
  v.days = days;
  v.ticks = ticks;
  v.offsetMinutes = offset;
  return v;
}

class FakeSession : public Session {
 public:
  FakeSession(std::string db, std::atomic<int>& open, std::counting_semaphore<>* waitStarted = nullptr)
      : db_(std::move(db)), open_(open), waitStarted_(waitStarted) {
    ++open_;
  }
  ~FakeSession() override { --open_; }
  int Spid() const override { return 51; }
  std::string Database() const override { return db_; }
  std::uint64_t TransactionDescriptor() const override { return tran_; }
  int TranCount() const override { return tran_ ? 1 : 0; }

  void ExecuteBatch(const std::string& text, ResultSink& sink) override {
    std::string sql = text;
    while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.back()))) sql.pop_back();
    while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front()))) sql.erase(0, 1);
    DoneInfo done;
    done.inXact = tran_ != 0;
    if (sql == "types") return Types(sink);
    if (sql == "notnull") return NotNull(sink);
    if (sql.rfind("stream ", 0) == 0) return Stream(std::stoll(sql.substr(7)), sink);
    if (sql == "waitfor") {
      if (waitStarted_) waitStarted_->release();
      sink.SleepUnlessCancelled(std::chrono::seconds(30));
      if (sink.Cancelled()) return;
      return sink.Done(done);
    }
    if (sql == "error") {
      sink.Message({208, 1, 16, "Invalid object name 'nosuch'.", "", 1});
      done.error = true;
      return sink.Done(done);
    }
    if (sql == "print") {
      sink.Message({0, 1, 0, "hello", "", 1});
      return sink.Done(done);
    }
    if (sql == "fatal") {
      sink.Message({50000, 1, 20, "fatal", "", 1});
      done.error = true;
      return sink.Done(done);
    }
    if (sql == "begin") {
      tran_ = ++nextTran_ * 0x0100000000000001ULL;
      sink.TransactionBegun(tran_);
      done.inXact = true;
      return sink.Done(done);
    }
    if (sql == "commit" || sql == "rollback") {
      if (!tran_) {
        sink.Message({3902, 1, 16, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.", "", 1});
        done.error = true;
        return sink.Done(done);
      }
      sql == "commit" ? sink.TransactionCommitted(tran_) : sink.TransactionRolledBack(tran_);
      tran_ = 0;
      done.inXact = false;
      return sink.Done(done);
    }
    if (sql.rfind("use ", 0) == 0) {
      std::string old = db_;
      db_ = sql.substr(4);
      sink.DatabaseChanged(old, db_);
      return sink.Done(done);
    }
    if (sql == "browse" || sql == "set no_browsetable on browse") return Browse(sink, sql != "browse");
    if (sql == "order") {
      ColumnDesc c = Col("n", SqlType::Int);
      std::uint16_t order[] = {1};
      sink.Columns({&c, 1}, order);
      Value v = I(1);
      sink.Row({&v, 1});
      return Counted(sink, 1, false);
    }
    if (sql == "two") {
      ColumnDesc c = Col("n", SqlType::Int);
      sink.Columns({&c, 1}, {});
      Value v = I(1);
      sink.Row({&v, 1});
      Counted(sink, 1, true);
      sink.Columns({&c, 1}, {});
      v = I(2);
      sink.Row({&v, 1});
      return Counted(sink, 1, false);
    }
    if (sql == "throw") throw std::runtime_error("engine exploded");
    return sink.Done(done);
  }

  void TmBegin(IsolationLevel, const std::string&, ResultSink& sink) override {
    tran_ = ++nextTran_ * 0x0100000000000001ULL;
    sink.TransactionBegun(tran_);
  }
  void TmCommit(const std::string&, bool, ResultSink& sink) override {
    if (!tran_) {
      sink.Message({3902, 1, 16, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.", "", 1});
      return;
    }
    sink.TransactionCommitted(tran_);
    tran_ = 0;
  }
  void TmRollback(const std::string&, bool, ResultSink& sink) override {
    if (!tran_) return;
    sink.TransactionRolledBack(tran_);
    tran_ = 0;
  }
  void TmSave(const std::string&, ResultSink&) override {}
  void Close() override { tran_ = 0; }

  // "twice": one DONEINPROC, @out = 2 * the first parameter, return status 7.
  // Anything else is unknown (2812).
  void ExecuteRpc(const std::string& procName, std::vector<RpcParam>& params, ResultSink& sink,
                  std::int32_t& returnStatus) override {
    if (procName == "rowset") {  // one int column, one row
      ColumnDesc c;
      c.name = "n";
      c.type = TypeDesc{SqlType::Int};
      sink.Columns(std::span<const ColumnDesc>(&c, 1), {});
      Value v;
      v.null = false;
      v.i = 5;
      sink.Row(std::span<const Value>(&v, 1));
      DoneInfo d;
      d.kind = DoneInfo::Kind::DoneInProc;
      d.more = true;
      return sink.Done(d);
    }
    if (procName != "twice") return Session::ExecuteRpc(procName, params, sink, returnStatus);
    DoneInfo d;
    d.kind = DoneInfo::Kind::DoneInProc;
    d.more = true;
    d.count = true;
    d.rowCount = 3;
    sink.Done(d);
    for (auto& p : params)
      if (p.output) {
        p.type = TypeDesc{SqlType::Int};
        p.value = Value{};
        p.value.null = false;
        p.value.i = 2 * params.front().value.i;
      }
    returnStatus = 7;
  }

  static std::vector<ColumnDesc> TypeColumns() {
    return {Col("c_bit", SqlType::Bit),
            Col("c_tinyint", SqlType::TinyInt),
            Col("c_smallint", SqlType::SmallInt),
            Col("c_int", SqlType::Int),
            Col("c_bigint", SqlType::BigInt),
            Col("c_real", SqlType::Real),
            Col("c_float", SqlType::Float),
            Col("c_decimal", SqlType::Decimal, 0, 38, 4),
            Col("c_numeric", SqlType::Numeric, 0, 5, 2),
            Col("c_money", SqlType::Money),
            Col("c_smallmoney", SqlType::SmallMoney),
            Col("c_char", SqlType::Char, 5),
            Col("c_varchar", SqlType::VarChar, 40),
            Col("c_nchar", SqlType::NChar, 3),
            Col("c_nvarchar", SqlType::NVarChar, 40),
            Col("c_text", SqlType::Text, kMaxLength),
            Col("c_ntext", SqlType::NText, kMaxLength),
            Col("c_binary", SqlType::Binary, 4),
            Col("c_varbinary", SqlType::VarBinary, 10),
            Col("c_image", SqlType::Image, kMaxLength),
            Col("c_date", SqlType::Date),
            Col("c_time", SqlType::Time, 0, 0, 7),
            Col("c_datetime", SqlType::DateTime),
            Col("c_datetime2", SqlType::DateTime2, 0, 0, 3),
            Col("c_smalldatetime", SqlType::SmallDateTime),
            Col("c_dto", SqlType::DateTimeOffset, 0, 0, 7),
            Col("c_guid", SqlType::UniqueIdentifier),
            Col("c_xml", SqlType::Xml, kMaxLength),
            Col("c_variant", SqlType::SqlVariant),
            Col("c_rowversion", SqlType::Timestamp, 8, 0, 0, false),
            Col("c_vcmax", SqlType::VarChar, kMaxLength),
            Col("c_nvcmax", SqlType::NVarChar, kMaxLength),
            Col("c_vbmax", SqlType::VarBinary, kMaxLength)};
  }

  static std::vector<Value> TypeValues() {
    Value variant = I(42);
    variant.variantType = {SqlType::Int, 0, 0, 0};
    std::string guid("\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16);
    return {I(1),
            I(255),
            I(-32768),
            I(-2147483647 - 1),
            I(INT64_MAX),
            F(1.5),
            F(-2.25),
            D(-(static_cast<__int128>(1234567890123456789LL) * 1000000000000000000LL + 123456789012345678LL)),
            D(12345),
            I(INT64_MAX),
            I(-2147483647 - 1),
            S("ab"),
            S("h\xC3\xA9llo"),
            S("\xD0\xB6"),
            S("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"),
            S("long text"),
            S("ntext \xC3\xBC"),
            S(std::string("\x01\x02", 2)),
            S("\xDE\xAD\xBE\xEF"),
            S(std::string("\x00\xFF", 2)),
            DT(kDays2000 + 59 + 365 * 24 + 6, 0),                 // 2024-02-29 (24 years, 6 leap days)
            DT(0, 863999999999LL),                                // 23:59:59.9999999
            DT(kDays2000, (12 * 3600 + 34 * 60 + 56) * 10000000LL + 7890000),  // 12:34:56.789 -> .790
            DT(kDays2000, 1234000),                               // 00:00:00.123
            DT(kDays2000, (10 * 60 + 30) * 600000000LL),          // 10:30
            DT(kDays2000, 0, 330),                                // 2000-01-01 00:00 UTC = 05:30 +05:30
            S(guid),
            S("<a>1</a>"),
            variant,
            S(std::string("\x00\x00\x00\x00\x00\x00\x07\xD1", 8)),
            S(std::string(10000, 'x')),
            S(std::string(3000, 'y') + "\xE2\x82\xAC"),
            S(std::string(9000, '\x5A'))};
  }

 private:
  void Counted(ResultSink& sink, std::uint64_t n, bool more) {
    DoneInfo d;
    d.more = more;
    d.count = true;
    d.curCmd = 0xC1;
    d.rowCount = n;
    d.inXact = tran_ != 0;
    sink.Done(d);
  }
  void Types(ResultSink& sink) {
    auto cols = TypeColumns();
    sink.Columns(cols, {});
    auto vals = TypeValues();
    sink.Row(vals);
    std::vector<Value> nulls(cols.size());
    nulls[29] = vals[29];  // rowversion is NOT NULL
    sink.Row(nulls);
    Counted(sink, 2, false);
  }
  void NotNull(ResultSink& sink) {
    std::vector<ColumnDesc> cols = {Col("b", SqlType::Bit, 0, 0, 0, false), Col("i", SqlType::Int, 0, 0, 0, false),
                                    Col("f", SqlType::Float, 0, 0, 0, false),
                                    Col("m", SqlType::Money, 0, 0, 0, false),
                                    Col("d", SqlType::DateTime, 0, 0, 0, false)};
    sink.Columns(cols, {});
    std::vector<Value> row = {I(1), I(7), F(0.5), I(-15000), DT(kDays2000, 0)};
    sink.Row(row);
    Counted(sink, 1, false);
  }
  void Stream(long long n, ResultSink& sink) {
    std::vector<ColumnDesc> cols = {Col("n", SqlType::Int), Col("s", SqlType::NVarChar, 40)};
    sink.Columns(cols, {});
    std::vector<Value> row = {I(0), S("row value")};
    long long i = 0;
    for (; i < n; ++i) {
      if (sink.Cancelled()) return;
      row[0].i = i;
      sink.Row(row);
    }
    Counted(sink, static_cast<std::uint64_t>(i), false);
  }
  void Browse(ResultSink& sink, bool browseMode) {
    std::vector<ColumnDesc> cols = {Col("name", SqlType::NVarChar, 20), Col("total", SqlType::Int),
                                    Col("id", SqlType::Int, 0, 0, 0, false)};
    cols[0].baseTable = "dbo.t";
    cols[0].baseColumn = "full_name";
    cols[1].expression = true;
    cols[2].baseTable = "dbo.t";
    cols[2].key = true;
    cols[2].hidden = true;
    sink.BrowseMode(browseMode);
    sink.Columns(cols, {});
    std::vector<Value> row = {S("a"), I(3), I(9)};
    sink.Row(row);
    Counted(sink, 1, false);
  }

  std::string db_;
  std::atomic<int>& open_;
  std::counting_semaphore<>* waitStarted_;
  std::uint64_t tran_ = 0;
  std::uint64_t nextTran_ = 0;
};

class FakeEngine : public Engine {
 public:
  std::unique_ptr<Session> OpenSession(const LoginInfo& login) override {
    if (login.database == "nodb")
      throw LoginRefused({{4060, 1, 11, "Cannot open database \"nodb\" requested by the login. The login failed.", "", 1},
                          {18456, 1, 14, "Login failed for user '" + login.user + "'.", "", 1}});
    {
      std::lock_guard lock(lastLoginLock_);
      lastLogin_ = login;
    }
    return std::make_unique<FakeSession>(login.database.empty() ? "master" : login.database, openSessions,
                                         &waitStarted);
  }
  const EngineOptions& Options() const override { return options_; }

  std::atomic<int> openSessions{0};
  // Released each time a session starts a "waitfor".
  std::counting_semaphore<> waitStarted{0};
  // Sessions log in on their own connection threads.
  LoginInfo LastLogin() const {
    std::lock_guard lock(lastLoginLock_);
    return lastLogin_;
  }

 private:
  mutable std::mutex lastLoginLock_;
  LoginInfo lastLogin_;
  EngineOptions options_;
};

}  // namespace vornsrv::testing
