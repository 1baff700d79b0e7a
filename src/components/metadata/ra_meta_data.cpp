#include "components/metadata/ra_meta_data.h"

#include <typeinfo>

#include "access/command/tds_command.h"
#include "access/metadata/kx_meta_data.h"

namespace vorn {
namespace {

std::string Upper(const std::string& s) { return TKxMetaData::UpperName(s); }

std::string NameOf(const std::string& line) { return line.substr(0, line.find('=')); }

}  // namespace

TRAMetaData::TRAMetaData(TComponent* owner) : TMemDataSet(owner) { ReadOnly = true; }

TRAMetaData::~TRAMetaData() {
  BeforeDestruction();
  Close();
  SetConnection(nullptr);
}

void TRAMetaData::SetConnection(TCustomRAConnection* connection) {
  if (connection == connection_) return;
  if (connection_) {
    CloseUnlessReading();
    connection_->UnRegisterClient(this);
    RemoveFreeNotification(connection_);
  }
  connection_ = connection;
  if (connection_) {
    connection_->RegisterClient(this);
    FreeNotification(connection_);
  }
}

void TRAMetaData::CloseUnlessReading() {
  if (!HasState(csReading)) Close();
}

void TRAMetaData::SetMetaDataKind(const std::string& kind) {
  if (kind == kind_) return;
  CloseUnlessReading();
  kind_ = kind;
}

void TRAMetaData::SetRestrictions(const std::vector<std::string>& lines) {
  CloseUnlessReading();
  restrictions_ = lines;
}

std::string TRAMetaData::RestrictionValue(const std::string& name) const {
  for (const auto& line : restrictions_)
    if (line.find('=') != std::string::npos && Upper(NameOf(line)) == Upper(name))
      return line.substr(line.find('=') + 1);
  return std::string();
}

void TRAMetaData::SetRestrictionValue(const std::string& name, const std::string& value) {
  Close();
  for (auto it = restrictions_.begin(); it != restrictions_.end(); ++it) {
    if (it->find('=') == std::string::npos || Upper(NameOf(*it)) != Upper(name)) continue;
    if (value.empty()) restrictions_.erase(it);
    else *it = name + "=" + value;
    return;
  }
  if (!value.empty()) restrictions_.push_back(name + "=" + value);
}

TKxMetaData& TRAMetaData::MetaDataObject() {
  std::unique_ptr<TKxMetaData> fresh = CreateMetaDataObject();
  if (!metaData_ || typeid(*metaData_) != typeid(*fresh)) metaData_ = std::move(fresh);
  return *metaData_;
}

std::vector<std::string> TRAMetaData::GetMetaDataKinds() { return MetaDataObject().GetMetaDataKinds(); }

std::vector<std::string> TRAMetaData::GetRestrictions(const std::string& kind) {
  return MetaDataObject().GetRestrictions(kind);
}

std::unique_ptr<TMemData> TRAMetaData::CreateData() {
  if (!connection_) throw ERAError(SConnectionNotDefined);
  std::unique_ptr<TMemData> result;
  connection_->ExecuteOperation(TConnLostCause::clOpen, true, [&] {
    result = MetaDataObject().GetMetaData(connection_->InternalConnection(), nullptr, kind_, restrictions_);
  });
  return result;
}

void TRAMetaData::CloseCursor() {
  TMemDataSet::CloseCursor();
  // The next open reads the catalog again.
  FieldDefs().Updated = false;
  AttachData(nullptr);
}

void TRAMetaData::ConnectChange(TCustomRAConnection& sender, bool connected) {
  if (connected || &sender != connection_) return;
  if (!sender.RAOptions().DisconnectedMode) Close();
}

void TRAMetaData::Notification(TComponent* component, TOperation operation) {
  TMemDataSet::Notification(component, operation);
  if (operation == opRemove && component == connection_) {
    Close();
    connection_ = nullptr;
  }
}

}  // namespace vorn
