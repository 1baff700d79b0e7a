// What goes with a request besides its statement: the query notification
// header (read back with the loopback server's own request decoder, and sent
// once by a command against the server) and table-valued parameters (framed
// by the client, decoded by the server's RPC decoder).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/command/tds_command.h"
#include "access/ms_sql_connection.h"
#include "foundation/base/exception.h"
#include "foundation/numeric/bcd.h"
#include "server/wire/request.h"
#include "server/wire/rpc_request.h"
#include "support/loopback_connection.h"
#include "support/loopback_server.h"
#include "tds/tds_error.h"
#include "tds/request_context.h"
#include "tds/table_value.h"
#include "tds/tds_value_codec.h"
#include "tds/wire/requests.h"
#include "tds/wire/rpc_request.h"

namespace vorn {
namespace {

TEST(QueryNotificationHeader, IsReadBackBesideTheTransactionDescriptor) {
  struct Case {
    const char* message;
    const char* options;
    std::optional<std::uint32_t> timeout;
  };
  const Case cases[] = {
      {"orders changed", "service=OrderWatch", 600u},
      {"", "service=", std::nullopt},
      {"caf\xC3\xA9 \xE2\x82\xAC", "service=svc;local database=db1", 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto payload = tds::BuildSqlBatch(tds::WireContext{}, "SELECT 1", 0x1122334455667788ull);
    TTDSNotificationRequest n;
    n.message = c.message;
    n.options = c.options;
    n.timeout = c.timeout;
    InsertQueryNotificationHeader(payload, n);
    auto batch = vornsrv::ParseSqlBatch(payload, vornsrv::WireContext{});
    EXPECT_EQ(batch.text, "SELECT 1");
    EXPECT_EQ(batch.headers.transactionDescriptor, 0x1122334455667788ull);
    ASSERT_TRUE(batch.headers.notification.has_value());
    EXPECT_EQ(batch.headers.notification->notifyId, c.message);
    EXPECT_EQ(batch.headers.notification->ssbDeployment, c.options);
    EXPECT_EQ(batch.headers.notification->timeout, c.timeout);
  }
  // Before TDS 7.2 there is no header block to add to.
  tds::WireContext v71;
  v71.version = tds::TdsVersion::V7_1;
  auto old = tds::BuildSqlBatch(v71, "SELECT 1", 0);
  EXPECT_THROW(InsertQueryNotificationHeader(old, {}), ArgumentException);
  // A text the 16-bit length cannot hold is refused, not cut.
  auto payload = tds::BuildSqlBatch(tds::WireContext{}, "SELECT 1", 0);
  TTDSNotificationRequest tooLong;
  tooLong.message.assign(40000, 'x');
  EXPECT_THROW(InsertQueryNotificationHeader(payload, tooLong), ArgumentException);
}

class NotificationServer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>(GetParam());
    conn_ = testing::ConnectLoopback(*server_);
  }
  static bool Sent(const TTDS7Command& cmd) {
    Variant v;
    EXPECT_TRUE(cmd.GetProp(prNotificationSent, v));
    return v.AsBoolean();
  }
  std::unique_ptr<testing::TdsLoopbackServer> server_;
  std::unique_ptr<TMSSQLConnection> conn_;
};

TEST_P(NotificationServer, IsAskedForOnceAndAgainAfterASettingChanges) {
  TTDS7Command cmd;
  cmd.SetConnection(conn_.get());
  cmd.SetSQL("SELECT 1");
  cmd.SetProp(prNotification, true);
  cmd.SetProp(prNotificationMessage, std::string("changed"));
  cmd.SetProp(prNotificationService, std::string("Watch"));
  cmd.SetProp(prNotificationTimeout, 120);
  if (std::string(GetParam()) == "7.1") {
    // No query notifications before TDS 7.2: a clear error, nothing sent.
    EXPECT_THROW(cmd.Execute(), ERAError);
    EXPECT_FALSE(Sent(cmd));
    cmd.SetProp(prNotification, false);
    cmd.Execute();
    cmd.FinishResults();
    return;
  }
  EXPECT_FALSE(Sent(cmd));
  cmd.Execute();
  cmd.FinishResults();
  EXPECT_TRUE(Sent(cmd));
  cmd.Execute();  // without the header now
  cmd.FinishResults();
  EXPECT_TRUE(Sent(cmd));
  cmd.SetProp(prNotificationService, std::string("Other"));
  EXPECT_FALSE(Sent(cmd));
  cmd.Execute();
  cmd.FinishResults();
  EXPECT_TRUE(Sent(cmd));
  EXPECT_THROW(cmd.SetProp(prNotificationTimeout, -1), ArgumentException);
}

INSTANTIATE_TEST_SUITE_P(Profiles, NotificationServer, ::testing::Values("7.1", "7.4"), testing::ProfileName);

// ---- table-valued parameters ----------------------------------------------------

std::shared_ptr<TTDSTableValue> Table(std::string typeName, std::vector<TTDSTableColumn> columns,
                                      std::vector<std::vector<Variant>> rows) {
  auto t = std::make_shared<TTDSTableValue>();
  t->TypeName = std::move(typeName);
  t->Columns = std::move(columns);
  t->WriteRows = [rows = std::move(rows)](const TTDSTableValue::TRowSink& add) {
    for (const auto& r : rows) add(r);
  };
  return t;
}

TTDSParamRef TableRef(std::shared_ptr<TTDSTableValue> table) {
  TTDSParamRef ref;
  ref.name = "items";
  ref.tdsType = tds::kTypeTvp;
  ref.value = Variant(std::move(table));
  return ref;
}

TEST(TableValuedParameter, RowsAreDecodedByTheServerExactly) {
  const std::string longText(5000, 'L');  // forces the column to nvarchar(max)
  auto table = Table("[dbo].[Line Items]",
                     {{"id", tds::kTypeIntN, 4, 0},
                      {"name", tds::kTypeNVarChar, 0, 0},
                      {"amount", tds::kTypeNumericN, 0, 0},
                      {"blob", tds::kTypeBigVarBinary, -1, 0}},
                     {{Variant(1), Variant(std::string("caf\xC3\xA9")), Variant(StrToBcd("1.5")),
                       Variant(TBytes{0xDE, 0xAD})},
                      {Variant(2), Variant(longText), Variant(StrToBcd("-2.25")), Variant::Null()},
                      {Variant::Null(), Variant::Null(), Variant::Null(), Variant(TBytes{})}});
  tds::RpcRequest request;
  request.procName = "dbo.LoadItems";
  tds::RpcParam param = EncodeTableParameter(TableRef(table), {});
  param.name = "@items";
  request.params.push_back(param);
  auto payload = tds::BuildRpcRequest(tds::WireContext{}, 0, request);

  auto decoded = vornsrv::ParseRpcRequest(payload, vornsrv::WireContext{});
  ASSERT_EQ(decoded.calls.size(), 1u);
  ASSERT_EQ(decoded.calls[0].params.size(), 1u);
  const auto& p = decoded.calls[0].params[0];
  EXPECT_EQ(p.name, "@items");
  ASSERT_TRUE(p.table.has_value());
  const vornsrv::RpcTable& t = *p.table;
  EXPECT_EQ(t.dbName, "");
  EXPECT_EQ(t.schema, "dbo");
  EXPECT_EQ(t.typeName, "Line Items");
  ASSERT_EQ(t.columns.size(), 4u);
  EXPECT_EQ(t.columns[1].type.length, vornsrv::kMaxLength);
  EXPECT_EQ(t.columns[2].type.scale, 2);  // the largest scale among the values
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0][0].i, 1);
  EXPECT_EQ(t.rows[0][1].s, "caf\xC3\xA9");
  EXPECT_EQ(static_cast<std::int64_t>(t.rows[0][2].dec), 150);
  EXPECT_EQ(t.rows[0][3].s, std::string("\xDE\xAD"));
  EXPECT_EQ(t.rows[1][1].s, longText);
  EXPECT_EQ(static_cast<std::int64_t>(t.rows[1][2].dec), -225);
  EXPECT_TRUE(t.rows[1][3].null);
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(t.rows[2][c].null) << c;
  EXPECT_FALSE(t.rows[2][3].null);  // an empty value is not NULL
  EXPECT_EQ(t.rows[2][3].s, "");
}

