#pragma once
// TMSScript: the SQL Server script executor. Splits with TMSScriptProcessor
// (GO, blocks and procedure bodies kept whole), sends each statement through
// its connection, and with UseOptimization packs consecutive statements into
// one batch per round trip (statement, delimiter, CR LF, statement, ...).
//
// Thread: as TRAScript.

#include "components/ms_connection.h"
#include "components/ra_script.h"

namespace vorn {

class TMSScript : public TRAScript {
 public:
  explicit TMSScript(TComponent* owner = nullptr);
  ~TMSScript() override;

  TCustomMSConnection* Connection() const { return connection_; }
  void SetConnection(TCustomMSConnection* value);
  bool ScanParams() const { return scanParams_; }
  void SetScanParams(bool value) { scanParams_ = value; }
  bool UseOptimization() const { return useOptimization_; }
  void SetUseOptimization(bool value) { useOptimization_ = value; }

 protected:
  std::unique_ptr<TRAScriptProcessor> CreateProcessor() override;
  TCustomRAConnection* UsedConnection() const override { return connection_; }
  void SetUsedConnection(TCustomRAConnection* connection) override;
  std::int64_t ExecuteText(const std::string& text) override;
  bool UseOptimizationActive() const override { return useOptimization_; }
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TCustomMSConnection* connection_ = nullptr;
  bool scanParams_ = true;
  bool useOptimization_ = false;
};

}  // namespace vorn
