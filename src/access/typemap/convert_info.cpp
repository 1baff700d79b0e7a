#include "access/typemap/convert_info.h"

#include <array>

namespace vorn {

namespace {

constexpr std::array<std::string_view, kConvertStatusCount> kMessages = {
    "",
    "Binary value is too long: %s",
    "String value is too long: %s",
    "Date or time value was truncated: %s",
    "Fractional part was truncated: %s",
    "Invalid binary value: %s",
    "Invalid blob value: %s",
    "Value can't be converted: %s",
    "%s has invalid scale",
    "Value is too long: %s",
    "Value is out of range: %s",
    "%s is an invalid boolean value",
    "%s is an invalid GUID value",
    "%s is an invalid Interval value",
    "%s is an invalid date or time value",
    "%s is an invalid SQLTimeStamp value",
    "%s is an invalid integer value",
    "%s is an invalid numeric value",
};

}  // namespace

std::string_view ConvertStatusMessage(TConvertStatus status) {
  auto index = static_cast<std::size_t>(status);
  return index < kMessages.size() ? kMessages[index] : std::string_view();
}

std::string FormatConvertStatus(TConvertStatus status, std::string_view valueText) {
  std::string message(ConvertStatusMessage(status));
  auto pos = message.find("%s");
  if (pos != std::string::npos) message.replace(pos, 2, valueText);
  return message;
}

std::string FormatDataMappingError(std::string_view fieldName, TConvertStatus status,
                                   std::string_view valueText) {
  return "Field: " + std::string(fieldName) + "\r\n" + FormatConvertStatus(status, valueText);
}

}  // namespace vorn
