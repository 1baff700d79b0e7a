#include "foundation/encoding/encoding.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

constexpr const char* kInvalidBufferLength = "Invalid buffer length";

std::string_view AsChars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

ByteVector AsBytes(std::string_view chars) {
  return ByteVector(chars.begin(), chars.end());
}

void CheckRange(std::size_t size, std::size_t index, std::size_t count) {
  if (index > size || count > size - index)
    throw ArgumentException("Index and count must refer to a location within the buffer");
}

std::size_t WriteInto(const ByteVector& encoded, std::span<std::uint8_t> bytes,
                      std::size_t byteIndex) {
  if (byteIndex > bytes.size() || encoded.size() > bytes.size() - byteIndex)
    throw ArgumentException(kInvalidBufferLength);
  std::copy(encoded.begin(), encoded.end(), bytes.begin() + static_cast<std::ptrdiff_t>(byteIndex));
  return encoded.size();
}

// The process-wide state: the ANSI code page, the encodings made for it and the
// cache of other code pages. Created on first use and kept until exit.
struct EncodingRegistry {
  std::atomic<int> ansiCodePage{kCodePageUtf8};
  std::atomic<const Encoding*> defaultEncoding{nullptr};
  std::mutex lock;
  std::map<int, std::unique_ptr<Encoding>> ansiEncodings;  // guarded by lock
  std::map<int, std::unique_ptr<Encoding>> cache;          // guarded by lock
};

const Encoding& DefaultFor(EncodingRegistry& r, int codePage) {
  switch (codePage) {
    case kCodePageAscii:
      return Encoding::ASCII();
    case kCodePageUtf8:
      return Encoding::UTF8();
    default:
      break;
  }
  std::lock_guard guard(r.lock);
  auto& slot = r.ansiEncodings[codePage];
  if (!slot) slot = std::make_unique<ANSIEncoding>(codePage);
  return *slot;
}

int ValidatedAnsiCodePage(int codePage) {
  if (codePage == kCodePageUtf16 || codePage == kCodePageUtf16BE)
    throw ArgumentException("Code page " + std::to_string(codePage) +
                            " cannot be the ANSI code page");
  CodePageConverter::For(codePage);  // throws when there is no conversion
  return codePage;
}

EncodingRegistry& Registry() {
  static EncodingRegistry* registry = [] {
    auto* r = new EncodingRegistry;
    // A deployment (or a test run) may start in another ANSI page.
    if (const char* env = std::getenv("VORN_ANSI_CODEPAGE"); env != nullptr && *env != '\0') {
      try {
        r->ansiCodePage = ValidatedAnsiCodePage(std::stoi(env));
      } catch (const std::exception&) {
        // An unusable setting leaves the UTF-8 default.
      }
    }
    return r;
  }();
  return *registry;
}

}  // namespace

int GetAnsiCodePage() noexcept {
  return Registry().ansiCodePage.load();
}

void SetAnsiCodePage(int codePage) {
  EncodingRegistry& r = Registry();
  ValidatedAnsiCodePage(codePage);
  const Encoding& def = DefaultFor(r, codePage);
  std::lock_guard guard(r.lock);  // the pair changes together for Default()
  r.ansiCodePage = codePage;
  r.defaultEncoding = &def;
}

std::u16string AnsiToWide(std::string_view text) {
  return CodePageConverter::For(GetAnsiCodePage()).ToUtf16(text);
}

std::string WideToAnsi(std::u16string_view text) {
  return CodePageConverter::For(GetAnsiCodePage()).FromUtf16(text);
}

// --- Encoding ---------------------------------------------------------------

ByteVector Encoding::GetBytes(std::string_view chars) const {
  return Encode(AnsiToWide(chars));
}

std::size_t Encoding::GetBytes(std::string_view chars, std::size_t charIndex, std::size_t charCount,
                               std::span<std::uint8_t> bytes, std::size_t byteIndex) const {
  CheckRange(chars.size(), charIndex, charCount);
  return WriteInto(GetBytes(chars.substr(charIndex, charCount)), bytes, byteIndex);
}

ByteVector Encoding::GetBytes(std::u16string_view chars) const {
  return Encode(chars);
}

