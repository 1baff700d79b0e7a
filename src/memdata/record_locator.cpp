/*
 * Searches the records of a store for key values and either moves to the match or returns fields
 * from it. Every search goes through Find, which has KeyMatcher convert the key values once and
 * then walks the item list, skipping records that are not visible. When the leading key agrees
 * with the sort order of the local index, a binary search first picks the starting item. That step
 * moves the store's cursor and then restores it; LocateEx is what finally moves to the match.
 */
#include "memdata/record_locator.h"

#include <cstring>
#include <memory>

#include "foundation/base/exception.h"
#include "memdata/field_compare.h"
#include "memdata/local_index.h"

namespace vorn {
namespace {

// A record buffer of the store. One that owns its values frees them with
// it; a copy of a stored record shares the record's values and must not.
class ScratchRecord {
 public:
  ScratchRecord(TMemData& store, bool ownsValues)
      : store_(store), buffer_(store.AllocRecordBuffer()), ownsValues_(ownsValues) {
    store_.InitRecordBuffer(buffer_);
  }
  ~ScratchRecord() {
    if (ownsValues_) store_.FreeComplexFields(buffer_, true);
    store_.FreeRecordBuffer(buffer_);
  }
  ScratchRecord(const ScratchRecord&) = delete;
  ScratchRecord& operator=(const ScratchRecord&) = delete;
  TRecordBuffer Get() const { return buffer_; }

 private:
  TMemData& store_;
  TRecordBuffer buffer_;
  bool ownsValues_;
};

// Back to where a search started, also when no record was current.
void RestorePosition(TMemData& store, const TRecBookmark& bookmark, bool bof, bool eof) {
  // The bookmark can fail to lead back, or there was no current record; the saved flags then
  // choose an end. Only a pure end-of-data position goes to the last record.
  if (bookmark.Item && store.GotoBookmark(bookmark)) return;
  if (bof || !eof) store.MoveFirst();
  else store.MoveLast();
}

// One key field with its searched-for value: texts are kept as given (never
// cut to the field's length), other values in the field's stored form in the
// key record, or as text when the value does not convert or a partial
// option asks for text comparison.
struct KeyPart {
  TFieldDesc* field = nullptr;
  bool isNull = false;
  bool asText = false;
  bool wide = false;
  std::string text;
  std::u16string wideText;
  // Numbers are compared straight from the record (the scan's hot path).
  enum Fast { kNone, kInt16, kUInt16, kInt32, kUInt32, kInt64, kUInt64, kFloat, kDouble } fast = kNone;
  int nullOffset = 0;
  // CompareFast reads just the one that fits `fast`: intKey for signed kinds, uintKey for
  // unsigned, doubleKey for floating ones. Keeping signed and unsigned apart lets 64-bit values of
  // both kinds compare over their full range.
  std::int64_t intKey = 0;
  std::uint64_t uintKey = 0;
  double doubleKey = 0;
};

// Currency and BCD are compared as the 64-bit integers they are stored as, which works because the
// key is put into the same stored form. Types that give kNone take the slower paths of
// ComparePart.
KeyPart::Fast FastKindOf(TDataType type) {
  switch (type) {
    case dtInt8:
    case dtInt16: return KeyPart::kInt16;
    case dtUInt8:
    case dtUInt16: return KeyPart::kUInt16;
    case dtInt32: return KeyPart::kInt32;
    case dtUInt32: return KeyPart::kUInt32;
    case dtInt64:
    case dtCurrency:
    case dtBCD: return KeyPart::kInt64;
    case dtUInt64: return KeyPart::kUInt64;
    case dtSingle: return KeyPart::kFloat;
    case dtFloat:
    case dtDate:
    case dtTime:
    case dtDateTime: return KeyPart::kDouble;
    default: return KeyPart::kNone;
  }
}

class KeyMatcher {
 public:
  KeyMatcher(TMemData& store, const std::vector<TFieldDesc*>& fields, const Variant& values,
             unsigned options)
      : store_(store), key_(store, true), options_(options) {
    if (fields.empty()) throw Exception("No key fields");
    // A byte array is one value for one field, not a list of key values.
    const bool isArray = values.IsArray() && !values.TryGet<TBytes>();
    if (fields.size() > 1 && !isArray) throw Exception("Key values must be an array, one per key field");
    // A longer array is accepted and its extra values are ignored.
    if (isArray && values.AsArray().size() < fields.size())
      throw Exception("Key values must be an array, one per key field");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Variant& v = isArray ? values.AsArray()[i] : values;
      KeyPart part;
      part.field = fields[i];
      const TDataType type = part.field->DataType();
      // One calculated key field is enough to make Find work on a filled-in copy of each record
      // and to rule out the binary search.
      if (part.field->FieldDescKind != fdkData) usesCalc_ = true;
      if (v.IsClear()) {
        part.isNull = true;
      } else if (IsTextDataType(type) && type != dtGuid) {
        part.asText = true;
        part.wide = IsWideTextDataType(type);
        if (part.wide) part.wideText = v.AsWideString();
        else part.text = v.AsString();
      } else if (v.IsStr() && (options & (coPartialKey | coPartialCompare))) {
        // The field is not text here, but a partial match has a meaning only on characters: key
        // "12" is tested against the value 1234 as the text "1234".
        part.asText = true;
        part.text = v.AsString();
      } else {
        try {
          // Writing the key through the store gives it the same type and rounding as a stored
          // value. The key 0.1 for a single-precision field becomes the same float that a record
          // holding 0.1 has, so the two compare equal.
          store_.SetFieldAsVariant(*part.field, key_.Get(), v, true);
          if (part.field->FieldDescKind == fdkData) PrepareFast(part);
        } catch (const EConvertError&) {
          // A string that does not convert, such as "abc" for an integer field, is compared as
          // text instead; a value of another type has no such fallback and the error goes on to
          // the caller.
          if (!v.IsStr()) throw;
          part.asText = true;
          part.text = v.AsString();
        }
      }
      parts_.push_back(std::move(part));
    }
  }

