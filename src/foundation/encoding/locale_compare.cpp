#include "foundation/encoding/locale_compare.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <memory>
#include <string>

#include "foundation/base/exception.h"
#include "foundation/encoding/encoding.h"

namespace vorn {
namespace {

struct CollatorCloser {
  void operator()(UCollator* c) const noexcept { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// The C/POSIX locale maps to ICU's en_US_POSIX, whose order is plain ASCII
// (every capital before every small letter, case never secondary); the root
// order is what a user of an unset locale expects.
const char* CollationLocale() {
  std::string_view name = uloc_getDefault();
  if (name.empty() || name.starts_with("en_US_POSIX") || name == "c" || name == "posix") return "";
  return uloc_getDefault();
}

CollatorPtr OpenCollator(bool ignoreCase) {
  UErrorCode err = U_ZERO_ERROR;
  UCollator* c = ucol_open(CollationLocale(), &err);
  if (U_FAILURE(err)) {
    err = U_ZERO_ERROR;
    c = ucol_open("", &err);  // the root order
  }
  if (U_FAILURE(err) || c == nullptr)
    throw Exception(std::string("Cannot open a collator: ") + u_errorName(err));
  ucol_setStrength(c, ignoreCase ? UCOL_SECONDARY : UCOL_TERTIARY);
  ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &err);
  return CollatorPtr(c);
}

UCollator* Collator(bool ignoreCase) {
  thread_local CollatorPtr caseSensitive;
  thread_local CollatorPtr caseInsensitive;
  CollatorPtr& slot = ignoreCase ? caseInsensitive : caseSensitive;
  if (!slot) slot = OpenCollator(ignoreCase);
  return slot.get();
}

int Compare(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  if (a.size() > INT32_MAX || b.size() > INT32_MAX)
    throw ArgumentException("Text is too long to compare");
  switch (ucol_strcoll(Collator(ignoreCase), a.data(), static_cast<int32_t>(a.size()), b.data(),
                       static_cast<int32_t>(b.size()))) {
    case UCOL_LESS:
      return -1;
    case UCOL_GREATER:
      return 1;
    default:
      return 0;
  }
}

// The first `maxChars` UTF-16 units, not splitting a surrogate pair.
std::u16string_view Prefix(std::u16string_view s, std::size_t maxChars) {
  if (s.size() <= maxChars) return s;
  std::size_t n = maxChars;
  if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
  return s.substr(0, n);
}

}  // namespace

int WideCompareStr(std::u16string_view a, std::u16string_view b) {
  return Compare(a, b, false);
}
int WideCompareText(std::u16string_view a, std::u16string_view b) {
  return Compare(a, b, true);
}
int WideStrLComp(std::u16string_view a, std::u16string_view b, std::size_t maxChars) {
  return Compare(Prefix(a, maxChars), Prefix(b, maxChars), false);
}
int WideStrLIComp(std::u16string_view a, std::u16string_view b, std::size_t maxChars) {
  return Compare(Prefix(a, maxChars), Prefix(b, maxChars), true);
}

namespace {

// UTF-8 text is collated in place (no conversion, no allocation).
int CompareAnsi(std::string_view a, std::string_view b, bool ignoreCase) {
  if (GetAnsiCodePage() != kCodePageUtf8) return Compare(AnsiToWide(a), AnsiToWide(b), ignoreCase);
  if (a.size() > INT32_MAX || b.size() > INT32_MAX)
    throw ArgumentException("Text is too long to compare");
  UErrorCode err = U_ZERO_ERROR;
  const UCollationResult r =
      ucol_strcollUTF8(Collator(ignoreCase), a.data(), static_cast<int32_t>(a.size()), b.data(),
                       static_cast<int32_t>(b.size()), &err);
  if (U_FAILURE(err)) return Compare(AnsiToWide(a), AnsiToWide(b), ignoreCase);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

template <class Map>
std::u16string MapCase(std::u16string_view text, Map map) {
  if (text.size() > INT32_MAX / 4) throw ArgumentException("Text is too long to map");
  std::u16string out(text.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = map(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                          reinterpret_cast<const UChar*>(text.data()),
                          static_cast<int32_t>(text.size()), "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(err)) return std::u16string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::u16string(text);
}

}  // namespace

int AnsiCompareStr(std::string_view a, std::string_view b) { return CompareAnsi(a, b, false); }
int AnsiCompareText(std::string_view a, std::string_view b) { return CompareAnsi(a, b, true); }

std::string WideSortKey(std::u16string_view text, bool ignoreCase) {
  if (text.size() > INT32_MAX) throw ArgumentException("Text is too long to compare");
  UCollator* c = Collator(ignoreCase);
  std::string key(text.size() * 2 + 16, '\0');
  for (;;) {
    const int32_t n = ucol_getSortKey(c, reinterpret_cast<const UChar*>(text.data()),
                                      static_cast<int32_t>(text.size()),
                                      reinterpret_cast<uint8_t*>(key.data()),
                                      static_cast<int32_t>(key.size()));
    if (n <= 0) return std::string();
    if (static_cast<std::size_t>(n) <= key.size()) {
      key.resize(static_cast<std::size_t>(n) - 1);  // without the terminating zero
      return key;
    }
    key.assign(static_cast<std::size_t>(n), '\0');
  }
}

std::string AnsiSortKey(std::string_view text, bool ignoreCase) {
  return WideSortKey(AnsiToWide(text), ignoreCase);
}

std::u16string WideUpperCase(std::u16string_view text) { return MapCase(text, u_strToUpper); }
std::u16string WideLowerCase(std::u16string_view text) { return MapCase(text, u_strToLower); }
std::string AnsiUpperCase(std::string_view text) { return WideToAnsi(WideUpperCase(AnsiToWide(text))); }
std::string AnsiLowerCase(std::string_view text) { return WideToAnsi(WideLowerCase(AnsiToWide(text))); }

int AnsiStrLComp(std::string_view a, std::string_view b, std::size_t maxChars) {
  return WideStrLComp(AnsiToWide(a), AnsiToWide(b), maxChars);
}
int AnsiStrLIComp(std::string_view a, std::string_view b, std::size_t maxChars) {
  return WideStrLIComp(AnsiToWide(a), AnsiToWide(b), maxChars);
}

}  // namespace vorn