TEST(TableValuedParameter, DeclarationQuotesTheTypeNameAndBadTablesAreRefused) {
  auto ref = TableRef(Table("dbo.[Id]]List]", {{"id", tds::kTypeIntN, 4, 0}}, {}));
  EXPECT_EQ(TdsParamTypeName(ref), "[dbo].[Id]]List] READONLY");
  EXPECT_EQ(BuildParamDeclaration({ref}), "@items [dbo].[Id]]List] READONLY");

  struct Bad {
    const char* what;
    TTDSParamRef ref;
  };
  auto out = TableRef(Table("IdList", {{"id", tds::kTypeIntN, 4, 0}}, {}));
  out.output = true;
  const Bad cases[] = {
      {"three-part type name", TableRef(Table("db.dbo.IdList", {{"id", tds::kTypeIntN, 4, 0}}, {}))},
      {"unclosed bracket", TableRef(Table("[dbo.IdList", {{"id", tds::kTypeIntN, 4, 0}}, {}))},
      {"no columns", TableRef(Table("IdList", {}, {}))},
      {"row of the wrong width", TableRef(Table("IdList", {{"id", tds::kTypeIntN, 4, 0}},
                                                {{Variant(1), Variant(2)}}))},
      {"output direction", out},
      {"no table", [] {
         TTDSParamRef r;
         r.tdsType = tds::kTypeTvp;
         r.value = Variant(1);
         return r;
       }()},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.what);
    EXPECT_THROW(EncodeTableParameter(b.ref, {}), ArgumentException);
  }
  // A decimal that cannot take its column's scale.
  auto wide = TableRef(Table("D", {{"d", tds::kTypeNumericN, 0, 0}},
                             {{Variant(StrToBcd("12345678901234567890123456789012345678"))},
                              {Variant(StrToBcd("0.5"))}}));
  EXPECT_THROW(EncodeTableParameter(wide, {}), EConvertError);
}

