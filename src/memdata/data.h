#pragma once
// The abstract record store: field descriptors, the byte layout of a record,
// typed reads and writes of field values inside a record buffer, null marks
// and the values that live outside the record (heap strings, blobs, variants).
// TMemData adds the record list.
// Thread: one thread at a time (see TStringHeap for a shared heap).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/numeric/bcd.h"
#include "foundation/numeric/currency.h"
#include "foundation/numeric/timestamp.h"
#include "foundation/encoding/code_page.h"
#include "memdata/data_types.h"
#include "memdata/field_desc.h"
#include "memdata/string_heap.h"
#include "platform/data/date_time_buffer.h"
#include "platform/data/db_types.h"
#include "platform/variant.h"

namespace vorn {

class TBlob;
class TSharedObject;


// Rounds `value` half away from zero to `scale` decimals, working on the
// shortest decimal text that reads back as `value` (so 1.005 becomes 1.01).
double RoundFloatToScale(double value, int scale);

class TData {
 public:
  explicit TData(const TDataTypeRules& rules = TDataTypeRules::Default());
  virtual ~TData();
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  const TDataTypeRules& Rules() const { return *rules_; }

  // ---- lifecycle -------------------------------------------------------------
  void Open();
  void Close();
  void Reopen();
  virtual void Prepare() { prepared_ = true; }
  virtual void Unprepare() { prepared_ = false; }
  bool Active() const { return active_; }
  bool Prepared() const { return prepared_; }

  // Builds the descriptors (the base store only clears them; server and
  // virtual-table stores fill them).
  virtual void InitFields();
  void ClearFields();
  // Lays out the records after the descriptors are known: flags, unique
  // names, data area, null marks, calculated area.
  virtual void InitLayout();

  // Appends a descriptor (stored fields get the next FieldNo).
  TFieldDesc& AddField(std::string name, TDataType dataType, int length = 0, int scale = 0,
                       TFieldDescKind kind = fdkData);
  TFieldDescs& Fields() { return *fields_; }
  const TFieldDescs& Fields() const { return *fields_; }
  int FieldCount() const { return fields_->Count(); }
  TFieldDesc* FindField(std::string_view name) const;
  // Throws Exception "Field %s not found".
  TFieldDesc& FieldByName(std::string_view name) const;

  // ---- settings --------------------------------------------------------------
  bool AutoInitFields = true;
  bool TrimFixedChar = false;
  bool TrimVarChar = false;
  bool SetEmptyStrToNull = false;
  bool RequireEmptyStrToNull = false;
  bool CachedUpdates = false;
  // Blobs created for records compress whole values on write (the client
  // compression modes of the data set).
  bool CompressBlobs = false;
  // Converts lone LF to CR LF when strings are read (off in the base store).
  virtual bool ConvertEOL() const { return false; }

  // ---- layout ----------------------------------------------------------------
  int DataSize() const { return dataSize_; }
  int RecordSize() const { return recordSize_; }
  int CalcDataSize() const { return calcDataSize_; }
  int CalcRecordSize() const { return calcRecordSize_; }
  // Bytes after the null marks of every record that a subclass keeps for its
  // own per-record bookkeeping (zeroed with the record; none in the base
  // store). SetRecordTrailerSize takes effect at the next InitLayout;
  // RecordTrailerSize answers what the current layout holds.
  void SetRecordTrailerSize(int bytes) { trailerRequest_ = bytes < 0 ? 0 : bytes; }
  int RecordTrailerOffset() const { return dataSize_ + FieldCount(); }
  int RecordTrailerSize() const { return recordTrailerSize_; }
  bool HasBlobFields() const { return hasBlobFields_; }
  bool HasComplexFields() const { return hasComplexFields_; }
  // Offset of the field's null mark inside a record (calculated fields: inside
  // the calculated area that follows the record).
  int NullMarkOffset(const TFieldDesc& field) const;
  // Bytes GetFieldValue may write for this field.
  int FieldValueBufferSize(const TFieldDesc& field) const;
  // Bytes a string field's value may take (declared length × the code page's
  // largest expansion for 8-bit strings, declared length for wide strings).
  int StringCapacity(const TFieldDesc& field) const;

  // ---- record buffers --------------------------------------------------------
  // RecordSize + CalcRecordSize bytes, zeroed.
  TRecordBuffer AllocRecordBuffer() const;
  void FreeRecordBuffer(TRecordBuffer record) const;
  // Zeroes the whole record and marks every stored field null.
  void InitRecordBuffer(TRecordBuffer record) const;

  void CreateComplexFields(TRecordBuffer record, bool withBlobs);
  void FreeComplexFields(TRecordBuffer record, bool withBlobs);
  void AddRefComplexFields(TRecordBuffer record, bool createMissing = false);
  // Deep-copies heap strings and variants; blobs are shared by reference.
  void CopyComplexFields(TConstRecordBuffer source, TRecordBuffer dest, bool withBlobs);

  // ---- values ----------------------------------------------------------------
  // Copies the value into `dest` (FieldValueBufferSize bytes): strings with a
  // terminating zero, dtUInt32 widened to 64 bits, dtSingle to double, dates
  // and times in the platform's date/time record forms, var-bytes as a 2-byte
  // length and the bytes, fixed bytes zero-filled to Length.
  void GetFieldValue(const TFieldDesc& field, TRecordBuffer record, bool& isNull, bool native,
                     int& valueLen, void* dest);
  // Writes `value` (nullptr marks the field null). `native` keeps a dtFloat
  // exactly; otherwise it is rounded to the field's Scale.
  void SetFieldValue(const TFieldDesc& field, TRecordBuffer record, const void* value, int valueLen,
                     bool native);
  bool IsFieldNull(const TFieldDesc& field, TRecordBuffer record);
  void SetFieldNull(const TFieldDesc& field, TRecordBuffer record, bool isNull);