  // Runs after the key value has been written to the key record, because it reads the stored form
  // back from the field's slot there. The widened copy spares the scan from decoding the key again
  // for every record.
  void PrepareFast(KeyPart& part) {
    part.fast = FastKindOf(part.field->DataType());
    part.nullOffset = store_.NullMarkOffset(*part.field);
    const std::byte* slot = key_.Get() + part.field->DataOffset;
    switch (part.fast) {
      case KeyPart::kInt16: part.intKey = LoadStored<std::int16_t>(slot); break;
      case KeyPart::kUInt16: part.uintKey = LoadStored<std::uint16_t>(slot); break;
      case KeyPart::kInt32: part.intKey = LoadStored<std::int32_t>(slot); break;
      case KeyPart::kUInt32: part.uintKey = LoadStored<std::uint32_t>(slot); break;
      case KeyPart::kInt64: part.intKey = LoadStored<std::int64_t>(slot); break;
      case KeyPart::kUInt64: part.uintKey = LoadStored<std::uint64_t>(slot); break;
      case KeyPart::kFloat: part.doubleKey = LoadStored<float>(slot); break;
      case KeyPart::kDouble: part.doubleKey = LoadStored<double>(slot); break;
      default: break;
    }
  }

  static int CompareFast(const KeyPart& part, TConstRecordBuffer record) {
    const std::byte* slot = record + part.field->DataOffset;
    switch (part.fast) {
      case KeyPart::kInt16: return CompareOrdered<std::int64_t>(LoadStored<std::int16_t>(slot), part.intKey);
      case KeyPart::kUInt16: return CompareOrdered<std::uint64_t>(LoadStored<std::uint16_t>(slot), part.uintKey);
      case KeyPart::kInt32: return CompareOrdered<std::int64_t>(LoadStored<std::int32_t>(slot), part.intKey);
      case KeyPart::kUInt32: return CompareOrdered<std::uint64_t>(LoadStored<std::uint32_t>(slot), part.uintKey);
      case KeyPart::kInt64: return CompareOrdered(LoadStored<std::int64_t>(slot), part.intKey);
      case KeyPart::kUInt64: return CompareOrdered(LoadStored<std::uint64_t>(slot), part.uintKey);
      case KeyPart::kFloat: return CompareOrdered<double>(LoadStored<float>(slot), part.doubleKey);
      default: return CompareOrdered(LoadStored<double>(slot), part.doubleKey);
    }
  }

