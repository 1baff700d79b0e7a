// Our grid over a query: a TDBGrid on a TMemDataSet over a record set that
// fetches as the cursor moves. Prints the time from opening the query to the
// first painted page, the time to reach and paint the last row, and the
// peak memory.
// Usage: vorn_grid_bench HOST PORT USER PASSWORD [SQL]
#include <cstdlib>
#include <memory>
#include <string>

#include "access/ms_sql_connection.h"
#include "access/prop_ids.h"
#include "access/recordset/tds_record_set.h"
#include "grid_bench_common.h"
#include "memdata/mem_data_set.h"
#include "platform/data/data_source.h"
#include "ui/db_grid.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: vorn_grid_bench HOST PORT USER PASSWORD [SQL]\n");
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  std::string sql = argc > 5 ? argv[5] : "SELECT * FROM mixed";
  vorn::TMSSQLConnection conn;
  conn.SetServer(argv[1]);
  conn.SetProp(vorn::prPort, std::atoi(argv[2]));
  conn.SetUsername(argv[3]);
  conn.SetPassword(argv[4]);
  conn.Connect();

  vorn::TDBGrid grid;
  grid.resize(1000, 700);
  grid.show();
  gridbench::PaintCounter counter;
  grid.viewport()->installEventFilter(&counter);
  QApplication::processEvents();

  QElapsedTimer t;
  t.start();
  auto rs = std::make_unique<vorn::TTDS7RecordSet>();
  rs->Command().SetConnection(&conn);
  rs->SetSQL(sql);
  rs->OpenRecordSet();
  vorn::TTDS7RecordSet* records = rs.get();  // owned by the data set below
  auto ds = vorn::MakeComponent<vorn::TMemDataSet>();
  ds->AttachData(std::move(rs));
  ds->Open();
  auto source = vorn::MakeComponent<vorn::TDataSource>();
  source->SetDataSet(ds.get());
  grid.SetDataSource(source.get());
  gridbench::PaintNow(grid, counter);
  double first = static_cast<double>(t.nsecsElapsed()) / 1e6;

  t.restart();
  // The data set's Last() stops at the last row fetched so far, so the rest
  // is fetched first, as QSqlQueryModel's fetchMore loop does on the other side.
  records->FetchAll();
  ds->Last();
  grid.scrollToBottom();
  gridbench::PaintNow(grid, counter);
  double end = static_cast<double>(t.nsecsElapsed()) / 1e6;
  gridbench::Print("vorn", first, end, ds->RecordCount());
  return 0;
}