// sql_variant parameters framed by the client and read by the server's own
// RPC decoder: the base type, its properties and the value arrive as sent.
TEST(SqlVariantParameter, IsDecodedByTheServerWithItsBaseType) {
  using vornsrv::SqlType;
  struct Case {
    Variant value;
    SqlType base;
    std::uint8_t precision, scale;
    std::int32_t length;
  };
  TSQLTimeStamp ts{2000, 1, 1, 12, 0, 0, 500};
  const Case cases[] = {
      {Variant(std::int32_t{-123456}), SqlType::Int, 0, 0, 0},
      {Variant(std::int64_t{9007199254740993}), SqlType::BigInt, 0, 0, 0},
      {Variant(std::uint8_t{200}), SqlType::TinyInt, 0, 0, 0},
      {Variant(true), SqlType::Bit, 0, 0, 0},
      {Variant(0.25), SqlType::Float, 0, 0, 0},
      {Variant(StrToBcd("-123.45")), SqlType::Numeric, 5, 2, 0},
      {Variant(Currency{-12345}), SqlType::Money, 0, 0, 0},
      {Variant::FromDateTime(45000.5), SqlType::DateTime, 0, 0, 0},
      {Variant(ts), SqlType::DateTime2, 0, 7, 0},
      {Variant("plain"), SqlType::VarChar, 0, 0, 5},
      {Variant("caf\xC3\xA9"), SqlType::NVarChar, 0, 0, 4},
      {Variant(TBytes{0xDE, 0xAD}), SqlType::VarBinary, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.base));
    TTDSParamRef ref;
    ref.tdsType = tds::kTypeSsVariant;
    ref.value = c.value;
    tds::RpcRequest request;
    request.procName = "p";
    tds::RpcParam param = EncodeParamValue(ref, {0x09, 0x04, 0xD0, 0x00, 0x34});
    param.name = "@v";
    request.params.push_back(param);
    auto payload = tds::BuildRpcRequest(tds::WireContext{}, 0, request);
    auto decoded = vornsrv::ParseRpcRequest(payload, vornsrv::WireContext{});
    ASSERT_EQ(decoded.calls.at(0).params.size(), 1u);
    const vornsrv::RpcParameter& p = decoded.calls[0].params[0];
    EXPECT_EQ(p.type.type, SqlType::SqlVariant);
    ASSERT_FALSE(p.value.null);
    const vornsrv::TypeDesc& t = p.value.variantType;
    EXPECT_EQ(t.type, c.base);
    EXPECT_EQ(t.precision, c.precision);
    EXPECT_EQ(t.scale, c.scale);
    if (c.length) {
      EXPECT_EQ(t.length, c.length);
    }
    switch (c.base) {
      case SqlType::Int: case SqlType::BigInt: case SqlType::TinyInt: case SqlType::Bit:
        EXPECT_EQ(p.value.i, c.value.AsInt64());
        break;
      case SqlType::Float: EXPECT_EQ(p.value.f, 0.25); break;
      case SqlType::Numeric: EXPECT_EQ(static_cast<std::int64_t>(p.value.dec), -12345); break;
      case SqlType::Money: EXPECT_EQ(p.value.i, -12345); break;
      case SqlType::DateTime: EXPECT_EQ(p.value.days, 693595 + 44998); break;  // since 0001-01-01
      case SqlType::VarChar: case SqlType::NVarChar: EXPECT_EQ(p.value.s, c.value.AsString()); break;
      case SqlType::VarBinary: EXPECT_EQ(p.value.s, "\xDE\xAD"); break;
      default: break;
    }
  }
}

