/*
 * Converts integer, Boolean, floating-point and decimal fields between the typed accessors and the
 * buffer form their data type stores. Setters funnel into one writer per class, such as WriteValue
 * or SetAsBCDValue, which hands a buffer to SetData; getters start from GetData and convert
 * outward. Null takes its own path: text and variant getters test for it, numeric getters fall
 * back to a zero or default value, and empty text or a clear variant calls Clear. FormatNumber
 * serves the display text of integer and float fields.
 */
#include "platform/data/numeric_fields.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/number_text.h"

namespace vorn {

namespace {

// A number in a display pattern of the forms "0", "0.00", "#,##0.00", "#0.0#":
// as many decimals as the pattern has after ".", "0"s mandatory and "#"s
// optional, thousands separated when the pattern has ",".
std::string FormatNumber(double value, const std::string& pattern) {
  // Works on the absolute value as text and puts the sign back last. With "#,##0.0#", 1234.5 has
  // one required and one optional decimal: it prints as "1234.50", loses one zero to "1234.5", and
  // becomes "1,234.5".
  const std::size_t point = pattern.find('.');
  int required = 0, optional = 0;
  if (point != std::string::npos) {
    for (std::size_t i = point + 1; i < pattern.size(); ++i) {
      if (pattern[i] == '0') ++required;
      else if (pattern[i] == '#') ++optional;
      else break;
    }
  }
  const bool thousands = pattern.find(',') != std::string::npos;
  const int decimals = required + optional;
  // The largest double has 309 digits before the point, so 400 bytes hold it with up to 89
  // decimals and the terminator.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(value));
  std::string text = buf;
  // Drops at most as many trailing zeros as there are optional places, so the mandatory ones stay.
  // With "0.##", 5 goes from "5.00" to "5.", and the bare point is then removed.
  if (optional > 0) {
    std::size_t keep = text.size();
    int dropped = 0;
    while (dropped < optional && keep > 0 && text[keep - 1] == '0') --keep, ++dropped;
    text.resize(keep);
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  if (thousands) {
    const std::size_t dot = text.find('.');
    std::size_t intEnd = dot == std::string::npos ? text.size() : dot;
    // Inserts from right to left, so the positions still to come do not shift: 1234567 gets a
    // comma at 4, then at 1. Stopping at 0 keeps "123" from gaining a leading comma.
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(intEnd) - 3; i > 0; i -= 3)
      text.insert(static_cast<std::size_t>(i), 1, ',');
  }
  // A negative value that rounds to zero loses its sign: -0.001 with "0.00" gives "0.00", not
  // "-0.00".
  bool zero = true;
  for (char c : text)
    if (c >= '1' && c <= '9') zero = false;
  if (value < 0 && !zero) text.insert(0, 1, '-');
  return text;
}

}  // namespace

// ---- integers --------------------------------------------------------------------------------

bool TIntegerBasedField::ReadValue(std::int64_t& value) {
  // Eight bytes hold the widest integer form. A null field sets value to 0 as well as answering
  // false, which lets GetAsInteger and GetAsLargeInt ignore the result and report 0.
  alignas(8) unsigned char buf[8] = {};
  if (!GetData(buf)) {
    value = 0;
    return false;
  }
  switch (DataType()) {
    // Each case copies exactly the width the type stores; ftWord is read unsigned, so 65535 does
    // not turn into -1. The default case covers the 32-bit types.
    case ftSmallint: { std::int16_t v; std::memcpy(&v, buf, 2); value = v; break; }
    case ftWord: { std::uint16_t v; std::memcpy(&v, buf, 2); value = v; break; }
    case ftLargeint: std::memcpy(&value, buf, 8); break;
    default: { std::int32_t v; std::memcpy(&v, buf, 4); value = v; break; }
  }
  return true;
}

void TIntegerBasedField::CheckValue(const Variant& value) {
  const std::int64_t v = value.AsInt64();
  std::int64_t lo = MinValue, hi = MaxValue;
  // Both limits at 0 mean that no range was set, and the range of the storage type applies
  // instead. ftLargeint has no narrower range to enforce, so it then goes unchecked.
  bool check = MinValue != 0 || MaxValue != 0;
  if (!check) {
    switch (DataType()) {
      case ftSmallint: lo = std::numeric_limits<std::int16_t>::min(); hi = std::numeric_limits<std::int16_t>::max(); check = true; break;
      case ftWord: lo = 0; hi = std::numeric_limits<std::uint16_t>::max(); check = true; break;
      case ftInteger: case ftAutoInc: lo = std::numeric_limits<std::int32_t>::min(); hi = std::numeric_limits<std::int32_t>::max(); check = true; break;
      default: break;
    }
  }
  if (check && (v < lo || v > hi)) RangeError(std::to_string(v), std::to_string(lo), std::to_string(hi));
}

void TIntegerBasedField::WriteValue(std::int64_t value) {
  // Must come before the narrowing casts below: without it, 70000 written to an ftSmallint field
  // would be stored as 4464.
  CheckValue(Variant(value));
  alignas(8) unsigned char buf[8] = {};
  switch (DataType()) {
    case ftSmallint: { const auto v = static_cast<std::int16_t>(value); std::memcpy(buf, &v, 2); break; }
    case ftWord: { const auto v = static_cast<std::uint16_t>(value); std::memcpy(buf, &v, 2); break; }
    case ftLargeint: std::memcpy(buf, &value, 8); break;
    default: { const auto v = static_cast<std::int32_t>(value); std::memcpy(buf, &v, 4); break; }
  }
  SetData(buf, false);
}

std::string TIntegerBasedField::GetAsString() {
  std::int64_t v;
  return ReadValue(v) ? std::to_string(v) : std::string();
}

void TIntegerBasedField::SetAsStringValue(std::string_view value) {
  // Empty text stores null, not 0.
  if (value.empty()) Clear();
  else WriteValue(StrToInt64(value));
}

std::int32_t TIntegerBasedField::GetAsInteger() {
  std::int64_t v;
  ReadValue(v);
  // Only an ftLargeint value can fail this test; it raises an error rather than losing its high
  // bits.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    RangeError(std::to_string(v), std::to_string(std::numeric_limits<std::int32_t>::min()),
               std::to_string(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(v);
}

void TIntegerBasedField::SetAsIntegerValue(std::int32_t value) { WriteValue(value); }

std::int64_t TIntegerBasedField::GetAsLargeInt() {
  std::int64_t v;
  ReadValue(v);
  return v;
}

void TIntegerBasedField::SetAsLargeIntValue(std::int64_t value) { WriteValue(value); }

void TIntegerBasedField::SetAsFloatValue(double value) {
  // NaN needs the isfinite test because its comparisons are false. The bound lies just under 2^63
  // (about 9.223e18), beyond which llround has no valid result. Halves round away from zero: 2.5
  // gives 3 and -2.5 gives -3.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) RangeError(FloatToStr(value), "", "");
  WriteValue(std::llround(value));
}

Currency TIntegerBasedField::GetAsCurrency() { return Currency::FromScaled(GetAsLargeInt() * 10000); }

Variant TIntegerBasedField::GetAsVariant() {
  std::int64_t v;
  if (!ReadValue(v)) return Variant::Null();
  // The variant takes the column's own integer width, so callers see the field's type as well as
  // its value.
  switch (DataType()) {
    case ftSmallint: return Variant(static_cast<std::int16_t>(v));
    case ftWord: return Variant(static_cast<std::uint16_t>(v));
    case ftLargeint: return Variant(v);
    default: return Variant(static_cast<std::int32_t>(v));
  }
}

void TIntegerBasedField::SetAsVariantValue(const Variant& value) {
  // Text is parsed and floats go through the rounding setter with its finite check; what remains
  // is taken as an integer.
  if (value.IsClear()) Clear();
  else if (value.IsStr()) SetAsStringValue(value.AsString());
  else if (value.IsFloat()) SetAsFloatValue(value.AsDouble());
  else WriteValue(value.AsInt64());
}

void TIntegerBasedField::GetText(std::string& text, bool displayText) {
  std::int64_t v;
  if (!ReadValue(v)) {
    text.clear();
    return;
  }
  text = displayText && !DisplayFormat.empty() ? FormatNumber(static_cast<double>(v), DisplayFormat)
                                               : std::to_string(v);
}

// ---- Boolean ------------------------------------------------------------------------------------

void TBooleanField::SetDisplayValues(const std::string& values) {
  // "Yes;No" gives "Yes" for true and "No" for false. Without a semicolon the whole string is the
  // true text and the false text is empty.
  const std::size_t semi = values.find(';');
  trueText_ = values.substr(0, semi);
  falseText_ = semi == std::string::npos ? std::string() : values.substr(semi + 1);
}

bool TBooleanField::GetAsBoolean() {
  std::int16_t v = 0;
  // Null reads as false here; GetAsVariant and GetAsString keep the two apart.
  if (!GetData(&v)) return false;
  return v != 0;
}

void TBooleanField::SetAsBooleanValue(bool value) {
  const std::int16_t v = value ? 1 : 0;
  SetData(&v, false);
}

std::string TBooleanField::GetAsString() {
  std::int16_t v = 0;
  if (!GetData(&v)) return {};
  return v != 0 ? trueText_ : falseText_;
}

void TBooleanField::SetAsStringValue(std::string_view value) {
  if (value.empty()) {
    Clear();
    return;
  }
  // The field's own texts are tried before the general Boolean words, so they win where the two
  // disagree. Text that matches neither raises an error and leaves the stored value alone.
  if (SameText(value, trueText_)) return SetAsBooleanValue(true);
  if (SameText(value, falseText_)) return SetAsBooleanValue(false);
  if (auto b = TryStrToBool(value)) return SetAsBooleanValue(*b);
  DatabaseErrorFmt(SNotFieldValue, {value, FieldName()}, DataSet());
}

Variant TBooleanField::GetAsVariant() {
  std::int16_t v = 0;
  if (!GetData(&v)) return Variant::Null();
  return Variant(v != 0);
}

void TBooleanField::SetAsVariantValue(const Variant& value) {
  if (value.IsClear()) Clear();
  else if (value.IsStr()) SetAsStringValue(value.AsString());
  else SetAsBooleanValue(value.AsBoolean());
}

// ---- float ---------------------------------------------------------------------------------------

void TFloatField::SetFieldDefSize(int size, int precision) {
  TField::SetFieldDefSize(size, precision);
  // A definition without a precision keeps the value already set on the field.
  if (precision > 0) Precision = precision;
}

void TFloatField::CheckValue(const Variant& value) {
  // Both limits at 0 mean that no range was set.
  if (MinValue == 0 && MaxValue == 0) return;
  const double v = value.AsDouble();
  if (v < MinValue || v > MaxValue) RangeError(FloatToStr(v), FloatToStr(MinValue), FloatToStr(MaxValue));
}

double TFloatField::GetAsFloat() {
  double v = 0;
  if (!GetData(&v)) return 0;
  return v;
}

void TFloatField::SetAsFloatValue(double value) {
  CheckValue(Variant(value));
  SetData(&value, false);
}

std::string TFloatField::GetAsString() {
  if (IsNull()) return {};
  if (DataType() == ftCurrency) return CurrToStr(GetAsCurrency());
  return FloatToStr(GetAsFloat(), 15);
}

void TFloatField::SetAsStringValue(std::string_view value) {
  if (value.empty()) Clear();
  else SetAsFloatValue(StrToFloat(value));
}

std::int32_t TFloatField::GetAsInteger() {
  const double v = GetAsFloat();
  if (!(std::fabs(v) < 2147483648.0)) RangeError(FloatToStr(v), "-2147483648", "2147483647");
  return static_cast<std::int32_t>(std::llround(v));
}

std::int64_t TFloatField::GetAsLargeInt() {
  const double v = GetAsFloat();
  // Written as a negated "less than" so that NaN, whose comparisons are false, is rejected too.
  if (!(std::fabs(v) < 9.2e18)) RangeError(FloatToStr(v), "", "");
  return std::llround(v);
}

Currency TFloatField::GetAsCurrency() {
  // A double outside the Currency range raises the access error. GetAsString takes this route for
  // ftCurrency fields.
  const auto c = TryDoubleToCurr(GetAsFloat());
  if (!c) DatabaseErrorFmt(SFieldAccessError, {FieldName(), "Currency"}, DataSet());
  return *c;
}

void TFloatField::SetAsCurrencyValue(Currency value) { SetAsFloatValue(CurrToDouble(value)); }

Variant TFloatField::GetAsVariant() {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsFloat());
}

void TFloatField::SetAsVariantValue(const Variant& value) {
  if (value.IsClear()) Clear();
  else if (value.IsStr()) SetAsStringValue(value.AsString());
  else if (value.VarType() == varCurrency) SetAsCurrencyValue(value.AsCurrency());
  else SetAsFloatValue(value.AsDouble());
}

void TFloatField::GetText(std::string& text, bool displayText) {
  if (IsNull()) {
    text.clear();
    return;
  }
  // An explicit DisplayFormat wins over IsCurrency, which would show 1234.5 as "1,234.50". Text
  // for editing gets neither, so it carries no thousands separators from these patterns.
  if (displayText && !DisplayFormat.empty()) text = FormatNumber(GetAsFloat(), DisplayFormat);
  else if (displayText && IsCurrency) text = FormatNumber(GetAsFloat(), "#,##0.00");
  else text = GetAsString();
}

// ---- currency ------------------------------------------------------------------------------------

Currency TCurrencyField::GetAsCurrency() {
  Currency c;
  // The buffer is the scaled integer itself: 12.34 arrives as 123400.
  if (!GetData(&c.scaled)) return Currency{};
  return c;
}

void TCurrencyField::SetAsCurrencyValue(Currency value) {
  // The limits are compared as doubles, but the exact scaled integer is what gets stored.
  CheckValue(Variant(CurrToDouble(value)));
  SetData(&value.scaled, false);
}

double TCurrencyField::GetAsFloat() { return CurrToDouble(GetAsCurrency()); }

void TCurrencyField::SetAsFloatValue(double value) {
  const auto c = TryDoubleToCurr(value);
  // The upper bound is the largest int64 divided by the scale of 10000.
  if (!c) RangeError(FloatToStr(value), "-922337203685477.5807", "922337203685477.5807");
  SetAsCurrencyValue(*c);
}

Variant TCurrencyField::GetAsVariant() {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsCurrency());
}

