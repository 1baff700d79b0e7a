#pragma once
// Locale-aware text comparison on ICU collation with the user's locale (from
// LC_ALL / LC_COLLATE / LANG): punctuation and symbols take part in the order
// ("string sort"), case-sensitive at tertiary strength and case-insensitive at
// secondary strength. Results are -1, 0 or 1. 8-bit text is in the ANSI code
// page. The limited forms compare at most `maxChars` characters of each text.
//
// Thread: any; each thread uses its own collators.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

int AnsiCompareStr(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);
int AnsiStrLComp(std::string_view a, std::string_view b, std::size_t maxChars);
int AnsiStrLIComp(std::string_view a, std::string_view b, std::size_t maxChars);

// Sort keys of the same collations: byte strings whose unsigned byte order
// (memcmp) is the order of the comparisons above, for sorting many values.
std::string AnsiSortKey(std::string_view text, bool ignoreCase);
std::string WideSortKey(std::u16string_view text, bool ignoreCase);

// Case mapping by the user's locale (full Unicode mapping, so the length may change).
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);
std::u16string WideUpperCase(std::u16string_view text);
std::u16string WideLowerCase(std::u16string_view text);

int WideCompareStr(std::u16string_view a, std::u16string_view b);
int WideCompareText(std::u16string_view a, std::u16string_view b);
int WideStrLComp(std::u16string_view a, std::u16string_view b, std::size_t maxChars);
int WideStrLIComp(std::u16string_view a, std::u16string_view b, std::size_t maxChars);

}  // namespace vorn
