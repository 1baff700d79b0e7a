#include "components/ra_script.h"

#include <optional>

#include "foundation/threads/application_exception.h"
#include "platform/database_error.h"

namespace vorn {

namespace {

// Batches stay below this many bytes of SQL text.
constexpr std::size_t kMaxBatchLength = 65535;

std::string Trimmed(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

TRAScript::TRAScript(TComponent* owner, TSQLParserClass parserClass)
    : TComponent(owner), macros_(parserClass) {}

TRAScript::~TRAScript() = default;

void TRAScript::ClearSource() {
  filePath_.clear();
  file_.reset();
  stream_ = nullptr;
}

void TRAScript::SetSQL(const std::string& text) {
  if (text == sql_ && filePath_.empty() && stream_ == nullptr) return;
  Stop();
  ClearSource();
  sql_ = text;
  macros_.Scan(sql_);
}

void TRAScript::SetSQLFile(const std::string& path) {
  Stop();
  ClearSource();
  sql_.clear();
  filePath_ = path;
}

void TRAScript::SetSQLStream(std::istream* stream) {
  Stop();
  ClearSource();
  sql_.clear();
  stream_ = stream;
  if (stream_) streamStart_ = stream_->tellg();
}

void TRAScript::SetDelimiter(const std::string& value) {
  delimiter_ = value;
  std::lock_guard guard(lock_);
  if (processor_) processor_->SetDelimiter(value);
}

std::istream* TRAScript::OpenSourceStream() {
  if (!filePath_.empty()) {
    file_ = std::make_unique<std::ifstream>(filePath_, std::ios::binary);
    if (!*file_) DatabaseError("Cannot open file \"" + filePath_ + "\"", this);
    return file_.get();
  }
  if (stream_) {
    stream_->clear();
    if (streamStart_ != std::streampos(-1)) stream_->seekg(streamStart_);
    return stream_;
  }
  return nullptr;
}

TRAScriptProcessor& TRAScript::Processor() {
  if (!processor_) {
    processor_ = CreateProcessor();
    processor_->SetDelimiter(delimiter_);
  }
  return *processor_;
}

std::int64_t TRAScript::StartPos() const { return processor_ ? processor_->StartPos() : 0; }

std::int64_t TRAScript::EndPos() const { return processor_ ? processor_->EndPos() : 0; }

void TRAScript::Stop() {
  stop_ = true;
  std::lock_guard guard(lock_);
  if (!processor_) return;
  // Called from a handler of the step in progress: the lexer is still in use.
  if (inStep_) {
    resetAfterStep_ = true;
  } else {
    processor_->Reset();
  }
}

bool TRAScript::RunNext() {
  std::lock_guard guard(lock_);
  if (executing_ && stop_) return false;
  TRAScriptProcessor& processor = Processor();
  struct StepMark {
    TRAScript& s;
    explicit StepMark(TRAScript& script) : s(script) { s.inStep_ = true; }
    ~StepMark() {
      s.inStep_ = false;
      if (s.resetAfterStep_) {
        s.resetAfterStep_ = false;
        s.processor_->Reset();
      }
    }
  } mark(*this);
  return processor.ExecuteNext() && !(executing_ && stop_);
}

void TRAScript::Run() {
  stop_ = false;
  Processor();
  TCustomRAConnection* connection = UsedConnection();
  if (connection == nullptr) DatabaseError("Connection is not defined", this);
  std::optional<TConnectionUse> use;
  if (!noPreconnect_) use.emplace(*connection);
  struct Running {
    TRAScript& s;
    ~Running() {
      s.executing_ = false;
      s.batch_.clear();
      std::lock_guard guard(s.lock_);
      s.processor_->Reset();
    }
  } running{*this};
  executing_ = true;
  rowsAffected_ = 0;
  batch_.clear();
  {
    std::lock_guard guard(lock_);
    processor_->SetDelimiter(delimiter_);
  }
  while (!stop_ && RunNext()) {
  }
  if (!stop_) FlushBatch();
}

bool TRAScript::ExecuteStatement(const std::string& text, TRAScriptProcessor& processor) {
  if (text.empty()) return true;
  std::string sql = macros_.Count() > 0 ? macros_.Expand(text) : text;
  bool omit = false;
  if (BeforeExecute) BeforeExecute(*this, sql, omit);
  if (processor.StatementKind() == skComments) omit = true;
  if (omit) return true;
  bool goOn = true;
  if (UseOptimizationActive() && executing_) {
    if (!processor.CanBatchKind()) {
      // A block runs on its own: a statement appended to it would become
      // part of its body.
      goOn = FlushBatch() && DirectExecute(sql);
    } else {
      if (sql.size() + batch_.size() >= kMaxBatchLength) goOn = FlushBatch();
      if (goOn) {
        if (!batch_.empty()) batch_ += delimiter_ + "\r\n";
        batch_ += sql;
      }
    }
  } else {
    goOn = DirectExecute(sql);
  }
  if (AfterExecute) AfterExecute(*this, sql);
  return goOn;
}

bool TRAScript::FlushBatch() {
  // The text leaves the buffer before it runs, so a failed batch is never
  // sent a second time by a later flush.
  std::string text;
  text.swap(batch_);
  if (text.empty()) return true;
  return DirectExecute(text);
}

bool TRAScript::DirectExecute(const std::string& text) {
  try {
    const std::int64_t rows = ExecuteText(text);
    if (rows > 0) rowsAffected_ += rows;
    return true;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    TErrorAction action = eaException;
    if (OnError) OnError(*this, e, Trimmed(text), action);
    switch (action) {
      case eaAbort: return false;
      case eaContinue: return true;
      case eaException:
        if (HasApplicationExceptionHandler()) {
          HandleApplicationException(std::current_exception());
          return true;
        }
        throw;
      case eaFail:
      default: throw;
    }
  }
}

void TRAScript::AssignTo(TRAScript& dest) const {
  dest.SetUsedConnection(UsedConnection());
  dest.SetSQL(sql_);
  dest.SetDebug(debug_);
  for (int i = 0; i < macros_.Count(); ++i) {
    TMacro* m = dest.Macros().FindMacro(macros_[i].Name());
    if (!m) m = &dest.Macros().Add(macros_[i].Name());
    m->SetValue(macros_[i].Value());
    m->SetActive(macros_[i].Active());
  }
  dest.SetDelimiter(delimiter_);
}

}  // namespace vorn
