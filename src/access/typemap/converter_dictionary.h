#pragma once
// Hashed tables of converters: open addressing with linear probing over a
// power-of-two table, keyed by two 16-bit codes. A dictionary owns its
// converters.
//
// Thread: filled at start-up, then only read.

#include <cstdint>
#include <memory>
#include <vector>

#include "access/typemap/converters.h"

namespace vorn {

// The stored hash of (first key B, second key A); never 0.
std::uint32_t ConverterHash(std::uint16_t b, std::uint16_t a);

template <class T>
class TConverterDictionary {
 public:
  // Throws EDataTypeMappingError "List capacity out of bounds" when negative.
  explicit TConverterDictionary(int capacity);
  TConverterDictionary(const TConverterDictionary&) = delete;
  TConverterDictionary& operator=(const TConverterDictionary&) = delete;

  int Count() const { return static_cast<int>(order_.size()); }
  int Capacity() const { return static_cast<int>(slots_.size()); }
  // Below the count: "List capacity out of bounds"; 0 empties the table.
  void SetCapacity(int capacity);
  void Clear();

 protected:
  struct Slot {
    std::uint32_t Hash = 0;
    T* Item = nullptr;
  };
  // Takes ownership; "List does not allow duplicates" when `same` finds an entry.
  template <class Same>
  void Insert(std::unique_ptr<T> item, std::uint32_t hash, Same same);
  template <class Match>
  const T* Lookup(std::uint32_t hash, Match match) const;

 private:
  void Rehash(std::size_t capacity);
  void Place(T* item, std::uint32_t hash);

  std::vector<Slot> slots_;
  std::vector<std::pair<std::uint32_t, std::unique_ptr<T>>> order_;  // insertion order
};

class TFetchConverterDictionary : public TConverterDictionary<TFetchConverter> {
 public:
  using TConverterDictionary::TConverterDictionary;
  void Add(std::unique_ptr<TFetchConverter> converter);
  // The first entry registered for (server type, destination type) whose
  // bounds hold the length and scale.
  const TFetchConverter* Find(TDBType dbType, int length, int scale, TDataType destType) const;
};

class TOnDemandConverterDictionary : public TConverterDictionary<TOnDemandConverter> {
 public:
  using TConverterDictionary::TConverterDictionary;
  void Add(std::unique_ptr<TOnDemandConverter> converter);
  const TOnDemandConverter* Find(TDataType sourceType, TDataType destType) const;
};

}  // namespace vorn
