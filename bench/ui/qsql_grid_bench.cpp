// The peer: what a Qt developer would write, a QTableView over QSqlQueryModel
// with the QODBC driver over FreeTDS's ODBC driver. The same timings as
// vorn_grid_bench (QSqlQueryModel fetches as the view asks; the last row is
// reached by fetching until it has no more).
// Usage: qsql_grid_bench HOST PORT USER PASSWORD [SQL] [DRIVER]
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <cstdlib>
#include <string>

#include "grid_bench_common.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: qsql_grid_bench HOST PORT USER PASSWORD [SQL] [DRIVER]\n");
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QString sql = argc > 5 ? argv[5] : "SELECT * FROM mixed";
  QString driver = argc > 6 ? argv[6] : "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";
  QSqlDatabase db = QSqlDatabase::addDatabase("QODBC");
  db.setDatabaseName(QString("DRIVER=%1;SERVER=%2;PORT=%3;UID=%4;PWD=%5;TDS_Version=7.4;ClientCharset=UTF-8")
                         .arg(driver, argv[1], argv[2], argv[3], argv[4]));
  if (!db.open()) {
    std::fprintf(stderr, "open: %s\n", db.lastError().text().toUtf8().constData());
    return 1;
  }
  QTableView view;
  view.resize(1000, 700);
  view.show();
  gridbench::PaintCounter counter;
  view.viewport()->installEventFilter(&counter);
  QApplication::processEvents();

  QElapsedTimer t;
  t.start();
  QSqlQueryModel model;
  // A scrollable query, as the model needs: FreeTDS runs it as a static
  // server cursor (sp_cursoropen, sp_cursorfetch).
  QSqlQuery query(db);
  if (!query.exec(sql)) {
    std::fprintf(stderr, "query: %s\n", query.lastError().text().toUtf8().constData());
    return 1;
  }
  model.setQuery(std::move(query));
  if (model.lastError().isValid()) {
    std::fprintf(stderr, "query: %s\n", model.lastError().text().toUtf8().constData());
    return 1;
  }
  view.setModel(&model);
  gridbench::PaintNow(view, counter);
  double first = static_cast<double>(t.nsecsElapsed()) / 1e6;

  t.restart();
  while (model.canFetchMore()) model.fetchMore();
  view.scrollToBottom();
  gridbench::PaintNow(view, counter);
  double end = static_cast<double>(t.nsecsElapsed()) / 1e6;
  gridbench::Print("qsql", first, end, model.rowCount());
  return 0;
}
