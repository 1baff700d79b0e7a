#pragma once
// Small text helpers: the incomplete UTF-8 tail of a block, quoted-text
// extraction and splitting at delimiter characters.
//
// Thread: stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// When a block of UTF-8 ends inside a character, the number of bytes of that
// unfinished character (lead byte included), to be carried into the next
// block; otherwise 0. Looks back at most 6 bytes over bytes with the high bit
// set; the lead byte 110xxxxx expects 2 bytes, 1110xxxx 3, 11110xxx 4,
// 1111110x 6 and any other 11xxxxxx 5.
std::size_t Utf8IncompleteTail(std::span<const std::uint8_t> block) noexcept;
std::size_t Utf8IncompleteTail(std::string_view block) noexcept;

// Text enclosed in `quote` with doubled quotes inside ('it''s' -> it's).
// When the text does not start with the quote, the extraction is empty, or
// characters follow the closing quote, the text is returned unchanged unless
// it both starts and ends with the quote character.
std::string ExtractQuotedText(std::string_view text, char quote);

// Splits at any of `delimiters`; empty pieces are kept ("a,,b" -> a, "", b).
// An empty text gives no pieces.
std::vector<std::string> SplitText(std::string_view text, std::string_view delimiters);

}  // namespace vorn
