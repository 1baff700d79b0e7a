#include "foundation/encoding/locale_compare.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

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

int AnsiCompareStr(std::string_view a, std::string_view b) {
  return Compare(AnsiToWide(a), AnsiToWide(b), false);
}
int AnsiCompareText(std::string_view a, std::string_view b) {
  return Compare(AnsiToWide(a), AnsiToWide(b), true);
}
int AnsiStrLComp(std::string_view a, std::string_view b, std::size_t maxChars) {
  return WideStrLComp(AnsiToWide(a), AnsiToWide(b), maxChars);
}
int AnsiStrLIComp(std::string_view a, std::string_view b, std::size_t maxChars) {
  return WideStrLIComp(AnsiToWide(a), AnsiToWide(b), maxChars);
}

}  // namespace vorn
