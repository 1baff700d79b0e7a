// TTDS7Command against the loopback server started in-process, on the
// oldest, a middle and the newest protocol profile.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "access/command/tds_command.h"
#include "access/ms_sql_connection.h"
#include "support/loopback_connection.h"
#include "support/loopback_server.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {


// Collects a result's values as raw bytes (or "NULL").
struct CollectSink : tds::RowSink {
  std::vector<std::vector<std::string>> rows;
  void OnNull(std::size_t) override { rows.back().push_back("NULL"); }
  void OnValue(std::size_t, std::span<const std::uint8_t> raw) override {
    rows.back().emplace_back(raw.begin(), raw.end());
  }
};

class TDSCommandServer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>(GetParam());
    conn_ = testing::ConnectLoopback(*server_);
  }
  void TearDown() override {
    conn_.reset();
    server_.reset();
  }
  std::unique_ptr<TTDS7Command> NewCommand(const std::string& sql) { return testing::NewCommandOn(*conn_, sql); }
  void Exec(const std::string& sql) { testing::ExecSql(*conn_, sql); }
  // Runs a query and answers its first result's rows.
  std::vector<std::vector<std::string>> Query(TTDS7Command& cmd) {
    cmd.Execute();
    CollectSink sink;
    if (cmd.HasResultSet()) {
      auto& ctx = cmd.RequestContext();
      for (;;) {
        sink.rows.emplace_back();
        if (!ctx.FetchRow(sink, cmd.Reporter())) break;
      }
      sink.rows.pop_back();
      cmd.FinishResults();
    }
    return sink.rows;
  }
  std::int64_t Count(const std::string& table) {
    auto cmd = NewCommand("SELECT COUNT(*) FROM " + table);
    auto rows = Query(*cmd);
    EXPECT_EQ(rows.size(), 1u);
    std::int64_t v = 0;
    const std::string& raw = rows.at(0).at(0);
    for (std::size_t i = raw.size(); i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(raw[i]);
    return v;
  }

  std::unique_ptr<testing::TdsLoopbackServer> server_;
  std::unique_ptr<TMSSQLConnection> conn_;
};

TEST_P(TDSCommandServer, BatchWithoutParametersReportsRowsAffected) {
  Exec("CREATE TABLE t (id int PRIMARY KEY, name varchar(20))");
  auto cmd = NewCommand("INSERT INTO t VALUES (1, 'a'); INSERT INTO t VALUES (2, 'b')");
  cmd->Execute();
  EXPECT_EQ(cmd->GetRowsAffected(), 2);
  EXPECT_FALSE(cmd->HasResultSet());
  EXPECT_EQ(cmd->GetCursorState(), csInactive);
  auto q = NewCommand("SELECT name FROM t ORDER BY id");
  auto rows = Query(*q);
  ASSERT_EQ(rows.size(), 2u);
  // Browse mode may add the hidden key column after the selected one.
  EXPECT_EQ(rows[0][0], "a");
  EXPECT_EQ(rows[1][0], "b");
}

