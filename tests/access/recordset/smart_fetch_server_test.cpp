// Smart fetch of TTDS7RecordSet against the loopback server started
// in-process: keys first, full rows later by key, through a small SQL
// generator that stands in for the data set's.
#include <gtest/gtest.h>

#include "access/ms_sql_connection.h"
#include "access/recordset/tds_record_set.h"
#include "support/loopback_connection.h"
#include "support/loopback_server.h"

namespace vorn {
namespace {


// Understands "SELECT <list> FROM <table> [WHERE <condition>]".
class TestGenerator : public TSmartFetchSQLGenerator {
 public:
  std::string MetadataSQL(const std::string& user) override {
    ++metadataCalls;
    if (!metadataOverride.empty()) return metadataOverride;
    Split(user);
    return head_ + from_ + " WHERE " + And("1 = 0");
  }
  std::string KeyValuesSQL(const std::string& user, const std::vector<const TFieldDesc*>& keys,
                           const std::vector<const TFieldDesc*>& prefetched) override {
    ++keyCalls;
    Split(user);
    std::string list;
    for (const auto* fields : {&keys, &prefetched})
      for (const TFieldDesc* f : *fields) list += (list.empty() ? "" : ", ") + f->Name;
    return "SELECT " + list + from_ + (where_.empty() ? "" : " WHERE " + where_) + " ORDER BY " + keys[0]->Name;
  }
  std::string DataByKeySQL(const std::string& user, const std::vector<const TFieldDesc*>& keys,
                           const std::vector<std::vector<Variant>>& values,
                           std::vector<TSmartFetchParam>& params) override {
    ++byKeyCalls;
    if (byKeyOverride) return byKeyOverride();
    Split(user);
    std::string terms;
    for (std::size_t r = 0; r < values.size(); ++r) {
      std::string term;
      for (std::size_t k = 0; k < keys.size(); ++k) {
        term += term.empty() ? "(" : " AND ";
        if (values[r][k].IsNull()) {
          term += "(" + keys[k]->Name + " IS NULL)";
          continue;
        }
        std::string name = "SF_" + std::to_string(r) + "_" + std::to_string(k);
        term += "(" + keys[k]->Name + "=:" + name + ")";
        params.push_back({name, r, k});
      }
      terms += (terms.empty() ? "" : " OR ") + term + ")";
    }
    return head_ + from_ + " WHERE " + And("(" + terms + ") ");
  }

  int metadataCalls = 0, keyCalls = 0, byKeyCalls = 0;
  std::string metadataOverride;
  std::function<std::string()> byKeyOverride;

 private:
  void Split(const std::string& user) {
    const auto from = user.find(" FROM ");
    const auto where = user.find(" WHERE ");
    head_ = user.substr(0, from);
    from_ = user.substr(from, where == std::string::npos ? std::string::npos : where - from);
    where_ = where == std::string::npos ? std::string() : user.substr(where + 7);
  }
  std::string And(const std::string& condition) const {
    return where_.empty() ? condition : "(" + where_ + ") AND " + condition;
  }
  std::string head_, from_, where_;
};

class SmartFetchServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>("7.4");
    conn_ = testing::ConnectLoopback(*server_);
    Exec("CREATE TABLE digits (d int)");
    Exec("INSERT INTO digits VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)");
    Exec("CREATE TABLE items (n int PRIMARY KEY, name varchar(30), note varchar(max))");
    Exec("INSERT INTO items SELECT a.d + 10 * b.d, 'name' + CAST(a.d + 10 * b.d AS varchar(10)),"
         " 'note ' + CAST(a.d + 10 * b.d AS varchar(10)) FROM digits a CROSS JOIN digits b");
  }
  void TearDown() override {
    rs_.reset();
    conn_.reset();
    server_.reset();
  }
  void Exec(const std::string& sql) { testing::ExecSql(*conn_, sql); }
  TTDS7RecordSet& Make(const std::string& sql, int fetchRows = 25) {
    rs_ = std::make_unique<TTDS7RecordSet>();
    rs_->Command().SetConnection(conn_.get());
    rs_->SetSQL(sql);
    rs_->SetFetchRows(fetchRows);
    rs_->SetSQLGenerator(&generator_);
    rs_->SetSmartFetchState(sfMetaInfo);
    return *rs_;
  }
  std::vector<TRowItemHeader*> Items(int from, int to) {
    std::vector<TRowItemHeader*> out;
    int i = 0;
    for (TRowItemHeader* item = rs_->FirstItem(); item; item = item->Next, ++i)
      if (i >= from && i <= to) out.push_back(item);
    return out;
  }
  std::string Text(TRowItemHeader* item, const char* field) {
    const TFieldDesc& f = rs_->FieldByName(field);
    return rs_->IsFieldNull(f, item->Record()) ? "<null>" : VarToStr(rs_->GetFieldAsVariant(f, item->Record()));
  }
  std::string ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::unique_ptr<testing::TdsLoopbackServer> server_;
  std::unique_ptr<TMSSQLConnection> conn_;
  std::unique_ptr<TTDS7RecordSet> rs_;
  TestGenerator generator_;
};

