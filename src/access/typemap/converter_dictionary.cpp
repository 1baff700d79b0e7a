#include "access/typemap/converter_dictionary.h"

#include "access/typemap/mapping_error.h"

namespace vorn {

std::uint32_t ConverterHash(std::uint16_t b, std::uint16_t a) {
  std::uint32_t h;
  if (a == 0 && b == 0) {
    h = 42;
  } else {
    std::uint32_t ua = a, ub = b;
    h = (ua ^ ub) ^ (ua << 3) ^ (ub << 6) ^ (ua << 9) ^ (ub << 12);
  }
  return ((h & 0x7FFFFFFFu) + 1) & 0x7FFFFFFFu;
}

bool TFetchConverter::Matches(int length, int scale) const {
  if (length != -1) {
    if (DBLengthMin != -1 && length < DBLengthMin) return false;
    if (DBLengthMax != -1 && length > DBLengthMax) return false;
  }
  if (scale != -1) {
    if (DBScaleMin != -1 && scale < DBScaleMin) return false;
    if (DBScaleMax != -1 && scale > DBScaleMax) return false;
  }
  return true;
}

TConvertStatus TOnDemandConverter::Read(TConvertInfo& info) const {
  info.SourceType = SourceDataType;
  info.DestType = DestDataType;
  return ReadConverter(info);
}

TConvertStatus TOnDemandConverter::Write(TConvertInfo& info) const {
  info.SourceType = DestDataType;
  info.DestType = SourceDataType;
  return WriteConverter(info);
}

namespace {

constexpr const char* kCapacityError = "List capacity out of bounds";

// The smallest power of two (from 4) not below the request, doubled once more
// when three quarters of it is below the request.
std::size_t CapacityFor(int request) {
  std::size_t capacity = 4;
  while (capacity < static_cast<std::size_t>(request)) capacity *= 2;
  if (capacity / 2 + capacity / 4 < static_cast<std::size_t>(request)) capacity *= 2;
  return capacity;
}

}  // namespace

template <class T>
TConverterDictionary<T>::TConverterDictionary(int capacity) {
  if (capacity < 0) throw EDataTypeMappingError(kCapacityError);
  SetCapacity(capacity);
}

template <class T>
void TConverterDictionary<T>::SetCapacity(int capacity) {
  if (capacity < Count()) throw EDataTypeMappingError(kCapacityError);
  if (capacity == 0) {
    slots_.clear();
    return;
  }
  Rehash(CapacityFor(capacity));
}

template <class T>
void TConverterDictionary<T>::Clear() {
  slots_.assign(slots_.size(), Slot{});
  order_.clear();
}

template <class T>
void TConverterDictionary<T>::Rehash(std::size_t capacity) {
  slots_.assign(capacity, Slot{});
  for (auto& [hash, item] : order_) Place(item.get(), hash);
}

template <class T>
void TConverterDictionary<T>::Place(T* item, std::uint32_t hash) {
  std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].Hash != 0) i = (i + 1) & mask;
  slots_[i] = Slot{hash, item};
}

template <class T>
template <class Same>
void TConverterDictionary<T>::Insert(std::unique_ptr<T> item, std::uint32_t hash, Same same) {
  if (Lookup(hash, same) != nullptr) {
    throw EDataTypeMappingError("List does not allow duplicates");
  }
  // Grow at half full so a probe always meets an empty slot.
  if (order_.size() + 1 > slots_.size() / 2) Rehash(slots_.empty() ? 4 : slots_.size() * 2);
  Place(item.get(), hash);
  order_.emplace_back(hash, std::move(item));
}

template <class T>
template <class Match>
const T* TConverterDictionary<T>::Lookup(std::uint32_t hash, Match match) const {
  if (slots_.empty()) return nullptr;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask; slots_[i].Hash != 0; i = (i + 1) & mask) {
    if (slots_[i].Hash == hash && match(*slots_[i].Item)) return slots_[i].Item;
  }
  return nullptr;
}

template class TConverterDictionary<TFetchConverter>;
template class TConverterDictionary<TOnDemandConverter>;

void TFetchConverterDictionary::Add(std::unique_ptr<TFetchConverter> converter) {
  const TFetchConverter& c = *converter;
  std::uint32_t hash = ConverterHash(c.DBType, c.DestDataType);
  Insert(std::move(converter), hash, [&](const TFetchConverter& e) {
    return e.DBType == c.DBType && e.DestDataType == c.DestDataType &&
           e.DBLengthMin == c.DBLengthMin && e.DBLengthMax == c.DBLengthMax &&
           e.DBScaleMin == c.DBScaleMin && e.DBScaleMax == c.DBScaleMax;
  });
}

const TFetchConverter* TFetchConverterDictionary::Find(TDBType dbType, int length, int scale,
                                                       TDataType destType) const {
  return Lookup(ConverterHash(dbType, destType), [&](const TFetchConverter& e) {
    return e.DBType == dbType && e.DestDataType == destType && e.Matches(length, scale);
  });
}

void TOnDemandConverterDictionary::Add(std::unique_ptr<TOnDemandConverter> converter) {
  const TOnDemandConverter& c = *converter;
  std::uint32_t hash = ConverterHash(c.SourceDataType, c.DestDataType);
  Insert(std::move(converter), hash, [&](const TOnDemandConverter& e) {
    return e.SourceDataType == c.SourceDataType && e.DestDataType == c.DestDataType;
  });
}

const TOnDemandConverter* TOnDemandConverterDictionary::Find(TDataType sourceType,
                                                             TDataType destType) const {
  return Lookup(ConverterHash(sourceType, destType), [&](const TOnDemandConverter& e) {
    return e.SourceDataType == sourceType && e.DestDataType == destType;
  });
}

}  // namespace vorn