  // An 8-bit string field's text (in the ANSI code page) straight from the
  // record, trimmed as GetFieldValue trims; false (and "") for null.
  bool GetAnsiString(const TFieldDesc& field, TRecordBuffer record, std::string& out);

  // Typed helpers over the same rules.
  std::string GetString(const TFieldDesc& field, TRecordBuffer record);
  void SetString(const TFieldDesc& field, TRecordBuffer record, std::string_view value);
  std::u16string GetWideString(const TFieldDesc& field, TRecordBuffer record);
  void SetWideString(const TFieldDesc& field, TRecordBuffer record, std::u16string_view value);
  // Integer types 7-14 and dtBoolean; throws EConvertError when out of range.
  std::int64_t GetInteger(const TFieldDesc& field, TConstRecordBuffer record) const;
  void SetInteger(const TFieldDesc& field, TRecordBuffer record, std::int64_t value);
  double GetFloat(const TFieldDesc& field, TConstRecordBuffer record) const;
  void SetFloat(const TFieldDesc& field, TRecordBuffer record, double value, bool native);
  TDateTime GetDateTime(const TFieldDesc& field, TConstRecordBuffer record) const;
  void SetDateTime(const TFieldDesc& field, TRecordBuffer record, TDateTime value);
  std::string GetBytes(const TFieldDesc& field, TRecordBuffer record);
  void SetBytes(const TFieldDesc& field, TRecordBuffer record, std::string_view bytes);
  // The blob of a blob field (created on demand); throws "Field is not BLOB".
  TBlob& GetBlob(const TFieldDesc& field, TRecordBuffer record);
  TSharedObject* GetSharedObject(const TFieldDesc& field, TConstRecordBuffer record) const;

  // Variant access. A null field reads as Null; writing Null or Empty marks
  // the field null. Integers keep their width, dates read as date-times,
  // 8-bit strings as UTF-8 text. A Variant that does not convert raises
  // EConvertError ("Cannot convert type ..."). `native` as for SetFieldValue.
  Variant GetFieldAsVariant(const TFieldDesc& field, TRecordBuffer record);
  void SetFieldAsVariant(const TFieldDesc& field, TRecordBuffer record, const Variant& value,
                         bool native = false);

  // Raw slot access for the fetch path (no conversions, no null marks).
  static std::byte* FieldData(const TFieldDesc& field, TRecordBuffer record) {
    return record + field.DataOffset;
  }

  // ---- string heap -----------------------------------------------------------
  TStringHeap& StringHeap() { return *heap_; }

  // ---- navigation (implemented by TMemData) -----------------------------------
  virtual void MoveFirst() = 0;
  virtual void MoveLast() = 0;
  virtual bool MoveNext() = 0;
  virtual bool MovePrior() = 0;
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  virtual int RecordCount() const = 0;

  // ---- notifications ------------------------------------------------------------
  std::function<void()> OnFieldsChanged;
  std::function<void()> OnRecordAppended;
  std::function<void()> OnRecordDeleted;
  std::function<void()> OnRecordUpdated;
  // Asked before a field value is written (value in the GetFieldValue form,
  // nullptr for null; a Variant* for dtVariant fields); throws to refuse it.
  std::function<void(const TFieldDesc& field, const void* value, int valueLen)> FieldConstraintHook;

 protected:
  // Field constraint check before a write; the filtering layer overrides it.
  virtual void CheckFieldConstraint(const TFieldDesc& field, const void* value, int valueLen) {
    if (FieldConstraintHook) FieldConstraintHook(field, value, valueLen);
  }
  virtual void FieldChanged(const TFieldDesc&, TRecordBuffer) {}
  virtual void InternalOpen();
  virtual void InternalClose();
  // Clears the records (TMemData resets its list).
  virtual void ResetData() {}
  // Releases every record's data.
  virtual void FreeData() {}
  virtual void FieldsLaidOut() {}

  void MakeUniqueNames();
  // Sets the blob rule and returns whether the field is null.
  bool ReadNullMark(const TFieldDesc& field, TRecordBuffer record);
  void WriteNullMark(const TFieldDesc& field, TRecordBuffer record, bool isNull) const;
  void ReleaseSlot(const TFieldDesc& field, TRecordBuffer record);
  int CutStringLength(const TFieldDesc& field, const char* text, int length) const;

  // Shares descriptors, heap and layout of `source` (clones).
  void ShareStructure(TData* source);
  void UnshareStructure();
  bool IsClone() const { return source_ != nullptr; }

  const TDataTypeRules* rules_;
  TFieldDescs ownFields_;
  TFieldDescs* fields_ = &ownFields_;
  std::unique_ptr<TStringHeap> ownHeap_;
  TStringHeap* heap_;
  TData* source_ = nullptr;

  bool active_ = false;
  bool prepared_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool hasBlobFields_ = false;
  bool hasComplexFields_ = false;
  int dataSize_ = 0;
  int trailerRequest_ = 0;
  int recordTrailerSize_ = 0;
  int recordSize_ = 0;
  int calcDataSize_ = 0;
  int calcRecordSize_ = 0;
};

}  // namespace vorn
