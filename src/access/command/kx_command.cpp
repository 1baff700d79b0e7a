#include "access/command/kx_command.h"

#include <algorithm>
#include <cstdio>

#include "access/kx_connection.h"
#include "foundation/sql/ms_parser.h"

namespace vorn {

namespace {

bool IsNameCode(int code) {
  // Identifiers, numbers and keywords (keyword codes are positive table codes
  // above the symbol range).
  return code == lxIdent || code == lxNumber || code >= 100;
}

}  // namespace

TKxCommand::TKxCommand() = default;

TKxCommand::~TKxCommand() {
  if (connection_) connection_->UnbindSessionUser(this);
}

void TKxCommand::SessionEnding(bool connectionGone) {
  if (BeforeSessionEnds) BeforeSessionEnds();
  StopSessionWork();
  DropSessionState(connectionGone);
  if (connectionGone) connection_ = nullptr;
}

std::unique_ptr<TSQLInfo> TKxCommand::CreateSQLInfo() const {
  return std::make_unique<TSQLInfo>(GetParserClass());
}

std::unique_ptr<TParamDesc> TKxCommand::CreateParamDesc() const {
  return std::make_unique<TParamDesc>();
}

const TSQLInfo& TKxCommand::SQLInfo() const {
  if (!ownSqlInfo_) const_cast<TKxCommand*>(this)->ownSqlInfo_ = CreateSQLInfo();
  return *ownSqlInfo_;
}

void TKxCommand::SetConnection(TKxConnection* connection) {
  if (connection_ == connection) return;
  Unprepare();
  if (connection_) connection_->UnbindSessionUser(this);
  connection_ = connection;
  if (connection_) connection_->BindSessionUser(this);
  if (batchCommand_) batchCommand_->SetConnection(connection);
}

void TKxCommand::SetSQL(const std::string& text) {
  sqlType_ = qtUnparsed;
  batchIters_ = 1;
  batchOffset_ = 0;
  lastBatchIters_ = 0;
  userSql_ = text;
  if (skipParamParsing_) {
    sql_ = text;
  } else {
    sql_ = ParseSQL(text, &params_);
  }
}

TParamDesc* TKxCommand::AddParamDesc() {
  auto desc = CreateParamDesc();
  desc->SetCommand(this);
  return params_.Add(std::move(desc));
}

std::string TKxCommand::ParseSQL(const std::string& text, TParamDescs* params,
                                 const std::string& prefix) {
  paramsInfo_.clear();
  if (parseParams_ && params) params->Clear();
  if (text.find(':') == std::string::npos) return text;
  sqlType_ = qtUnknown;

  auto parser = GetParserClass()(text);
  parser->SetSkipComments(false);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  parseText_ = &text;
  parseCopied_ = 0;
  std::size_t nextPositional = 0;  // scan start for positional binding
  bool firstSeen = false;
  int previous = lxEnd;
  const TSQLInfo& info = SQLInfo();

  auto copyTo = [&](std::size_t end) {
    if (end > parseCopied_) out.append(text, parseCopied_, end - parseCopied_);
    if (end > parseCopied_) parseCopied_ = end;
  };
  auto lexEnd = [&] {
    return static_cast<std::size_t>(parser->LexemeIndex() - 1 + parser->LexemeLength());
  };

  std::string lex;
  for (int code = parser->NextLexeme(lex); code != lxEnd; code = parser->NextLexeme(lex)) {
    if (code == lxComment) continue;
    if (!firstSeen) {
      firstSeen = true;
      if (code == lxDELETE) sqlType_ = qtDelete;
      else if (code == lxINSERT) sqlType_ = qtInsert;
      else if (code == lxSELECT || code == lxWITH) sqlType_ = qtSelect;
      else if (code == lxUPDATE) sqlType_ = qtUpdate;
      else if (info.IsCursorKeyword(code)) sqlType_ = qtCursor;
    } else if (code == lxRETURNING && info.SupportsReturning()) {
      if (sqlType_ == qtInsert) sqlType_ = qtInsertReturning;
      else if (sqlType_ == qtUpdate) sqlType_ = qtUpdateReturning;
    }
    if (code != lxColon) {
      previous = code;
      continue;
    }
    const std::size_t colonAt = static_cast<std::size_t>(parser->LexemeIndex() - 1);
    std::string nameLex;
    int next = parser->NextLexeme(nameLex);
    bool at = false;
    if (next == lxAt) {
      at = true;
      next = parser->NextLexeme(nameLex);
    }
    if (!IsNameCode(next) || IsNotParameter(next, previous)) {
      // Not a marker: everything stays as written.
      previous = next;
      if (next == lxEnd) break;
      continue;
    }
    std::string name = nameLex;
    std::size_t nameEnd = lexEnd();
    if (next == lxNumber) {
      // ":1abc": a number directly followed by an identifier is one name.
      std::string tail;
      int after = parser->NextLexeme(tail);
      if (after == lxIdent &&
          static_cast<std::size_t>(parser->LexemeIndex() - 1) == nameEnd) {
        name += tail;
        nameEnd = lexEnd();
      } else {
        parser->StepBack();
      }
    }
    if (info.IsQuoted(name)) name = info.Unquote(name);
    if (at) name = "@" + name;

    copyTo(colonAt);
    if (!params) {
      out += prefix + name;
      parseCopied_ = nameEnd;
      previous = next;
      continue;
    }
    TParamDesc* desc = nullptr;
    if (parseParams_) {
      desc = AddParamDesc();
      desc->SetName(name);
    } else {
      desc = params->FindParam(name);
      // No name matches: the next descriptor no marker is bound to yet.
      for (; !desc && nextPositional < params->Count(); ++nextPositional) {
        TParamDesc* candidate = &(*params)[nextPositional];
        bool used = std::any_of(paramsInfo_.begin(), paramsInfo_.end(),
                                [&](const TRAParamInfo& p) { return p.paramRef == candidate; });
        if (!used) desc = candidate;
      }
    }
    out += '?';
    TRAParamInfo pi;
    pi.paramName = name;
    pi.startPosition = static_cast<int>(out.size());
    pi.paramRef = desc;
    pi.endPosition = pi.startPosition + 1;
    paramsInfo_.push_back(pi);
    parseCopied_ = nameEnd;
    ParseParamSuffix(out, *parser, desc);
    previous = next;
  }
  copyTo(text.size());
  parseText_ = nullptr;
  return out;
}

void TKxCommand::ParseParamSuffix(std::string&, TSQLParser&, TParamDesc*) {}

TSQLStatementKind TKxCommand::GetParsedSQLType() {
  if (sqlType_ == qtUnparsed) sqlType_ = ParseSQLTypeOf(sql_);
  return sqlType_;
}

TSQLStatementKind TKxCommand::ParseSQLTypeOf(const std::string& text) const {
  auto parser = GetParserClass()(text);
  parser->SetSkipComments(true);
  std::string lex;
  int code = parser->NextLexeme(lex);
  const TSQLInfo& info = SQLInfo();
  auto hasReturning = [&] {
    for (int c = parser->NextCode(); c != lxEnd; c = parser->NextCode())
      if (c == lxRETURNING) return true;
    return false;
  };
  switch (code) {
    case lxDELETE:
      return qtDelete;
    case lxINSERT:
      return info.SupportsReturning() && hasReturning() ? qtInsertReturning : qtInsert;
    case lxUPDATE:
      return info.SupportsReturning() && hasReturning() ? qtUpdateReturning : qtUpdate;
    case lxWITH:
      return qtSelect;
    case lxSELECT: {
      int found = parser->SkipToAny({lxFROM, lxINTO}, false);
      if (found == lxINTO) return qtSelectInto;
      if (found == lxEnd) return qtSelectLight;
      // After FROM an INTO can still follow at the same level (SELECT ... FROM ... INTO is
      // not T-SQL, but other dialects allow it).
      return parser->SkipToAny({lxINTO}, false) == lxINTO ? qtSelectInto : qtSelect;
    }
    default:
      return info.IsCursorKeyword(code) ? qtCursor : qtUnknown;
  }
}

void TKxCommand::Prepare() { SetCursorState(csPrepared); }

void TKxCommand::Unprepare() {
  SetCursorState(csInactive);
  if (batchCommand_ && batchCommand_->GetPrepared()) batchCommand_->Unprepare();
}

bool TKxCommand::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prAutoCommit: autoCommit_ = value.AsBoolean(); return true;
    case prParamCheck: {
      bool was = parseParams_;
      parseParams_ = value.AsBoolean();
      if (parseParams_ && !was && !userSql_.empty()) SetSQL(userSql_);
      return true;
    }
    case prCompressBlobMode: compressBlobMode_ = value.AsInteger(); return true;
    case prSkipParamParsing: skipParamParsing_ = value.AsBoolean(); return true;
    case prQuoteNames: quoteNames_ = value.AsBoolean(); return true;
    case prEnableBCD: enableBCD_ = value.AsBoolean(); return true;
    case prEnableFMTBCD: enableFMTBCD_ = value.AsBoolean(); return true;
    case prBatchIters: batchIters_ = value.AsInteger(); return true;
    case prBatchOffset: batchOffset_ = value.AsInteger(); return true;
    default: return false;
  }
}

