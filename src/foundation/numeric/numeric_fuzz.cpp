// Threat: decimal and time stamp text arrives from saved XML data sets, user
// input and server messages, and 34-byte BCDs and 19-byte numeric structures
// are read back from record files and decimal columns. Every parser must end
// in a value or a conversion error: never an over-read, an out-of-range write,
// undefined arithmetic or a hang. The first byte picks the parser.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "foundation/base/exception.h"
#include "foundation/numeric/bcd.h"
#include "foundation/numeric/big_integer.h"
#include "foundation/numeric/numeric.h"
#include "foundation/numeric/timestamp_offset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (data[0] % 6) {
      case 0: {
        vorn::TBcd bcd;
        if (vorn::TryStrToBcd(text, bcd)) {
          // What was read must print and compare as itself.
          if (vorn::BcdCompare(vorn::StrToBcd(vorn::BcdToStr(bcd)), bcd) != 0) __builtin_trap();
          (void)vorn::BcdToNumeric(bcd);
        }
        break;
      }
      case 1: {
        vorn::TSQLTimeStampOffset v;
        if (vorn::TryStrToTimeStampOffset(text, v)) {
          if (vorn::CompareTimeStampOffset(vorn::StrToTimeStampOffset(vorn::TimeStampOffsetToStr(v)), v) != 0) {
            __builtin_trap();
          }
          (void)vorn::FormatTimeStampOffset("c zzzzzzz dddd mmmm am/pm", v);
        }
        break;
      }
      case 2: {
        vorn::TBcd bcd;
        std::memcpy(&bcd, data + 1, std::min(size - 1, sizeof bcd));
        (void)vorn::BcdToStr(bcd);
        (void)vorn::BcdToDouble(bcd);
        (void)vorn::BcdToNumeric(bcd);
        break;
      }
      case 3: {
        vorn::TSQLNumeric numeric;
        std::memcpy(&numeric, data + 1, std::min(size - 1, sizeof numeric));
        (void)vorn::NumericToDouble(numeric);
        (void)vorn::BcdToStr(vorn::NumericToBcd(numeric));
        break;
      }
      case 4: {
        vorn::TSQLTimeStampOffset v;
        std::memcpy(&v, data + 1, std::min(size - 1, sizeof v));
        (void)vorn::ToLocalFields(v);
        (void)vorn::FromLocalFields(v);
        (void)vorn::CompareTimeStampOffset(v, vorn::ToLocalFields(v));
        (void)vorn::TimeStampOffsetToStr(v);
        (void)vorn::TimeStampOffsetToDateTime(v);
        (void)vorn::FormatTimeStampOffset("c zzz", v);
        break;
      }
      default:
        (void)vorn::TBigInteger::FromString(text.substr(0, 2000), 2 + data[0] / 6 % 35).ToString(7);
        break;
    }
  } catch (const vorn::EConvertError&) {
  } catch (const vorn::ArgumentException&) {
  }
  return 0;
}
