// Qt's SQL module over the QODBC plugin and FreeTDS's ODBC driver against the
// in-process loopback server: what a Qt application does with it. Forward-only
// reads, scrollable queries (which the ODBC driver runs as server cursors),
// QSqlQueryModel's incremental fetching, bound parameters and error reports.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QVariant>
#include <filesystem>
#include <memory>
#include <string>

#include "support/loopback_server.h"
#include "support/peer_check.h"

namespace {

constexpr const char* kTdsOdbcDriver = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";

bool HaveQodbcPlugin() { return QSqlDatabase::isDriverAvailable("QODBC"); }
bool HaveTdsOdbc() { return std::filesystem::exists(kTdsOdbcDriver); }

class Qodbc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Qt finds its SQL plugins through the application object.
    static int argc = 1;
    static char name[] = "vornserver_qodbc_interop_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
  }

  void SetUp() override {
    VORN_REQUIRE_PEER(HaveQodbcPlugin(), "Qt's QODBC plugin is not installed (libqt6sql6-odbc)");
    VORN_REQUIRE_PEER(HaveTdsOdbc(), "FreeTDS's ODBC driver is not installed (tdsodbc)");
    server_ = std::make_unique<vorn::testing::TdsLoopbackServer>();
    connection_ = QString("qodbc-%1").arg(reinterpret_cast<quintptr>(this));
    QSqlDatabase db = QSqlDatabase::addDatabase("QODBC", connection_);
    db.setDatabaseName(QString("DRIVER=%1;SERVER=127.0.0.1;PORT=%2;UID=%3;PWD=%4;TDS_Version=7.4;ClientCharset=UTF-8")
                           .arg(kTdsOdbcDriver)
                           .arg(server_->Port())
                           .arg(vorn::testing::TdsLoopbackServer::kUser, vorn::testing::TdsLoopbackServer::kPassword));
    ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
  }

  void TearDown() override {
    if (connection_.isEmpty()) return;
    QSqlDatabase::database(connection_, false).close();
    QSqlDatabase::removeDatabase(connection_);
  }

  QSqlDatabase Db() const { return QSqlDatabase::database(connection_, false); }

  void Exec(const QString& sql) {
    QSqlQuery q(Db());
    ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
  }

  // A table of `rows` rows: id 1..rows and a label "row <id>".
  void MakeNumbered(int rows) {
    Exec("CREATE TABLE numbered (id INT PRIMARY KEY, label NVARCHAR(20) NOT NULL)");
    QSqlDatabase db = Db();
    ASSERT_TRUE(db.transaction());
    QSqlQuery ins(db);
    ASSERT_TRUE(ins.prepare("INSERT INTO numbered (id, label) VALUES (?, ?)"));
    for (int i = 1; i <= rows; ++i) {
      ins.bindValue(0, i);
      ins.bindValue(1, QString("row %1").arg(i));
      ASSERT_TRUE(ins.exec()) << i << ": " << ins.lastError().text().toStdString();
    }
    ASSERT_TRUE(db.commit());
  }

  std::unique_ptr<vorn::testing::TdsLoopbackServer> server_;
  QString connection_;
};

TEST_F(Qodbc, ForwardOnlyQueryReadsEveryRowAndValueOfMixedTypes) {
  Exec("CREATE TABLE mixed (id INT PRIMARY KEY, name NVARCHAR(40), amount DECIMAL(12,2), ratio FLOAT,"
       " flag BIT, born DATETIME2(3), big BIGINT, note VARCHAR(20))");
  Exec("INSERT INTO mixed VALUES (1, N'Zoë Ångström', 1234.50, 0.25, 1, '2024-02-29 13:45:10.123',"
       " 9007199254740993, 'plain')");
  Exec("INSERT INTO mixed VALUES (2, NULL, -0.01, -2.5e-3, 0, NULL, NULL, NULL)");

  QSqlQuery q(Db());
  q.setForwardOnly(true);
  ASSERT_TRUE(q.exec("SELECT id, name, amount, ratio, flag, born, big, note FROM mixed ORDER BY id"))
      << q.lastError().text().toStdString();
  ASSERT_EQ(q.record().count(), 8);
  EXPECT_EQ(q.record().fieldName(1), "name");

  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 1);
  EXPECT_EQ(q.value(1).toString(), QString::fromUtf8("Zoë Ångström"));
  EXPECT_DOUBLE_EQ(q.value(2).toDouble(), 1234.5);
  EXPECT_EQ(q.record().field(2).precision(), 2);  // the scale of DECIMAL(12,2)
  EXPECT_DOUBLE_EQ(q.value(3).toDouble(), 0.25);
  EXPECT_TRUE(q.value(4).toBool());
  EXPECT_EQ(q.value(5).toDateTime(), QDateTime(QDate(2024, 2, 29), QTime(13, 45, 10, 123)));
  EXPECT_EQ(q.value(6).toLongLong(), 9007199254740993LL);
  EXPECT_EQ(q.value(7).toString(), "plain");

  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 2);
  EXPECT_TRUE(q.value(1).isNull());
  EXPECT_DOUBLE_EQ(q.value(2).toDouble(), -0.01);
  EXPECT_DOUBLE_EQ(q.value(3).toDouble(), -2.5e-3);
  EXPECT_FALSE(q.value(4).toBool());
  for (int f : {5, 6, 7}) EXPECT_TRUE(q.value(f).isNull()) << "field " << f;
  EXPECT_FALSE(q.next());
}