class SmartFetchParams : public SmartFetchServer, public ::testing::WithParamInterface<bool> {};

// With parameter checking on the markers of each statement make the
// parameters anew; with it off they bind to the ones there are. Either way
// the user's parameter keeps its value through every statement.
TEST_P(SmartFetchParams, KeysFirstThenRowsByKeyInTheirPlace) {
  const std::string user = "SELECT n, name, note FROM items WHERE n >= :low";
  TTDS7RecordSet& rs = Make(user);
  rs.Command().SetProp(prParamCheck, GetParam());
  rs.SetSQL(user);
  TParamDesc& low = *rs.Command().Params().FindParam("low");
  low.SetDataType(dtInt32);
  low.SetValue(Variant(0));
  rs.PrefetchedFields = "name; n;NAME";  // a key or a repeat adds nothing
  rs.OpenRecordSet();

  EXPECT_EQ(rs.SmartFetchState(), sfDataByKey);
  ASSERT_EQ(rs.RecordCount(), 100);
  EXPECT_EQ(rs.FieldCount(), 3);
  ASSERT_EQ(rs.SmartFetchInfo().KeyFields.size(), 1u);
  EXPECT_EQ(rs.SmartFetchInfo().KeyFields[0]->Name, "n");
  auto all = Items(0, 99);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(rs.IsKeyOnly(all[i])) << i;
    ASSERT_EQ(Text(all[i], "n"), std::to_string(i));
    ASSERT_EQ(Text(all[i], "name"), "name" + std::to_string(i));
    ASSERT_EQ(Text(all[i], "note"), "<null>");
  }
  EXPECT_EQ(rs.Command().UserSQL(), user);

  // Row 40 is gone by the time its data is asked for: it stays key-only.
  Exec("DELETE FROM items WHERE n = 40");
  EXPECT_EQ(rs.FetchDataByKey(Items(30, 54)), 24);
  EXPECT_EQ(generator_.byKeyCalls, 1);
  EXPECT_EQ(rs.SmartFetchInfo().Params.size(), 25u);
  for (int i = 0; i < 100; ++i) {
    const bool full = i >= 30 && i <= 54 && i != 40;
    ASSERT_EQ(rs.IsKeyOnly(all[i]), !full) << i;
    ASSERT_EQ(Text(all[i], "note"), full ? "note " + std::to_string(i) : "<null>") << i;
    ASSERT_EQ(Text(all[i], "n"), std::to_string(i));
  }
  EXPECT_EQ(rs.Command().UserSQL(), user);
  EXPECT_EQ(rs.Command().Params().Count(), 1u);
  EXPECT_EQ(rs.Command().Params().FindParam("low")->GetValue().AsInteger(), 0);

  // Rows already full are not asked for again; more rows than FetchRows take
  // one statement per FetchRows keys, and a larger FetchRows regrows the block.
  EXPECT_EQ(rs.FetchDataByKey(Items(30, 39)), 0);
  EXPECT_EQ(generator_.byKeyCalls, 1);
  rs.SetFetchRows(10);
  EXPECT_EQ(rs.FetchDataByKey(Items(55, 79)), 25);
  EXPECT_EQ(generator_.byKeyCalls, 4);
  rs.SetFetchRows(40);
  EXPECT_EQ(rs.FetchDataByKey(Items(60, 99)), 20);
  EXPECT_EQ(generator_.byKeyCalls, 5);
  EXPECT_EQ(Text(all[99], "note"), "note 99");

  // A full row given back becomes key-only and is read again on demand.
  rs.ReleaseData(all[70]);
  EXPECT_TRUE(rs.IsKeyOnly(all[70]));
  EXPECT_EQ(Text(all[70], "note"), "<null>");
  EXPECT_EQ(Text(all[70], "name"), "name70");
  EXPECT_EQ(rs.FetchDataByKey({all[70]}), 1);
  EXPECT_EQ(Text(all[70], "note"), "note 70");

  rs.CloseRecordSet();
  EXPECT_EQ(rs.SmartFetchState(), sfMetaInfo);
  EXPECT_EQ(rs.Command().UserSQL(), user);
  EXPECT_EQ(rs.Command().Params().FindParam("low")->GetValue().AsInteger(), 0);
  EXPECT_EQ(generator_.metadataCalls, 1);
  EXPECT_EQ(generator_.keyCalls, 1);

  // The same record set opens again from the start.
  rs.Command().Params().FindParam("low")->SetValue(Variant(90));
  rs.OpenRecordSet();
  EXPECT_EQ(rs.RecordCount(), 10);
  EXPECT_EQ(rs.FetchDataByKey(Items(0, 9)), 10);
  EXPECT_EQ(Text(rs.FirstItem(), "note"), "note 90");
}

