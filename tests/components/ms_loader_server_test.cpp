// TMSLoader against the loopback server in-process: contents over several
// batch sizes, the row checks, rows given up half-way, identity values,
// an error in the middle of a load, and table names that must stay names.
#include <gtest/gtest.h>

#include <string>

#include "components/ms_loader.h"
#include "loopback_component.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

// Each test runs against a fresh fixture, so loader options and event handlers set in one test
// don't reach the next. SetUp hands the loader a raw pointer to the connection, which is why
// TearDown releases the loader first and the connection second. The server is a plain member,
// destroyed after TearDown, so it outlives both. Tests drive the loader and then read the table
// back through the same connection with Scalar.
class MSLoaderServer : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = testing::ConnectComponent(server_);
    loader_ = MakeComponent<TMSLoader>();
    loader_->SetConnection(conn_.get());
  }
  void TearDown() override {
    loader_.reset();
    conn_.reset();
  }
  // Wraps the query as a subselect assigned to the output parameter :Result and reads that back.
  // NULL becomes -1, so a SUM or MAX over an empty table gives -1 while a COUNT gives 0. The query
  // must yield a single value.
  long long Scalar(const std::string& query) {
    Variant v = conn_->ExecuteSQL("SET :Result = (" + query + ")");
    return v.IsNull() ? -1 : v.AsInt64();
  }
  testing::TdsLoopbackServer server_;
  TComponentPtr<TMSConnection> conn_;
  TComponentPtr<TMSLoader> loader_;
};

TEST_F(MSLoaderServer, ContentsAreExactOverBatchSizes) {
  conn_->ExecSQL("CREATE TABLE Vorn_Loaded (Code INT, Num INT, Num1 FLOAT, Str VARCHAR(50), Dat DATETIME)");
  conn_->ExecSQL("CREATE TABLE one (n INT)");
  struct Case {
    const char* table;
    int rowsPerBatch;
  };
  // With 2500 rows, a size of 7 gives 357 full batches and one last row, and 1500 gives one full
  // batch and a rest of 1000. Neither divides evenly, so the final short batch is tested too.
  for (const Case& c : {Case{"Vorn_Loaded", 0}, Case{"Vorn_Loaded", 7}, Case{"Vorn_Loaded", 1500},
                        Case{"one", 1500}, Case{"one", 1}}) {
    SCOPED_TRACE(::testing::Message() << c.table << " rows per batch " << c.rowsPerBatch);
    // The cases share two tables, so rows of an earlier round would spoil the count and the sums.
    conn_->ExecSQL(std::string("DELETE FROM ") + c.table);
    loader_->SetTableName(c.table);
    loader_->Options().RowsPerBatch = c.rowsPerBatch;
    // At one row per batch the number of batches equals the number of rows, so 30 rows are enough
    // there.
    const int kRows = c.rowsPerBatch == 1 ? 30 : 2500;
    loader_->OnGetColumnData = [&](TObject&, TMSColumn& col, int row, Variant& value, bool& eof) {
      // Rows count from 1 and the handler is asked once per column. The end is reported on row
      // kRows + 1, which must not be stored.
      if (row > kRows) {
        eof = true;
      } else if (col.Name == "Num1") {
        // Eighths are exact in binary floating point, so the later test Num1 * 8 = Code needs no
        // tolerance: row 3 stores 0.375.
        value = row / 8.0;
      } else if (col.Name == "Str") {
        value = "s" + std::to_string(row);
      } else if (col.Name == "Dat") {
        value = Variant::FromDateTime(45000.0 + row);
      } else {
        value = row;
      }
    };
    loader_->Load();
    EXPECT_EQ(Scalar(std::string("SELECT COUNT(*) FROM ") + c.table), kRows);
    // Sum of 1 to kRows: 3126250 for 2500 rows, 465 for 30. Together with the count it shows up a
    // row sent twice in place of another.
    const long long sum = static_cast<long long>(kRows) * (kRows + 1) / 2;
    if (std::string(c.table) == "one") {
      EXPECT_EQ(Scalar("SELECT SUM(n) FROM one"), sum);
    } else {
      EXPECT_EQ(Scalar("SELECT SUM(Code) + SUM(Num) FROM Vorn_Loaded"), 2 * sum);
      // The sums would still match if a column slipped by a row. This ties the cells of one row
      // together: Code 12 needs Str 's12' and Num1 1.5.
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Vorn_Loaded WHERE Str = 's' + CAST(Code AS varchar(10))"
                       " AND Num1 * 8 = Code"),
                kRows);
    }
  }
}