// Our client's table-valued parameter reaches a procedure on the loopback server (by
// name and through sp_executesql), and the rows the procedure selects come back.
TEST(TableValuedParameter, ClientRowsReachAProcedureOnTheLoopbackServer) {
  testing::TdsLoopbackServer server("7.4");
  auto conn = testing::ConnectLoopback(server);
  auto exec = [&](const std::string& sql) {
    TTDS7Command c;
    c.SetConnection(conn.get());
    c.SetSQL(sql);
    c.Execute();
  };
  exec("CREATE TYPE dbo.Line AS TABLE (id int NOT NULL, name nvarchar(20), amount decimal(9,2))");
  exec("CREATE PROCEDURE load_lines @lines dbo.Line READONLY, @min int AS "
       "SELECT CAST(id AS varchar(10)) + ':' + coalesce(CAST(name AS varchar(20)), '-') + ':' + "
       "CAST(amount AS varchar(20)) FROM @lines WHERE id >= @min ORDER BY id");
  auto lines = Table("dbo.Line",
                     {{"id", tds::kTypeIntN, 4, 0}, {"name", tds::kTypeNVarChar, 0, 0}, {"amount", tds::kTypeNumericN, 0, 0}},
                     {{Variant(1), Variant(std::string("caf\xC3\xA9")), Variant(StrToBcd("1.5"))},
                      {Variant(2), Variant::Null(), Variant(StrToBcd("-2.25"))},
                      {Variant(3), Variant(std::string("last")), Variant(StrToBcd("0"))}});
  struct Collect : tds::RowSink {
    std::vector<std::string> rows;
    void OnNull(std::size_t) override { rows.push_back("NULL"); }
    void OnValue(std::size_t, std::span<const std::uint8_t> raw) override { rows.emplace_back(raw.begin(), raw.end()); }
  };
  for (bool byName : {true, false}) {
    SCOPED_TRACE(byName ? "by name" : "through text");
    TTDS7Command cmd;
    cmd.SetConnection(conn.get());
    if (byName) {
      auto* p = cmd.AddParamDesc();
      p->SetName("lines");
      p->SetDataType(dtTable);
      p->SetParamType(TParamType::ptInput);
      auto* m = cmd.AddParamDesc();
      m->SetName("min");
      m->SetDataType(dtInt32);
      m->SetParamType(TParamType::ptInput);
      cmd.SetProp(prIsStoredProc, true);
      cmd.SetStoredProcName("load_lines");
    } else {
      cmd.SetSQL("EXEC load_lines :lines, :min");
      cmd.Params()[0].SetDataType(dtTable);
      cmd.Params()[1].SetDataType(dtInt32);
    }
    cmd.Params().FindParam("lines")->SetValue(Variant(lines));
    cmd.Params().FindParam("min")->SetValue(Variant(2));
    cmd.Execute();
    ASSERT_TRUE(cmd.HasResultSet());
    Collect sink;
    while (cmd.RequestContext().FetchRow(sink, cmd.Reporter())) {
    }
    cmd.FinishResults();
    EXPECT_EQ(sink.rows, (std::vector<std::string>{"2:-:-2.25", "3:last:0.00"}));
  }
  // A row the type refuses (NULL id) comes back as the server's error.
  auto bad = Table("Line", {{"id", tds::kTypeIntN, 4, 0}, {"name", tds::kTypeNVarChar, 0, 0}, {"amount", tds::kTypeNumericN, 0, 0}},
                   {{Variant::Null(), Variant(std::string("x")), Variant(StrToBcd("1"))}});
  TTDS7Command cmd;
  cmd.SetConnection(conn.get());
  cmd.SetSQL("EXEC load_lines :lines, 0");
  cmd.Params()[0].SetDataType(dtTable);
  cmd.Params()[0].SetValue(Variant(bad));
  try {
    cmd.Execute();
    ADD_FAILURE() << "no error";
  } catch (const ETDSError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot insert the value NULL into column 'id'"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vorn
