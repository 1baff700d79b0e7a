// Threat: column data, file contents and streamed SQL text arrive as arbitrary
// bytes and are decoded through every code page the server may name. Decoding
// must never crash or read outside the input, and the UTF-8 fast path
// (copying text the validator accepts) must agree with the full decoder:
// anything the validator passes must come back unchanged from a round trip.
// The first byte picks the code page.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/encoding/code_page.h"
#include "foundation/encoding/encoding.h"
#include "foundation/encoding/text_functions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr int kPages[] = {65001, 1252, 932, 936, 949, 950, 1200, 1201, 20127, 54936};
  const int codePage = kPages[data[0] % (sizeof kPages / sizeof kPages[0])];
  const std::vector<std::uint8_t> bytes(data + 1, data + size);  // exact-size heap copy
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  const vorn::Encoding& e = vorn::EncodingForCodePage(codePage);
  std::u16string wide = e.GetWideString(bytes);
  (void)e.GetBytes(wide);

  const bool valid = vorn::IsValidUtf8(text);
  const std::string roundTrip = vorn::Utf16ToUtf8(vorn::Utf8ToUtf16(text));
  if (valid != (roundTrip == text)) __builtin_trap();
  if (vorn::Utf8IncompleteTail(text) > bytes.size()) __builtin_trap();
  return 0;
}
