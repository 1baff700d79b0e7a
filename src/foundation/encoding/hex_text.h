#pragma once
// Hexadecimal text in two flavours.
//
// Upper-case, lenient (record values, blob text): BinToHex writes two
// characters per byte; HexToBin reads pairs and stops at the first character
// outside '0'..'f' by character code. Inside that range the digits and A-F/a-f
// have their values and every other character (':' to '@', 'G' to '`')
// counts as 0. A lone last character is ignored.
//
// Lower-case, strict (keys, digests): BytesToHexString, with an optional
// separator between bytes, and HexStringToBytes, where an odd-length text
// starts with a one-digit byte and any non-hex character is an EConvertError.
//
// Thread: stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

std::string BinToHex(std::span<const std::uint8_t> bytes);
std::u16string BinToHexWide(std::span<const std::uint8_t> bytes);

// Decodes into `out` (never past its end); returns the number of bytes written.
std::size_t HexToBin(std::string_view text, std::span<std::uint8_t> out);
std::size_t HexToBin(std::u16string_view text, std::span<std::uint8_t> out);
std::vector<std::uint8_t> HexToBin(std::string_view text);

std::string BytesToHexString(std::span<const std::uint8_t> bytes);
// An empty separator is an ArgumentException "Invalid input arguments".
std::string BytesToHexString(std::span<const std::uint8_t> bytes, std::string_view separator);
std::vector<std::uint8_t> HexStringToBytes(std::string_view text);

}  // namespace vorn
