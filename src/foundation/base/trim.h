#pragma once
// Trimming of text by a set of characters, for the parsers of settings,
// numbers, SQL pieces and names that each used to carry their own copy.

#include <string_view>

namespace vorn {

// ASCII white space: what std::isspace accepts in the C locale.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// Spaces and tabs only: for values whose line breaks mean something.
inline constexpr std::string_view kSpaceAndTab = " \t";

// `text` without the leading and trailing characters that are in `chars`.
// The result views `text`'s characters.
constexpr std::string_view Trim(std::string_view text, std::string_view chars = kAsciiSpace) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

}  // namespace vorn
