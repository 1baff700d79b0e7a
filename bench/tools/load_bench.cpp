// Loading and dumping against a running server: the same rows of a mixed
// schema loaded into an empty table by TMSLoader (multi-row INSERT batches)
// and, for a smaller count, by one INSERT statement per row; then the loaded
// table dumped to a script and restored from it, with the restored table
// checked against the original. Prints rows per second (wall) and client
// CPU seconds for each step, as one line each.
//
// Usage: vorn_load_bench HOST PORT USER PASSWORD [ROWS] [ROW_BY_ROW_ROWS]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "access/ms_sql_connection.h"
#include "components/ms_dump.h"
#include "components/ms_loader.h"

namespace {

// User plus system time of the whole process, so the difference of two calls counts all its
// threads. Seconds and microseconds are summed apart: 1 s + 700000 us user and 0 s + 500000 us
// system give 1 + 1.2 = 2.2.
double Cpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `rows` is only the figure to divide by, and `body` must handle that many itself: 100000 rows in
// 0.5 s print as 200000 rows/s. An exception from `body` passes through and no line is printed for
// the step.
void Measure(const char* step, long long rows, const std::function<void()>& body) {
  const double cpu0 = Cpu();
  const auto t0 = std::chrono::steady_clock::now();
  body();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-24s rows %9lld  wall %8.3f s  %10.0f rows/s  client cpu %7.3f s\n", step, rows, wall,
              static_cast<double>(rows) / wall, Cpu() - cpu0);
  // Output to a pipe or file is block buffered, so without the flush a finished step would not
  // show during the next one.
  std::fflush(stdout);
}

// The column names must agree with Fill, and their order with the VALUES list of the row-by-row
// step.
const char* kSchema =
    "(id int, big bigint, name varchar(50), street nvarchar(50), amount float, created datetime, active bit)";

// Derives each value from the row number alone. Row 7 gives big 7000021, amount 8.75, created
// 45007 and active false. A name not tested for gets the boolean.
void Fill(vorn::Variant& value, const std::string& column, int row) {
  if (column == "id") value = row;
  else if (column == "big") value = static_cast<std::int64_t>(row) * 1000003;
  else if (column == "name") value = "Customer " + std::to_string(row);
  else if (column == "street") value = "Street " + std::to_string(row);
  else if (column == "amount") value = row * 1.25;
  else if (column == "created") value = vorn::Variant::FromDateTime(45000.0 + row % 1000);
  else value = row % 2 == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD [ROWS] [ROW_BY_ROW_ROWS]\n", argv[0]);
    return 2;
  }
  const int rows = argc > 5 ? std::atoi(argv[5]) : 100000;
  const int single = argc > 6 ? std::atoi(argv[6]) : 10000;
  using namespace vorn;
  auto conn = MakeComponent<TMSConnection>();
  conn->SetServer(argv[1]);
  conn->SetPort(std::atoi(argv[2]));
  conn->SetUsername(argv[3]);
  conn->SetPassword(argv[4]);
  conn->SetLoginPrompt(false);
  conn->Options().SetTrustServerCertificate(true);
  conn->Connect();
  // CREATE TABLE fails on an existing table, and a run leaves both of its tables behind.
  for (const char* t : {"bench_loaded", "bench_single"})
    conn->ExecSQL(std::string("IF OBJECT_ID('") + t + "') IS NOT NULL DROP TABLE " + t);
  conn->ExecSQL(std::string("CREATE TABLE bench_loaded ") + kSchema);
  conn->ExecSQL(std::string("CREATE TABLE bench_single ") + kSchema);

  Measure("loader INSERT batches", rows, [&] {
    auto loader = MakeComponent<TMSLoader>();
    loader->SetConnection(conn.get());
    loader->SetTableName("bench_loaded");
    // The end is signalled at row `rows` + 1, after the last wanted row was filled.
    loader->OnGetColumnData = [&](TObject&, TMSColumn& c, int row, Variant& v, bool& eof) {
      if (row > rows) eof = true;
      else Fill(v, c.Name, row);
    };
    loader->Load();
  });
  Measure("row-by-row INSERT", single, [&] {
    const char* cols[] = {"id", "big", "name", "street", "amount", "created", "active"};
    for (int row = 1; row <= single; ++row) {
      std::vector<Variant> values(7);
      for (int c = 0; c < 7; ++c) Fill(values[static_cast<std::size_t>(c)], cols[c], row);
      conn->ExecSQL("INSERT INTO bench_single VALUES (:id, :big, :name, :street, :amount, :created, :active)",
                    values);
    }
  });
  std::string script;
  auto dump = MakeComponent<TMSDump>();
  dump->SetConnection(conn.get());
  dump->SetTableNames("bench_loaded");
  Measure("dump to script", rows, [&] {
    dump->Backup();
    script = dump->SQL();
  });
  // The bigint casts keep the sums from overflowing int: the ids 1 to 100000 already add up to
  // 5000050000. Amounts are multiples of 0.25, so times 4 they are whole and the cast drops
  // nothing.
  const std::string checksum =
      "SET :Result = (SELECT (CAST(COUNT(*) AS bigint) * 1000003 + SUM(CAST(id AS bigint)) + SUM(big % 1000) "
      "+ SUM(LEN(name)) + SUM(LEN(street)) + SUM(CAST(amount * 4 AS bigint)) + SUM(CAST(active AS int)) "
      "+ SUM(CAST(DATEDIFF(day, '2000-01-01', created) AS bigint))) % 2147483647 FROM bench_loaded)";
  const Variant before = conn->ExecuteSQL(checksum);
  // Emptied first, so the second checksum sees only what the restore put in.
  conn->ExecSQL("DELETE FROM bench_loaded");
  Measure("restore from script", rows, [&] { dump->Restore(); });
  const Variant after = conn->ExecuteSQL(checksum);
  // SUM over no rows is NULL and makes the whole checksum NULL, so an empty table counts as a
  // failure, not as a match.
  const bool same = !before.IsNull() && !after.IsNull() && before.AsInt64() == after.AsInt64();
  std::printf("restored table identical: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
