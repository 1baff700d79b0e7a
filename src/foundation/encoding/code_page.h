#pragma once
// Conversion between one Windows code page and UTF-16, on ICU converters.
// Used by the Encoding classes; other layers should go through Encoding.
//
// Windows code page numbers map to ICU converters by a table (single-byte
// 874 and 125x, the OEM pages, double-byte 932/936/949/950, ISO 8859, KOI8,
// GB18030); 65001 is UTF-8 and is handled without a converter. Characters a
// page cannot hold become "?"; byte sequences that are malformed or unassigned
// become U+FFFD, as do malformed UTF-8 and lone UTF-16 surrogates.
//
// Thread: a converter object is immutable after creation; ICU converters are
// borrowed from a small pool under a lock, so one object serves all threads.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct UConverter;

namespace vorn {

inline constexpr int kCodePageUtf16 = 1200;
inline constexpr int kCodePageUtf16BE = 1201;
inline constexpr int kCodePageAscii = 20127;
inline constexpr int kCodePageUtf8 = 65001;

class CodePageConverter {
 public:
  // The shared converter for a code page, created on first use and kept until
  // exit. Throws EOSError (EINVAL) for a code page without a conversion, and
  // for 1200/1201, which are not byte code pages.
  static const CodePageConverter& For(int codePage);

  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;
  ~CodePageConverter();

  int CodePage() const noexcept { return codePage_; }
  // Largest byte count one UTF-16 code unit can become (1 for single-byte pages).
  int MaxBytesPerChar() const noexcept { return maxBytesPerChar_; }
  bool IsSingleByte() const noexcept { return maxBytesPerChar_ == 1; }

  std::u16string ToUtf16(std::string_view bytes) const;
  std::string FromUtf16(std::u16string_view text) const;

 private:
  CodePageConverter(int codePage, const char* icuName);
  UConverter* Acquire() const;
  void Release(UConverter* converter) const;

  // Borrows a pooled ICU converter for one conversion.
  class Lease {
   public:
    explicit Lease(const CodePageConverter& owner) : owner_(owner), converter_(owner.Acquire()) {}
    ~Lease() { owner_.Release(converter_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    UConverter* get() const noexcept { return converter_; }

   private:
    const CodePageConverter& owner_;
    UConverter* converter_;
  };

  int codePage_;
  const char* icuName_;  // nullptr for UTF-8
  int maxBytesPerChar_;
  mutable std::mutex poolLock_;
  mutable std::vector<UConverter*> pool_;  // guarded by poolLock_
};

// UTF-8 <-> UTF-16 with U+FFFD for malformed input and lone surrogates.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool IsValidUtf8(std::string_view bytes) noexcept;

}  // namespace vorn