TEST_F(MSLoaderServer, RowChecksComeBeforeAnythingIsStored) {
  conn_->ExecSQL("CREATE TABLE c (a INT, b VARCHAR(10))");
  loader_->SetTableName("c");
  try {
    // No load is running here, so even a valid row and column must be refused.
    loader_->PutColumnData(0, 1, Variant(1));
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "The PutColumnData method must be called from the OnPutData event only");
  }
  std::vector<std::string> errors;
  loader_->OnPutData = [&](TMSLoader& l) {
    l.PutColumnData(0, 1, Variant(1));
    // The column was created as b, so finding it as "B" shows that lookup by name ignores case.
    l.PutColumnData("B", 1, Variant("one"));
    l.PutColumnData(0, 1, Variant(10));  // the current row may be written again
    // Catches the error inside the event handler so that the load goes on. A call that passes adds
    // "none", which keeps the list aligned with the calls.
    auto expectError = [&](auto&& call) {
      try {
        call();
        errors.push_back("none");
      } catch (const EDatabaseError& e) {
        errors.push_back(e.what());
      }
    };
    // Row 1 is current, so row 3 would skip row 2.
    expectError([&] { l.PutColumnData(0, 3, Variant(3)); });
    expectError([&] { l.PutColumnData(2, 2, Variant(3)); });  // first value of row 2, bad column
    expectError([&] { l.PutColumnData("zz", 2, Variant(3)); });
    // Rows count from 1, unlike column indexes, which start at 0.
    expectError([&] { l.PutColumnData(0, 0, Variant(3)); });
    // Row 2 must still accept its values after the refused calls above.
    l.PutColumnData(0, 2, Variant(20));
    l.PutColumnData(1, 2, Variant("two"));
  };
  loader_->Load();
  EXPECT_EQ(errors, (std::vector<std::string>{"Invalid row number", "Invalid column number",
                                              "Column zz not found", "Invalid row number"}));
  // Row 1 is there once, with its last value, and row 2 is whole.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM c"), 2);
  EXPECT_EQ(Scalar("SELECT a FROM c WHERE b = 'one'"), 10);
  EXPECT_EQ(Scalar("SELECT a FROM c WHERE b = 'two'"), 20);
}

TEST_F(MSLoaderServer, ARowGivenUpHalfWayIsDroppedAlone) {
  conn_->ExecSQL("CREATE TABLE p (a INT, b INT, c INT)");
  for (bool blank : {true, false}) {
    for (int rowsPerBatch : {0, 2}) {  // with 2, storing row 2 also sends the batch
      SCOPED_TRACE(::testing::Message() << "blank " << blank << " rows per batch " << rowsPerBatch);
      conn_->ExecSQL("DELETE FROM p");
      loader_->SetTableName("p");
      loader_->Options().UseBlankValues = blank;
      loader_->Options().RowsPerBatch = rowsPerBatch;
      // Rows 1 and 2 are complete, for example 21, 22, 23 for row 2. In row 3 the end is reported
      // at column c, when a and b may already hold 31 and 32; those must not reach the table or
      // overwrite row 2.
      loader_->OnGetColumnData = [](TObject&, TMSColumn& col, int row, Variant& value, bool& eof) {
        if (row == 3 && col.Name == "c") {
          eof = true;
          return;
        }
        value = row * 10 + (col.Name == "a" ? 1 : col.Name == "b" ? 2 : 3);
      };
      loader_->Load();
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM p"), 2);
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM p WHERE a = 11 AND b = 12 AND c = 13"), 1);
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM p WHERE a = 21 AND b = 22 AND c = 23"), 1);
    }
  }
}

TEST_F(MSLoaderServer, WithoutBlankValuesACellLeftAloneRepeatsThePreviousRow) {
  conn_->ExecSQL("CREATE TABLE rep (a INT, b INT)");
  for (bool blank : {true, false}) {
    conn_->ExecSQL("DELETE FROM rep");
    loader_->SetTableName("rep");
    loader_->Options().UseBlankValues = blank;
    // Only row 1 sets b. With blank values rows 2 and 3 get NULL, so one 7 and two NULLs are
    // expected; without them the 7 is carried on, giving three 7s and no NULL.
    loader_->OnGetColumnData = [](TObject&, TMSColumn& col, int row, Variant& value, bool& eof) {
      if (row > 3) eof = true;
      else if (col.Name == "a") value = row;
      else if (row == 1) value = 7;  // later rows leave b as it comes
    };
    loader_->Load();
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM rep WHERE b = 7"), blank ? 1 : 3) << blank;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM rep WHERE b IS NULL"), blank ? 2 : 0) << blank;
  }
}

