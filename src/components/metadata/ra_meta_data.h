#pragma once
// TRAMetaData: a read-only data set listing database objects of the server
// behind a connection. MetaDataKind chooses what ("tables", "columns", ...),
// Restrictions ("NAME=value" lines) narrow it; the rows come from the
// connection layer's catalog reader (access/metadata) as a record store that
// the data set shows. Changing the kind, the restrictions or the connection
// closes the data set; a disconnect closes it too unless the connection is in
// disconnected mode, where the rows stay readable.
//
// Ownership: owns its catalog reader and the store of the open result; the
// connection is borrowed (free notification clears it).
// Thread: owner thread.

#include <memory>
#include <string>
#include <vector>

#include "components/ra_connection.h"
#include "memdata/mem_data_set.h"

namespace vorn {

class TKxMetaData;

class TRAMetaData : public TMemDataSet, public TRAConnectionClient {
 public:
  explicit TRAMetaData(TComponent* owner = nullptr);
  ~TRAMetaData() override;

  TCustomRAConnection* Connection() const { return connection_; }
  void SetConnection(TCustomRAConnection* connection);

  const std::string& MetaDataKind() const { return kind_; }
  void SetMetaDataKind(const std::string& kind);
  const std::vector<std::string>& Restrictions() const { return restrictions_; }
  void SetRestrictions(const std::vector<std::string>& lines);
  // The value of the line NAME=value (names compare without regard to case);
  // "" when absent. Setting an empty value removes the line.
  std::string RestrictionValue(const std::string& name) const;
  void SetRestrictionValue(const std::string& name, const std::string& value);

  // What the connection's catalog reader offers.
  std::vector<std::string> GetMetaDataKinds();
  std::vector<std::string> GetRestrictions(const std::string& kind);

  // TRAConnectionClient
  void ConnectChange(TCustomRAConnection& sender, bool connected) override;
  bool PreventsReconnect(TConnLostCause, TComponent*) const override { return false; }
  TComponent* ClientComponent() const override { return const_cast<TRAMetaData*>(this); }

 protected:
  // The catalog reader of the connection's class (recreated when that changes).
  virtual std::unique_ptr<TKxMetaData> CreateMetaDataObject() = 0;
  // Runs the catalog read when the data set opens.
  std::unique_ptr<TMemData> CreateData() override;
  void CloseCursor() override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TKxMetaData& MetaDataObject();
  void CloseUnlessReading();

  TCustomRAConnection* connection_ = nullptr;
  std::string kind_;
  std::vector<std::string> restrictions_;
  std::unique_ptr<TKxMetaData> metaData_;
};

}  // namespace vorn
