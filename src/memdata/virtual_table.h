#pragma once
// TVirtualTable: a data set that lives in memory. Its columns come from
// AddField (or FieldDefs), another data set (Assign) or a file; its rows are
// posted by the program, copied, or loaded from a stream in the table's
// binary format or the XML rowset format that SaveToXML writes. Filter, local
// sort, locate, master/detail and cached updates are TMemDataSet's.
//
// Binary format (little-endian; written as version 4, versions 0 to 4 read):
//   uint16 version; uint16 definition count; per definition: uint16 name
//   length, UTF-8 name, uint16 field type, uint16 size, and from version 3
//   int32 precision. From version 1 a field list: uint16 count; per field
//   uint16 name length, name, uint16 field kind, uint16 data type (555 for an
//   auto-increment field from version 4, then uint16 generate mode, int32
//   current, int32 initial, int32 increment), uint16 size. Then int32 record
//   count and per record, per definition, a value length (int32; uint16 in
//   version 1; 0 = null) and the value bytes (virtual_table_format.h).
// Every count and length of a file is checked against what is left of it and
// against the column's type; a malformed file is an EDatabaseError naming the
// byte offset, and the table keeps what it had.
//
// Thread: the owner thread. Ownership: owns its store, as TMemDataSet does.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "memdata/mem_data_set.h"
#include "platform/data/numeric_fields.h"

namespace vorn {

class TStream;
class TVirtualTable;

using TVirtualTableOptions = std::uint8_t;
inline constexpr TVirtualTableOptions voPersistentData = 1 << 0;  // rows survive Close
inline constexpr TVirtualTableOptions voStored = 1 << 1;          // rows stored with the form
inline constexpr TVirtualTableOptions voSetEmptyStrToNull = 1 << 2;
inline constexpr TVirtualTableOptions voSkipUnSupportedFieldTypes = 1 << 3;  // Assign leaves them out
inline constexpr TVirtualTableOptions voResetAutoInc = 1 << 4;  // Clear restarts the counters
inline constexpr TVirtualTableOptions kDefaultVirtualTableOptions =
    voPersistentData | voStored | voSkipUnSupportedFieldTypes;

// AutoGenerateValue of an auto-increment field.
enum TAutoRefreshFlag : std::uint16_t { arNone = 0, arAutoInc = 1, arDefault = 2 };

inline constexpr const char* SVirtualTypeNotSupported =
    "Field type is not supported by TVirtualTable. \rValid types is String, WideString, Smallint, Integer, "
    "Word, Boolean, Largeint, Float, Currency, Date, Time, DateTime, SQLTimeStamp, Blob, Memo, Guid, Bcd, "
    "FmtBcd, Bytes, VarBytes, Variant";

// An auto-increment column of a virtual table: a posted record that left it
// empty gets the current value, and the counter moves on by Increment. A
// value written by the program moves the counter past it (unless an
// InitialValue was set).
// The counter of an auto-increment column. The table keeps it with the
// column, so it survives closing (the field objects are made anew) and is
// stored in the table's files.
struct TAutoIncState {
  TAutoRefreshFlag AutoGenerateValue = arAutoInc;
  std::int32_t CurrentValue = 1;
  std::int32_t InitialValue = -1;  // -1: continue from the current value
  std::int32_t Increment = 1;
};

class TVirtualAutoIncField : public TAutoIncField {
 public:
  TVirtualAutoIncField() : state_(std::make_shared<TAutoIncState>()) {}

  TAutoRefreshFlag AutoGenerateValue() const { return state_->AutoGenerateValue; }
  void SetAutoGenerateValue(TAutoRefreshFlag value) { state_->AutoGenerateValue = value; }
  std::int32_t Increment() const { return state_->Increment; }
  void SetIncrement(std::int32_t value) { state_->Increment = value; }
  std::int32_t InitialValue() const { return state_->InitialValue; }
  // Sets the current value too (1 for -1).
  void SetInitialValue(std::int32_t value);
  std::int32_t CurrentValue() const { return state_->CurrentValue; }
  void SetCurrentValue(std::int32_t value) { state_->CurrentValue = value; }
  // The value for a new record; advances the counter.
  std::int32_t TakeValue();
  // Moves the counter past `value` (written by the program) unless an
  // InitialValue was set.
  void NoteValue(std::int64_t value);
  // Shares the counter of the table's column.
  void ShareState(std::shared_ptr<TAutoIncState> state) { state_ = std::move(state); }

