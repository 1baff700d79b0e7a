#pragma once
// The conversion record a converter reads and fills, and the statuses it
// returns with their messages.
//
// Values travel as Variants in one canonical kind per store type:
//   1 2 5 32          std::string (8-bit text, UTF-8 in the Variant)
//   3 4 6 33 41       std::u16string
//   7..14             the integer of that width and signedness
//   15 / 16 17        float / double
//   18 19             Currency (19 is BCD with at most 4 decimals)
//   20                TBcd
//   21 22 23          date-time (days since 1899-12-30; 21 has no time part, 22 no date)
//   24 / 25           TSQLTimeStamp (milliseconds) / TSQLTimeStampOffset
//   26                bool
//   27..31            TBytes (31 a blob's content)
//   34                any kind
//   39                38-character GUID text with braces
// Null converts to Null with status 0.
//
// Thread: one record per record set, used by the thread working with it.

#include <cstdint>
#include <string>
#include <string_view>

#include "memdata/data_types.h"
#include "platform/variant.h"

namespace vorn {

enum class TConvertStatus : int {
  csSuccess = 0,
  csBinaryTooLong = 1,
  csStringTooLong = 2,
  csDataTruncated = 3,
  csFractionTruncated = 4,
  csInvalidBinaryValue = 5,
  csInvalidBlobValue = 6,
  csCannotConvert = 7,
  csInvalidScale = 8,
  csValueTooLong = 9,
  csValueOutOfRange = 10,
  csInvalidBoolean = 11,
  csInvalidGuid = 12,
  csInvalidInterval = 13,
  csInvalidDateTime = 14,
  csInvalidSQLTimeStamp = 15,
  csInvalidInteger = 16,
  csInvalidNumeric = 17,
};
inline constexpr int kConvertStatusCount = 18;

// The message of a status with one "%s" for the value; "" for success.
std::string_view ConvertStatusMessage(TConvertStatus status);
// The message with the value in place of "%s".
std::string FormatConvertStatus(TConvertStatus status, std::string_view valueText);
// "Field: <name>\r\n<message>".
std::string FormatDataMappingError(std::string_view fieldName, TConvertStatus status,
                                   std::string_view valueText);

struct TConvertInfo {
  TDataType SourceType = dtUnknown;
  Variant Source;
  int SourceLength = 0;  // declared length (characters or bytes); 0 or below: not limited
  int SourceScale = 0;
  TDataType DestType = dtUnknown;
  Variant Dest;
  // On entry the capacity (characters for text, bytes for bytes, precision for
  // 20, 0 or below: not limited); on return the length written for text and bytes.
  int DestLength = 0;
  int DestScale = 0;
  bool IgnoreErrors = false;
  std::string Format;
};

}  // namespace vorn
