#include "access/command/sql_command.h"

#include <algorithm>
#include <cctype>

#include "foundation/base/exception.h"

#include "foundation/base/suppressed_error.h"
namespace vorn {

TSqlCommand::TSqlCommand() = default;

TSqlCommand::~TSqlCommand() {
  if (worker_.joinable()) {
    // A worker still running owns a request on the session: cancel it so the
    // join cannot wait for the server's own time.
    try {
      Break();
    } catch (...) {
      ReportSuppressedError("TSqlCommand::~TSqlCommand");
    }
    worker_.join();
  }
}

bool TSqlCommand::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prIsStoredProc: isStoredProc_ = value.AsBoolean(); return true;
    case prKeepPendingResults: keepPendingResults_ = value.AsBoolean(); return true;
    case prDescribeParams: describeParams_ = value.AsBoolean(); return true;
    case prCanReadParams: canReadParams_ = value.AsBoolean(); return true;
    case prCheckBCDRange: checkBCDRange_ = value.AsBoolean(); return true;
    case prCommandTimeout: commandTimeout_ = value.AsInteger(); return true;
    case prNonBlocking: nonBlocking_ = value.AsBoolean(); return true;
    default: return TKxCommand::SetProp(prop, value);
  }
}

bool TSqlCommand::GetProp(TPropId prop, Variant& value) const {
  switch (prop) {
    case prIsStoredProc: value = isStoredProc_; return true;
    case prKeepPendingResults: value = keepPendingResults_; return true;
    case prDescribeParams: value = describeParams_; return true;
    case prCanReadParams: value = canReadParams_; return true;
    case prCheckBCDRange: value = checkBCDRange_; return true;
    case prCommandTimeout: value = commandTimeout_; return true;
    case prNonBlocking: value = nonBlocking_; return true;
    case prRowsAffected: value = rowsAffected_; return true;
    case prRowsAffectedKnown: value = rowsAffected_ >= 0; return true;
    default: return TKxCommand::GetProp(prop, value);
  }
}

void TSqlCommand::ParseParamSuffix(std::string& out, TSQLParser& parser, TParamDesc* param) {
  // "... :p OUT": the blanks and the word are copied, the parameter becomes
  // input/output.
  std::string lex;
  int code = parser.NextLexeme(lex);
  std::string lower = lex;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if ((code == lxIdent || code >= 100) && lower == "out") {
    std::size_t end = static_cast<std::size_t>(parser.LexemeIndex() - 1 + parser.LexemeLength());
    out.append(*parseText_, parseCopied_, end - parseCopied_);
    parseCopied_ = end;
    if (param) param->SetParamType(TParamType::ptInputOutput);
  } else {
    parser.StepBack();
  }
}

int TSqlCommand::MaxBatchRows() const {
  int positions = static_cast<int>(paramsInfo_.size());
  return positions == 0 ? 2000 : 2000 / positions;
}

int TSqlCommand::GetBatchIterations(int iterations) {
  int max = MaxBatchRows();
  // One INSERT ... VALUES may carry at most 1000 row constructors on the
  // server; more makes the whole chunk fail.
  TSQLStatementKind kind = GetParsedSQLType();
  if ((kind == qtInsert || kind == qtInsertReturning) && !paramsInfo_.empty())
    max = std::min(max, kMaxValuesRows);
  if (iterations < max) return iterations;
  if (max <= 1) return max;
  int d = 1;
  int rest = iterations;
  for (int f : {7, 5, 3, 2}) {
    while (rest % f == 0 && d * f <= max) {
      d *= f;
      rest /= f;
    }
  }
  if (d > 1 && d >= max / 5) return d;
  return max;
}

void TSqlCommand::DoExecuteBatch(int iterations, int offset) {
  const int chunk = GetBatchIterations(iterations);
  rowsAffected_ = 0;
  paramsProcessed_ = 0;
  auto addRows = [&](std::int64_t rows) {
    if (rows > 0) rowsAffected_ += rows;
  };
  if (chunk <= 1) {
    for (int i = 0; i < iterations; ++i) {
      TKxCommand::DoExecuteBatch(1, offset + i);
      // The rows the statement really touched, not one per execution.
      addRows(batchCommand_->GetRowsAffected());
      ++paramsProcessed_;
    }
    return;
  }
  const TSQLStatementKind kind = GetParsedSQLType();
  int previous = batchCommand_->GetPrepared() ? lastBatchIters_ : 0;
  auto release = [&] {
    if (!GetPrepared() && batchCommand_->GetPrepared()) batchCommand_->Unprepare();
  };
  try {
    for (int done = 0; done < iterations;) {
      int size = std::min(chunk, iterations - done);
      if (size != previous) {
        if (batchCommand_->GetPrepared()) batchCommand_->Unprepare();
        batchCommand_->SetSQL(CreateBatchSQL(sql_, kind, size));
        lastBatchIters_ = size;
        previous = size;
      }
      // The rows first: a prepared batch declares one parameter per marker and row.
      batchCommand_->SetProp(prBatchIters, size);
      batchCommand_->SetProp(prBatchOffset, offset + done);
      if (BatchNeedsPrepare() && !batchCommand_->GetPrepared()) batchCommand_->Prepare();
      batchCommand_->Execute();
      addRows(batchCommand_->GetRowsAffected());
      done += size;
      paramsProcessed_ = done;
    }
  } catch (...) {
    release();
    throw;
  }
  release();
}

void TSqlCommand::AfterExecute(std::exception_ptr error) {
  CallAfterExecute(error == nullptr);
  executing_ = false;
  breakRequested_ = false;
}

void TSqlCommand::Break() {
  std::lock_guard guard(cancelLock_);
  breakRequested_ = true;
  if (executing_) DoBreak();
}

void TSqlCommand::StartAsync(std::function<void()> routine) {
  if (worker_.joinable()) worker_.join();
  workerError_ = nullptr;
  worker_ = std::thread([this, routine = std::move(routine)] {
    try {
      routine();
    } catch (...) {
      workerError_ = std::current_exception();
    }
  });
}

void TSqlCommand::StopSessionWork() {
  if (!worker_.joinable() || worker_.get_id() == std::this_thread::get_id()) return;
  Break();
  worker_.join();
  std::exception_ptr error = std::exchange(workerError_, nullptr);
  try {
    AfterExecute(error);
  } catch (...) {
    // The session is ending: what the after-execute step raises has no
    // caller to go to.
  }
}

void TSqlCommand::WaitForExecution() {
  if (!worker_.joinable()) return;
  worker_.join();
  std::exception_ptr error = std::exchange(workerError_, nullptr);
  AfterExecute(error);
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    // A Break: the after-execute callback has seen the failure; nothing to report.
  }
}

}  // namespace vorn