// ---- BCD (currency-backed) ---------------------------------------------------------------------------

void TBCDField::SetFieldDefSize(int size, int precision) {
  TField::SetFieldDefSize(size, precision);
  if (precision > 0) Precision = precision;
}

Currency TBCDField::GetAsCurrency() {
  Currency c;
  if (!GetData(&c.scaled)) return Currency{};
  return c;
}

void TBCDField::SetAsCurrencyValue(Currency value) { SetData(&value.scaled, false); }

// Goes through decimal text, so no binary fraction comes between the two decimal types.
TBcd TBCDField::GetAsBCD() { return StrToBcd(CurrToStr(GetAsCurrency())); }

void TBCDField::SetAsBCDValue(const TBcd& value) { SetAsCurrencyValue(StrToCurr(BcdToStr(value))); }

double TBCDField::GetAsFloat() { return CurrToDouble(GetAsCurrency()); }

void TBCDField::SetAsFloatValue(double value) {
  const auto c = TryDoubleToCurr(value);
  if (!c) RangeError(FloatToStr(value), "-922337203685477.5807", "922337203685477.5807");
  SetAsCurrencyValue(*c);
}

std::int32_t TBCDField::GetAsInteger() { return static_cast<std::int32_t>(GetAsLargeInt()); }

std::int64_t TBCDField::GetAsLargeInt() {
  const std::int64_t s = GetAsCurrency().scaled;
  // Division truncates toward zero, so half a unit is added in the direction of the sign to round
  // halves away from zero: 2.5 is 25000, plus 5000 gives 3; -2.5 gives -3; 2.4999 gives 2.
  return (s >= 0 ? s + 5000 : s - 5000) / 10000;
}

