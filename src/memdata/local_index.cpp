/*
 * Orders the store's linked list of records by the columns named in a text and puts single changed
 * items back in order. SetIndexFieldNames resolves the text and calls Sort, which relinks the list
 * to the saved fetch order or goes through SortByColumns. That computes keys per record and column
 * up front, sorts row numbers by them and relinks the list once. Reposition instead walks the list
 * from one item with CompareItems, which reads the records directly, so both ways have to agree on
 * the order.
 */
#include "memdata/local_index.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "foundation/base/exception.h"
#include "foundation/encoding/locale_compare.h"
#include "memdata/field_compare.h"

namespace vorn {
namespace {

// Beyond this many distinct texts in a column new keys are no longer remembered.
constexpr std::size_t kMaxDistinctKeys = std::size_t{1} << 20;


// Each record's key of one column, computed once before sorting.
struct ColumnKeys {
  // The kind says which of the vectors below is filled, with one element per record. kInPlace
  // fills none of them, nulls included, and leaves the work to CompareFieldValues; kCollated may
  // become kUnsigned once ranks replace the keys.
  enum Kind { kSigned, kUnsigned, kDouble, kCollated, kText8, kText16, kValue, kInPlace };
  Kind kind = kInPlace;
  const TFieldDesc* field = nullptr;
  bool descending = false;
  unsigned options = 0;
  std::vector<std::uint8_t> nulls;
  std::vector<std::int64_t> signedKeys;
  std::vector<std::uint64_t> unsignedKeys;
  std::vector<double> doubleKeys;
  std::string collated;                      // every distinct sort key, one after the other
  std::vector<std::uint32_t> collatedBegin;  // where record i's key starts
  std::vector<std::uint32_t> collatedLength;
  std::vector<std::string_view> text8;
  std::vector<std::u16string_view> text16;
  std::vector<Variant> values;         // calculated columns