 protected:
  void SetAsIntegerValue(std::int32_t value) override;
  void SetAsLargeIntValue(std::int64_t value) override;
  void SetAsVariantValue(const Variant& value) override;
  void SetAsStringValue(std::string_view value) override;

 private:
  void AfterWrite();
  std::shared_ptr<TAutoIncState> state_;
};

class TVirtualTable : public TMemDataSet {
 public:
  explicit TVirtualTable(TComponent* owner = nullptr);
  ~TVirtualTable() override;

  TVirtualTableOptions Options = kDefaultVirtualTableOptions;
  // Percent done while loading and saving.
  std::function<void(TVirtualTable& sender, int percent)> OnProgress;

  // Adds a column definition; raises SVirtualTypeNotSupported for other types.
  // ftUnknown becomes a 20-character string, ftGuid gets size 38. On a table
  // holding rows the rows are kept (values matched by name).
  void AddField(const std::string& name, TFieldType type, int size = 0, bool required = false);
  // Persistent fields: AddField<TIntegerField>("Id").
  using TMemDataSet::AddField;
  // Raises "Field '%s' not found" for an unknown name.
  void DeleteField(const std::string& name);
  // Drops rows, definitions and fields (the table is closed).
  void DeleteFields();
  // Cancels an edit and empties the rows; the columns stay.
  void Clear();
  // From another virtual table: its columns, field list and rows. From any
  // other data set: its data fields' columns and, when it is open, its rows.
  void Assign(TDataSet& source);

  // The binary format or, when the bytes start with "<xml" or "<?xml", the XML
  // rowset format. With `loadFields` the stored field list is checked against
  // persistent fields. `decodeUtf8` is kept for callers; names and strings are
  // UTF-8 in both formats.
  void LoadFromStream(TStream& stream, bool loadFields = true, bool decodeUtf8 = true);
  void LoadFromFile(const std::string& fileName, bool loadFields = true, bool decodeUtf8 = true);
  // `saveAll` writes every row, ignoring the filter and the master/detail link.
  void SaveToStream(TStream& stream, bool storeFields = true, bool saveAll = false);
  void SaveToFile(const std::string& fileName, bool storeFields = true, bool saveAll = false);

  // voStored: the bytes of the form's "Data" property (the binary format
  // without the field list); empty without voStored. A form reader hands
  // them back to LoadStoredData once the form is loaded, with the table's
  // stored Active state.
  std::string StoredData();
  void LoadStoredData(std::string_view bytes, bool active);

  bool CanModify() override { return Active() && !ReadOnly; }

  // The size cap of a loaded stream (the bytes from its position to its end).
  static constexpr std::int64_t kMaxLoadBytes = std::int64_t{1} << 31;

  // A column definition of the table.
  struct TColumnDef {
    std::string Name;
    TFieldType Type = ftUnknown;
    int Size = 0;
    int Precision = 0;
    bool Required = false;
    bool Fixed = false;
    bool ReadOnly = false;
    std::shared_ptr<TAutoIncState> AutoInc;  // ftAutoInc columns
  };
  const std::vector<TColumnDef>& ColumnDefs() const { return defs_; }

 protected:
  void OpenData() override;
  void CloseData() override;
  void InternalInitFieldDefs() override;
  std::unique_ptr<TField> CreateFieldObject(const TFieldDef& def) override;
  void InternalPost() override;

 private:
  void ReleaseStore();
  void BuildStore(TMemData& store, const std::vector<TColumnDef>& defs) const;
  // An open store laid out for `defs`.
  std::unique_ptr<TMemData> NewStore(const std::vector<TColumnDef>& defs) const;
  // Replaces the structure keeping the rows (values matched by name).
  void Restructure(std::vector<TColumnDef> defs);
  // Installs a filled, open store with `defs`, shown with `active`.
  void InstallStore(std::vector<TColumnDef> defs, std::unique_ptr<TMemData> store, bool active);
  void ReportProgress(std::int64_t done, std::int64_t total);
  void TakeDefsFromFieldDefs();

  std::vector<TColumnDef> defs_;
  bool loading_ = false;
};

// The store type of a column type (SVirtualTypeNotSupported for others).
TDataType VirtualTableDataType(TFieldType type, int size, int precision);

}  // namespace vorn
