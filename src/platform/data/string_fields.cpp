/*
 * Moves text between the record buffer and UTF-8 or UTF-16, and derives the other conversions from
 * that text. In TStringField, numbers, Booleans and dates go through GetAsString and
 * SetAsStringValue, which keeps the code page handling in a few places. TWideStringField works in
 * UTF-16 and converts to UTF-8 for its string and number accessors. Both hand zero-terminated text
 * to SetData.
 */
#include "platform/data/string_fields.h"

#include <cstdint>
#include <cstring>

#include "foundation/encoding/encoding.h"
#include "platform/data/data_set.h"
#include "platform/date_time.h"
#include "platform/number_text.h"

namespace vorn {

namespace {
bool AnsiIsUtf8() { return GetAnsiCodePage() == kCodePageUtf8; }

// Every ANSI code page the store uses keeps ASCII as it is: text of ASCII
// alone needs no conversion either way.
bool IsAscii(std::string_view text) {
  std::size_t i = 0;
  // Tests eight bytes at once: the mask picks the top bit of each byte, which ASCII never sets.
  // memcpy keeps the load valid at any alignment. Text of 11 bytes takes one such step, then three
  // single ones below.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

std::string AnsiToUtf8(std::string_view ansi) {
  // Text outside ASCII takes UTF-16 as the middle step, there being no direct conversion here.
  return AnsiIsUtf8() || IsAscii(ansi) ? std::string(ansi) : Utf16ToUtf8(AnsiToWide(ansi));
}

std::string Utf8ToAnsi(std::string_view utf8) {
  return AnsiIsUtf8() || IsAscii(utf8) ? std::string(utf8) : WideToAnsi(Utf8ToUtf16(utf8));
}
}  // namespace

// ---- TStringField ----------------------------------------------------------------------

bool TStringField::ReadAnsi(std::string& out) {
  if (!DataSet()) {
    out.clear();
    return false;
  }
  if (!DataSet()->GetFieldAnsi(*this, out)) return false;
  // Only blanks go: "AB   " becomes "AB". A value of blanks alone becomes empty but is still
  // reported as not null.
  if (FixedChar)
    while (!out.empty() && out.back() == ' ') out.pop_back();
  return true;
}

std::string TStringField::GetAsString() {
  std::string text;
  ReadAnsi(text);
  // The same test sits inside AnsiToUtf8; making it here first spares a copy of text that can stay
  // as it is.
  if (!AnsiIsUtf8() && !IsAscii(text)) text = AnsiToUtf8(text);
  return text;
}

void TStringField::SetAsStringValue(std::string_view value) {
  if (AnsiIsUtf8() || IsAscii(value)) {
    // The store stops at the terminating zero: a view needs one.
    if (value.size() < 256) {
      char text[256];
      std::memcpy(text, value.data(), value.size());
      text[value.size()] = '\0';
      SetData(text, false);
      return;
    }
    SetData(std::string(value).c_str(), false);
    return;
  }
  // The temporary string lives until the end of this statement, so the pointer stays valid
  // throughout the call.
  SetData(Utf8ToAnsi(value).c_str(), false);
}

std::u16string TStringField::GetAsWideString() { return Utf8ToUtf16(GetAsString()); }

void TStringField::SetAsWideStringValue(std::u16string_view value) { SetAsStringValue(Utf16ToUtf8(value)); }

std::int32_t TStringField::GetAsInteger() {
  const std::string s = GetAsString();
  // Empty text reads as 0 instead of going to the parser. The other numeric, Boolean and date
  // getters treat it alike.
  if (s.empty()) return 0;
  return Variant(s).AsInteger();
}

void TStringField::SetAsIntegerValue(std::int32_t value) { SetAsStringValue(std::to_string(value)); }

std::int64_t TStringField::GetAsLargeInt() {
  const std::string s = GetAsString();
  return s.empty() ? 0 : StrToInt64(s);
}

void TStringField::SetAsLargeIntValue(std::int64_t value) { SetAsStringValue(std::to_string(value)); }

double TStringField::GetAsFloat() {
  const std::string s = GetAsString();
  return s.empty() ? 0.0 : StrToFloat(s);
}

void TStringField::SetAsFloatValue(double value) { SetAsStringValue(FloatToStr(value)); }

bool TStringField::GetAsBoolean() {
  const std::string s = GetAsString();
  return !s.empty() && StrToBool(s);
}

void TStringField::SetAsBooleanValue(bool value) { SetAsStringValue(BoolToStr(value)); }

TDateTime TStringField::GetAsDateTime() {
  const std::string s = GetAsString();
  return s.empty() ? 0.0 : ISOStrToDateTime(s);
}

// GetAsDateTime parses ISO text, so the two formats must change together.
void TStringField::SetAsDateTimeValue(TDateTime value) { SetAsStringValue(DateTimeToISOStr(value)); }

Variant TStringField::GetAsVariant() {
  std::string ansi;
  // Uses ReadAnsi directly because GetAsString drops its result and could not tell null from empty
  // text.
  if (!ReadAnsi(ansi)) return Variant::Null();
  if (!AnsiIsUtf8() && !IsAscii(ansi)) ansi = AnsiToUtf8(ansi);
  return Variant(std::move(ansi));
}

void TStringField::SetAsVariantValue(const Variant& value) {
  if (value.IsClear()) Clear();
  else SetAsStringValue(VarToStr(value));
}

// ---- TWideStringField -------------------------------------------------------------------

std::u16string TWideStringField::GetAsWideString() {
  if (!DataSet()) return {};
  // Converts bytes to 16-bit units plus one spare: 42 bytes give 22 units.
  const std::size_t units = static_cast<std::size_t>(BufferSize()) / 2 + 1;
  // The buffer only grows and is reused by each read, so reads of one field object must not
  // overlap.
  if (scratch_.size() < units) scratch_.resize(units);
  if (!GetData(scratch_.data())) return {};
  // Stops at the first zero, since units after it may be left over from a longer earlier value;
  // the size bound covers text without a terminator.
  std::size_t n = 0;
  while (n < scratch_.size() && scratch_[n] != 0) ++n;
  return std::u16string(scratch_.data(), n);
}

void TWideStringField::SetAsWideStringValue(std::u16string_view value) {
  // A view need not end in a zero, so the copy supplies one.
  const std::u16string text(value);
  SetData(text.c_str(), false);
}

std::string TWideStringField::GetAsString() { return Utf16ToUtf8(GetAsWideString()); }

void TWideStringField::SetAsStringValue(std::string_view value) { SetAsWideStringValue(Utf8ToUtf16(value)); }

Variant TWideStringField::GetAsVariant() {
  // GetAsWideString answers empty text for null as well, so null has to be tested first.
  if (IsNull()) return Variant::Null();
  return Variant(GetAsWideString());
}

void TWideStringField::SetAsVariantValue(const Variant& value) {
  if (value.IsClear()) Clear();
  else SetAsWideStringValue(VarToWideStr(value));
}

std::int32_t TWideStringField::GetAsInteger() {
  const std::string s = GetAsString();
  return s.empty() ? 0 : Variant(s).AsInteger();
}

double TWideStringField::GetAsFloat() {
  const std::string s = GetAsString();
  return s.empty() ? 0.0 : StrToFloat(s);
}

}  // namespace vorn