  // Positions are kept instead of views because the string may move as keys are appended. Views
  // are made here only once the column's keys are all in.
  std::string_view Collated(std::size_t i) const {
    return std::string_view(collated).substr(collatedBegin[i], collatedLength[i]);
  }
};

// With many repeated texts, the distinct keys are sorted once and each record
// compares by its key's rank, an integer.
void RankCollatedKeys(ColumnKeys& k, std::size_t distinctCount, std::size_t rows) {
  // 1000 rows with 250 distinct texts are ranked, with 251 they are not. At kMaxDistinctKeys the
  // count can no longer be relied on, since later texts were not remembered, so the keys stay as
  // they are.
  if (distinctCount == 0 || distinctCount > rows / 4 || distinctCount >= kMaxDistinctKeys) return;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // begin, length
  spans.reserve(distinctCount);
  for (std::size_t i = 0; i < rows; ++i)
    if (!k.nulls[i] && (spans.empty() || k.collatedBegin[i] >= spans.back().first + spans.back().second))
      spans.emplace_back(k.collatedBegin[i], k.collatedLength[i]);  // keys are appended in order
  const std::string_view all(k.collated);
  std::sort(spans.begin(), spans.end(), [&](const auto& x, const auto& y) {
    return all.substr(x.first, x.second) < all.substr(y.first, y.second);
  });
  std::unordered_map<std::uint32_t, std::uint64_t> rankOf;  // key begin -> rank
  rankOf.reserve(spans.size());
  // Sorted keys a, b, b, c get the ranks 0, 1, 1, 2. Different texts can produce the same key
  // bytes, which is why each key is compared with its neighbour.
  std::uint64_t rank = 0;
  for (std::size_t s = 0; s < spans.size(); ++s) {
    if (s > 0 && all.substr(spans[s].first, spans[s].second) !=
                     all.substr(spans[s - 1].first, spans[s - 1].second))
      ++rank;  // equal keys (texts equal under the collation) share a rank
    rankOf.emplace(spans[s].first, rank);
  }
  k.unsignedKeys.assign(rows, 0);
  for (std::size_t i = 0; i < rows; ++i)
    if (!k.nulls[i]) k.unsignedKeys[i] = rankOf.at(k.collatedBegin[i]);
  k.kind = ColumnKeys::kUnsigned;
  k.collated.clear();
  k.collatedBegin.clear();
  k.collatedLength.clear();
}

ColumnKeys::Kind KindOf(const TSortColumn& column) {
  const TFieldDesc& f = *column.Field;
  // The value of an fdkCalculated field has to be obtained through GetCalcFields, whatever its
  // type. The other calculated kinds are read from the record like data fields.
  if (f.FieldDescKind == fdkCalculated) return ColumnKeys::kValue;
  switch (f.DataType()) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtBoolean:
    case dtCurrency:
    case dtBCD:
      return ColumnKeys::kSigned;
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
      return ColumnKeys::kUnsigned;
    case dtSingle:
    case dtFloat:
    case dtDate:
    case dtTime:
    case dtDateTime:
      return ColumnKeys::kDouble;
    case dtString:
    case dtExtString:
      return column.SortType == TSortType::stBinary ? ColumnKeys::kText8 : ColumnKeys::kCollated;
    case dtWideString:
    case dtExtWideString:
      return column.SortType == TSortType::stBinary ? ColumnKeys::kText16 : ColumnKeys::kCollated;
    default:
      return ColumnKeys::kInPlace;
  }
}

// The widths must match those in CompareFieldValues. A type that KindOf newly treats as signed
// needs a case here unless its slot holds 64 bits, because the default reads 8 bytes.
std::int64_t SignedKey(const TFieldDesc& f, const std::byte* slot) {
  switch (f.DataType()) {
    case dtInt8:
    case dtInt16: return LoadStored<std::int16_t>(slot);
    case dtInt32: return LoadStored<std::int32_t>(slot);
    case dtBoolean: return LoadStored<std::int16_t>(slot) != 0 ? 1 : 0;
    default: return LoadStored<std::int64_t>(slot);
  }
}

std::uint64_t UnsignedKey(const TFieldDesc& f, const std::byte* slot) {
  switch (f.DataType()) {
    case dtUInt8:
    case dtUInt16: return LoadStored<std::uint16_t>(slot);
    case dtUInt32: return LoadStored<std::uint32_t>(slot);
    default: return LoadStored<std::uint64_t>(slot);
  }
}

int CompareVariants(const Variant& a, const Variant& b, unsigned options) {
  if (a.IsNull() || b.IsNull()) {
    if (a.IsNull() && b.IsNull()) return 0;
    const int r = a.IsNull() ? -1 : 1;
    return (options & coNullsLast) ? -r : r;
  }
  if (a.TryGet<std::u16string>() && b.TryGet<std::u16string>())
    return CompareTextValues(std::u16string_view(*a.TryGet<std::u16string>()),
                             std::u16string_view(*b.TryGet<std::u16string>()), options);
  if (a.IsStr() && b.IsStr()) return CompareTextValues(a.AsString(), b.AsString(), options);
  try {
    switch (VarCompareValue(a, b)) {
      case TVariantRelationship::vrLessThan: return -1;
      case TVariantRelationship::vrGreaterThan: return 1;
      case TVariantRelationship::vrEqual: return 0;
      default: break;
    }
  } catch (const EConvertError&) {
  }
  // Reached when the two values have no order or cannot be converted to each other; the sort still
  // needs an answer, so the type codes decide.
  return CompareOrdered(a.VarType(), b.VarType());
}

}  // namespace

void TLocalIndex::SetIndexFieldNames(std::string text) {
  // Resolved into a local first, so that an exception for a bad text or an unknown name leaves the
  // former text and columns in place.
  std::vector<TSortColumn> columns = ResolveSortColumns(store_, text, DefaultSortType);
  text_ = std::move(text);
  columns_ = std::move(columns);
  if (store_.Active()) Sort();
}