std::string TBCDField::GetAsString() { return IsNull() ? std::string() : CurrToStr(GetAsCurrency()); }

void TBCDField::SetAsStringValue(std::string_view value) {
  if (value.empty()) Clear();
  else SetAsCurrencyValue(StrToCurr(value));
}

Variant TBCDField::GetAsVariant() {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsCurrency());
}

void TBCDField::SetAsVariantValue(const Variant& value) {
  if (value.IsClear()) Clear();
  else if (value.IsStr()) SetAsStringValue(value.AsString());
  else SetAsCurrencyValue(value.AsCurrency());
}

// ---- FMTBCD ---------------------------------------------------------------------------------------------

void TFMTBCDField::SetFieldDefSize(int size, int precision) {
  TField::SetFieldDefSize(size, precision);
  if (precision > 0) Precision = precision;
}

TBcd TFMTBCDField::GetAsBCD() {
  // This field's buffer is a whole TBcd; null yields a default-constructed one.
  TBcd v;
  if (!GetData(&v)) return TBcd{};
  return v;
}

void TFMTBCDField::SetAsBCDValue(const TBcd& value) { SetData(&value, false); }

Currency TFMTBCDField::GetAsCurrency() { return StrToCurr(BcdToStr(GetAsBCD())); }

void TFMTBCDField::SetAsCurrencyValue(Currency value) { SetAsBCDValue(StrToBcd(CurrToStr(value))); }

