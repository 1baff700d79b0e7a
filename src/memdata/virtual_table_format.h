#pragma once
// The virtual table's files: the binary format (virtual_table.h has the
// layout) and the XML rowset format, read into a checked image first and
// then decoded into a record store.
//
// Values of the binary format by store type: 8-bit strings as the store
// holds them (one zero byte for an empty string), wide strings as UTF-16LE
// (two zero bytes when empty), 8/16-bit integers and booleans in 2 bytes,
// 32-bit integers in 4, 64-bit in 8, single 4 bytes, float and currency
// 8-byte doubles, BCD an 8-byte currency (value x 10000), FMTBCD the 34-byte
// BCD record, date and time an int32 day number / millisecond of the day
// followed by 4 zero bytes, date-time 8-byte milliseconds from 0001-01-01,
// time stamps 16 bytes (int16 year, uint16 month, day, hour, minute, second,
// uint32 fraction), fixed bytes the declared length, variable bytes without
// a prefix, GUIDs 38 characters and a zero byte, blobs and memos their bytes
// (one zero byte for an empty memo), Variants their bytes and a uint16 type.
//
// Thread: the caller's. Errors: EDatabaseError naming the byte offset.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "memdata/virtual_table.h"

namespace vorn {

// A field of the stored field list.
struct TStoredField {
  std::string Name;
  int Kind = 0;
  int DataType = 0;  // platform field type, or kAutoIncFileType
  int Size = 0;
  TAutoIncState AutoInc;
};
inline constexpr int kAutoIncFileType = 555;
inline constexpr std::uint16_t kVirtualTableVersion = 4;

struct TVirtualTableImage {
  std::uint16_t Version = 0;
  std::vector<TVirtualTable::TColumnDef> Defs;
  std::vector<TStoredField> Fields;
  std::int32_t RecordCount = 0;
  // Binary: the record bytes (into the loaded buffer).
  std::string_view Rows;
  std::int64_t RowsOffset = 0;
  // XML: per row, per column the text (ReadNull for an absent attribute).
  bool Xml = false;
  std::vector<std::vector<std::string>> XmlRows;
  std::vector<std::vector<bool>> XmlPresent;
};

// After an optional UTF-8 byte order mark: "<xml" or "<?xml", any case.
bool IsXmlData(std::string_view bytes);
TVirtualTableImage ReadBinaryTableImage(std::string_view bytes);
TVirtualTableImage ReadXmlTableImage(std::string_view bytes);

// With persistent fields on a closed `table`: their names, types and sizes
// against the stored field list (the messages of the persistent-field rules).
void CheckPersistentFields(TVirtualTable& table, const TVirtualTableImage& image);
// Appends the image's records to `store` (open, laid out from image.Defs).
void FillStore(const TVirtualTableImage& image, TMemData& store,
               const std::function<void(std::int64_t done, std::int64_t total)>& progress);
// Sets a column from its XML rowset text (EDatabaseError "Invalid XML
// document" for text that does not fit the type).
void SetXmlValue(TMemData& store, const TFieldDesc& desc, TRecordBuffer record, const std::string& text);
void WriteVirtualTable(TVirtualTable& table, TStream& stream, bool storeFields, bool saveAll);

// Copies every record of `from` into `to`, values matched by column name
// (columns of other types are converted through Variant values).
void CopyRowsByName(TMemData& from, TMemData& to);
// Copies every record of `source` (from the first; its position is restored)
// into `to`, one column per entry of `fields` in order.
void CopyRowsFromDataSet(TDataSet& source, const std::vector<TField*>& fields, TMemData& to);

}  // namespace vorn