bool TLocalIndex::HasCalculatedColumn() const {
  for (const auto& c : columns_)
    if (c.Field->FieldDescKind == fdkCalculated) return true;
  return false;
}

void TLocalIndex::Sort() {
  // Columns point to the store's field descriptors, so they are looked up again from the text
  // before each sort. This also picks up a changed DefaultSortType.
  columns_ = ResolveSortColumns(store_, text_, DefaultSortType);
  if (!store_.Active()) return;
  if (columns_.empty()) {
    RestoreFetchOrder();
    return;
  }
  SortByColumns();
}

void TLocalIndex::RestoreFetchOrder() {
  if (!store_.FetchOrderSaved()) return;  // never sorted: the list is in fetch order
  std::vector<TRowItemHeader*> items;
  for (TRowItemHeader* it = store_.FirstItem(); it; it = it->Next) items.push_back(it);
  // Items without a saved order (inserted after the order was saved) go last.
  std::stable_sort(items.begin(), items.end(), [](const TRowItemHeader* a, const TRowItemHeader* b) {
    // Saved orders 3, 0, 1 become 1, 3, 0: the 0 means that none was saved. Several such items
    // keep their present order among themselves.
    const bool savedA = a->SavedOrder > 0;
    const bool savedB = b->SavedOrder > 0;
    if (savedA != savedB) return savedA;
    return savedA && a->SavedOrder < b->SavedOrder;
  });
  store_.RelinkItems(items);
}

