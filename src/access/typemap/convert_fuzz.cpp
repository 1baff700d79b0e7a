// Threat: mapped columns carry server text (and bytes) into every conversion,
// and a rule's Format comes from the application's settings. Reading text as a
// number, decimal, boolean, GUID or date, and parsing it with an arbitrary
// format, must end in a value and a status: never a throw, an over-read,
// undefined arithmetic or a hang. Layout: byte 0 picks the destination and
// the length, byte 1 splits the rest into format and value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "access/typemap/data_converters.h"
#include "access/typemap/type_infos.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  if (size < 2) return 0;
  static const TDataType kDestinations[] = {
      dtInt8,   dtInt16, dtInt32,   dtInt64,       dtUInt8,      dtUInt64,       dtSingle,
      dtFloat,  dtCurrency, dtBCD,  dtFMTBCD,      dtDate,       dtTime,         dtDateTime,
      dtSQLTimeStamp, dtSQLTimeStampOffset, dtBoolean, dtBytes, dtVarBytes, dtBlob, dtGuid,
      dtWideString, dtString, dtXML};
  constexpr std::size_t kCount = sizeof(kDestinations) / sizeof(kDestinations[0]);
  const TDataType dest = kDestinations[data[0] % kCount];
  const int length = data[0] / kCount;  // 0..10
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t split = std::min<std::size_t>(data[1] % 32, rest.size());
  const std::string format(rest.substr(0, split));
  const std::string value(rest.substr(split));

  TConvertInfo info;
  info.SourceType = dtString;
  info.Source = Variant(value);
  info.DestType = dest;
  info.DestLength = length;
  info.DestScale = length % 5;
  info.Format = format;
  TConvertStatus status = TDataConverters::Convert(info);
  if (static_cast<int>(status) < 0 || static_cast<int>(status) >= kConvertStatusCount)
    __builtin_trap();

  // Whatever was produced converts back to text.
  TConvertInfo back;
  back.SourceType = dest;
  back.Source = info.Dest;
  back.DestType = dtString;
  back.DestLength = 64;
  back.Format = format;
  (void)TDataConverters::Convert(back);
  (void)TDataConverters::ParseDateTime(value, format);
  (void)TDataConverters::ShortenDateFormat(format, length);
  return 0;
}
