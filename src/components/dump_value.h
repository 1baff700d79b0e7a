#pragma once
// The literal a dump script writes for one value, by the field's data type
// code, so that restoring the script gives the same value back: text in
// quotes (N'...' for wide types), numbers in their shortest round-trip form
// with ".", exact decimals and currency, dates as 'yyyy-mm-dd hh:nn:ss[.f]'
// (time stamps with all their fraction digits, offsets kept), -1/0 for bit,
// 0x... for bytes. Never depends on the locale.

#include <string>

#include "memdata/data_types.h"
#include "platform/variant.h"

namespace vorn {

// Throws EDatabaseError "Unknown datatype (<code>)" for a type it cannot write.
std::string DumpValueText(TDataType type, const Variant& value);

}  // namespace vorn
