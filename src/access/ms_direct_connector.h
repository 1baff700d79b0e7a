#pragma once
// TMSDirectConnector: the connector of the direct provider. It adapts the TDS
// client's TTDS7Connector to the internal connection: before every login it
// copies the connection's current settings into the TDS owner record, it
// passes server informational messages up, and it raises server and transport
// errors unprocessed (the internal connection routes them through its error
// callback once the TDS call has returned, so a reconnect never runs inside
// the TDS client's own call).
//
// Ownership: owned by its TMSSQLConnection; owns the TDS connector.
// Thread: the connection's owner thread.

#include <memory>
#include <string>
#include <vector>

#include "access/kx_connector.h"
#include "tds/tds_connector.h"

namespace vorn {

class TMSSQLConnection;

class TMSDirectConnector : public TKxConnector, private TTDSConnectorOwner {
 public:
  explicit TMSDirectConnector(TMSSQLConnection& owner);
  ~TMSDirectConnector() override;

  void Connect() override;
  void Disconnect() override;
  bool Connected() const override;
  void SetDatabase(const std::string& name) override;
  std::string CurrentDatabase() const override;
  void ExecuteBatch(const std::string& sql) override;
  std::vector<Variant> QueryFirstRow(const std::string& sql) override;
  void RequestSessionReset() override { tds_->Protocol().RequestSessionReset(); }
  std::string GetClientVersion() const override { return tds_->GetClientVersion(); }
  int GetClientMajorVersion() const override { return tds_->GetClientMajorVersion(); }

  TTDS7Connector& TDSConnector() { return *tds_; }
  // The negotiated TDS version (0x74000004 for 7.4); 0 before login.
  std::uint32_t TdsVersion() const;

 private:
  // TTDSConnectorOwner.
  TComponent* ErrorComponent() override;
  bool HasErrorCallback() const override { return false; }
  void InfoMessage(const ETDSError& info) override;
  void ExecSQL(const std::string& sql) override;
  void SetupSession() override;
  std::string EditionText() const override;
  void SetLocaleIdentifier(std::uint32_t lcid) override;
  // An extra session logs in like the default one and then runs the
  // connection's session set-up statements, so it has the same SET options.
  std::unique_ptr<TTDSExtraSession> CreateExtraSession(TTDSConnector& main) override;

  void LoadSettings();

  TMSSQLConnection& ms_;
  std::unique_ptr<TTDS7Connector> tds_;
};

// Decodes one raw column value of the connection's own queries (integers,
// Booleans, character and decimal columns) as a Variant; NULL gives Null.
// Throws ERAError for a type those queries never return. Exposed for tests.
Variant DecodeSimpleValue(const tds::TypeInfo& type, const std::optional<std::vector<std::uint8_t>>& raw);

}  // namespace vorn
