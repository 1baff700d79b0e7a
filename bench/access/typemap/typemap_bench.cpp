// Mapped field reads run once per value read: the converter is found once per
// field (hashed lookup), the conversion record is reused. These measure both.
#include <benchmark/benchmark.h>

#include "access/typemap/converter_manager.h"
#include "access/typemap/data_converters.h"
#include "foundation/numeric/bcd.h"

namespace vorn {
namespace {

void BM_FindOnDemandConverter(benchmark::State& state) {
  const auto& manager = TMSConverterManager::Instance();
  TDataType a = dtString;
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager.FindOnDemandConverter(a, dtInt32));
    a = a == dtString ? dtFMTBCD : dtString;
  }
}
BENCHMARK(BM_FindOnDemandConverter);

void RunConversion(benchmark::State& state, TDataType src, Variant value, TDataType dst,
                   int length, int scale) {
  const TOnDemandConverter* c = TMSConverterManager::Instance().FindOnDemandConverter(src, dst);
  TConvertInfo info;  // reused, as a record set does
  for (auto _ : state) {
    info.Source = value;
    info.DestLength = length;
    info.DestScale = scale;
    benchmark::DoNotOptimize(c->Read(info));
  }
}

void BM_TextToInt32(benchmark::State& state) {
  RunConversion(state, dtString, Variant("  123456 "), dtInt32, 0, 0);
}
BENCHMARK(BM_TextToInt32);

void BM_FmtBcdToInt64(benchmark::State& state) {
  RunConversion(state, dtFMTBCD, Variant(StrToBcd("9223372036854775807")), dtInt64, 0, 0);
}
BENCHMARK(BM_FmtBcdToInt64);

void BM_Int32ToFmtBcd(benchmark::State& state) {
  RunConversion(state, dtInt32, Variant(123456), dtFMTBCD, 18, 2);
}
BENCHMARK(BM_Int32ToFmtBcd);

void BM_DateTimeToText(benchmark::State& state) {
  RunConversion(state, dtDateTime, Variant::FromDateTime(45351.520995), dtString, 20, 0);
}
BENCHMARK(BM_DateTimeToText);

void BM_TextToGuid(benchmark::State& state) {
  RunConversion(state, dtString, Variant("6f9619ff-8b86-d011-b42d-00c04fc964ff"), dtGuid, 38, 0);
}
BENCHMARK(BM_TextToGuid);

}  // namespace
}  // namespace vorn
BENCHMARK_MAIN();