void TLocalIndex::SortByColumns() {
  // Must come before the relinking below, which would otherwise lose the order that
  // RestoreFetchOrder needs.
  store_.SaveFetchOrder();
  std::vector<TRowItemHeader*> items;
  items.reserve(static_cast<std::size_t>(store_.RowsFetched() > 0 ? store_.RowsFetched() : 0));
  for (TRowItemHeader* it = store_.FirstItem(); it; it = it->Next) items.push_back(it);
  const std::size_t n = items.size();

  TRecordBuffer scratch = nullptr;
  if (HasCalculatedColumn()) scratch = store_.AllocRecordBuffer();
  // Frees the scratch record on every way out, since building the keys may throw. The list is
  // relinked only at the very end, so such a failure leaves its order unchanged.
  struct ScratchGuard {
    TMemData& s;
    TRecordBuffer b;
    ~ScratchGuard() {
      if (b) s.FreeRecordBuffer(b);
    }
  } guard{store_, scratch};

  std::vector<ColumnKeys> keys(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const TSortColumn& column = columns_[c];
    ColumnKeys& k = keys[c];
    k.field = column.Field;
    k.kind = KindOf(column);
    k.descending = column.Descending;
    k.options = SortCompareOptions(column) | (NullsLast ? coNullsLast : 0);
    const bool ignoreCase = column.SortType == TSortType::stCaseInsensitive;
    const bool wide = IsWideTextDataType(k.field->DataType());
    // CompareFieldValues handles nulls itself. Such a column gets no null flags, so the comparison
    // below has to test for this kind before it looks at them.
    if (k.kind == ColumnKeys::kInPlace) continue;
    // Texts (wide ones as their bytes) already given a key; views into the
    // stored records, which do not move while sorting.
    std::unordered_map<std::string_view, std::pair<std::uint32_t, std::uint32_t>> distinct;
    k.nulls.resize(n);
    switch (k.kind) {
      case ColumnKeys::kSigned: k.signedKeys.resize(n); break;
      case ColumnKeys::kUnsigned: k.unsignedKeys.resize(n); break;
      case ColumnKeys::kDouble: k.doubleKeys.resize(n); break;
      case ColumnKeys::kCollated:
        k.collatedBegin.resize(n);
        k.collatedLength.resize(n);
        break;
      case ColumnKeys::kText8: k.text8.resize(n); break;
      case ColumnKeys::kText16: k.text16.resize(n); break;
      case ColumnKeys::kValue: k.values.resize(n); break;
      default: break;
    }
    for (std::size_t i = 0; i < n; ++i) {
      TConstRecordBuffer record = items[i]->Record();
      if (k.kind == ColumnKeys::kValue) {
        // The callback fills in a copy instead of the stored record, and the one scratch buffer
        // serves all rows in turn.
        std::memcpy(scratch, record, static_cast<std::size_t>(store_.RecordSize()));
        if (GetCalcFields) GetCalcFields(items[i], scratch);
        k.values[i] = store_.GetFieldAsVariant(*k.field, scratch);
        k.nulls[i] = k.values[i].IsNull();
        continue;
      }
      const bool isNull = FieldIsNull(store_, *k.field, record);
      // A null row keeps its default key, which is not compared because the null flags are tested
      // first.
      k.nulls[i] = isNull;
      const std::byte* slot = record + k.field->DataOffset;
      switch (k.kind) {
        case ColumnKeys::kSigned:
          if (!isNull) k.signedKeys[i] = SignedKey(*k.field, slot);
          break;
        case ColumnKeys::kUnsigned:
          if (!isNull) k.unsignedKeys[i] = UnsignedKey(*k.field, slot);
          break;
        case ColumnKeys::kDouble:
          if (!isNull)
            k.doubleKeys[i] = k.field->DataType() == dtSingle ? LoadStored<float>(slot) : LoadStored<double>(slot);
          break;
        case ColumnKeys::kCollated:
          if (!isNull) {
            // Columns repeat their values (cities, jobs, states): each distinct
            // text gets its collation key once.
            const std::string_view text =
                wide ? std::string_view(reinterpret_cast<const char*>(StoredWideText(store_, *k.field, record).data()),
                                        StoredWideText(store_, *k.field, record).size() * 2)
                     : StoredText(store_, *k.field, record);
            auto known = distinct.find(text);
            if (known == distinct.end()) {
              const std::size_t begin = k.collated.size();
              k.collated += wide ? WideSortKey(StoredWideText(store_, *k.field, record), ignoreCase)
                                 : AnsiSortKey(text, ignoreCase);
              // Positions are 32 bits wide, so the check comes before the casts below.
              if (k.collated.size() > UINT32_MAX) throw Exception("Too many sort keys to sort locally");
              const std::pair<std::uint32_t, std::uint32_t> span{
                  static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(k.collated.size() - begin)};
              // Once the limit is reached the text is not remembered and known stays at the end,
              // so the row takes its position from span. A later repeat of that text just appends
              // its key again.
              if (distinct.size() < kMaxDistinctKeys) known = distinct.emplace(text, span).first;
              k.collatedBegin[i] = span.first;
              k.collatedLength[i] = span.second;
            } else {
              k.collatedBegin[i] = known->second.first;
              k.collatedLength[i] = known->second.second;
            }
          }
          break;
        case ColumnKeys::kText8:
          if (!isNull) k.text8[i] = StoredText(store_, *k.field, record);
          break;
        case ColumnKeys::kText16:
          if (!isNull) k.text16[i] = StoredWideText(store_, *k.field, record);
          break;
        default:
          break;
      }
    }
    if (k.kind == ColumnKeys::kCollated) RankCollatedKeys(k, distinct.size(), n);
  }

  // A strict less-than over row numbers: the first column that differs decides, and rows equal in
  // all columns return false both ways, as the sort requires.
  auto compare = [&](std::uint32_t a, std::uint32_t b) {
    for (const ColumnKeys& k : keys) {
      int r;
      if (k.kind == ColumnKeys::kInPlace) {
        r = CompareFieldValues(store_, *k.field, items[a]->Record(), items[b]->Record(), k.options);
      } else if (k.nulls[a] || k.nulls[b]) {
        if (k.nulls[a] && k.nulls[b]) continue;
        r = k.nulls[a] ? -1 : 1;
        if (k.options & coNullsLast) r = -r;
      } else {
        switch (k.kind) {
          case ColumnKeys::kSigned: r = CompareOrdered(k.signedKeys[a], k.signedKeys[b]); break;
          case ColumnKeys::kUnsigned: r = CompareOrdered(k.unsignedKeys[a], k.unsignedKeys[b]); break;
          case ColumnKeys::kDouble: r = CompareOrdered(k.doubleKeys[a], k.doubleKeys[b]); break;
          case ColumnKeys::kCollated: r = k.Collated(a).compare(k.Collated(b)); break;
          case ColumnKeys::kText8: r = k.text8[a].compare(k.text8[b]); break;
          case ColumnKeys::kText16: r = k.text16[a].compare(k.text16[b]); break;
          default: r = CompareVariants(k.values[a], k.values[b], k.options); break;
        }
      }
      // The direction is applied after the nulls are placed, so a descending column turns their
      // place round as well: with NullsLast they come first.
      if (r != 0) return k.descending ? r > 0 : r < 0;
    }
    return false;
  };
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  // Stable, so rows that tie in every column keep the order the list had before this call, which
  // may come from an earlier sort.
  std::stable_sort(order.begin(), order.end(), compare);
  std::vector<TRowItemHeader*> sorted(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = items[order[i]];
  store_.RelinkItems(sorted);
}

// Reads the fields straight from the two buffers, so calculated fields must already be filled in,
// as CompareItems does. Without columns any two records are equal.
int TLocalIndex::CompareRecords(TConstRecordBuffer a, TConstRecordBuffer b) const {
  for (const TSortColumn& column : columns_) {
    const unsigned options = SortCompareOptions(column) | (NullsLast ? coNullsLast : 0);
    int r = CompareFieldValues(store_, *column.Field, a, b, options);
    if (column.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

int TLocalIndex::CompareItems(TRowItemHeader* a, TRowItemHeader* b) const {
  // Stored records lack the calculated values, so with such a column both are copied and completed
  // by the callback first. Otherwise they are compared in place without a copy.
  if (!HasCalculatedColumn()) return CompareRecords(a->Record(), b->Record());
  TRecordBuffer x = store_.AllocRecordBuffer();
  TRecordBuffer y = store_.AllocRecordBuffer();
  int r = 0;
  try {
    std::memcpy(x, a->Record(), static_cast<std::size_t>(store_.RecordSize()));
    std::memcpy(y, b->Record(), static_cast<std::size_t>(store_.RecordSize()));
    if (GetCalcFields) {
      GetCalcFields(a, x);
      GetCalcFields(b, y);
    }
    r = CompareRecords(x, y);
  } catch (...) {
    store_.FreeRecordBuffer(x);
    store_.FreeRecordBuffer(y);
    throw;
  }
  store_.FreeRecordBuffer(x);
  store_.FreeRecordBuffer(y);
  return r;
}

// Expects the rest of the list to be in order, so each walk can stop at the first neighbour that
// need not be passed. In 10, 20, 30 a 20 changed to 5 passes 10 and goes to the front; changed to
// 35 it passes 30 and goes to the end. Without sort columns the item stays where it is.
void TLocalIndex::Reposition(TRowItemHeader* item) {
  if (columns_.empty() || !item) return;
  // Step toward the front while smaller than the neighbour, else toward the back.
  TRowItemHeader* before = item->Prev;
  while (before && CompareItems(item, before) < 0) before = before->Prev;
  // The walk stops at an equal neighbour, so the item lands directly behind it. MoveItem is given
  // the item that is to follow.
  if (before != item->Prev) {
    store_.MoveItem(item, before ? before->Next : store_.FirstItem());
    return;
  }
  TRowItemHeader* after = item->Next;
  while (after && CompareItems(item, after) > 0) after = after->Next;
  // Here after is null when the item is greater than everything behind it.
  if (after != item->Next) store_.MoveItem(item, after);
}

}  // namespace vorn