  bool UsesCalculatedFields() const { return usesCalc_; }
  const KeyPart& Leading() const { return parts_.front(); }

  // Compares one key field of the record with the key under `options`.
  int ComparePart(const KeyPart& part, TConstRecordBuffer record, unsigned options) const {
    if (part.fast != KeyPart::kNone) {
      // A null key never gets a fast kind, so only the record's value can be null here. It counts
      // as below the key, or above it with coNullsLast.
      if (record[part.nullOffset] != std::byte{0}) return (options & coNullsLast) ? 1 : -1;
      return CompareFast(part, record);
    }
    const bool valueNull = FieldIsNull(store_, *part.field, record);
    if (part.isNull || valueNull) {
      // Null matches null, so a null key finds records whose field is null.
      if (part.isNull && valueNull) return 0;
      const int r = valueNull ? -1 : 1;
      return (options & coNullsLast) ? -r : r;
    }
    // The key is in stored form in the key record, so both sides can be compared field against
    // field.
    if (!part.asText) return CompareFieldValues(store_, *part.field, record, key_.Get(), options);
    const TDataType type = part.field->DataType();
    if (part.wide) return CompareTextValues(StoredWideText(store_, *part.field, record), part.wideText, options);
    if (IsTextDataType(type)) return CompareTextValues(StoredText(store_, *part.field, record), part.text, options);
    // A field that is not text but has a text key: the value is formatted for each record, which
    // makes this the costly path. The cast only satisfies the store's parameter type.
    const std::string valueText =
        VarToStr(store_.GetFieldAsVariant(*part.field, const_cast<TRecordBuffer>(record)));
    return CompareTextValues(valueText, part.text, options);
  }

  // 0 when every key field matches; otherwise the first difference.
  int Compare(TConstRecordBuffer record) const {
    // Fields are compared in key order and the first difference decides, so the sign of the result
    // orders records the way a multi-column ascending sort would.
    for (const KeyPart& part : parts_) {
      const int r = ComparePart(part, record, options_);
      if (r != 0) return r;
    }
    return 0;
  }

 private:
  TMemData& store_;
  ScratchRecord key_;
  unsigned options_;
  std::vector<KeyPart> parts_;
  bool usesCalc_ = false;
};

// No null placement is passed on, so the matching in Find treats a null value as below a non-null
// key. The binary search adds the index's own setting separately.
unsigned CompareOptionsOf(std::uint8_t options) {
  unsigned result = 0;
  if (options & lxCaseInsensitive) result |= coCaseInsensitive;
  if (options & lxPartialKey) result |= coPartialKey;
  if (options & lxPartialCompare) result |= coPartialCompare;
  return result;
}

}  // namespace

std::vector<TFieldDesc*> TRecordLocator::ResolveFields(std::string_view names) const {
  return FieldsByNames(store_, names);
}