TEST_F(MSLoaderServer, IdentityValuesKeptOnlyWithKeepIdentity) {
  conn_->ExecSQL("CREATE TABLE ident (id INT IDENTITY(1,1) PRIMARY KEY, v INT)");
  loader_->SetTableName("ident");
  ASSERT_EQ(loader_->Columns().size(), 2u);  // identity columns are listed too
  // Offers ids 101 to 103 in both loads, so only the option decides whether they are used.
  auto fill = [](TObject&, TMSColumn& col, int row, Variant& value, bool& eof) {
    if (row > 3) eof = true;
    else value = col.Name == "id" ? 100 + row : row;
  };
  loader_->OnGetColumnData = fill;
  loader_->Load();
  // The offered ids were ignored and the server numbered the rows 1 to 3.
  EXPECT_EQ(Scalar("SELECT MAX(id) FROM ident"), 3);
  loader_->Options().KeepIdentity = true;
  loader_->Load();
  EXPECT_EQ(Scalar("SELECT MAX(id) FROM ident"), 103);
  // The switch was turned off again at the end of the load.
  EXPECT_THROW(conn_->ExecSQL("INSERT INTO ident (id, v) VALUES (500, 1)"), ETDSError);
}

TEST_F(MSLoaderServer, AnErrorMidLoadKeepsEarlierBatchesAndResets) {
  conn_->ExecSQL("CREATE TABLE k (id INT PRIMARY KEY)");
  loader_->SetTableName("k");
  loader_->Options().RowsPerBatch = 10;
  loader_->OnGetColumnData = [](TObject&, TMSColumn&, int row, Variant& value, bool& eof) {
    if (row > 30) eof = true;
    else value = row == 15 ? 3 : row;  // row 15 repeats a key of batch 1
  };
  // Row 15 brings key 3 again, so the second batch, rows 11 to 20, fails.
  EXPECT_THROW(loader_->Load(), ETDSError);
  // Rows 11 to 14 were valid but belong to the failed batch, so only the first ten remain.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM k"), 10);
  // The loader is ready for another load.
  loader_->OnGetColumnData = [](TObject&, TMSColumn&, int row, Variant& value, bool& eof) {
    if (row > 5) eof = true;
    else value = 100 + row;
  };
  loader_->Load();
  // Ten rows kept from the failed load plus keys 101 to 105.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM k"), 15);
}

TEST_F(MSLoaderServer, TableWithoutInsertableColumnsGetsDefaultRows) {
  conn_->ExecSQL("CREATE TABLE only_id (id INT IDENTITY(1,1))");
  loader_->SetTableName("only_id");
  // The single column is an identity and KeepIdentity is off, so no value can be inserted. The
  // handler is still needed to end the load, here after four rows.
  loader_->OnGetColumnData = [](TObject&, TMSColumn&, int row, Variant& value, bool& eof) {
    if (row > 4) eof = true;
    else value = row;
  };
  loader_->Load();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM only_id"), 4);
}

TEST_F(MSLoaderServer, TableNamesStayNames) {
  conn_->ExecSQL("CREATE TABLE keep (a INT)");
  conn_->ExecSQL("CREATE TABLE [odd]]name] (a INT)");
  // The name is quoted as a whole: the server finds no such table.
  EXPECT_THROW(loader_->SetTableName("keep; DROP TABLE keep"), ETDSError);
  // The table is empty, so 0 means it exists; a dropped table would raise an error instead.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM keep"), 0);  // still there
  // Already in brackets, where ]] stands for one ], so this names the table odd]name. It must not
  // be quoted a second time.
  loader_->SetTableName("[odd]]name]");
  ASSERT_EQ(loader_->Columns().size(), 1u);
  loader_->OnGetColumnData = [](TObject&, TMSColumn&, int row, Variant& value, bool& eof) {
    if (row > 2) eof = true;
    else value = row;
  };
  loader_->Load();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM [odd]]name]"), 2);
}

}  // namespace
}  // namespace vorn
