#pragma once
// Arbitrary-precision signed integers for the decimal conversions and the
// public-key arithmetic of the secure transport.
//
// A value type: sign and magnitude, the magnitude a vector of 32-bit words,
// least significant first, without leading zero words (zero has no words and
// is never negative). Thread: like any value type, concurrent reads of one
// object are safe and writes need the owner's synchronisation; no object
// shares state with another, so there is no lock.
//
// Division truncates toward zero (the remainder takes the dividend's sign);
// Mod, ModPow and ModInverse work in [0, modulus). Shifts move the magnitude
// and keep the sign. Division by zero and a zero or negative modulus throw
// ArgumentException.

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/numeric/bcd.h"

namespace vorn {

class TBigInteger {
 public:
  TBigInteger() = default;
  TBigInteger(std::int32_t value);  // NOLINT(google-explicit-constructor): integers convert implicitly
  TBigInteger(std::int64_t value);  // NOLINT(google-explicit-constructor)

  // Unsigned big-endian magnitude; the part form takes `length` bytes from
  // `start` and throws ArgumentException "Invalid input arguments" when that
  // part does not lie within `bytes`.
  static TBigInteger FromBigEndian(std::span<const std::uint8_t> bytes);
  static TBigInteger FromBigEndian(std::span<const std::uint8_t> bytes, int length, int start);
  // Optional "-" or "+", then digits of the radix (letters in either case).
  // Throws ArgumentException "Radix must be in following range: [2..36]" and
  // EConvertError for text that is not a number in that radix.
  static TBigInteger FromString(std::string_view text, int radix = 10);
  // Every digit of the BCD as one integer (the value times 10^places), signed.
  static TBigInteger FromBcd(const TBcd& value);

  // Upper-case digits "0-9A-Z", "-" for negatives, "0" for zero.
  // Throws ArgumentException "Radix must be in following range: [2..36]".
  std::string ToString(int radix = 10) const;
  // The magnitude, least significant byte first, shortest form (zero is one 0 byte).
  std::vector<std::uint8_t> ToByteArray() const;
  // The magnitude, most significant byte first, shortest form (zero is one 0 byte).
  std::vector<std::uint8_t> ToBigEndian() const;
  // Throws EConvertError when the value is outside the int64 range.
  std::int64_t ToInt64() const;

  bool IsZero() const { return words_.empty(); }
  bool IsNegative() const { return negative_; }
  int Sign() const { return negative_ ? -1 : (words_.empty() ? 0 : 1); }
  int BitLength() const;  // of the magnitude; 0 for zero
  bool TestBit(int bit) const;  // of the magnitude
  const std::vector<std::uint32_t>& Words() const { return words_; }

  TBigInteger operator-() const;
  TBigInteger Abs() const;
  friend TBigInteger operator+(const TBigInteger& a, const TBigInteger& b);
  friend TBigInteger operator-(const TBigInteger& a, const TBigInteger& b);
  friend TBigInteger operator*(const TBigInteger& a, const TBigInteger& b);
  friend TBigInteger operator/(const TBigInteger& a, const TBigInteger& b);
  friend TBigInteger operator%(const TBigInteger& a, const TBigInteger& b);
  friend TBigInteger operator<<(const TBigInteger& a, int bits);
  friend TBigInteger operator>>(const TBigInteger& a, int bits);
  TBigInteger& operator+=(const TBigInteger& b) { return *this = *this + b; }
  TBigInteger& operator-=(const TBigInteger& b) { return *this = *this - b; }
  TBigInteger& operator*=(const TBigInteger& b) { return *this = *this * b; }

  static void DivMod(const TBigInteger& a, const TBigInteger& b, TBigInteger& quotient, TBigInteger& remainder);
  static int Compare(const TBigInteger& a, const TBigInteger& b);  // -1, 0, 1
  friend bool operator==(const TBigInteger& a, const TBigInteger& b) = default;
  friend std::strong_ordering operator<=>(const TBigInteger& a, const TBigInteger& b) {
    return Compare(a, b) <=> 0;
  }

  TBigInteger Mod(const TBigInteger& modulus) const;  // in [0, modulus)
  // this^exponent mod modulus; the exponent must not be negative.
  TBigInteger ModPow(const TBigInteger& exponent, const TBigInteger& modulus) const;
  // x in [0, modulus) with this * x = 1 (mod modulus); throws ArgumentException
  // "No modular inverse" when gcd(this, modulus) is not 1.
  TBigInteger ModInverse(const TBigInteger& modulus) const;
  static TBigInteger Gcd(const TBigInteger& a, const TBigInteger& b);  // never negative

 private:
  static TBigInteger Make(bool negative, std::vector<std::uint32_t> words);
  void Trim();
  static int CompareMagnitude(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

  bool negative_ = false;
  std::vector<std::uint32_t> words_;
};

}  // namespace vorn
