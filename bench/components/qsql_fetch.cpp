// The peer a Qt developer would pick: QSqlQuery with the QODBC driver over
// FreeTDS's ODBC driver, reading every value of every row of a query, with
// the query forward-only or not. Prints the rows, the process's CPU time
// (user + sys) and the wall time.
// Usage: qsql_fetch HOST PORT USER PASSWORD forward|scroll [SQL] [DRIVER]
#include <sys/resource.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <chrono>
#include <cstdio>

namespace {
double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: qsql_fetch HOST PORT USER PASSWORD forward|scroll [SQL] [DRIVER]\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  const bool forward = QString(argv[5]) == "forward";
  QString sql = argc > 6 ? argv[6] : "SELECT * FROM mixed";
  QString driver = argc > 7 ? argv[7] : "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";
  QSqlDatabase db = QSqlDatabase::addDatabase("QODBC");
  db.setDatabaseName(QString("DRIVER=%1;SERVER=%2;PORT=%3;UID=%4;PWD=%5;TDS_Version=7.4;ClientCharset=UTF-8")
                         .arg(driver, argv[1], argv[2], argv[3], argv[4]));
  if (!db.open()) {
    std::fprintf(stderr, "open: %s\n", db.lastError().text().toUtf8().constData());
    return 1;
  }
  const double cpu0 = CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  long rows = 0, values = 0;
  {
    QSqlQuery query(db);
    query.setForwardOnly(forward);
    if (!query.exec(sql)) {
      std::fprintf(stderr, "query: %s\n", query.lastError().text().toUtf8().constData());
      return 1;
    }
    const int fields = query.record().count();
    while (query.next()) {
      ++rows;
      for (int f = 0; f < fields; ++f) values += query.value(f).isNull() ? 0 : 1;
    }
  }
  const double cpu = CpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::printf("qsql-%s rows=%ld values=%ld cpu=%.3f s wall=%.3f s\n", forward ? "forward" : "scroll", rows, values,
              cpu, wall);
  return 0;
}
