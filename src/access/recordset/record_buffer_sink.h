#pragma once
// TRecordBufferSink: writes the values of TDS rows straight into record
// buffers of a store. A per-column plan is built once from the descriptors
// (where the value goes, its null mark, its cap, how it is decoded), so the
// per-row work is a switch over the plan with no Variant and no temporary
// strings. Fixed-width and flat text values allocate nothing; values kept
// outside the record (heap strings, blobs, sql_variant holders) take one
// allocation each.
//
// Thread: the thread that reads the rows (a fetch worker fills detached
// blocks); the store's string heap must be in thread-safe mode then.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "access/recordset/ms_field_desc.h"
#include "memdata/data.h"
#include "tds/row_reader.h"

namespace vorn {

class TRecordBufferSink : public tds::RowSink {
 public:
  // `fields` are the descriptors DescribeColumns made, in column order, laid
  // out by the store (InitLayout). The store outlives the sink.
  explicit TRecordBufferSink(TData& data);
  // Column i of the rows goes into `columns[i]`, a stored field of `data` (a
  // result that carries some of the fields only).
  TRecordBufferSink(TData& data, const std::vector<const TFieldDesc*>& columns);
  ~TRecordBufferSink() override;

  // The record the next row goes into: zeroed, or released and zeroed.
  void SetRecord(TRecordBuffer record) { record_ = record; }

  void OnNull(std::size_t column) override;
  void OnValue(std::size_t column, std::span<const std::uint8_t> raw) override;

  // Single-byte server text to UTF-8 store text: the bytes of each character.
  struct TNarrowTable {
    std::array<std::array<std::uint8_t, 4>, 256> bytes;  // [0] = length
  };

 private:
  enum class Kind : std::uint8_t;
  struct Step {
    Kind kind;
    const TFieldDesc* field;
    std::int32_t dataOffset;
    std::int32_t lenOffset;
    std::int32_t nullOffset;
    std::int32_t cap;        // characters or bytes the slot takes
    std::int32_t byteCap;    // bytes of an 8-bit string slot
    std::uint8_t scale;
    std::uint8_t precision;
    int serverCodePage;      // narrow text
    const TNarrowTable* table;
  };

  void Fallback(const Step& step, std::span<const std::uint8_t> raw);
  void StoreNarrow(const Step& step, std::span<const std::uint8_t> raw);

  TData& data_;
  TRecordBuffer record_ = nullptr;
  std::vector<Step> steps_;
  std::vector<std::unique_ptr<TNarrowTable>> tables_;
};

}  // namespace vorn
