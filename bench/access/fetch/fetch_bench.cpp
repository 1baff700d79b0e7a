// Row decoding into record buffers: pre-encoded ROW/NBCROW streams read by the
// row reader and written by the record-buffer sink into fetch blocks of
// FetchRows items, blocks appended to the record list. Reports rows/s,
// bytes/s and heap allocations per row (the process-wide counter).

#include <benchmark/benchmark.h>

#include <memory>

#include "access/recordset/ms_field_desc.h"
#include "access/recordset/record_buffer_sink.h"
#include "memdata/alloc_counter.h"
#include "memdata/mem_data.h"
#include "row_streams.h"
#include "tds/row_reader.h"

namespace vorn::bench {
namespace {

constexpr std::size_t kRows = 20000;

void Decode(benchmark::State& state, Schema schema) {
  const auto fetchRows = static_cast<std::uint32_t>(state.range(0));
  const bool threadSafeHeap = state.range(1) != 0;
  const RowStream stream = MakeRowStream(schema, kRows);
  TMemData data(TMSDataTypeRules::Instance());
  DescribeColumns(stream.columns, TColumnMapOptions{}, data);
  data.AutoInitFields = false;
  data.Open();
  data.StringHeap().SetThreadSafe(threadSafeHeap);
  TRecordBufferSink sink(data);
  tds::RowReader reader;
  std::uint64_t allocations = 0;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    tds::SpanByteSource in(stream.bytes);
    const std::uint64_t before = AllocationCount();
    const auto slabsBefore =
        static_cast<std::uint64_t>(data.Blocks().SlabsMapped() + data.StringHeap().SlabsMapped());
    std::size_t left = stream.rows;
    while (left > 0) {
      const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(left, fetchRows));
      TRowBlockHeader* block = data.AllocFetchBlock(fetchRows);
      for (std::uint32_t i = 0; i < count; ++i) {
        sink.SetRecord(data.FetchRecord(block, i));
        in.U8();  // ROW or NBCROW
        reader.Read(in, stream.columns, tds::WireContext{}, stream.nbc, sink);
      }
      data.AppendFetchedBlock(block, count);
      left -= count;
    }
    allocations += AllocationCount() - before;
    // Slabs the store maps itself are allocations too.
    allocations += static_cast<std::uint64_t>(data.Blocks().SlabsMapped() + data.StringHeap().SlabsMapped()) -
                   slabsBefore;
    rows += stream.rows;
    state.PauseTiming();
    data.ClearRecords();
    state.ResumeTiming();
  }
  data.StringHeap().SetThreadSafe(false);
  state.SetItemsProcessed(static_cast<std::int64_t>(rows));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.bytes.size()));
  state.counters["allocs/row"] = static_cast<double>(allocations) / static_cast<double>(rows);
  state.counters["ns/value"] = benchmark::Counter(
      static_cast<double>(rows * stream.columns.columns.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(SchemaName(schema));
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"fetch_rows", "ts_heap"});
  b->Args({25, 0})->Args({1000, 0})->Args({1000, 1});
}

BENCHMARK_CAPTURE(Decode, four_ints, Schema::FourInts)->Apply(Args);
BENCHMARK_CAPTURE(Decode, mixed10, Schema::Mixed)->Apply(Args);
BENCHMARK_CAPTURE(Decode, five_nvarchar100, Schema::FiveNVarChar)->Apply(Args);
BENCHMARK_CAPTURE(Decode, five_decimal38_10, Schema::FiveDecimal)->Apply(Args);
BENCHMARK_CAPTURE(Decode, varbinary_max_1k, Schema::VarBinaryMax)->Apply(Args);
BENCHMARK_CAPTURE(Decode, mixed10_nbc_20pct_null, Schema::MixedNulls)->Apply(Args);

}  // namespace
}  // namespace vorn::bench

BENCHMARK_MAIN();
