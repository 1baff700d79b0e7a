#pragma once
// Enumerations, buffer and bookmark types and the fixed messages shared by the
// data access classes (data sets, fields, data links, parameters).
// Ordinals are the platform's where files or other layers store them
// (TFieldType, TFieldKind, TUpdateStatus, TUpdateAction).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

// A record buffer handed between a data set and its descendants. Its layout
// belongs to the data set class that allocated it.
using TRecordBuffer = std::byte*;
using TConstRecordBuffer = const std::byte*;

// A bookmark is opaque bytes; only the data set that made it reads them.
using TBookmark = std::vector<std::byte>;

// Field types. A plain integer enum so that the library's private values
// (52 wide fixed char, 99 time stamp with offset, 38 XML, 39 UDT) fit.
enum TFieldType : int {
  ftUnknown = 0, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd,
  ftFixedWideChar = 52,       // private: fixed-length UTF-16 text
  ftTimeStampOffset = 99      // private: time stamp with time-zone offset
};

// The readable name: "String", "Integer", ... ("Unknown" for other values).
const char* FieldTypeName(TFieldType type);

enum TFieldKind : int { fkData = 0, fkCalculated = 1, fkLookup = 2, fkInternalCalc = 3, fkAggregate = 4 };

enum TDataSetState : int {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};
const char* DataSetStateName(TDataSetState state);

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : std::uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataAction { daFail, daAbort, daRetry };

enum TDataEvent {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
  deFocusControl, deDisabledStateChange
};

enum TUpdateStatus : int { usUnmodified = 0, usModified = 1, usInserted = 2, usDeleted = 3 };
enum TUpdateKind : int { ukModify = 0, ukInsert = 1, ukDelete = 2 };
// uaFail .. uaApplied are the platform's; the three others are used by cached
// updates: no result recorded, deferred in an open batch, and (from an
// OnUpdateRecord handler) "do the default processing".
enum TUpdateAction : int {
  uaFail = 0, uaAbort = 1, uaSkip = 2, uaRetry = 3, uaApplied = 4,
  uaNoResult = 5, uaDeferred = 6, uaDefault = 10
};

// Sets as bit masks.
using TUpdateKinds = std::uint8_t;  // bit n = TUpdateKind n
inline constexpr TUpdateKinds kAllUpdateKinds = 0x07;
// Status filter of cached updates, in the platform's order.
using TUpdateRecordTypes = std::uint8_t;
inline constexpr TUpdateRecordTypes rtModified = 1 << 0;
inline constexpr TUpdateRecordTypes rtInserted = 1 << 1;
inline constexpr TUpdateRecordTypes rtDeleted = 1 << 2;
inline constexpr TUpdateRecordTypes rtUnmodified = 1 << 3;
inline constexpr TUpdateRecordTypes kDefaultUpdateRecordTypes = rtModified | rtInserted | rtUnmodified;

using TLocateOptions = std::uint8_t;
inline constexpr TLocateOptions loCaseInsensitive = 1 << 0;
inline constexpr TLocateOptions loPartialKey = 1 << 1;
using TFilterOptions = std::uint8_t;
inline constexpr TFilterOptions foCaseInsensitive = 1 << 0;
inline constexpr TFilterOptions foNoPartialCompare = 1 << 1;

using TFieldAttributes = std::uint8_t;
inline constexpr TFieldAttributes faHiddenCol = 1 << 0;
inline constexpr TFieldAttributes faReadonly = 1 << 1;
inline constexpr TFieldAttributes faRequired = 1 << 2;
inline constexpr TFieldAttributes faLink = 1 << 3;
inline constexpr TFieldAttributes faUnNamed = 1 << 4;
inline constexpr TFieldAttributes faFixed = 1 << 5;

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// Fixed messages of the data access classes (matched by callers and tests).
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SNotFieldValue = "'%s' is not a valid value for field '%s'";
inline constexpr const char* SFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SBookmarkNotFound = "Record not found";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SNotCachedUpdate = "Not in cached update mode";
inline constexpr const char* SUpdateFailed = "Update failed";
inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* SConstraintFailed = "Record or field constraint failed.";
inline constexpr const char* SCalcFieldType = "Calculated field '%s' of type %s is not supported";

}  // namespace vorn