std::size_t Encoding::GetBytes(std::u16string_view chars, std::size_t charIndex,
                               std::size_t charCount, std::span<std::uint8_t> bytes,
                               std::size_t byteIndex) const {
  CheckRange(chars.size(), charIndex, charCount);
  return WriteInto(GetBytes(chars.substr(charIndex, charCount)), bytes, byteIndex);
}

std::string Encoding::GetString(std::span<const std::uint8_t> bytes) const {
  return WideToAnsi(Decode(bytes));
}

std::string Encoding::GetString(std::span<const std::uint8_t> bytes, std::size_t index,
                                std::size_t count) const {
  CheckRange(bytes.size(), index, count);
  return GetString(bytes.subspan(index, count));
}

std::u16string Encoding::GetWideString(std::span<const std::uint8_t> bytes) const {
  return Decode(bytes);
}

std::u16string Encoding::GetWideString(std::span<const std::uint8_t> bytes, std::size_t index,
                                       std::size_t count) const {
  CheckRange(bytes.size(), index, count);
  return GetWideString(bytes.subspan(index, count));
}

std::size_t Encoding::GetMaxByteCount(std::size_t charCount) const {
  return charCount;
}
std::size_t Encoding::GetMaxCharCount(std::size_t byteCount) const {
  return byteCount;
}

const Encoding& Encoding::Default() {
  EncodingRegistry& r = Registry();
  if (const Encoding* e = r.defaultEncoding.load()) return *e;
  const Encoding& def = DefaultFor(r, r.ansiCodePage.load());
  const Encoding* expected = nullptr;
  r.defaultEncoding.compare_exchange_strong(expected, &def);
  return *r.defaultEncoding.load();
}

const Encoding& Encoding::ASCII() {
  static const ASCIIEncoding* e = new ASCIIEncoding;
  return *e;
}
const Encoding& Encoding::Unicode() {
  static const UnicodeEncoding* e = new UnicodeEncoding;
  return *e;
}
const Encoding& Encoding::BigEndianUnicode() {
  static const BigEndianUnicodeEncoding* e = new BigEndianUnicodeEncoding;
  return *e;
}
const Encoding& Encoding::UTF8() {
  static const UTF8Encoding* e = new UTF8Encoding;
  return *e;
}

// --- ANSIEncoding -------------------------------------------------------------

ANSIEncoding::ANSIEncoding(int codePage) : ANSIEncoding(codePage, codePage) {}

ANSIEncoding::ANSIEncoding(int reportedCodePage, int conversionCodePage)
    : Encoding(reportedCodePage, conversionCodePage != 0 &&
                                     CodePageConverter::For(conversionCodePage).IsSingleByte()),
      conversionCodePage_(conversionCodePage) {}

int ANSIEncoding::ConversionCodePage() const noexcept {
  return conversionCodePage_ != 0 ? conversionCodePage_ : GetAnsiCodePage();
}

bool ANSIEncoding::IsSingleByte() const noexcept {
  if (conversionCodePage_ != 0) return Encoding::IsSingleByte();
  return CodePageConverter::For(GetAnsiCodePage()).IsSingleByte();
}

ByteVector ANSIEncoding::GetBytes(std::string_view chars) const {
  return AsBytes(chars);
}

std::string ANSIEncoding::GetString(std::span<const std::uint8_t> bytes) const {
  return std::string(AsChars(bytes));
}

std::size_t ANSIEncoding::GetMaxByteCount(std::size_t charCount) const {
  return charCount *
         static_cast<std::size_t>(CodePageConverter::For(ConversionCodePage()).MaxBytesPerChar());
}

std::u16string ANSIEncoding::Decode(std::span<const std::uint8_t> bytes) const {
  return CodePageConverter::For(ConversionCodePage()).ToUtf16(AsChars(bytes));
}

ByteVector ANSIEncoding::Encode(std::u16string_view text) const {
  return AsBytes(CodePageConverter::For(ConversionCodePage()).FromUtf16(text));
}

ASCIIEncoding::ASCIIEncoding() : ANSIEncoding(kCodePageAscii, 0) {}

// --- UnicodeEncoding ----------------------------------------------------------

UnicodeEncoding::UnicodeEncoding(int codePage, bool bigEndian)
    : Encoding(codePage, false), bigEndian_(bigEndian) {}

std::size_t UnicodeEncoding::GetMaxByteCount(std::size_t charCount) const {
  return charCount * 2;
}
std::size_t UnicodeEncoding::GetMaxCharCount(std::size_t byteCount) const {
  return byteCount / 2;
}

