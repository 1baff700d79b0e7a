// TMSScript against the loopback server in-process: the error actions, Stop
// from a second thread, batches, and the demo's create and drop scripts.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "components/ms_script.h"
#include "foundation/threads/application_exception.h"
#include "loopback_component.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

// Each test gets its own server, connection and script, built in that order because each needs the
// one before. TearDown releases them in reverse, so the script never outlives the connection it
// points to, nor the connection its server.
class MSScriptServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>();
    conn_ = testing::ConnectComponent(*server_);
    script_ = MakeComponent<TMSScript>();
    script_->SetConnection(conn_.get());
  }
  void TearDown() override {
    script_.reset();
    conn_.reset();
    server_.reset();
  }
  // Reads one value through the output parameter :Result; NULL, such as a SUM over no rows,
  // becomes -1.
  int Scalar(const std::string& query) {
    Variant v = conn_->ExecuteSQL("SET :Result = (" + query + ")");
    return v.IsNull() ? -1 : v.AsInteger();
  }
  std::unique_ptr<testing::TdsLoopbackServer> server_;
  TComponentPtr<TMSConnection> conn_;
  TComponentPtr<TMSScript> script_;
};

TEST_F(MSScriptServer, ErrorActions) {
  // The third statement fails because its table doesn't exist. The inserted values 1 and 4 make
  // the sum tell how far the script got: 1 means it stopped at the error, 5 means it went on.
  const std::string text =
      "CREATE TABLE s (a int);\r\n"
      "INSERT INTO s VALUES (1);\r\n"
      "INSERT INTO missing VALUES (2);\r\n"
      "INSERT INTO s VALUES (4);";
  struct Case {
    TErrorAction action;
    bool handlerInstalled;
    bool raises;
    int sum;  // what reached the table
  };
  // eaException depends on the application handler: without one the error leaves Run, with one it
  // is shown there and the script continues. eaAbort stops without raising, eaFail stops and
  // raises.
  for (const Case& c : {Case{eaAbort, false, false, 1}, Case{eaFail, false, true, 1},
                        Case{eaException, false, true, 1}, Case{eaException, true, false, 5},
                        Case{eaContinue, false, false, 5}}) {
    SCOPED_TRACE(::testing::Message() << "action " << c.action << " handler " << c.handlerInstalled);
    conn_->ExecSQL("IF OBJECT_ID('s') IS NOT NULL DROP TABLE s");
    script_->SetSQL(text);
    std::vector<std::string> errors;
    int errorNumber = 0;
    script_->OnError = [&](TObject&, const std::exception& e, const std::string& sql, TErrorAction& a) {
      // The action arrives preset to eaException; the handler overwrites it to choose another.
      EXPECT_EQ(a, eaException);
      errors.push_back(sql);
      if (auto* tds = dynamic_cast<const ETDSError*>(&e)) errorNumber = tds->ErrorCode();
      a = c.action;
    };
    std::vector<std::string> after;
    script_->AfterExecute = [&](TObject&, const std::string& sql) { after.push_back(sql); };
    int shown = 0;
    TApplicationExceptionHandler previous;
    if (c.handlerInstalled) previous = SetApplicationExceptionHandler([&](std::exception_ptr) { ++shown; });
    bool raised = false;
    try {
      script_->Run();
    } catch (const ETDSError& e) {
      raised = true;
      EXPECT_EQ(e.ErrorCode(), 208);
    }
    // Puts the earlier handler back so that the next case and later tests don't call a lambda
    // whose captured counter is gone.
    if (c.handlerInstalled) SetApplicationExceptionHandler(previous);
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(errors, std::vector<std::string>{"INSERT INTO missing VALUES (2)"});
    EXPECT_EQ(errorNumber, 208);
    EXPECT_EQ(shown, c.handlerInstalled ? 1 : 0);
    EXPECT_EQ(Scalar("SELECT SUM(a) FROM s"), c.sum);
    // AfterExecute also fires for the failed statement unless the error is raised. Continuing
    // gives 4 calls, eaAbort gives 3, and a raised error leaves the 2 statements before it.
    const std::size_t ran = c.sum == 5 ? 4u : (c.raises ? 2u : 3u);
    EXPECT_EQ(after.size(), ran);
  }
}

TEST_F(MSScriptServer, StopFromAnotherThreadWaitsForTheStatementInProgress) {
  conn_->ExecSQL("CREATE TABLE w (a int)");
  script_->SetSQL(
      "INSERT INTO w VALUES (1);\r\n"
      "WAITFOR DELAY '00:00:00.300';\r\n"
      "INSERT INTO w VALUES (2);\r\n"
      "INSERT INTO w VALUES (3);");
  std::mutex m;
  std::condition_variable cv;
  bool waiting = false;
  // Written by the runner thread and read by the test thread while the runner may still be active,
  // hence atomic.
  std::atomic<bool> waitDone{false};
  // Signals just before the WAITFOR is sent, so Stop is called while that statement is pending or
  // running.
  script_->BeforeExecute = [&](TObject&, std::string& sql, bool&) {
    if (sql.starts_with("WAITFOR")) {
      std::lock_guard lock(m);
      waiting = true;
      cv.notify_all();
    }
  };
  script_->AfterExecute = [&](TObject&, const std::string& sql) {
    if (sql.starts_with("WAITFOR")) waitDone = true;
  };
  std::exception_ptr error;
  std::thread runner([&] {
    try {
      script_->Run();
    } catch (...) {
      // An exception leaving a thread function would end the process, so it is kept here and
      // rethrown on the test thread after the join.
      error = std::current_exception();
    }
  });
  {
    std::unique_lock lock(m);
    // The predicate covers a signal sent before this wait began, and the time limit keeps a script
    // that never gets there from hanging the test.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return waiting; }));
  }
  script_->Stop();
  // Stop came back only once the statement in progress had finished.
  EXPECT_TRUE(waitDone.load());
  runner.join();
  if (error) std::rethrow_exception(error);
  // Only the insert before the WAITFOR ran; with the other two the sum would be 6.
  EXPECT_EQ(Scalar("SELECT SUM(a) FROM w"), 1);
}

TEST_F(MSScriptServer, OptimizedBatchesRunEveryStatement) {
  conn_->ExecSQL("CREATE TABLE b (a int)");
  script_->SetUseOptimization(true);
  script_->SetSQL("INSERT INTO b VALUES (1); INSERT INTO b VALUES (2);\r\nINSERT INTO b VALUES (3)");
  script_->Run();
  EXPECT_EQ(Scalar("SELECT SUM(a) FROM b"), 6);
  // The count is the total over all three inserts, although they may travel in one batch.
  EXPECT_EQ(script_->RowsAffected(), 3);
}

TEST_F(MSScriptServer, DemoCreateAndDropScripts) {
  script_->SetSQLFile(VORN_DEMO_SCRIPTS "/install_demo_objects.sql");
  script_->Run();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DEPT"), 4);
  EXPECT_GT(Scalar("SELECT COUNT(*) FROM emp"), 0);
  // Calls the procedure the script created, which shows that its body arrived whole and runs.
  EXPECT_FALSE(conn_->ExecuteProc("VORN_InsertEmp", {Variant("NEWBIE"), Variant("CLERK")}).IsNull());
  script_->SetSQLFile(VORN_DEMO_SCRIPTS "/uninstall_demo_objects.sql");
  script_->Run();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM dbo.sysobjects WHERE name IN ('DEPT', 'emp', 'VORN_InsertEmp')"), 0);
}

}  // namespace
}  // namespace vorn
