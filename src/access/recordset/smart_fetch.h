#pragma once
// Smart fetch: a record set reads the keys (and a few chosen fields) of every
// row first and the full rows later, a block at a time, by their keys. The
// statements come from the data set's SQL generator, which lives above this
// layer; the record set asks for them through TSmartFetchSQLGenerator.
//
// States of a record set: sfNone (off), sfMetaInfo (on: the next open
// describes the fields), sfKey (the key rows are being read), sfDataByKey
// (rows are read by key). Each record carries its own fetch state: a row read
// by the key query holds only its key and prefetched fields until its full
// row is read.
//
// Thread: the record set's owner thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/variant.h"

namespace vorn {

class TFieldDesc;

inline constexpr const char* SKeyFieldsNotFound = "Key fields not found";
inline constexpr const char* SNoDataToFetch = "There is no data to fetch";
inline constexpr const char* SOnlySelectAllowed = "Only SELECT statement is allowed";
inline constexpr const char* SUnknownSmartFetchMode = "Unknown smart fetch mode";
inline constexpr const char* SSmartFetchPrepared = "%s can't be called in the SmartFetch mode";
inline constexpr const char* SSmartFetchNoGenerator = "Smart fetch needs an SQL generator";
inline constexpr const char* SSmartFetchColumnUnknown =
    "Column %s of the smart fetch statement does not match a field of the record set";

enum TSmartFetchState : int { sfNone = 0, sfMetaInfo = 1, sfKey = 2, sfDataByKey = 3 };

// The fetch state of one record (the record's trailer byte).
enum TRecordFetchState : std::uint8_t { rfFull = 0, rfKeyOnly = 1 };

// One parameter marker of a by-key statement: it stands for the value of key
// field `Key` in key row `Row`.
struct TSmartFetchParam {
  std::string Name;
  std::size_t Row = 0;
  std::size_t Key = 0;
};

// What the record set needs from the SQL generator. Every text answered empty
// means the user's statement is not a SELECT (the record set raises
// SOnlySelectAllowed). The user's own parameter markers stay as they are; a
// generator's markers are written ":" + name with names that differ from the
// user's.
class TSmartFetchSQLGenerator {
 public:
  virtual ~TSmartFetchSQLGenerator() = default;
  // A statement with the columns of `userSQL` and no rows.
  virtual std::string MetadataSQL(const std::string& userSQL) = 0;
  // The key fields and then the prefetched fields of every row of `userSQL`,
  // each column named as its field.
  virtual std::string KeyValuesSQL(const std::string& userSQL,
                                   const std::vector<const TFieldDesc*>& keyFields,
                                   const std::vector<const TFieldDesc*>& prefetchedFields) = 0;
  // The full rows of `userSQL` whose keys equal one of `keyValues` (one
  // vector per row, values in `keyFields` order). A Null key value is
  // compared with IS NULL and takes no marker; every marker written is listed
  // in `params`.
  virtual std::string DataByKeySQL(const std::string& userSQL,
                                   const std::vector<const TFieldDesc*>& keyFields,
                                   const std::vector<std::vector<Variant>>& keyValues,
                                   std::vector<TSmartFetchParam>& params) = 0;
};

struct TSmartFetchInfo {
  TSmartFetchSQLGenerator* Generator = nullptr;  // not owned
  bool GeneratedByKey = false;                   // the last statement read rows by key
  std::vector<TSmartFetchParam> Params;          // the markers of that statement
  std::vector<const TFieldDesc*> KeyFields;      // described at open
};

}  // namespace vorn
