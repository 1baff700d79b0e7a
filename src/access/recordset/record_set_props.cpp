// Record set properties by id: what the data set pushes into its record set.
#include <cstdio>

#include "access/kx_connection.h"
#include "access/prop_ids.h"
#include "access/recordset/kx_record_set.h"
#include "access/recordset/sql_record_set.h"
#include "access/recordset/tds_record_set.h"
#include "platform/database_error.h"

namespace vorn {

namespace {

inline constexpr const char* SInvalidValue = "Invalid value %d";

int IntInRange(const Variant& value, int low, int high) {
  const int v = value.AsInteger();
  if (v < low || v > high) {
    char text[64];
    std::snprintf(text, sizeof text, SInvalidValue, v);
    throw ERAError(text);
  }
  return v;
}

}  // namespace

bool TKxRecordSet::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prUniDirectional:
      UniDirectional = value.AsBoolean();
      if (UniDirectional) FetchAllRows = false;
      return true;
    case prFetchRows: SetFetchRows(value.AsInteger()); return true;
    case prFetchAll:
      // A unidirectional record set keeps one block: it cannot hold every row.
      if (!FetchAllLocked) FetchAllRows = value.AsBoolean() && !UniDirectional;
      return true;
    case prFetchAllLocked: FetchAllLocked = value.AsBoolean(); return true;
    case prReadOnly: ReadOnly = value.AsBoolean(); return true;
    case prRequestBaseColumnInfo: RequestBaseColumnInfo = value.AsBoolean(); return true;
    case prDefaultValues: DefaultValues = value.AsBoolean(); return true;
    case prFieldOrigins: FieldOrigins = IntInRange(value, 0, 3); return true;
    case prRefreshAfterUpdate: return true;  // the updater decides when to refresh
    case prEncryptedFields: EncryptedFields = value.AsString(); return true;
    case prCursorUpdate: CursorUpdate = value.AsBoolean(); return true;
    case prFullRefresh: FullRefresh = value.AsBoolean(); return true;
    case prSetFieldsReadOnly: SetFieldsReadOnly = value.AsBoolean(); return true;
    case prInsertAllSetFields: InsertAllSetFields = value.AsBoolean(); return true;
    case prKeyFields:
      KeyFieldsText = value.AsString();
      KeyFieldsChanged();
      return true;
    case prUpdatingTable: SetUpdatingTable(value.AsString()); return true;
    case prPrefetchedFields: PrefetchedFields = value.AsString(); return true;
    case prLiveBlock: LiveBlock = value.AsBoolean(); return true;
    case prCompressBlobMode: {
      // cbNone 0, cbClient 1, cbServer 2, cbClientServer 3: the client modes
      // compress the blobs this store creates.
      const int mode = IntInRange(value, 0, 3);
      CompressBlobs = mode == 1 || mode == 3;
      return command_->SetProp(prop, mode);
    }
    default:
      // The command's settings (time-out, parameters, notifications...).
      return command_ && command_->SetProp(prop, value);
  }
}

bool TKxRecordSet::GetProp(TPropId prop, Variant& value) const {
  value = Variant();
  switch (prop) {
    case prUniDirectional: value = UniDirectional; return true;
    case prFetchRows: value = fetchRows_; return true;
    case prFetchAll: value = FetchAllRows; return true;
    case prFetchAllLocked: value = FetchAllLocked; return true;
    case prReadOnly: value = ReadOnly; return true;
    case prRequestBaseColumnInfo: value = RequestBaseColumnInfo; return true;
    case prDefaultValues: value = DefaultValues; return true;
    case prFieldOrigins: value = FieldOrigins; return true;
    case prEncryptedFields: value = EncryptedFields; return true;
    case prCursorUpdate: value = CursorUpdate; return true;
    case prFullRefresh: value = FullRefresh; return true;
    case prSetFieldsReadOnly: value = SetFieldsReadOnly; return true;
    case prInsertAllSetFields: value = InsertAllSetFields; return true;
    case prKeyFields: value = KeyFieldsText; return true;
    case prUpdatingTable: value = UpdatingTable(); return true;
    case prPrefetchedFields: value = PrefetchedFields; return true;
    case prLiveBlock: value = LiveBlock; return true;
    default:
      return command_ && command_->GetProp(prop, value);
  }
}

bool TSqlRecordSet::SetProp(TPropId prop, const Variant& value) {
  if (prop == prNonBlocking) {
    NonBlocking = value.AsBoolean();
    return command_->SetProp(prop, NonBlocking);
  }
  return TKxRecordSet::SetProp(prop, value);
}

bool TSqlRecordSet::GetProp(TPropId prop, Variant& value) const {
  if (prop == prNonBlocking) {
    value = NonBlocking;
    return true;
  }
  return TKxRecordSet::GetProp(prop, value);
}

TColumnMapOptions TTDSRecordSet::EffectiveMapOptions() const {
  TColumnMapOptions o = MapOptions;
  Variant v;
  if (command_->GetProp(prEnableBCD, v) && v.AsBoolean()) o.EnableBCD = true;
  if (command_->GetProp(prEnableFMTBCD, v) && v.AsBoolean()) o.EnableFMTBCD = true;
  if (command_->GetProp(prCheckBCDRange, v) && v.AsBoolean()) o.CheckBCDRange = true;
  if (const TKxConnection* connection = command_->GetConnection()) {
    o.EnableBCD = o.EnableBCD || connection->EnableBCD();
    o.EnableFMTBCD = o.EnableFMTBCD || connection->EnableFMTBCD();
    o.KeepWideMemos = connection->KeepWideMemos();
  }
  return o;
}

bool TTDSRecordSet::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prLongStrings: MapOptions.LongStrings = value.AsBoolean(); return true;
    case prFlatBuffers: MapOptions.FlatBuffers = value.AsBoolean(); return true;
    case prKeepWideStrings: MapOptions.KeepWideStrings = value.AsBoolean(); return true;
    case prKeepWideMemos: MapOptions.KeepWideMemos = value.AsBoolean(); return true;
    // Every row of a result is its own record here, one result per open, and
    // hidden key columns stay in the fields: nothing to set.
    case prUniqueRecords:
    case prDisableMultipleResults:
    case prTableName:
    case prHideSystemUniqueFields:
    case prRecordSetOption1010:
      return true;
    default:
      return TSqlRecordSet::SetProp(prop, value);
  }
}

bool TTDSRecordSet::GetProp(TPropId prop, Variant& value) const {
  switch (prop) {
    case prLongStrings: value = MapOptions.LongStrings; return true;
    case prFlatBuffers: value = MapOptions.FlatBuffers; return true;
    case prKeepWideStrings: value = MapOptions.KeepWideStrings; return true;
    case prKeepWideMemos: value = EffectiveMapOptions().KeepWideMemos; return true;
    case prUniqueRecords: value = true; return true;
    case prDisableMultipleResults: value = false; return true;
    case prRecordSetOption1075: value = Variant(); return true;
    default:
      return TSqlRecordSet::GetProp(prop, value);
  }
}

bool TTDS7RecordSet::SetProp(TPropId prop, const Variant& value) {
  if (prop == prCursorType) {
    SetCursorType(static_cast<TMSCursorType>(IntInRange(value, 0, 4)));
    return true;
  }
  return TTDSRecordSet::SetProp(prop, value);
}

bool TTDS7RecordSet::GetProp(TPropId prop, Variant& value) const {
  if (prop == prCursorType) {
    value = static_cast<int>(CursorType());
    return true;
  }
  return TTDSRecordSet::GetProp(prop, value);
}

}  // namespace vorn
