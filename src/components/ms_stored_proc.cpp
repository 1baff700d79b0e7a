/*
 * Turns a procedure name into a call text and runs it as an ordinary data set. SetStoredProcName
 * drops the old text and parameters, and PrepareSQL has the internal command write the call, takes
 * over its parameters and stores the text. With an open connection this happens at once, otherwise
 * on ExecProc or OpenData.
 */
#include "components/ms_stored_proc.h"

#include "access/prop_ids.h"
#include "components/object_names.h"
#include "platform/database_error.h"

namespace vorn {

TCustomMSStoredProc::~TCustomMSStoredProc() = default;
TMSStoredProc::~TMSStoredProc() = default;

void TCustomMSStoredProc::SetStoredProcName(const std::string& name) {
  std::string trimmed = name;
  // For a blank name this erases everything; the next line then erases from npos + 1, which is 0,
  // and that is valid on an empty string.
  trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
  trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
  std::string normalized = trimmed.empty() ? std::string() : NormalizeProcName(trimmed);
  if (normalized == storedProcName_) return;
  Close();
  storedProcName_ = normalized;
  SetSQL({});
  Params().Clear();
  if (!storedProcName_.empty() && Connection() && Connection()->GetConnected()) PrepareSQL();
}

void TCustomMSStoredProc::PrepareSQL() {
  if (!SQL().empty()) return;
  if (storedProcName_.empty()) throw EDatabaseError(SStoredProcNotDefined);
  if (!Connection()) throw EDatabaseError(SConnectionNotDefined);
  TKxCommand& cmd = RecordSet().Command();
  cmd.SetConnection(Connection()->InternalConnection());
  cmd.SetProp(prIsStoredProc, true);
  // The second argument is true only when the component has no parameters yet.
  std::string text = cmd.CreateProcCall(storedProcName_, Params().Count() == 0);
  // The parameters follow the described list, not a parse of the call text.
  Params().TakeDescribed(cmd.Params());
  bool paramCheck = ParamCheck;
  // Off while the text is set, so that SetSQL does not replace the list just taken; the caller's
  // setting is restored on success and on failure.
  ParamCheck = false;
  try {
    SetSQL(text);
  } catch (...) {
    ParamCheck = paramCheck;
    throw;
  }
  ParamCheck = paramCheck;
}

void TCustomMSStoredProc::ExecProc() {
  PrepareSQL();
  Execute();
}

void TCustomMSStoredProc::AssignProc(TCustomMSStoredProc& source) {
  bool connected = Connection() && Connection()->GetConnected();
  SetStoredProcName(source.StoredProcName());
  // Without an open connection SetStoredProcName has built no parameter list, so there is nothing
  // to copy values into.
  if (!connected) return;
  for (int i = 0; i < Params().Count(); ++i) {
    TRAParam& p = Params()[i];
    TRAParam* s = source.FindParam(p.Name);
    if (s && s->DataType() == p.DataType()) p.SetValue(s->Value());
  }
}

void TCustomMSStoredProc::OpenData() {
  if (SQL().empty()) PrepareSQL();
  TCustomMSDataSet::OpenData();
}

void TCustomMSStoredProc::PushSettings(TKxRecordSet& rs) {
  TCustomMSDataSet::PushSettings(rs);
  rs.Command().SetProp(prIsStoredProc, true);
}

}  // namespace vorn
