#pragma once
// TCustomMSStoredProc and TMSStoredProc: a data set or command over one
// stored procedure. Its text is the call the internal command creates for
// StoredProcName ("EXEC :RETURN_VALUE = [dbo].[p] :a, :b"), with the
// parameters described by the server when the component has none yet. The
// name is read as a strict name grammar (an optional ";" group number), so
// it can only ever name a procedure.
//
// Thread: as TCustomRADataSet.

#include <string>

#include "components/query/ms_query.h"

namespace vorn {

inline constexpr const char* SStoredProcNotDefined = "StoredProcName must be defined";

class TCustomMSStoredProc : public TCustomMSDataSet {
 public:
  using TCustomMSDataSet::TCustomMSDataSet;
  ~TCustomMSStoredProc() override;

  const std::string& StoredProcName() const { return storedProcName_; }
  // Clears SQL; with an open connection the call text is built at once.
  // Throws EDatabaseError "Invalid object name %s" for anything else.
  void SetStoredProcName(const std::string& name);
  // Builds the call text when SQL is empty (SStoredProcNotDefined without a name).
  void PrepareSQL();
  // Runs the procedure; a result with rows opens the data set.
  void ExecProc();
  // Copies the name and, with an open connection, the values of parameters
  // whose name and data type match.
  void AssignProc(TCustomMSStoredProc& source);

 protected:
  void OpenData() override;
  void PushSettings(TKxRecordSet& rs) override;

 private:
  std::string storedProcName_;
};

class TMSStoredProc : public TCustomMSStoredProc {
 public:
  using TCustomMSStoredProc::TCustomMSStoredProc;
  ~TMSStoredProc() override;
};

}  // namespace vorn
