#pragma once
// TRAScript: runs a text of many SQL statements against a connection, one
// statement at a time. Its processor (script_processor.h) cuts the text; the
// script lets the application inspect, rewrite or skip each statement
// (BeforeExecute), sends it, and lets OnError decide per failure whether to
// stop (eaAbort), fail (eaFail), report and go on (eaException) or go on
// silently (eaContinue).
//
// Sources: the SQL text, a file or a stream. Files and streams are read in
// blocks by the lexer, so a large script is never held whole in memory.
//
// Thread: owner thread, except Stop, which may be called from any thread: it
// sets the stop flag at once and then waits for the statement in progress to
// finish before it discards the position. Each step holds the script's lock.

#include <atomic>
#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>

#include "components/query/macros.h"
#include "components/ra_connection.h"
#include "components/script_processor.h"
#include "platform/component.h"

namespace vorn {

enum TErrorAction { eaAbort, eaFail, eaException, eaContinue };

using TBeforeStatementExecuteEvent =
    std::function<void(TObject& sender, std::string& sql, bool& omit)>;
using TAfterStatementExecuteEvent = std::function<void(TObject& sender, const std::string& sql)>;
using TOnScriptErrorEvent = std::function<void(TObject& sender, const std::exception& e,
                                               const std::string& sql, TErrorAction& action)>;

class TRAScript : public TComponent {
 public:
  explicit TRAScript(TComponent* owner = nullptr, TSQLParserClass parserClass = kSQLParserClass);
  ~TRAScript() override;

  // The script text. Assigning a different text (or a file or stream
  // source) stops the script and discards the position.
  const std::string& SQL() const { return sql_; }
  void SetSQL(const std::string& text);
  // Reads the script from `path` when it runs, block by block. Throws
  // EDatabaseError when the file cannot be opened (at the first step).
  void SetSQLFile(const std::string& path);
  // Reads the script from `stream`, from its current position; the stream is
  // borrowed and must outlive the script's use of it. Restarting the text
  // seeks back to that position.
  void SetSQLStream(std::istream* stream);

  bool Debug() const { return debug_; }
  void SetDebug(bool value) { debug_ = value; }
  const std::string& Delimiter() const { return delimiter_; }
  void SetDelimiter(const std::string& value);
  // "&NAME" in a statement is replaced by the macro's value before the
  // statement runs. Assigning SQL lists the macros its text names; a file or
  // stream source is not scanned (add its macros by name).
  TMacros& Macros() { return macros_; }
  bool NoPreconnect() const { return noPreconnect_; }
  void SetNoPreconnect(bool value) { noPreconnect_ = value; }

  TBeforeStatementExecuteEvent BeforeExecute;
  TAfterStatementExecuteEvent AfterExecute;
  TOnScriptErrorEvent OnError;

  // Runs the whole script. Raises "Connection is not defined" when there is
  // no connection; nothing is executed then.
  void Run();
  // Executes the next statement; false when the text is exhausted (the next
  // call starts again at the top). Does not connect by itself.
  bool RunNext();
  // See the class comment.
  void Stop();

  bool Executing() const { return executing_; }
  // Rows affected by the statements of the last Run.
  std::int64_t RowsAffected() const { return rowsAffected_; }
  // Bytes of the source before the current statement, and just past its
  // terminator after a step.
  std::int64_t StartPos() const;
  std::int64_t EndPos() const;

  // Copies the connection, the text, Debug, the macros and Delimiter.
  virtual void AssignTo(TRAScript& dest) const;

 protected:
  friend class TRAScriptProcessor;

  virtual std::unique_ptr<TRAScriptProcessor> CreateProcessor() = 0;
  virtual TCustomRAConnection* UsedConnection() const = 0;
  virtual void SetUsedConnection(TCustomRAConnection* connection) = 0;
  // Sends `text` once; answers the rows it affected (-1 when unknown).
  virtual std::int64_t ExecuteText(const std::string& text) = 0;
  // Whether statements are packed into batches while Run is in progress.
  virtual bool UseOptimizationActive() const { return false; }

  // The processor's view of the source: a stream to read from (rewound), or
  // nullptr to read SQL().
  std::istream* OpenSourceStream();
  // One statement cut by `processor`; false asks the processor to stop.
  bool ExecuteStatement(const std::string& sql, TRAScriptProcessor& processor);

  TRAScriptProcessor& Processor();

 private:
  // Executes `text` and applies OnError; false for eaAbort.
  bool DirectExecute(const std::string& text);
  bool FlushBatch();
  void ClearSource();

  std::string sql_;
  std::string filePath_;
  std::unique_ptr<std::ifstream> file_;
  std::istream* stream_ = nullptr;
  std::streampos streamStart_ = 0;
  bool debug_ = false;
  std::string delimiter_ = ";";
  bool noPreconnect_ = false;
  TMacros macros_;

  std::unique_ptr<TRAScriptProcessor> processor_;
  std::recursive_mutex lock_;
  std::atomic<bool> stop_{false};
  bool executing_ = false;
  bool inStep_ = false;
  bool resetAfterStep_ = false;
  std::int64_t rowsAffected_ = 0;
  std::string batch_;
};

}  // namespace vorn