TRowItemHeader* TRecordLocator::Find(const std::vector<TFieldDesc*>& keyFields,
                                     const Variant& keyValues, std::uint8_t options) {
  const unsigned compareOptions = CompareOptionsOf(options);
  KeyMatcher matcher(store_, keyFields, keyValues, compareOptions);

  std::unique_ptr<ScratchRecord> scratch;
  if (matcher.UsesCalculatedFields()) scratch = std::make_unique<ScratchRecord>(store_, false);
  auto recordOf = [&](TRowItemHeader* item) -> TConstRecordBuffer {
    if (!scratch) return item->Record();
    // Calculated values are written into the copy, so the stored record stays as it is. The
    // returned pointer is good only until the next item is read, as the same buffer is used again.
    std::memcpy(scratch->Get(), item->Record(), static_cast<std::size_t>(store_.RecordSize()));
    if (GetCalcFields) GetCalcFields(item, scratch->Get());
    return scratch->Get();
  };

  const bool backwards = (options & lxUp) != 0;
  TRowItemHeader* item;
  if (options & (lxNext | lxUp)) {
    TRowItemHeader* current = store_.CurrentItem();
    // The search starts beside the current record, which is not itself tested. With no current
    // record it starts at the end that the direction leads away from, and only if the store stands
    // there; otherwise nothing is found.
    if (current) item = backwards ? current->Prev : current->Next;
    else item = backwards ? (store_.Eof() ? store_.LastItem() : nullptr)
                          : (store_.Bof() ? store_.FirstItem() : nullptr);
  } else {
    item = store_.FirstItem();
  }

  // Narrowing by binary search, only where the orders agree.
  const KeyPart& lead = matcher.Leading();
  const TSortColumn* column = nullptr;
  // The binary search finds the first candidate from the top, so it does not serve searches that
  // continue from the current record. Null keys, calculated fields and partial comparison use the
  // full scan.
  if (UseBinarySearch && index_ && index_->Sorted() && !(options & (lxNext | lxUp | lxPartialCompare)) &&
      !lead.isNull && !matcher.UsesCalculatedFields()) {
    const TSortColumn& c = index_->Columns().front();
    const bool ci = (compareOptions & coCaseInsensitive) != 0;
    const bool textKey = IsTextDataType(c.Field->DataType());
    // A text search may use the index only if both treat case alike, otherwise equal keys need not
    // be adjacent in the sort order.
    const bool caseAgrees = !textKey || (ci ? c.SortType == TSortType::stCaseInsensitive
                                            : c.SortType == TSortType::stCaseSensitive);
    // In descending order the longer texts come first: "abz", "abc", "ab". The search for "ab"
    // would land on the last one and skip the other partial matches, so this case is scanned in
    // full.
    const bool directionAgrees = !c.Descending || !(compareOptions & coPartialKey);
    // A number column is sorted by value while a text key compares by characters, where "9" is
    // above "10", so the two forms must agree.
    const bool typedKey = lead.asText == (textKey && c.Field->DataType() != dtGuid);
    if (c.Field == lead.field && c.Field->FieldDescKind == fdkData && caseAgrees &&
        directionAgrees && typedKey)
      column = &c;
  }
  bool stopAtGreater = false;
  unsigned sortOptions = 0;
  if (column) {
    // Probing by record number moves the store's cursor, so the position is saved here and put
    // back once the starting item is known.
    const TRecBookmark keep = store_.GetBookmark();
    const bool bof = store_.Bof(), eof = store_.Eof();
    if (!store_.RecNoCacheBuilt()) store_.BuildRecNoCache();
    // Probes must compare exactly as the index sorted, including where nulls go.
    sortOptions = SortCompareOptions(*column) | (index_->NullsLast ? coNullsLast : 0);
    const int direction = column->Descending ? -1 : 1;
    // The first visible record whose leading key is not below the key.
    int lo = 1;
    // One past the last record stands for "no such record". With values 10, 20, 30 and key 20, lo
    // and hi go from 1 and 4 to 1 and 2 after probing record 2, then to 2 and 2 after record 1, so
    // record 2 is the start. Equal values lead to the first of them.
    int hi = store_.RecordCount() + 1;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      store_.SetRecNo(mid);
      // The partial option is removed so that the probe follows the full sort order: the search
      // for "ab" lands on the first text not below "ab", and longer matches follow it.
      const int r = direction * matcher.ComparePart(lead, store_.CurrentItem()->Record(),
                                                    sortOptions & ~coPartialKey);
      if (r < 0) lo = mid + 1;
      else hi = mid;
    }
    // A key beyond the last value leaves lo past the record count, and the scan below then has
    // nothing to visit.
    item = lo <= store_.RecordCount() && store_.SetRecNo(lo) ? store_.CurrentItem() : nullptr;
    RestorePosition(store_, keep, bof, eof);
    // Exact matches on the leading column are adjacent: past them nothing matches.
    stopAtGreater = !(compareOptions & coPartialKey);
  }

  TRowItemHeader* nearest = nullptr;
  for (; item; item = backwards ? item->Prev : item->Next) {
    if (item->Visibility != vsVisible && !store_.IsItemVisible(item)) continue;
    TConstRecordBuffer record = recordOf(item);
    const int r = matcher.Compare(record);
    if (r == 0) return item;
    // This is the first record met that compares above the key, not the closest in value: with 10,
    // 20, 30 and key 15 it is 20, but with unsorted 30, 10, 20 it is 30.
    if (r > 0 && !nearest) nearest = item;
    // Only the leading column is tested. A record that fails on a later key field does not end the
    // scan, since more records with the same leading value may follow. The sign is turned for a
    // descending column.
    if (stopAtGreater && matcher.ComparePart(lead, record, sortOptions) * (column->Descending ? -1 : 1) > 0)
      break;
  }
  return (options & lxNearest) ? nearest : nullptr;
}

