#pragma once
// The value conversions behind every on-demand converter. One entry point
// dispatches on the record's source and destination types; the helpers for
// date formats are public for the converters of other providers.
//
// Thread: stateless; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "access/typemap/convert_info.h"

namespace vorn {

class TDataConverters {
 public:
  // Converts info.Source (of info.SourceType) into info.Dest (of info.DestType)
  // within info.DestLength/DestScale. Always leaves the best-effort value in
  // Dest; the status says what was lost. Pairs without a conversion give
  // csCannotConvert.
  static TConvertStatus Convert(TConvertInfo& info);

  // The format cut down for a destination of `length` characters: a trailing
  // AM/PM, AMPM or A/P goes; otherwise trailing "z"s while still too long, then
  // one trailing "."; the result is trimmed. Unchanged when it fits or length <= 0.
  static std::string ShortenDateFormat(std::string_view format, int length);

  // Text of a date-time value (21..25) with `format`, or the ISO forms without.
  static std::string DateTimeToText(const Variant& value, TDataType type,
                                    std::string_view format);

  // Reads `text` with `format` ("yyyy", "yy", "m", "mm", "d", "dd", "h", "hh",
  // "n", "nn" (or "m"/"mm" after an hour), "s", "ss", "z".."zzz", "am/pm",
  // "a/p", "ampm", "/" = the date separator, ":" and literals). The date
  // separator is "-" when the format holds a "-", else ".". Nullopt when the
  // text does not follow the format or names no valid date and time.
  static std::optional<TDateTime> ParseDateTime(std::string_view text, std::string_view format,
                                                bool* hasTime = nullptr);
};

}  // namespace vorn