double TFMTBCDField::GetAsFloat() { return IsNull() ? 0.0 : BcdToDouble(GetAsBCD()); }

void TFMTBCDField::SetAsFloatValue(double value) { SetAsBCDValue(DoubleToBcd(value)); }

std::int32_t TFMTBCDField::GetAsInteger() { return static_cast<std::int32_t>(GetAsLargeInt()); }

std::int64_t TFMTBCDField::GetAsLargeInt() { return IsNull() ? 0 : BcdToInt64(GetAsBCD()); }

void TFMTBCDField::SetAsIntegerValue(std::int32_t value) { SetAsBCDValue(Int64ToBcd(value)); }

// Converts straight from the integer, because a double would lose digits beyond 2^53.
void TFMTBCDField::SetAsLargeIntValue(std::int64_t value) { SetAsBCDValue(Int64ToBcd(value)); }

std::string TFMTBCDField::GetAsString() { return IsNull() ? std::string() : BcdToStr(GetAsBCD()); }

void TFMTBCDField::SetAsStringValue(std::string_view value) {
  if (value.empty()) Clear();
  else SetAsBCDValue(StrToBcd(value));
}

Variant TFMTBCDField::GetAsVariant() {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsBCD());
}

void TFMTBCDField::SetAsVariantValue(const Variant& value) {
  // Null and text are handled first, so only other values reach the BCD conversion; empty text
  // ends up as null through SetAsStringValue.
  if (value.IsClear()) Clear();
  else if (value.IsStr()) SetAsStringValue(value.AsString());
  else SetAsBCDValue(value.AsBcd());
}

}  // namespace vorn