bool TKxCommand::GetProp(TPropId prop, Variant& value) const {
  switch (prop) {
    case prAutoCommit: value = autoCommit_; return true;
    case prParamCheck: value = parseParams_; return true;
    case prCompressBlobMode: value = compressBlobMode_; return true;
    case prSkipParamParsing: value = skipParamParsing_; return true;
    case prQuoteNames: value = quoteNames_; return true;
    case prEnableBCD: value = enableBCD_; return true;
    case prEnableFMTBCD: value = enableFMTBCD_; return true;
    case prBatchIters: value = batchIters_; return true;
    case prBatchOffset: value = batchOffset_; return true;
    case prParamsProcessed: value = paramsProcessed_; return true;
    case prRowsAffected: value = GetRowsAffected(); return true;
    default: return false;
  }
}

void TKxCommand::CreateBatchCommand() {
  if (batchCommand_) return;
  batchCommand_ = NewCommand();
  batchCommand_->batchOwner_ = this;
  batchCommand_->SetConnection(connection_);
  batchCommand_->SetComponent(component_);
  batchCommand_->SetProp(prSkipParamParsing, true);
  batchCommand_->trimFixedChar_ = trimFixedChar_;
}

std::string TKxCommand::GetBatchSQL(int, int) { return sql_; }

