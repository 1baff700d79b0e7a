// End-to-end fetch: opens a record set on a query against a server and reads
// every row into the record store (blocking fetch-all, 1000 rows per block),
// then prints the row count and the process's CPU time. --flat-buffers off
// keeps long strings on the string heap, as a data set does by default (the
// record set's own default is on: every value inline). With --setup N it
// first creates table `mixed` with N rows (N a power of ten) of the mixed
// ten-column schema. The open and the fetch run inside vorn_e2e_open_fetch,
// which scripts/check-session-fetch-instructions counts under callgrind.
//
// Usage: vorn_e2e_fetch HOST PORT USER PASSWORD [--setup N] [--query SQL] [--flat-buffers on|off]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "access/command/tds_command.h"
#include "access/ms_sql_connection.h"
#include "access/recordset/tds_record_set.h"

namespace {
struct CpuTimes {
  double user = 0;
  double sys = 0;
};

CpuTimes Cpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return {static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6,
          static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6};
}

void Exec(vorn::TMSSQLConnection& conn, const std::string& sql) {
  vorn::TTDS7Command cmd;
  cmd.SetConnection(&conn);
  cmd.SetSQL(sql);
  cmd.Execute();
}

void Setup(vorn::TMSSQLConnection& conn, int rows) {
  Exec(conn, "IF OBJECT_ID('mixed') IS NOT NULL DROP TABLE mixed");
  Exec(conn, "IF OBJECT_ID('digits') IS NOT NULL DROP TABLE digits");
  Exec(conn, "CREATE TABLE digits (d int)");
  Exec(conn, "INSERT INTO digits VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)");
  Exec(conn,
       "CREATE TABLE mixed (id int, big bigint, name varchar(50), street nvarchar(50),"
       " amount decimal(18,4), created datetime, stamp datetime2(7), active bit,"
       " code varbinary(16), uid uniqueidentifier)");
  std::string n = "a0.d";
  std::string from = " FROM digits a0";
  for (int k = 1, scale = 10; scale < rows; ++k, scale *= 10) {
    n += " + " + std::to_string(scale) + " * a" + std::to_string(k) + ".d";
    from += " CROSS JOIN digits a" + std::to_string(k);
  }
  Exec(conn, "INSERT INTO mixed SELECT " + n + ", CAST(" + n + " AS bigint) * 1000003, 'Customer ' + CAST(" + n +
                 " AS varchar(10)), N'Street ' + CAST(" + n + " AS nvarchar(10)), (" + n +
                 ") * 1.2345 % 100000, '2024-01-01T10:00:00', '2024-02-03T04:05:06.1234567', " + n +
                 " % 2, 0x00112233445566778899AABBCCDDEEFF, "
                 "'6F9619FF-8B86-D011-B42D-00C04FC964FF'" +
                 from);
}
}  // namespace

// Kept out of line so that callgrind can count exactly the open and the fetch.
extern "C" __attribute__((noinline)) void vorn_e2e_open_fetch(vorn::TTDS7RecordSet& rs) {
  rs.OpenRecordSet();
}

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s HOST PORT USER PASSWORD [--setup N] [--query SQL] [--flat-buffers on|off]\n",
                 argv[0]);
    return 2;
  }
  int setupRows = 0;
  std::string query = "SELECT * FROM mixed";
  bool flatBuffers = true;
  for (int i = 5; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--setup") setupRows = std::atoi(argv[i + 1]);
    else if (a == "--query") query = argv[i + 1];
    else if (a == "--flat-buffers") flatBuffers = std::string(argv[i + 1]) != "off";
  }
  try {
    vorn::TMSSQLConnection conn;
    conn.SetServer(argv[1]);
    conn.SetProp(vorn::prPort, std::atoi(argv[2]));
    conn.SetUsername(argv[3]);
    conn.SetPassword(argv[4]);
    conn.SetProp(vorn::prTrustServerCertificate, true);
    conn.Connect();
    if (setupRows > 0) {
      Setup(conn, setupRows);
      std::printf("setup: %d rows\n", setupRows);
      return 0;
    }
    const CpuTimes cpu0 = Cpu();
    const auto wall0 = std::chrono::steady_clock::now();
    vorn::TTDS7RecordSet rs;
    rs.Command().SetConnection(&conn);
    rs.SetSQL(query);
    rs.SetFetchRows(1000);
    rs.MapOptions.FlatBuffers = flatBuffers;
    rs.FetchAllRows = true;
    vorn_e2e_open_fetch(rs);
    const int rows = rs.RecordCount();
    const CpuTimes cpu1 = Cpu();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double user = cpu1.user - cpu0.user;
    const double sys = cpu1.sys - cpu0.sys;
    std::printf("vorn      rows=%d cpu=%.3f s wall=%.3f s (user %.3f sys %.3f; record %d bytes)\n",
                rows, user + sys, wall, user, sys, rs.RecordSize());
    rs.CloseRecordSet();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
