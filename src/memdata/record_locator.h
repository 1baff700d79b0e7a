#pragma once
// Record search on a record store: Locate, the extended locate and Lookup.
//
// The store is scanned in list order over the visible records, comparing each
// key field with the shared field comparison. When the store is sorted by a
// local index whose leading column is the leading key field, and the
// search's comparison orders records as that column does (case-insensitive
// search on a CIS column, case-sensitive search on a CS column, no
// partial-anywhere compare, no partial key on a descending column, no
// calculated column), a binary search over the record-number cache finds
// where matches can begin; otherwise the scan starts at the first record.
// Either way the first matching record in list order is found.
//
// Owner: the data set (or a test); the store and the index outlive it.
// Thread: the store's thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "memdata/mem_data.h"
#include "platform/data/db_types.h"  // the platform's Locate options
#include "platform/variant.h"

namespace vorn {

class TLocalIndex;

// The extended locate option byte.
inline constexpr std::uint8_t lxCaseInsensitive = 1;
inline constexpr std::uint8_t lxPartialKey = 2;
inline constexpr std::uint8_t lxNearest = 4;         // else stop at the first greater key
inline constexpr std::uint8_t lxNext = 8;            // start after the current record
inline constexpr std::uint8_t lxUp = 16;             // search backwards from the current record
inline constexpr std::uint8_t lxPartialCompare = 32;  // the key may occur anywhere

class TRecordLocator {
 public:
  explicit TRecordLocator(TMemData& store, const TLocalIndex* index = nullptr)
      : store_(store), index_(index) {}

  // Fills the calculated area of a full record buffer for the item; needed
  // when a key or result field is calculated.
  std::function<void(TRowItemHeader* item, TRecordBuffer buffer)> GetCalcFields;
  // Lets tests compare the narrowed search with the plain scan.
  bool UseBinarySearch = true;

  // Key fields as a ";" list of names (each must exist: "Field %s not
  // found"); key values as one Variant or a Variant array with one item per
  // field. On success the store's current record is the one found; on
  // failure the position does not change.
  bool Locate(std::string_view keyFields, const Variant& keyValues, std::uint8_t locateOptions);
  bool LocateEx(std::string_view keyFields, const Variant& keyValues, std::uint8_t options);
  bool LocateEx(const std::vector<TFieldDesc*>& keyFields, const Variant& keyValues,
                std::uint8_t options);
  // The item a search finds, without moving (nullptr when none).
  TRowItemHeader* Find(const std::vector<TFieldDesc*>& keyFields, const Variant& keyValues,
                       std::uint8_t options);

  // The result fields' values of the first record matching the key (one
  // Variant, or a Variant array for a ";" list), Null when none matches. The
  // store does not move.
  Variant Lookup(std::string_view keyFields, const Variant& keyValues,
                 std::string_view resultFields);

  // The fields of a ";" list; throws "Field %s not found".
  std::vector<TFieldDesc*> ResolveFields(std::string_view names) const;

 private:
  TMemData& store_;
  const TLocalIndex* index_;
};

}  // namespace vorn