INSTANTIATE_TEST_SUITE_P(ParamCheck, SmartFetchParams, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST_F(SmartFetchServer, ClearingTheRecordsAfterRowsByKeyLeavesNothingDangling) {
  // The block the rows by key are read into goes with the records: closing,
  // or reading by key again after a fresh open, touches none of its memory.
  TTDS7RecordSet& rs = Make("SELECT n, name, note FROM items");
  rs.OpenRecordSet();
  EXPECT_EQ(rs.FetchDataByKey(Items(0, 9)), 10);
  rs.ClearRecords();
  EXPECT_EQ(rs.RecordCount(), 0);
  rs.CloseRecordSet();
  rs.OpenRecordSet();
  EXPECT_EQ(rs.FetchDataByKey(Items(20, 29)), 10);
  EXPECT_EQ(Text(Items(25, 25)[0], "note"), "note 25");
  rs.ClearRecords();
  rs.SetFetchRows(10);
  rs.CloseRecordSet();
}

TEST_F(SmartFetchServer, TheKeyValuesCallbackReplacesTheGeneratedKeyQuery) {
  TTDS7RecordSet& rs = Make("SELECT n, name, note FROM items");
  rs.GetKeyValuesSQL = [] { return std::string("SELECT n FROM items WHERE n < 10 ORDER BY n DESC"); };
  rs.OpenRecordSet();
  EXPECT_EQ(generator_.keyCalls, 0);
  ASSERT_EQ(rs.RecordCount(), 10);
  EXPECT_EQ(Text(rs.FirstItem(), "n"), "9");
  EXPECT_EQ(Text(rs.FirstItem(), "name"), "<null>");
  EXPECT_EQ(rs.FetchDataByKey(Items(0, 9)), 10);
  EXPECT_EQ(Text(rs.FirstItem(), "name"), "name9");
}

// A key of two columns, one of them text: each key value is a parameter
// of its own type, rows come back in any order and find their place.
TEST_F(SmartFetchServer, CompositeTextKeys) {
  Exec("CREATE TABLE parts (code varchar(10) NOT NULL, k int NOT NULL, label nvarchar(20),"
       " PRIMARY KEY (code, k))");
  Exec("INSERT INTO parts SELECT CASE WHEN d < 5 THEN 'A' ELSE 'b''q' END, d, N'l\u00e9' + CAST(d AS varchar(2))"
       " FROM digits");
  TTDS7RecordSet& rs = Make("SELECT code, k, label FROM parts");
  rs.OpenRecordSet();
  ASSERT_EQ(rs.SmartFetchInfo().KeyFields.size(), 2u);
  ASSERT_EQ(rs.RecordCount(), 10);
  generator_.byKeyOverride = nullptr;
  EXPECT_EQ(rs.FetchDataByKey(Items(3, 8)), 6);
  int i = 0;
  for (TRowItemHeader* item = rs.FirstItem(); item; item = item->Next, ++i) {
    const bool full = i >= 3 && i <= 8;
    EXPECT_EQ(rs.IsKeyOnly(item), !full) << i;
    if (full) {
      EXPECT_EQ(Text(item, "label"), "l\u00e9" + Text(item, "k")) << i;
    }
  }
}

TEST_F(SmartFetchServer, StateErrorsAndTheUserStatementPutBack) {
  const std::string user = "SELECT n, name FROM items";
  struct Case {
    const char* what;
    std::function<void(TTDS7RecordSet&)> setUp;
    std::string message;
  };
  const Case cases[] = {
      {"no key", [this](TTDS7RecordSet& rs) {
         Exec("CREATE TABLE nokey (a int, b int)");
         rs.SetSQL("SELECT a, b FROM nokey");
       }, SKeyFieldsNotFound},
      {"not a select", [this](TTDS7RecordSet&) { generator_.metadataOverride = " "; }, SOnlySelectAllowed},
      {"state", [](TTDS7RecordSet& rs) { rs.SetSmartFetchState(static_cast<TSmartFetchState>(7)); },
       SUnknownSmartFetchMode},
      {"prepared", [](TTDS7RecordSet& rs) { rs.Command().Prepare(); },
       "Prepare can't be called in the SmartFetch mode"},
      {"no generator", [](TTDS7RecordSet& rs) { rs.SetSQLGenerator(nullptr); }, SSmartFetchNoGenerator},
      {"key query refused", [](TTDS7RecordSet& rs) {
         rs.GetKeyValuesSQL = [] { return std::string("SELECT nosuch FROM items"); };
       }, "Invalid column name 'nosuch'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    generator_.metadataOverride.clear();
    TTDS7RecordSet& rs = Make(user);
    c.setUp(rs);
    const std::string before = rs.Command().UserSQL();
    EXPECT_EQ(ErrorOf([&] { rs.OpenRecordSet(); }), c.message);
    EXPECT_EQ(rs.Command().UserSQL(), before);
    EXPECT_FALSE(rs.Active());
  }

  // Reading by key: outside state 3, with nothing to read, and a statement
  // the server refuses (the key-only rows stay, the user's text is back).
  TTDS7RecordSet& plain = Make(user);
  plain.SetSmartFetchState(sfNone);
  plain.OpenRecordSet();
  EXPECT_EQ(ErrorOf([&] { plain.FetchDataByKey(Items(0, 1)); }), SUnknownSmartFetchMode);
  EXPECT_FALSE(plain.IsKeyOnly(plain.FirstItem()));

  TTDS7RecordSet& rs = Make(user);
  rs.OpenRecordSet();
  EXPECT_EQ(ErrorOf([&] { rs.FetchDataByKey({}); }), SNoDataToFetch);
  generator_.byKeyOverride = [] { return std::string(); };
  EXPECT_EQ(ErrorOf([&] { rs.FetchDataByKey(Items(0, 4)); }), SOnlySelectAllowed);
  generator_.byKeyOverride = [] { return std::string("SELECT n, nosuch FROM items"); };
  EXPECT_NE(ErrorOf([&] { rs.FetchDataByKey(Items(0, 4)); }), "");
  EXPECT_EQ(rs.Command().UserSQL(), user);
  EXPECT_TRUE(rs.IsKeyOnly(rs.FirstItem()));
  EXPECT_TRUE(rs.IsFetchAll());
  // A statement whose columns are not the fields is refused, not misread.
  generator_.byKeyOverride = [] { return std::string("SELECT name, n FROM items WHERE n = 0"); };
  EXPECT_NE(ErrorOf([&] { rs.FetchDataByKey(Items(0, 0)); }), "");
  // More rows than asked for: the block takes FetchRows of them, the rest
  // of the response is cancelled and the session stays usable.
  generator_.byKeyOverride = [] { return std::string("SELECT n, name FROM items ORDER BY n"); };
  EXPECT_EQ(rs.FetchDataByKey(Items(0, 4)), 5);
  EXPECT_EQ(Text(rs.FirstItem(), "name"), "name0");
  generator_.byKeyOverride = nullptr;
  EXPECT_EQ(rs.FetchDataByKey(Items(90, 99)), 10);
  EXPECT_EQ(rs.Command().UserSQL(), user);
}

}  // namespace
}  // namespace vorn
