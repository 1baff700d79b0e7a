// A data set over a record set of the loopback server: 100,000 rows fetched
// block by block as the cursor moves, every column type shown exactly
// through the field classes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "access/recordset/tds_record_set.h"
#include "memdata/mem_data_set.h"
#include "memdata/ra_sql_time_stamp_field.h"
#include "platform/data/binary_fields.h"
#include "platform/date_time.h"
#include "support/loopback_connection.h"
#include "support/loopback_server.h"

namespace vorn {
namespace {

// Must equal the number of combinations of five decimal digits, because the table is filled by a
// five-fold cross join of ten digits.
constexpr int kRows = 100000;
constexpr int kFetchRows = 500;

// Gives the exact text expected from the decimal column. Eighths end after at most three decimals,
// so nothing is rounded: 13 gives "1" and remainder 5, hence "1.625". The argument must not be
// negative, since the remainder is used as an array index.
std::string Div8(int n) {
  // n / 8 as the shortest decimal text.
  std::string text = std::to_string(n / 8);
  static const char* const fractions[] = {"", ".125", ".25", ".375", ".5", ".625", ".75", ".875"};
  return text + fractions[n % 8];
}

TEST(MemDataSetServer, WalksAHundredThousandRowsFetchedOnDemand) {
  testing::TdsLoopbackServer server;
  auto conn = testing::ConnectLoopback(server);
  testing::ExecSql(*conn, "CREATE TABLE digits (d int)");
  testing::ExecSql(*conn, "INSERT INTO digits VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)");
  testing::ExecSql(*conn, "CREATE TABLE nums (n int PRIMARY KEY)");
  // Each alias supplies one decimal place, with a0 as the units: the digits 5, 4, 3, 2, 1 in a0 to
  // a4 give 12345. Each number from 0 to 99999 thus appears once, as the primary key requires.
  testing::ExecSql(*conn,
                   "INSERT INTO nums SELECT a0.d + 10 * a1.d + 100 * a2.d + 1000 * a3.d + 10000 * a4.d"
                   " FROM digits a0 CROSS JOIN digits a1 CROSS JOIN digits a2 CROSS JOIN digits a3"
                   " CROSS JOIN digits a4");
  // The columns are either constant or computed from n, so the client can work out the expected
  // value from the row number alone. ORDER BY n is needed because the loop takes its own row
  // counter as n.
  const std::string sql =
      "SELECT n, CAST(n AS bigint) * 1000003 AS big, CAST(n % 30000 - 15000 AS smallint) AS small,"
      " CAST(n % 256 AS tinyint) AS tiny, CAST(n % 2 AS bit) AS flag, CAST(n AS float) / 8 AS f,"
      " CAST(n % 1000 AS real) / 4 AS r, CAST(n AS money) / 100 AS m,"
      " CAST(n % 10000 AS smallmoney) / 100 AS sm, CAST(n AS decimal(18,4)) / 8 AS d,"
      " DATEADD(minute, n, CAST('2020-01-01' AS datetime)) AS dt,"
      " CAST('2024-02-03T04:05:06.1234567' AS datetime2(7)) AS d2,"
      " DATEADD(day, n % 3000, CAST('2000-01-01' AS date)) AS dd,"
      " CAST('12:34:56.1234567' AS time(7)) AS tm,"
      " CAST('2024-02-03T04:05:06.1234567+05:30' AS datetimeoffset(7)) AS dto,"
      " CAST('c' + CAST(n % 100 AS varchar(3)) AS char(6)) AS c,"
      " 'Customer ' + CAST(n AS varchar(10)) AS vc, N'Stra\u00dfe ' + CAST(n AS nvarchar(10)) AS nv,"
      " CAST(n AS binary(4)) AS bin,"
      " CASE WHEN n % 5 = 0 THEN NULL ELSE CAST(0x00112233 AS varbinary(20)) END AS vb,"
      " CAST('A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11' AS uniqueidentifier) AS g,"
      " CAST('memo ' + CAST(n AS varchar(10)) AS varchar(max)) AS memo,"
      " CAST(N'w\u00e9de ' + CAST(n AS nvarchar(10)) AS nvarchar(max)) AS wmemo"
      " FROM nums ORDER BY n";
  auto rs = std::make_unique<TTDS7RecordSet>();
  // Taken before rs is moved into the data set, because rs is empty after that. The reference
  // serves to watch the fetch counter while the data set owns the record set.
  TTDS7RecordSet& records = *rs;
  rs->Command().SetConnection(conn.get());
  rs->SetSQL(sql);
  rs->SetFetchRows(kFetchRows);
  rs->OpenRecordSet();
  // Opening brings in the first block only, so the count is 500 and not the size of the result.
  EXPECT_EQ(rs->RecordCount(), kFetchRows);

  TMemDataSet ds;
  ds.AttachData(std::move(rs));
  ds.Open();
  // The fields are looked up once and read the current record, so the same references serve for
  // the whole walk.
  TField& n = ds.FieldByName("n");
  TField& big = ds.FieldByName("big");
  TField& small = ds.FieldByName("small");
  TField& tiny = ds.FieldByName("tiny");
  TField& flag = ds.FieldByName("flag");
  TField& f = ds.FieldByName("f");
  TField& r = ds.FieldByName("r");
  TField& m = ds.FieldByName("m");
  TField& sm = ds.FieldByName("sm");
  TField& d = ds.FieldByName("d");
  TField& dt = ds.FieldByName("dt");
  TField& d2 = ds.FieldByName("d2");
  TField& dd = ds.FieldByName("dd");
  TField& tm = ds.FieldByName("tm");
  TField& dto = ds.FieldByName("dto");
  TField& c = ds.FieldByName("c");
  TField& vc = ds.FieldByName("vc");
  TField& nv = ds.FieldByName("nv");
  TField& bin = ds.FieldByName("bin");
  TField& vb = ds.FieldByName("vb");
  TField& g = ds.FieldByName("g");
  TField& memo = ds.FieldByName("memo");
  TField& wmemo = ds.FieldByName("wmemo");
  EXPECT_NE(dynamic_cast<TRASQLTimeStampField*>(&d2), nullptr);
  EXPECT_NE(dynamic_cast<TRASQLTimeStampOffsetField*>(&dto), nullptr);
  EXPECT_NE(dynamic_cast<TWideMemoField*>(&wmemo), nullptr);

  const TDateTime start = EncodeDate(2020, 1, 1);
  int row = 0;
  // The walk ends once five checks have failed, so that one broken column does not produce 100,000
  // messages. The limit is tested between rows, and a single bad row may report more than five.
  int failures = 0;
  std::int64_t fetchedBefore = records.RowsFetched();
  bool grewOnDemand = false;
  for (ds.First(); !ds.Eof() && failures < 5; ds.Next(), ++row) {
    // The counter is compared with its value at the end of the previous row, so any growth seen
    // here came from the call to Next. Row 0 is left out because its growth would belong to
    // opening or First.
    if (records.RowsFetched() > fetchedBefore && row > 0) grewOnDemand = true;
    const int i = row;
    auto check = [&](bool ok, const char* what) {
      if (!ok) {
        ++failures;
        ADD_FAILURE() << "row " << i << " column " << what;
      }
    };
    check(n.AsInteger() == i, "n");
    // The product is formed in 64 bits: the last row gives 99999 * 1000003 = 99,999,299,997, far
    // beyond a 32-bit integer.
    check(big.AsLargeInt() == std::int64_t{i} * 1000003, "big");
    check(small.AsInteger() == i % 30000 - 15000, "small");
    check(tiny.AsInteger() == i % 256, "tiny");
    check(flag.AsBoolean() == (i % 2 == 1), "flag");
    // Dividing by 8 is exact in binary floating point for these values, so plain equality is right
    // here and in the quarter steps of the next column.
    check(f.AsFloat() == i / 8.0, "f");
    check(r.AsFloat() == static_cast<float>(i % 1000) / 4.0f, "r");
    // Currency is held as an integer scaled by 10,000. A value of i / 100 is therefore i * 100
    // scaled units: row 1 is 0.01, stored as 100.
    check(m.AsCurrency().scaled == std::int64_t{i} * 100, "m");
    check(sm.AsCurrency().scaled == std::int64_t{i % 10000} * 100, "sm");
    check(d.AsString() == Div8(i), "d");
    // A date-time counts days, and a day has 1440 minutes. Fractions of a day are mostly inexact
    // in binary, so a tolerance of 1e-9 days, under a tenth of a millisecond, is allowed.
    check(std::abs(dt.AsDateTime() - (start + i / 1440.0)) < 1e-9, "dt");
    // This structure carries milliseconds, so .1234567 becomes 123. The text of the column is cut
    // in the same way, while the offset column below keeps its seven digits.
    const TSQLTimeStamp ts = d2.AsSQLTimeStamp();
    check(ts.Year == 2024 && ts.Month == 2 && ts.Day == 3 && ts.Hour == 4 && ts.Minute == 5 &&
              ts.Second == 6 && ts.Fractions == 123,
          "d2");
    check(d2.AsString() == "2024-02-03 04:05:06.123", "d2 text");
    check(dd.AsDateTime() == EncodeDate(2000, 1, 1) + i % 3000, "dd");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Digits after the milliseconds are left open.
    check(tm.AsString().rfind("12:34:56.123", 0) == 0, "tm");
    check(dto.AsString() == "2024-02-03 04:05:06.1234567 +05:30", "dto");
    // The char(6) column is padded with blanks, so the start of the text is compared and not the
    // whole of it.
    check(c.AsString().rfind("c" + std::to_string(i % 100), 0) == 0, "c");
    check(vc.AsString() == "Customer " + std::to_string(i), "vc");
    // The expected bytes are UTF-8. The literal is split after the escape because the following
    // "e" is itself a hex digit and would be read as part of it. The "de" in the wide memo check
    // is split off for the same reason.
    check(nv.AsString() == "Stra\xC3\x9F" "e " + std::to_string(i), "nv");
    // The server converts an int to binary with the high byte first: row 1234 gives 00 00 04 D2.
    const TBytes b = bin.AsBytes();
    check(b.size() == 4 && b[0] == ((i >> 24) & 0xFF) && b[3] == (i & 0xFF) && b[2] == ((i >> 8) & 0xFF), "bin");
    if (i % 5 == 0) check(vb.IsNull(), "vb null");
    else check(vb.AsBytes() == TBytes{0x00, 0x11, 0x22, 0x33}, "vb");
    check(g.AsString() == "{A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11}", "g");
    check(memo.AsString() == "memo " + std::to_string(i), "memo");
    check(wmemo.AsString() == "w\xC3\xA9" "de " + std::to_string(i), "wmemo");
    fetchedBefore = records.RowsFetched();
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(row, kRows);
  EXPECT_TRUE(grewOnDemand);
  EXPECT_EQ(ds.RecordCount(), kRows);
  ds.Close();

  // Last goes to the result's last row, not the last one fetched so far.
  auto tail = std::make_unique<TTDS7RecordSet>();
  tail->Command().SetConnection(conn.get());
  tail->SetSQL("SELECT n FROM nums WHERE n < 2000 ORDER BY n");
  tail->SetFetchRows(kFetchRows);
  tail->OpenRecordSet();
  TMemDataSet last;
  last.AttachData(std::move(tail));
  last.Open();
  EXPECT_TRUE(last.CanFetchMore());
  // One call adds one block, from 500 to 1000 records. Last then has to read the remaining blocks
  // before it can stand on n = 1999.
  last.FetchMore();
  EXPECT_EQ(last.RecordCount(), 2 * kFetchRows);
  last.Last();
  EXPECT_EQ(last.FieldByName("n").AsInteger(), 1999);
  EXPECT_EQ(last.RecordCount(), 2000);
  EXPECT_FALSE(last.CanFetchMore());
}

}  // namespace
}  // namespace vorn
