#include "foundation/encoding/code_page.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

struct IcuName {
  int codePage;
  const char* name;
};

// Windows code pages and the ICU converters that reproduce their tables.
// 932 is Microsoft's Shift-JIS (0x5C is the backslash, 0x8160 is U+FF5E).
constexpr IcuName kIcuNames[] = {
    {437, "ibm-437"},          {737, "ibm-737"},          {775, "ibm-775"},
    {850, "ibm-850"},          {852, "ibm-852"},          {855, "ibm-855"},
    {857, "ibm-857"},          {858, "ibm-858"},          {860, "ibm-860"},
    {861, "ibm-861"},          {862, "ibm-862"},          {863, "ibm-863"},
    {864, "ibm-864"},          {865, "ibm-865"},          {866, "ibm-866"},
    {869, "ibm-869"},          {874, "windows-874-2000"}, {932, "ibm-943_P15A-2003"},
    {936, "windows-936-2000"}, {949, "windows-949-2000"}, {950, "windows-950-2000"},
    {1250, "windows-1250"},    {1251, "windows-1251"},    {1252, "windows-1252"},
    {1253, "windows-1253"},    {1254, "windows-1254"},    {1255, "windows-1255"},
    {1256, "windows-1256"},    {1257, "windows-1257"},    {1258, "windows-1258"},
    {10000, "macos-0_2-10.2"}, {20127, "US-ASCII"},       {20866, "KOI8-R"},
    {21866, "KOI8-U"},         {28591, "ISO-8859-1"},     {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},     {28594, "ISO-8859-4"},     {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},     {28597, "ISO-8859-7"},     {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},     {28603, "ISO-8859-13"},    {28605, "ISO-8859-15"},
    {51949, "EUC-KR"},         {54936, "GB18030"},
};

const char* IcuNameFor(int codePage) {
  for (const IcuName& n : kIcuNames)
    if (n.codePage == codePage) return n.name;
  return nullptr;
}

constexpr UChar kReplacement = 0xFFFD;

// Malformed and unassigned byte sequences become U+FFFD. ICU's own
// substitution would give U+001A for pages whose substitute byte is 0x1A.
void ToUnicodeReplace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

[[noreturn]] void Unsupported(int codePage) {
  throw EOSError("No conversion is available for code page " + std::to_string(codePage), EINVAL);
}

[[noreturn]] void ConversionFailed(int codePage, UErrorCode err) {
  throw EOSError(
      "Conversion with code page " + std::to_string(codePage) + " failed: " + u_errorName(err),
      EILSEQ);
}

// ICU counts in int32_t; every output buffer here is at most 4 * input + 1.
void CheckLength(std::size_t n) {
  if (n > static_cast<std::size_t>(INT32_MAX / 4))
    throw ArgumentException("Text is too long to convert");
}

struct Registry {
  std::mutex lock;
  std::map<int, std::unique_ptr<CodePageConverter>> converters;  // guarded by lock
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives until exit: references stay valid
  return *registry;
}

}  // namespace

const CodePageConverter& CodePageConverter::For(int codePage) {
  if (codePage == kCodePageUtf8) {  // the common case takes no lock
    static const CodePageConverter* utf8 = new CodePageConverter(kCodePageUtf8, nullptr);
    return *utf8;
  }
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  auto it = r.converters.find(codePage);
  if (it != r.converters.end()) return *it->second;
  const char* name = IcuNameFor(codePage);
  if (name == nullptr) Unsupported(codePage);
  std::unique_ptr<CodePageConverter> c(new CodePageConverter(codePage, name));
  const CodePageConverter& result = *c;
  r.converters.emplace(codePage, std::move(c));
  return result;
}

CodePageConverter::CodePageConverter(int codePage, const char* icuName)
    : codePage_(codePage), icuName_(icuName), maxBytesPerChar_(3) {
  if (icuName_ == nullptr) return;
  Lease lease(*this);  // proves the converter exists before anyone holds us
  maxBytesPerChar_ = ucnv_getMaxCharSize(lease.get());
}

CodePageConverter::~CodePageConverter() {
  for (UConverter* c : pool_) ucnv_close(c);
}

UConverter* CodePageConverter::Acquire() const {
  {
    std::lock_guard guard(poolLock_);
    if (!pool_.empty()) {
      UConverter* c = pool_.back();
      pool_.pop_back();
      return c;
    }
  }
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(icuName_, &err);
  if (U_FAILURE(err) || c == nullptr) Unsupported(codePage_);
  ucnv_setSubstChars(c, "?", 1, &err);
  ucnv_setToUCallBack(c, ToUnicodeReplace, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) {
    ucnv_close(c);
    ConversionFailed(codePage_, err);
  }
  return c;
}

void CodePageConverter::Release(UConverter* converter) const {
  ucnv_reset(converter);
  std::lock_guard guard(poolLock_);
  pool_.push_back(converter);
}

std::u16string CodePageConverter::ToUtf16(std::string_view bytes) const {
  if (icuName_ == nullptr) return Utf8ToUtf16(bytes);
  std::u16string out;
  if (bytes.empty()) return out;
  CheckLength(bytes.size());
  Lease lease(*this);
  UConverter* c = lease.get();
  // Byte pages give at most one unit per byte, except GB18030's four-byte
  // forms (two units); the preflight covers anything else.
  out.resize(bytes.size() + 1);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(c, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(n) + 1);
    err = U_ZERO_ERROR;
    n = ucnv_toUChars(c, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &err);
  }
  if (U_FAILURE(err)) ConversionFailed(codePage_, err);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string CodePageConverter::FromUtf16(std::u16string_view text) const {
  if (icuName_ == nullptr) return Utf16ToUtf8(text);
  std::string out;
  if (text.empty()) return out;
  CheckLength(text.size());
  Lease lease(*this);
  UConverter* c = lease.get();
  out.resize(text.size() * static_cast<std::size_t>(maxBytesPerChar_) + 1);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), text.data(),
                              static_cast<int32_t>(text.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {  // stateful pages add shift sequences
    out.resize(static_cast<std::size_t>(n) + 1);
    err = U_ZERO_ERROR;
    n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), text.data(),
                        static_cast<int32_t>(text.size()), &err);
  }
  if (U_FAILURE(err)) ConversionFailed(codePage_, err);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  if (utf8.empty()) return out;
  CheckLength(utf8.size());
  out.resize(utf8.size() + 1);  // one unit per byte at most
  int32_t n = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, utf8.data(),
                       static_cast<int32_t>(utf8.size()), kReplacement, nullptr, &err);
  if (U_FAILURE(err)) ConversionFailed(kCodePageUtf8, err);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  if (utf16.empty()) return out;
  CheckLength(utf16.size());
  out.resize(utf16.size() * 3 + 1);  // three bytes per unit at most
  int32_t n = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, utf16.data(),
                     static_cast<int32_t>(utf16.size()), kReplacement, nullptr, &err);
  if (U_FAILURE(err)) ConversionFailed(kCodePageUtf8, err);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool IsValidUtf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < len) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i < len; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += len;
  }
  return true;
}

}  // namespace vorn