std::u16string UnicodeEncoding::Decode(std::span<const std::uint8_t> bytes) const {
  std::u16string out(bytes.size() / 2, u'\0');  // an odd last byte is dropped
  const int hi = bigEndian_ ? 0 : 1;
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(bytes[2 * i + hi] << 8 | bytes[2 * i + 1 - hi]);
  return out;
}

ByteVector UnicodeEncoding::Encode(std::u16string_view text) const {
  ByteVector out(text.size() * 2);
  const int hi = bigEndian_ ? 0 : 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out[2 * i + hi] = static_cast<std::uint8_t>(text[i] >> 8);
    out[2 * i + 1 - hi] = static_cast<std::uint8_t>(text[i] & 0xFF);
  }
  return out;
}

// --- UTF8Encoding -------------------------------------------------------------

UTF8Encoding::UTF8Encoding() : Encoding(kCodePageUtf8, false) {}

// With a UTF-8 ANSI page the 8-bit text already is UTF-8: well-formed text is
// copied, anything else goes the long way so that it comes out repaired.
ByteVector UTF8Encoding::GetBytes(std::string_view chars) const {
  if (GetAnsiCodePage() == kCodePageUtf8 && IsValidUtf8(chars)) return AsBytes(chars);
  return Encode(AnsiToWide(chars));
}

std::string UTF8Encoding::GetString(std::span<const std::uint8_t> bytes) const {
  if (GetAnsiCodePage() == kCodePageUtf8 && IsValidUtf8(AsChars(bytes)))
    return std::string(AsChars(bytes));
  return WideToAnsi(Decode(bytes));
}

std::size_t UTF8Encoding::GetMaxByteCount(std::size_t charCount) const {
  return charCount * 3;
}

std::u16string UTF8Encoding::Decode(std::span<const std::uint8_t> bytes) const {
  return Utf8ToUtf16(AsChars(bytes));
}

ByteVector UTF8Encoding::Encode(std::u16string_view text) const {
  return AsBytes(Utf16ToUtf8(text));
}

// --- CodePageEncoding ---------------------------------------------------------

CodePageEncoding::CodePageEncoding(int codePage)
    : Encoding(codePage, CodePageConverter::For(codePage).IsSingleByte()) {}

std::size_t CodePageEncoding::GetMaxByteCount(std::size_t charCount) const {
  return charCount * static_cast<std::size_t>(CodePageConverter::For(CodePage()).MaxBytesPerChar());
}

std::u16string CodePageEncoding::Decode(std::span<const std::uint8_t> bytes) const {
  return CodePageConverter::For(CodePage()).ToUtf16(AsChars(bytes));
}

ByteVector CodePageEncoding::Encode(std::u16string_view text) const {
  return AsBytes(CodePageConverter::For(CodePage()).FromUtf16(text));
}

// --- Look-up and conversion ---------------------------------------------------

const Encoding& EncodingForCodePage(int codePage) {
  switch (codePage) {
    case kCodePageUtf16:
      return Encoding::Unicode();
    case kCodePageUtf16BE:
      return Encoding::BigEndianUnicode();
    case kCodePageAscii:
      return Encoding::ASCII();
    case kCodePageUtf8:
      return Encoding::UTF8();
    default:
      break;
  }
  if (codePage == GetAnsiCodePage()) return Encoding::Default();
  EncodingRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  auto it = r.cache.find(codePage);
  if (it != r.cache.end()) return *it->second;
  auto e = std::make_unique<CodePageEncoding>(codePage);  // throws before anything is cached
  const Encoding& result = *e;
  r.cache.emplace(codePage, std::move(e));
  return result;
}

ByteVector ConvertBytes(const Encoding& source, const Encoding& target,
                        std::span<const std::uint8_t> bytes) {
  if (&source == &target) return ByteVector(bytes.begin(), bytes.end());
  return target.GetBytes(source.GetWideString(bytes));
}

ByteVector ConvertBytes(const Encoding& source, const Encoding& target,
                        std::span<const std::uint8_t> bytes, std::size_t index, std::size_t count) {
  CheckRange(bytes.size(), index, count);
  return ConvertBytes(source, target, bytes.subspan(index, count));
}

}  // namespace vorn