TEST_P(TDSCommandServer, ParametersRoundTripThroughOutputValues) {
  struct Case {
    TDataType type;
    Variant value;
  };
  TBcd big = StrToBcd("-12345678901234567890123456.789012345678");
  const Case cases[] = {
      {dtInt32, Variant(std::int32_t{-123456})},
      {dtInt64, Variant(std::int64_t{9007199254740993})},  // above 2^53
      {dtInt16, Variant(std::int16_t{-300})},
      {dtBoolean, Variant(true)},
      {dtFloat, Variant(1.0 / 3.0)},
      {dtCurrency, Variant(Currency{-9223372036854775807LL})},
      {dtFMTBCD, Variant(big)},
      {dtString, Variant("plain text")},
      {dtString, Variant("Grüße")},  // goes as Unicode, comes back through varchar
      {dtString, Variant("5 €")},    // varchar's code page 1252 has € where Latin-1 has a control
      {dtWideString, Variant("Ünïcode ✓ ☃")},
      {dtVarBytes, Variant(TBytes{0x00, 0xFF, 0x10})},
      {dtGuid, Variant("{01234567-89AB-CDEF-0123-456789ABCDEF}")},
      {dtDateTime, Variant::FromDateTime(45000.5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    auto cmd = NewCommand("SET :out = :in");
    ASSERT_EQ(cmd->Params().Count(), 2u);
    auto& out = cmd->Params()[0];
    out.SetDataType(c.type);
    out.SetParamType(TParamType::ptOutput);
    out.SetSize(c.type == dtFMTBCD ? 12 : 100);  // a decimal's size is its scale
    auto& in = cmd->Params()[1];
    in.SetDataType(c.type);
    in.SetParamType(TParamType::ptInput);
    in.SetValue(c.value);
    cmd->Execute();
    ASSERT_TRUE(cmd->CanReadParams());
    ASSERT_FALSE(out.GetNull());
    if (c.type == dtFMTBCD) {  // compared as text
      EXPECT_EQ(BcdToStr(out.GetValue().AsBcd()), BcdToStr(big));
    } else if (c.type == dtVarBytes) {
      EXPECT_EQ(out.GetValue().AsBytes(), c.value.AsBytes());
    } else if (c.type == dtDateTime) {
      EXPECT_DOUBLE_EQ(out.GetValue().AsDateTime(), 45000.5);
    } else {
      EXPECT_EQ(VarToStr(out.GetValue()), VarToStr(c.value));
    }
  }
}

TEST_P(TDSCommandServer, OutputTimesKeepTheServersDigits) {
  if (std::string(GetParam()) == "7.1") GTEST_SKIP() << "datetime2, time and datetimeoffset need TDS 7.3";
  struct Case {
    TDataType type;
    const char* expression;
  };
  const Case cases[] = {
      {dtSQLTimeStamp, "CAST('2000-01-01 12:00:00.1234567' AS datetime2(7))"},
      {dtTime, "CAST('12:00:00.1234567' AS time(7))"},
      {dtSQLTimeStampOffset, "CAST('2000-01-01 14:00:00.1234567 +02:00' AS datetimeoffset(7))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto cmd = NewCommand(std::string("SET :out = ") + c.expression);
    auto& out = cmd->Params()[0];
    out.SetDataType(c.type);
    out.SetParamType(TParamType::ptOutput);
    cmd->Execute();
    const Variant v = out.GetValue();
    if (c.type == dtTime) {
      // 12 h and 1234567 units of 100 ns, as a fraction of a day.
      EXPECT_EQ(std::llround(v.AsDateTime() * 864'000'000'000.0), 432'001'234'567LL);
      continue;
    }
    const auto* stamp = v.TryGet<TSQLTimeStampOffset>();
    ASSERT_NE(stamp, nullptr) << VarToStr(v);
    EXPECT_EQ(stamp->Fractions, 1234567u);
    EXPECT_EQ(stamp->Hour, 12);  // universal time
    EXPECT_EQ(stamp->TimeZoneHour, c.type == dtSQLTimeStampOffset ? 2 : 0);
    // The millisecond time stamp of the local clock time, as before.
    const TSQLTimeStamp ms = v.AsSQLTimeStamp();
    EXPECT_EQ(ms.Fractions, 123u);
    EXPECT_EQ(ms.Hour, c.type == dtSQLTimeStampOffset ? 14 : 12);
  }
}

TEST_P(TDSCommandServer, SqlVariantParametersRoundTrip) {
  // Before TDS 7.2 a sql_variant parameter goes as nvarchar: only the text
  // survives. From 7.2 the output comes back by its base type; the loopback
  // server keeps integers, floats, text and bytes as such and hands other
  // base types back as their text.
  const bool typed = std::string(GetParam()) != "7.1";
  struct Case {
    Variant value;
    bool keepsKind;
  };
  const Case cases[] = {
      {Variant(std::int32_t{-123456}), true},
      {Variant(std::int64_t{9007199254740993}), true},  // beyond int: stays bigint
      {Variant(1.0 / 3.0), true},
      {Variant("plain"), true},
      {Variant("Ünïcode ✓"), true},
      {Variant(TBytes{0x00, 0xFF}), true},
      {Variant(StrToBcd("-123.45")), false},
      {Variant(Currency{-12345}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.TryGet<TBytes>() ? "bytes" : VarToStr(c.value));
    auto cmd = NewCommand("SET :out = :in");
    auto& out = cmd->Params()[0];
    out.SetDataType(dtVariant);
    out.SetParamType(TParamType::ptOutput);
    auto& in = cmd->Params()[1];
    in.SetDataType(dtVariant);
    in.SetValue(c.value);
    if (!typed && c.value.TryGet<TBytes>()) continue;
    cmd->Execute();
    const Variant back = out.GetValue();
    if (c.value.TryGet<TBytes>()) {
      EXPECT_EQ(back.AsBytes(), c.value.AsBytes());
      continue;
    }
    EXPECT_EQ(VarToStr(back), VarToStr(c.value));
    if (typed && c.keepsKind) {
      // Text comes back as the server's UTF-16 or 8-bit string, either kind.
      if (c.value.IsStr()) EXPECT_TRUE(back.IsStr());
      else EXPECT_EQ(back.VarType(), c.value.VarType());
    }
  }
}

TEST_P(TDSCommandServer, NullParameterAndNullOutput) {
  auto cmd = NewCommand("SET :out = :in");
  auto& out = cmd->Params()[0];
  out.SetDataType(dtInt32);
  out.SetParamType(TParamType::ptOutput);
  auto& in = cmd->Params()[1];
  in.SetDataType(dtInt32);
  in.SetNull(true);
  cmd->Execute();
  EXPECT_TRUE(out.GetNull());
}

TEST_P(TDSCommandServer, StoredProcedureByNameAndThroughText) {
  Exec("CREATE TABLE n (v int)");
  Exec("INSERT INTO n VALUES (1); INSERT INTO n VALUES (2); INSERT INTO n VALUES (3)");
  Exec("CREATE PROCEDURE p @lim int, @total int OUTPUT AS "
       "BEGIN SELECT v FROM n WHERE v <= @lim ORDER BY v; "
       "SELECT @total = SUM(v) FROM n WHERE v <= @lim; RETURN 7 END");
  // The escape form with a return status and two markers goes out as a call
  // by name; with a literal argument it cannot (the text is not T-SQL).
  {
    auto call = NewCommand("{:ret = call p(:lim, :total)}");
    ASSERT_EQ(call->Params().Count(), 3u);
    for (std::size_t i = 0; i < 3; ++i) call->Params()[i].SetDataType(dtInt32);
    call->Params()[2].SetParamType(TParamType::ptInputOutput);
    call->Params()[1].SetValue(Variant(3));
    auto rows = Query(*call);
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(call->Params()[0].GetValue().AsInteger(), 7);
    EXPECT_EQ(call->Params()[2].GetValue().AsInteger(), 6);
    auto literal = NewCommand("{:ret = call p(2, :total)}");
    EXPECT_THROW(literal->Execute(), ETDSError);
  }
  for (bool byName : {true, false}) {
    SCOPED_TRACE(byName ? "by name" : "text");
    std::unique_ptr<TTDS7Command> cmd;
    if (byName) {
      cmd = NewCommand("");
      auto* ret = cmd->AddParamDesc();
      ret->SetName("RETURN_VALUE");
      ret->SetParamType(TParamType::ptResult);
      ret->SetDataType(dtInt32);
      auto* lim = cmd->AddParamDesc();
      lim->SetName("lim");
      lim->SetDataType(dtInt32);
      lim->SetParamType(TParamType::ptInput);
      auto* total = cmd->AddParamDesc();
      total->SetName("total");
      total->SetDataType(dtInt32);
      total->SetParamType(TParamType::ptInputOutput);
      cmd->SetProp(prIsStoredProc, true);
      cmd->SetStoredProcName("p");
    } else {
      cmd = NewCommand("EXEC p :lim, :total OUT");
      cmd->Params()[0].SetDataType(dtInt32);
      cmd->Params()[1].SetDataType(dtInt32);
    }
    TParamDesc* lim = cmd->Params().FindParam("lim");
    TParamDesc* total = cmd->Params().FindParam("total");
    lim->SetValue(Variant(2));
    auto rows = Query(*cmd);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(total->GetValue().AsInteger(), 3);
    if (byName) {
      EXPECT_EQ(cmd->Params().FindParam("RETURN_VALUE")->GetValue().AsInteger(), 7);
    }
  }
}

// A word right after the procedure's name is its first argument, not more of
// the name: the call goes out as text and runs the procedure named.
TEST_P(TDSCommandServer, ProcedureCallWithAKeywordArgumentKeepsItsName) {
  Exec("CREATE PROCEDURE q @a int = 5 AS SELECT CAST(ISNULL(@a, -1) AS varchar(5)) AS v");
  for (const char* text : {"EXEC q NULL", "EXEC dbo.q NULL", "EXECUTE [q] NULL"}) {
    SCOPED_TRACE(text);
    auto cmd = NewCommand(text);
    auto rows = Query(*cmd);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "-1");
  }
}

TEST_P(TDSCommandServer, PreparedStatementRunsRepeatedly) {
  Exec("CREATE TABLE r (a int)");
  auto cmd = NewCommand("INSERT INTO r VALUES (:a)");
  cmd->Params()[0].SetDataType(dtInt32);
  cmd->Prepare();
  EXPECT_TRUE(cmd->GetPrepared());
  EXPECT_GE(cmd->PreparedHandle(), 0);
  for (int i = 0; i < 3; ++i) {
    cmd->Params()[0].SetValue(Variant(i));
    cmd->Execute();
    EXPECT_EQ(cmd->GetRowsAffected(), 1);
  }
  cmd->Unprepare();
  EXPECT_FALSE(cmd->GetPrepared());
  EXPECT_EQ(Count("r"), 3);
}

TEST_P(TDSCommandServer, BatchInsertOfTenThousandRowsAndRollbackOfOwnWork) {
  Exec("CREATE TABLE b (id int PRIMARY KEY, txt nvarchar(20))");
  auto cmd = NewCommand("INSERT INTO b (id, txt) VALUES (:id, :txt)");
  auto fill = [&](int rows, int first, int duplicateAt) {
    auto& id = cmd->Params()[0];
    auto& txt = cmd->Params()[1];
    id.SetDataType(dtInt32);
    txt.SetDataType(dtWideString);
    id.SetArraySize(rows);
    txt.SetArraySize(rows);
    for (int i = 0; i < rows; ++i) {
      id.SetValue(Variant(i == duplicateAt ? 0 : first + i), i);
      txt.SetValue(Variant("row " + std::to_string(i)), i);
    }
  };
  constexpr int kRows = 10000;
  fill(kRows, 0, -1);
  cmd->ExecuteBatch(kRows);
  EXPECT_EQ(cmd->GetRowsAffected(), kRows);
  EXPECT_EQ(Count("b"), kRows);

  // A duplicate key in the third chunk: everything this call inserted goes.
  fill(2500, 20000, 2200);
  EXPECT_THROW(cmd->ExecuteBatch(2500), ETDSError);
  EXPECT_EQ(Count("b"), kRows);
  EXPECT_FALSE(conn_->GetInternalTransaction().GetActive());

  // Inside the caller's transaction only the batch's own rows are undone.
  conn_->GetInternalTransaction().StartTransaction();
  Exec("INSERT INTO b VALUES (-1, 'mine')");
  EXPECT_THROW(cmd->ExecuteBatch(2500), ETDSError);
  EXPECT_EQ(Count("b"), kRows + 1);
  conn_->GetInternalTransaction().Commit();
  EXPECT_EQ(Count("b"), kRows + 1);
}

TEST_P(TDSCommandServer, CommandTimeoutCancelsAndSessionStaysUsable) {
  auto cmd = NewCommand("WAITFOR DELAY '00:00:03'");
  cmd->SetProp(prCommandTimeout, 1);
  try {
    cmd->Execute();
    FAIL() << "no time-out";
  } catch (const ETDSError& e) {
    EXPECT_STREQ(e.what(), "Query timeout expired");
    EXPECT_FALSE(e.IsFatalError());
  }
  auto next = NewCommand("SELECT 5");
  EXPECT_EQ(Query(*next).size(), 1u);
}

TEST_P(TDSCommandServer, BreakOnNonBlockingCommandSendsAttention) {
  auto cmd = NewCommand("WAITFOR DELAY '00:00:10'");
  cmd->SetProp(prNonBlocking, true);
  bool success = true;
  cmd->AfterExecuteProc = [&](bool ok) { success = ok; };
  cmd->Execute();
  // Whether the request is already out or not, the break stops it: the
  // attention goes out once and the worker reads to its acknowledgement.
  cmd->Break();
  cmd->WaitForExecution();
  EXPECT_FALSE(success);
  EXPECT_FALSE(cmd->Executing());
  EXPECT_EQ(cmd->GetCursorState(), csInactive);
  auto next = NewCommand("SELECT 5");
  EXPECT_EQ(Query(*next).size(), 1u);
}

TEST_P(TDSCommandServer, ServerErrorIsRaisedAndSessionStaysUsable) {
  try {
    Exec("SELECT * FROM missing_table");
    FAIL();
  } catch (const ETDSError& e) {
    EXPECT_EQ(e.ErrorCode(), 208);
  }
  auto next = NewCommand("SELECT 5");
  EXPECT_EQ(Query(*next).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, TDSCommandServer, ::testing::Values("7.1", "7.3B", "7.4"), testing::ProfileName);

}  // namespace
}  // namespace vorn
