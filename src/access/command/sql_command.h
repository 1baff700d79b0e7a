#pragma once
// TSqlCommand: what the SQL Server command paths share: the cursor state, the
// command time-out, rows affected, batch splitting into chunks, "out" after a
// marker, and non-blocking execution.
//
// Non-blocking execution: the execution routine runs on a worker thread; its
// error is captured there and handed to the owner thread, which runs
// AfterExecute (and with it the after-execute callback) when it calls
// WaitForExecution. Break never just stops the worker: it marks the break and
// asks the subclass to cancel on the server (DoBreak sends an attention), so
// the worker's read ends at the acknowledgement and the session stays usable.
//
// Thread: owner thread, except that DoExecuteAsync's routine runs on the
// worker; Break may be called from any thread. The cancellation lock orders
// Break against the end of an execution.

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "access/command/kx_command.h"

namespace vorn {

class TSqlCommand : public TKxCommand {
 public:
  // Largest number of rows one multi-row VALUES list may carry on the server.
  static constexpr int kMaxValuesRows = 1000;

  TSqlCommand();
  ~TSqlCommand() override;

  TCursorState GetCursorState() const override { return cursorState_.load(); }
  void SetCursorState(TCursorState state) override { cursorState_.store(state); }
  std::int64_t GetRowsAffected() const override { return rowsAffected_; }
  virtual void SetRowsAffected(std::int64_t value) { rowsAffected_ = value; }
  int CommandTimeout() const { return commandTimeout_; }
  bool NonBlocking() const { return nonBlocking_; }
  bool IsStoredProc() const { return isStoredProc_; }
  bool CanReadParams() const { return canReadParams_; }
  bool BreakRequested() const { return breakRequested_.load(); }

  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) const override;

  // Cancels a running execution (see the class comment).
  void Break() override;
  // Non-blocking: waits for the worker, then runs AfterExecute on this
  // thread and raises the worker's error, if any. No-op without a worker.
  void WaitForExecution();
  bool ExecutingAsync() const { return worker_.joinable(); }

  int MaxBatchRows() const;
  int GetBatchIterations(int iterations) override;

 protected:
  void ParseParamSuffix(std::string& out, TSQLParser& parser, TParamDesc* param) override;
  // Sends the cancel to the server; called under the cancellation lock.
  virtual void DoBreak() {}
  // Ends an execution: after-execute callback with success = no error, then
  // clears executing and break-requested.
  virtual void AfterExecute(std::exception_ptr error);
  // Builds the text of `iterations` rows of the statement.
  virtual std::string CreateBatchSQL(const std::string& sql, TSQLStatementKind kind,
                                     int iterations) = 0;
  virtual bool BatchNeedsPrepare() const { return true; }
  void DoExecuteBatch(int iterations, int offset) override;
  // Starts `routine` on the worker thread.
  void StartAsync(std::function<void()> routine);
  // A running worker is stopped by Break and joined; its execution ends here
  // (AfterExecute with its error, if any) instead of in WaitForExecution.
  void StopSessionWork() override;

  std::atomic<TCursorState> cursorState_{csInactive};
  int commandTimeout_ = 0;
  std::int64_t rowsAffected_ = -1;
  bool isStoredProc_ = false;
  bool keepPendingResults_ = false;
  bool describeParams_ = false;
  bool canReadParams_ = false;
  bool checkBCDRange_ = false;
  bool nonBlocking_ = false;
  std::atomic<bool> breakRequested_{false};
  std::mutex cancelLock_;

 private:
  std::thread worker_;
  std::exception_ptr workerError_;
};

}  // namespace vorn
