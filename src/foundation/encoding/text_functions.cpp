#include "foundation/encoding/text_functions.h"

namespace vorn {

std::size_t Utf8IncompleteTail(std::span<const std::uint8_t> block) noexcept {
  const std::size_t n = block.size();
  for (std::size_t back = 1; back <= 6 && back <= n; ++back) {
    const std::uint8_t b = block[n - back];
    if ((b & 0x80) == 0) return 0;     // ASCII: nothing pending
    if ((b & 0xC0) != 0xC0) continue;  // continuation byte: keep looking for the lead
    std::size_t expected;
    if ((b & 0xE0) == 0xC0)
      expected = 2;
    else if ((b & 0xF0) == 0xE0)
      expected = 3;
    else if ((b & 0xF8) == 0xF0)
      expected = 4;
    else if ((b & 0xFE) == 0xFC)
      expected = 6;
    else
      expected = 5;
    return back < expected ? back : 0;
  }
  return 0;
}

std::size_t Utf8IncompleteTail(std::string_view block) noexcept {
  return Utf8IncompleteTail(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
}

std::string ExtractQuotedText(std::string_view text, char quote) {
  std::string extracted;
  std::size_t i = 0;
  if (!text.empty() && text[0] == quote) {
    for (i = 1; i < text.size(); ++i) {
      if (text[i] != quote) {
        extracted.push_back(text[i]);
      } else if (i + 1 < text.size() && text[i + 1] == quote) {
        extracted.push_back(quote);
        ++i;
      } else {
        ++i;  // past the closing quote
        break;
      }
    }
  }
  const bool leftOver = i < text.size();
  const bool enclosed = text.size() >= 2 && text.front() == quote && text.back() == quote;
  if ((extracted.empty() || leftOver) && !enclosed) return std::string(text);
  return extracted;
}

std::vector<std::string> SplitText(std::string_view text, std::string_view delimiters) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find_first_of(delimiters, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace vorn