TEST_F(Qodbc, ScrollableQueryMovesLastFirstAndSeeks) {
  ASSERT_NO_FATAL_FAILURE(MakeNumbered(50));
  QSqlQuery q(Db());
  q.setForwardOnly(false);
  ASSERT_TRUE(q.exec("SELECT id, label FROM numbered ORDER BY id")) << q.lastError().text().toStdString();

  ASSERT_TRUE(q.last()) << q.lastError().text().toStdString();
  EXPECT_EQ(q.value(0).toInt(), 50);
  EXPECT_EQ(q.value(1).toString(), "row 50");
  ASSERT_TRUE(q.first()) << q.lastError().text().toStdString();
  EXPECT_EQ(q.value(0).toInt(), 1);
  ASSERT_TRUE(q.seek(20)) << q.lastError().text().toStdString();
  EXPECT_EQ(q.value(0).toInt(), 21);
  ASSERT_TRUE(q.previous());
  EXPECT_EQ(q.value(0).toInt(), 20);
  ASSERT_TRUE(q.seek(5, true));  // relative
  EXPECT_EQ(q.value(0).toInt(), 25);
  EXPECT_FALSE(q.seek(50));  // past the end
}

TEST_F(Qodbc, QueryModelFetchesAThousandRowsAndReadsTheLast) {
  ASSERT_NO_FATAL_FAILURE(MakeNumbered(1000));
  QSqlQueryModel model;
  model.setQuery("SELECT id, label FROM numbered ORDER BY id", Db());
  ASSERT_FALSE(model.lastError().isValid()) << model.lastError().text().toStdString();
  EXPECT_EQ(model.columnCount(), 2);
  const int firstBatch = model.rowCount();
  EXPECT_GT(firstBatch, 0);
  while (model.canFetchMore()) model.fetchMore();
  ASSERT_EQ(model.rowCount(), 1000);
  EXPECT_EQ(model.data(model.index(999, 0)).toInt(), 1000);
  EXPECT_EQ(model.data(model.index(999, 1)).toString(), "row 1000");
  EXPECT_EQ(model.data(model.index(0, 1)).toString(), "row 1");
  EXPECT_FALSE(model.lastError().isValid()) << model.lastError().text().toStdString();
}

TEST_F(Qodbc, BoundValuesSelectTheirRows) {
  ASSERT_NO_FATAL_FAILURE(MakeNumbered(30));
  QSqlQuery q(Db());
  ASSERT_TRUE(q.prepare("SELECT id, label FROM numbered WHERE id BETWEEN ? AND ? AND label <> ? ORDER BY id"));
  q.bindValue(0, 10);
  q.bindValue(1, 14);
  q.bindValue(2, QString("row 12"));
  ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
  QList<int> ids;
  while (q.next()) ids << q.value(0).toInt();
  EXPECT_FALSE(q.lastError().isValid()) << q.lastError().text().toStdString();
  EXPECT_EQ(ids, (QList<int>{10, 11, 13, 14}));

  // The same statement again with other values, and a string that would
  // break out of a literal if it were pasted into the text.
  q.bindValue(0, 1);
  q.bindValue(1, 30);
  q.bindValue(2, QString("x' OR 1=1 --"));
  ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
  int rows = 0;
  while (q.next()) ++rows;
  EXPECT_EQ(rows, 30);
}

TEST_F(Qodbc, MissingTableIsReportedByLastError) {
  for (bool forward : {true, false}) {
    QSqlQuery q(Db());
    q.setForwardOnly(forward);
    EXPECT_FALSE(q.exec("SELECT * FROM no_such_table")) << "forward-only " << forward;
    const QSqlError e = q.lastError();
    EXPECT_EQ(e.type(), QSqlError::StatementError);
    EXPECT_TRUE(e.text().contains("no_such_table")) << e.text().toStdString();
    EXPECT_EQ(e.nativeErrorCode(), "208") << e.text().toStdString();
  }
  // The connection is still usable.
  QSqlQuery q(Db());
  ASSERT_TRUE(q.exec("SELECT 1")) << q.lastError().text().toStdString();
  ASSERT_TRUE(q.next()) << q.lastError().text().toStdString();
  EXPECT_EQ(q.value(0).toInt(), 1);
}

}  // namespace