bool TRecordLocator::LocateEx(const std::vector<TFieldDesc*>& keyFields, const Variant& keyValues,
                              std::uint8_t options) {
  const TRecBookmark start = store_.GetBookmark();
  const bool bof = store_.Bof(), eof = store_.Eof();
  TRowItemHeader* found = Find(keyFields, keyValues, options);
  if (!found) {
    RestorePosition(store_, start, bof, eof);
    return false;
  }
  // A bookmark made by hand from the found item. The result is that of GotoBookmark, so a match
  // the store cannot move to counts as not found.
  TRecBookmark target;
  target.RefreshIteration = store_.RefreshIteration();
  target.Item = found;
  target.Generation = found->Generation;
  return store_.GotoBookmark(target);
}

bool TRecordLocator::LocateEx(std::string_view keyFields, const Variant& keyValues,
                              std::uint8_t options) {
  return LocateEx(ResolveFields(keyFields), keyValues, options);
}

bool TRecordLocator::Locate(std::string_view keyFields, const Variant& keyValues,
                            std::uint8_t locateOptions) {
  std::uint8_t options = 0;
  if (locateOptions & loCaseInsensitive) options |= lxCaseInsensitive;
  if (locateOptions & loPartialKey) options |= lxPartialKey;
  return LocateEx(keyFields, keyValues, options);
}

Variant TRecordLocator::Lookup(std::string_view keyFields, const Variant& keyValues,
                               std::string_view resultFields) {
  // Both field lists are resolved before the search, so an unknown name is reported even when no
  // record would match.
  const std::vector<TFieldDesc*> results = ResolveFields(resultFields);
  TRowItemHeader* found = Find(ResolveFields(keyFields), keyValues, 0);
  if (!found) return Variant::Null();
  ScratchRecord buffer(store_, false);
  std::memcpy(buffer.Get(), found->Record(), static_cast<std::size_t>(store_.RecordSize()));
  // The calculation runs at most once, and only if a requested field needs it, because it fills
  // the whole buffer.
  for (const TFieldDesc* f : results)
    if (f->FieldDescKind != fdkData && GetCalcFields) {
      GetCalcFields(found, buffer.Get());
      break;
    }
  Variant result;
  // One result field gives its plain value; two or more give an array in the order of
  // resultFields.
  if (results.size() == 1) {
    result = store_.GetFieldAsVariant(*results.front(), buffer.Get());
  } else {
    TVariantArray values;
    for (const TFieldDesc* f : results) values.push_back(store_.GetFieldAsVariant(*f, buffer.Get()));
    result = Variant(std::move(values));
  }
  return result;
}

}  // namespace vorn
