// A fixed fetch for the instruction-count check (scripts/check-fetch-instructions):
// 20,000 rows of the mixed ten-column schema decoded into record buffers in
// blocks of 1000. Only vorn_fetch_decode is counted; building the stream and
// the store is not.

#include <cstdio>

#include "access/recordset/ms_field_desc.h"
#include "access/recordset/record_buffer_sink.h"
#include "memdata/mem_data.h"
#include "row_streams.h"
#include "tds/row_reader.h"

namespace {
constexpr std::size_t kRows = 20000;
constexpr std::uint32_t kFetchRows = 1000;
}  // namespace

extern "C" __attribute__((noinline)) void vorn_fetch_decode(const vorn::bench::RowStream& stream,
                                                            vorn::TMemData& data) {
  using namespace vorn;
  TRecordBufferSink sink(data);
  tds::RowReader reader;
  tds::SpanByteSource in(stream.bytes);
  std::size_t left = stream.rows;
  while (left > 0) {
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(left, kFetchRows));
    TRowBlockHeader* block = data.AllocFetchBlock(kFetchRows);
    for (std::uint32_t i = 0; i < count; ++i) {
      sink.SetRecord(data.FetchRecord(block, i));
      in.U8();
      reader.Read(in, stream.columns, tds::WireContext{}, stream.nbc, sink);
    }
    data.AppendFetchedBlock(block, count);
    left -= count;
  }
}

int main() {
  using namespace vorn;
  const bench::RowStream stream = bench::MakeRowStream(bench::Schema::Mixed, kRows);
  TMemData data(TMSDataTypeRules::Instance());
  DescribeColumns(stream.columns, TColumnMapOptions{}, data);
  data.AutoInitFields = false;
  data.Open();
  vorn_fetch_decode(stream, data);
  std::printf("rows %zu records %d\n", stream.rows, data.RecordCount());
  return data.RecordCount() == static_cast<int>(kRows) ? 0 : 1;
}