void TKxCommand::DoExecuteBatch(int iterations, int offset) {
  batchCommand_->SetSQL(GetBatchSQL(iterations, offset));
  batchCommand_->batchIters_ = iterations;
  batchCommand_->batchOffset_ = offset;
  batchCommand_->paramsProcessed_ = 0;
  batchCommand_->Execute();
}

std::string TKxCommand::BatchSavepointName() const {
  char text[32];
  std::snprintf(text, sizeof text, "SAVEPOINT_BU_%08X",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this) & 0xFFFFFFFFu));
  return text;
}

bool TKxCommand::BatchTransactionActive() {
  return connection_ && connection_->GetInternalTransaction().GetActive();
}
void TKxCommand::BatchStartTransaction() { connection_->GetInternalTransaction().StartTransaction(); }
void TKxCommand::BatchCommit() { connection_->GetInternalTransaction().Commit(); }
void TKxCommand::BatchRollback() { connection_->GetInternalTransaction().Rollback(); }
void TKxCommand::BatchSavepoint(const std::string& name) {
  connection_->GetInternalTransaction().Savepoint(name);
}
void TKxCommand::BatchRollbackToSavepoint(const std::string& name) {
  connection_->GetInternalTransaction().RollbackToSavepoint(name);
}

void TKxCommand::ExecuteBatch(int iterations, int offset) {
  if (!IsBatchKind(GetParsedSQLType())) throw ERAError(SNotAllowableForBulk);
  if (!params_.Empty() && params_[0].GetArraySize() < iterations + offset)
    throw ERAError(SInvalidBatchParamsCount);
  CreateBatchCommand();
  const bool wasActive = BatchTransactionActive();
  const int rows = GetBatchIterations(iterations);
  const bool split = rows != iterations;
  bool started = false;
  std::string savepoint;
  if ((BatchNeedsTransaction() || split) && !wasActive) {
    BatchStartTransaction();
    started = true;
  } else if ((BatchNeedsSavepoint() || split) && wasActive) {
    savepoint = BatchSavepointName();
    BatchSavepoint(savepoint);
  }
  try {
    DoExecuteBatch(iterations, offset);
    if (started) BatchCommit();
  } catch (...) {
    // Undo exactly what this call began: its savepoint inside the caller's
    // transaction, or the transaction it started itself. Chunks already sent
    // must never stay pending for a later, unrelated commit.
    try {
      if (!savepoint.empty()) BatchRollbackToSavepoint(savepoint);
      else if (started) BatchRollback();
    } catch (...) {
      // The original failure is what the caller needs to see.
    }
    CallAfterExecute(false);
    throw;
  }
  CallAfterExecute(true);
}

}  // namespace vorn
