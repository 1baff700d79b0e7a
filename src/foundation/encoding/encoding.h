#pragma once
// Text encodings: one shared, immutable object per encoding, converting
// between bytes, 8-bit text and UTF-16 text.
//
// "8-bit text" (std::string) is text in the process ANSI code page, a setting
// that starts at 65001 (UTF-8) unless VORN_ANSI_CODEPAGE names another page,
// and can be changed with SetAnsiCodePage. UTF-16 text is std::u16string.
//
// Thread: every Encoding object may be used from any thread at once. The
// code-page cache and the ANSI code page setting are guarded; objects handed
// out are never freed before exit, so references to them stay valid.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/encoding/code_page.h"

namespace vorn {

using ByteVector = std::vector<std::uint8_t>;

// The process ANSI code page. Setting it throws EOSError for a page without a
// conversion and ArgumentException for 1200/1201 (they cannot hold 8-bit text).
int GetAnsiCodePage() noexcept;
void SetAnsiCodePage(int codePage);

// 8-bit text in the ANSI code page <-> UTF-16.
std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);

class Encoding {
 public:
  virtual ~Encoding() = default;
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  int CodePage() const noexcept { return codePage_; }
  virtual bool IsSingleByte() const noexcept { return singleByte_; }

  // The bytes of an 8-bit text, or of a range of it written into `bytes` at
  // `byteIndex` (returns the count written).
  virtual ByteVector GetBytes(std::string_view chars) const;
  virtual std::size_t GetBytes(std::string_view chars, std::size_t charIndex, std::size_t charCount,
                               std::span<std::uint8_t> bytes, std::size_t byteIndex) const;
  // The same for UTF-16 text.
  virtual ByteVector GetBytes(std::u16string_view chars) const;
  virtual std::size_t GetBytes(std::u16string_view chars, std::size_t charIndex,
                               std::size_t charCount, std::span<std::uint8_t> bytes,
                               std::size_t byteIndex) const;
  // 8-bit text of bytes, whole or a range.
  virtual std::string GetString(std::span<const std::uint8_t> bytes) const;
  virtual std::string GetString(std::span<const std::uint8_t> bytes, std::size_t index,
                                std::size_t count) const;
  // UTF-16 text of bytes, whole or a range.
  virtual std::u16string GetWideString(std::span<const std::uint8_t> bytes) const;
  virtual std::u16string GetWideString(std::span<const std::uint8_t> bytes, std::size_t index,
                                       std::size_t count) const;
  // Buffer sizing: the largest byte count for `charCount` UTF-16 units and the
  // largest unit count for `byteCount` bytes.
  virtual std::size_t GetMaxByteCount(std::size_t charCount) const;
  virtual std::size_t GetMaxCharCount(std::size_t byteCount) const;

  // The shared objects.
  static const Encoding& Default();  // follows the ANSI code page
  static const Encoding& ASCII();
  static const Encoding& Unicode();
  static const Encoding& BigEndianUnicode();
  static const Encoding& UTF8();

 protected:
  Encoding(int codePage, bool singleByte) : codePage_(codePage), singleByte_(singleByte) {}
  // The two conversions every encoding has: its bytes <-> UTF-16.
  virtual std::u16string Decode(std::span<const std::uint8_t> bytes) const = 0;
  virtual ByteVector Encode(std::u16string_view text) const = 0;

 private:
  int codePage_;
  bool singleByte_;
};

// 8-bit text and bytes are the same bytes; UTF-16 goes through the code page.
// A code page of 0 means "whatever the ANSI code page is at the time of the call".
class ANSIEncoding : public Encoding {
 public:
  explicit ANSIEncoding(int codePage);
  bool IsSingleByte() const noexcept override;
  ByteVector GetBytes(std::string_view chars) const override;
  using Encoding::GetBytes;
  std::string GetString(std::span<const std::uint8_t> bytes) const override;
  using Encoding::GetString;
  std::size_t GetMaxByteCount(std::size_t charCount) const override;

 protected:
  ANSIEncoding(int reportedCodePage, int conversionCodePage);
  std::u16string Decode(std::span<const std::uint8_t> bytes) const override;
  ByteVector Encode(std::u16string_view text) const override;
  int ConversionCodePage() const noexcept;

 private:
  int conversionCodePage_;  // 0: the current ANSI code page
};

// Code page 20127: bytes pass through unchanged (no 7-bit restriction) and
// UTF-16 is converted with the ANSI code page; always reported single-byte.
class ASCIIEncoding : public ANSIEncoding {
 public:
  ASCIIEncoding();
  bool IsSingleByte() const noexcept override { return true; }
};

// UTF-16 little-endian (1200). 8-bit text is widened with the ANSI code page.
class UnicodeEncoding : public Encoding {
 public:
  UnicodeEncoding() : UnicodeEncoding(kCodePageUtf16, false) {}
  std::size_t GetMaxByteCount(std::size_t charCount) const override;
  std::size_t GetMaxCharCount(std::size_t byteCount) const override;

 protected:
  UnicodeEncoding(int codePage, bool bigEndian);
  std::u16string Decode(std::span<const std::uint8_t> bytes) const override;
  ByteVector Encode(std::u16string_view text) const override;

 private:
  bool bigEndian_;
};

// UTF-16 big-endian (1201). An odd last byte is dropped when decoding.
class BigEndianUnicodeEncoding : public UnicodeEncoding {
 public:
  BigEndianUnicodeEncoding() : UnicodeEncoding(kCodePageUtf16BE, true) {}
};

// UTF-8 (65001). Malformed input and lone surrogates become U+FFFD.
class UTF8Encoding : public Encoding {
 public:
  UTF8Encoding();
  ByteVector GetBytes(std::string_view chars) const override;
  using Encoding::GetBytes;
  std::string GetString(std::span<const std::uint8_t> bytes) const override;
  using Encoding::GetString;
  std::size_t GetMaxByteCount(std::size_t charCount) const override;

 protected:
  std::u16string Decode(std::span<const std::uint8_t> bytes) const override;
  ByteVector Encode(std::u16string_view text) const override;
};

// Any other code page, through its converter.
class CodePageEncoding : public Encoding {
 public:
  explicit CodePageEncoding(int codePage);  // EOSError when the page has no conversion
  std::size_t GetMaxByteCount(std::size_t charCount) const override;

 protected:
  std::u16string Decode(std::span<const std::uint8_t> bytes) const override;
  ByteVector Encode(std::u16string_view text) const override;
};

// The shared object for 1200, 1201, 20127, 65001 and the ANSI code page; a
// cached CodePageEncoding for any other page.
const Encoding& EncodingForCodePage(int codePage);

// Re-encodes bytes: a copy when both are the same object, else via UTF-16.
ByteVector ConvertBytes(const Encoding& source, const Encoding& target,
                        std::span<const std::uint8_t> bytes);
ByteVector ConvertBytes(const Encoding& source, const Encoding& target,
                        std::span<const std::uint8_t> bytes, std::size_t index, std::size_t count);

}  // namespace vorn
