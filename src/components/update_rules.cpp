/*
 * Decides which text writes, locks or refreshes a row, binds that text's named parameters, judges
 * the row counts that come back, and holds the row lock around an edit. The text choice and the
 * binding keep no state and work through callbacks and lookups supplied by the caller. The lock
 * does keep state: Begin opens a savepoint or a transaction, and either Posted or Release then
 * ends it and clears the state.
 */
#include "components/update_rules.h"

#include <cctype>

#include "foundation/sql/clause_text.h"
#include "foundation/sql/ms_parser.h"
#include "platform/data/db_error.h"
#include "platform/database_error.h"
#include "components/object_names.h"

namespace vorn {

namespace {

std::string Upper(std::string s) {
  // The cast matters: toupper is undefined for the negative values that bytes above 127 have where
  // char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// True when `text` starts with the keyword `word` (a whole word, any case).
bool StartsWithWord(const std::string& text, const char* word) {
  // `word` must be given in upper case, since only the text is folded.
  std::string w = word;
  if (text.size() < w.size() || Upper(text.substr(0, w.size())) != w) return false;
  return text.size() == w.size() || !std::isalnum(static_cast<unsigned char>(text[w.size()]));
}

// True when `condition` has an OR outside parentheses.
bool HasTopLevelOr(const std::string& condition) {
  TMSParser parser(condition);
  return parser.SkipToAny({lxOR}, false) == lxOR;
}

std::string Format(const char* pattern, std::int64_t n) { return FormatDbMessage(pattern, {std::to_string(n)}); }

}  // namespace

TUpdateText ChooseUpdateText(TStatementType type, const TUpdateTextSources& sources) {
  // An update object takes precedence, and blank text in it is an error, not a fall through to the
  // next source. The flag returned is false only for generated text.
  if (sources.ObjectSQL) {
    if (Trim(*sources.ObjectSQL).empty()) throw EDatabaseError(SUpdateObjectEmptySQL);
    return {*sources.ObjectSQL, true};
  }
  std::string own = Trim(sources.DataSetSQL);
  if (!own.empty()) {
    // "WHERE a = 1 OR b = 2" becomes the condition "(a = 1 OR b = 2)", added to FinalSQL.
    if (type == stRefresh && StartsWithWord(own, "WHERE")) {
      std::string condition = Trim(own.substr(5));
      // An OR of the shorthand must not escape the AND with the query's own condition.
      if (HasTopLevelOr(condition)) condition = "(" + condition + ")";
      return {AddWhereCondition(sources.FinalSQL, condition, kMSParserClass), true};
    }
    // Without a RefreshText callback the "FOR" text is returned as it stands.
    if (type == stLock && StartsWithWord(own, "FOR") && sources.RefreshText)
      return {sources.RefreshText() + "\r\n" + own, true};
    return {sources.DataSetSQL, true};
  }
  // The generator callback runs only here, so application text never triggers a generation.
  return {sources.Generated ? sources.Generated() : std::string(), false};
}

TParamBinding BindUserParam(const std::string& name, const TParamLookup& lookup) {
  std::string upper = Upper(name);
  auto has = [](const std::function<bool(const std::string&)>& f, const std::string& n) { return f && f(n); };
  // A real field named OLD_X wins over the prefix; otherwise "old_Price" binds to the old value of
  // "Price", its case kept.
  if (upper.rfind("OLD_", 0) == 0 && !has(lookup.HasField, name) && has(lookup.HasField, name.substr(4)))
    return {TParamSource::psOldField, name.substr(4)};
  if (upper.rfind("MAS_", 0) == 0 && !has(lookup.HasField, name) && has(lookup.HasMasterField, name.substr(4)))
    return {TParamSource::psMasterField, name.substr(4)};
  // Five digits at most keep stoi within range. A number that yields no field goes on to the name
  // lookups.
  if (!name.empty() && name.size() <= 5 &&
      std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    std::string field = lookup.FieldByNumber ? lookup.FieldByNumber(std::stoi(name)) : std::string();
    if (!field.empty()) return {TParamSource::psField, field};
  }
  if (has(lookup.HasField, name)) return {TParamSource::psField, name};
  if (has(lookup.HasDataSetParam, name)) return {TParamSource::psDataSetParam, name};
  if (upper == "RETURN_VALUE") return {TParamSource::psResult, name};
  // Tested last, so a field or data set parameter with IDENTITY in its name binds as itself.
  if (upper.find("IDENTITY") != std::string::npos) return {TParamSource::psOutput, name};
  throw EDatabaseError(FormatDbMessage(SNoCorrespondParam, {name}));
}

void CheckReturnedRows(std::int64_t rows, bool strictUpdate) {
  if (strictUpdate && rows != 1) throw EDatabaseError(Format(SRefreshFailed, rows));
}

void CheckRowsAffected(TStatementType type, std::int64_t rowsAffected, bool strictUpdate) {
  // Negative counts pass even in strict mode; 0 or 2 and above throw.
  if (!strictUpdate || rowsAffected == 1 || rowsAffected < 0) return;
  if (type == stLock) throw EDatabaseError(SRecordChanged);
  throw EDatabaseError(Format(SUpdateFailedFound, rowsAffected));
}

void TRowLock::Begin(const std::string& dataSetName, bool cached) {
  if (Locked()) return;
  if (transaction_.Active() && transaction_.SupportsSavepoints()) {
    std::string name = LockSavepointName(dataSetName, cached);
    transaction_.Savepoint(name);
    // Recorded only after the savepoint succeeds, so a failed Begin leaves nothing for Release to
    // undo.
    savepoint_ = name;
    state_ = cached ? TLockState::lsCachedSavepoint : TLockState::lsSavepoint;
    return;
  }
  transaction_.Start();
  state_ = cached ? TLockState::lsOwnCachedTransaction : TLockState::lsOwnTransaction;
}

void TRowLock::Posted() {
  TLockState state = state_;
  state_ = TLockState::lsNone;
  savepoint_.clear();
  // With a savepoint nothing is committed here: the surrounding transaction stays open for whoever
  // started it.
  if (state == TLockState::lsOwnTransaction || state == TLockState::lsOwnCachedTransaction) transaction_.Commit();
}

void TRowLock::Release() {
  // State and name are copied and cleared first, so a rollback that throws is not tried again by a
  // later Release.
  TLockState state = state_;
  std::string savepoint = savepoint_;
  state_ = TLockState::lsNone;
  savepoint_.clear();
  switch (state) {
    case TLockState::lsSavepoint:
    case TLockState::lsCachedSavepoint:
      transaction_.RollbackToSavepoint(savepoint);
      break;
    case TLockState::lsOwnTransaction:
    case TLockState::lsOwnCachedTransaction:
      transaction_.Rollback();
      break;
    case TLockState::lsNone:
      break;
  }
}

void TRowLock::ReleaseQuietly() noexcept {
  try {
    Release();
  } catch (...) {
    // The first error is the one the caller reports.
  }
}

}  // namespace vorn
