// What TMSScript sends and when, with the sending replaced by a recorder:
// omitted and comment-only statements, batching with UseOptimization, and
// failed batches that must not run twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/ms_script.h"
#include "platform/database_error.h"

namespace vorn {
namespace {

// Records every text it is asked to send; a text containing "bad" fails.
class RecordingScript : public TMSScript {
 public:
  // ExecuteText is overridden, so the script needs a connection object but no server behind it.
  explicit RecordingScript(TComponent* owner) : TMSScript(owner) {
    SetConnection(&connection_);
    SetNoPreconnect(true);
  }
  // Has to run here: by the time the base destructor starts, connection_ and the overrides of this
  // class are already gone.
  ~RecordingScript() override { BeforeDestruction(); }
  std::vector<std::string> sent;

 protected:
  // Records the text before failing, so a failed send is counted too. Returning 1 makes
  // RowsAffected equal the number of successful sends.
  std::int64_t ExecuteText(const std::string& text) override {
    sent.push_back(text);
    if (text.find("bad") != std::string::npos) throw EDatabaseError("failed: " + text);
    return 1;
  }

 private:
  TMSConnection connection_;
};

TEST(ScriptExecution, OmittedAndCommentOnlyStatementsAreNotSent) {
  auto script = MakeComponent<RecordingScript>();
  // The third statement consists of a comment only. It must be dropped without reaching the
  // server, while SELECT 2 is dropped by the handler.
  script->SetSQL("SELECT 1; SELECT 2; -- note\r\n; SELECT 3");
  std::vector<std::string> after;
  script->BeforeExecute = [](TObject&, std::string& sql, bool& omit) {
    if (sql == "SELECT 2") omit = true;
    if (sql == "SELECT 3") sql = "SELECT 33";  // the handler may rewrite
  };
  script->AfterExecute = [&](TObject&, const std::string& sql) { after.push_back(sql); };
  script->Run();
  EXPECT_EQ(script->sent, (std::vector<std::string>{"SELECT 1", "SELECT 33"}));
  // AfterExecute gets the rewritten text, SELECT 33, and isn't called for statements that were
  // never sent.
  EXPECT_EQ(after, script->sent);
  EXPECT_EQ(script->RowsAffected(), 2);
}

TEST(ScriptExecution, MacrosAreExpandedBeforeBeforeExecute) {
  auto script = MakeComponent<RecordingScript>();
  // Holds four uses of &: a macro reference, an operator followed by a space, one inside a string
  // and one inside a comment. Only the first may be replaced.
  script->SetSQL("SELECT * FROM &tab WHERE flags & 4 = 4; SELECT '&tab' -- &tab");
  // The macro exists only once SetSQL has parsed the text, so its value is set afterwards.
  script->Macros().MacroByName("tab").SetValue("orders");
  std::vector<std::string> seen;
  script->BeforeExecute = [&](TObject&, std::string& sql, bool&) { seen.push_back(sql); };
  script->Run();
  // Only references outside strings and comments are macros.
  EXPECT_EQ(seen, (std::vector<std::string>{"SELECT * FROM orders WHERE flags & 4 = 4", "SELECT '&tab' -- &tab"}));
  EXPECT_EQ(script->sent, seen);
  auto copy = MakeComponent<RecordingScript>();
  // The copy must carry the macro's value along with the text.
  script->AssignTo(*copy);
  EXPECT_EQ(copy->Macros().MacroByName("tab").Value(), "orders");
}

TEST(ScriptExecution, OptimizationPacksStatementsIntoBatches) {
  auto script = MakeComponent<RecordingScript>();
  script->SetUseOptimization(true);
  script->SetSQL(
      "SELECT 1; SELECT 2; SELECT 3;\r\n"
      "CREATE PROCEDURE p AS BEGIN SELECT 4; END;\r\n"
      "SELECT 5; SELECT 6");
  script->Run();
  // Statements are joined with a semicolon and a line break, with none after the last. The
  // procedure also forces out what was pending before it, hence three sends.
  EXPECT_EQ(script->sent, (std::vector<std::string>{
                              "SELECT 1;\r\nSELECT 2;\r\nSELECT 3",
                              // A block runs alone, so nothing is appended to its body.
                              "CREATE PROCEDURE p AS BEGIN SELECT 4; END",
                              "SELECT 5;\r\nSELECT 6",
                          }));
}

TEST(ScriptExecution, OptimizationBatchesStayBelowTheLimit) {
  auto script = MakeComponent<RecordingScript>();
  script->SetUseOptimization(true);
  // 40009 characters. Two of them joined would make 80021, which must be split, while one plus
  // SELECT 1 comes to 40020 and still fits in a batch.
  const std::string big = "SELECT '" + std::string(40000, 'x') + "'";
  script->SetSQL(big + ";" + big + ";SELECT 1");
  script->Run();
  ASSERT_EQ(script->sent.size(), 2u);
  EXPECT_EQ(script->sent[0], big);
  EXPECT_EQ(script->sent[1], big + ";\r\nSELECT 1");
}

TEST(ScriptExecution, AFailedBatchIsNotSentAgain) {
  struct Case {
    TErrorAction action;
    bool raises;
  };
  // The three actions differ in what follows the failure, but the failed batch may be sent only
  // once in each: its first statement may already have taken effect.
  for (const Case& c : {Case{eaContinue, false}, Case{eaAbort, false}, Case{eaFail, true}}) {
    auto script = MakeComponent<RecordingScript>();
    script->SetUseOptimization(true);
    // The block forces a flush of the pending batch, which fails.
    script->SetSQL("SELECT 1; SELECT bad; DECLARE @x int; SELECT 2");
    std::vector<std::string> errors;
    script->OnError = [&](TObject&, const std::exception&, const std::string& sql, TErrorAction& a) {
      errors.push_back(sql);
      a = c.action;
    };
    if (c.raises) {
      EXPECT_THROW(script->Run(), EDatabaseError);
    } else {
      EXPECT_NO_THROW(script->Run());
    }
    // The error is reported once, with the text of the whole batch and not of the single statement
    // that failed.
    EXPECT_EQ(errors, std::vector<std::string>{"SELECT 1;\r\nSELECT bad"}) << c.action;
    const auto failed = std::count(script->sent.begin(), script->sent.end(), "SELECT 1;\r\nSELECT bad");
    EXPECT_EQ(failed, 1) << c.action;
    // After eaContinue the block that forced the flush still runs, alone, and SELECT 2 follows in
    // a batch of its own. The other actions send nothing more.
    if (c.action == eaContinue) {
      EXPECT_EQ(script->sent,
                (std::vector<std::string>{"SELECT 1;\r\nSELECT bad", "DECLARE @x int", "SELECT 2"}));
    } else {
      EXPECT_EQ(script->sent.size(), 1u) << c.action;
    }
  }
}

TEST(ScriptExecution, StopFromAHandlerEndsRunAfterTheStatement) {
  auto script = MakeComponent<RecordingScript>();
  script->SetSQL("SELECT 1; SELECT 2; SELECT 3");
  script->AfterExecute = [&](TObject&, const std::string& sql) {
    // Runs on the thread that is inside Run, so a Stop that waited for Run to finish would never
    // return.
    if (sql == "SELECT 2") script->Stop();
  };
  script->Run();
  EXPECT_EQ(script->sent, (std::vector<std::string>{"SELECT 1", "SELECT 2"}));
  // The position was discarded: the next run starts at the top.
  script->AfterExecute = nullptr;
  // Leaves only the texts of the second run to be counted.
  script->sent.clear();
  script->Run();
  EXPECT_EQ(script->sent.size(), 3u);
}

}  // namespace
}  // namespace vorn
