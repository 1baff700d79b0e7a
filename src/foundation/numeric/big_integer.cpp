#include "foundation/numeric/big_integer.h"

#include <algorithm>
#include <bit>

#include "foundation/base/exception.h"
#include "foundation/numeric/decimal_digits.h"

namespace vorn {

namespace {

using WordVector = std::vector<std::uint32_t>;

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

void CheckRadix(int radix) {
  if (radix < 2 || radix > 36) throw ArgumentException("Radix must be in following range: [2..36]");
}

void TrimWords(WordVector& w) {
  while (!w.empty() && w.back() == 0) w.pop_back();
}

WordVector AddMagnitudes(const WordVector& a, const WordVector& b) {
  const WordVector& longer = a.size() >= b.size() ? a : b;
  const WordVector& shorter = a.size() >= b.size() ? b : a;
  WordVector r(longer.size() + 1, 0);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < longer.size(); ++i) {
    const std::uint64_t s = std::uint64_t{longer[i]} + (i < shorter.size() ? shorter[i] : 0) + carry;
    r[i] = static_cast<std::uint32_t>(s);
    carry = s >> 32;
  }
  r[longer.size()] = static_cast<std::uint32_t>(carry);
  TrimWords(r);
  return r;
}

// a - b for |a| >= |b|.
WordVector SubtractMagnitudes(const WordVector& a, const WordVector& b) {
  WordVector r(a.size(), 0);
  std::int64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::int64_t d = std::int64_t{a[i]} - (i < b.size() ? b[i] : 0) - borrow;
    borrow = d < 0 ? 1 : 0;
    if (d < 0) d += std::int64_t{1} << 32;
    r[i] = static_cast<std::uint32_t>(d);
  }
  TrimWords(r);
  return r;
}

WordVector MultiplyMagnitudes(const WordVector& a, const WordVector& b) {
  if (a.empty() || b.empty()) return {};
  WordVector r(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      // (2^32-1)^2 + 2 * (2^32-1) fits in 64 bits.
      const std::uint64_t t = std::uint64_t{a[i]} * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    r[i + b.size()] = static_cast<std::uint32_t>(carry);
  }
  TrimWords(r);
  return r;
}

// Divides in place by a single word; returns the remainder.
std::uint32_t DivideBySmall(WordVector& a, std::uint32_t divisor) {
  std::uint64_t rest = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    const std::uint64_t cur = (rest << 32) | a[i];
    a[i] = static_cast<std::uint32_t>(cur / divisor);
    rest = cur % divisor;
  }
  TrimWords(a);
  return static_cast<std::uint32_t>(rest);
}

void MultiplyAddSmall(WordVector& a, std::uint32_t factor, std::uint32_t addend) {
  std::uint64_t carry = addend;
  for (auto& w : a) {
    const std::uint64_t t = std::uint64_t{w} * factor + carry;
    w = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0) a.push_back(static_cast<std::uint32_t>(carry));
}

// Long division of magnitudes (Knuth, TAOCP vol. 2, 4.3.1, algorithm D); v not empty.
void DivideMagnitudes(const WordVector& u, const WordVector& v, WordVector& q, WordVector& r) {
  if (v.size() == 1) {
    q = u;
    const std::uint32_t rest = DivideBySmall(q, v[0]);
    r.clear();
    if (rest != 0) r.push_back(rest);
    return;
  }
  if (u.size() < v.size()) {
    q.clear();
    r = u;
    return;
  }
  const std::size_t m = u.size();
  const std::size_t n = v.size();
  // Normalise so the divisor's top word has its high bit set; quotient digit estimates are then off by at most 2.
  const int s = std::countl_zero(v[n - 1]);
  WordVector vn(n), un(m + 1);
  for (std::size_t i = n - 1; i > 0; --i) {
    vn[i] = s == 0 ? v[i] : (v[i] << s) | (v[i - 1] >> (32 - s));
  }
  vn[0] = v[0] << s;
  un[m] = s == 0 ? 0 : u[m - 1] >> (32 - s);
  for (std::size_t i = m - 1; i > 0; --i) {
    un[i] = s == 0 ? u[i] : (u[i] << s) | (u[i - 1] >> (32 - s));
  }
  un[0] = u[0] << s;

  constexpr std::uint64_t kBase = std::uint64_t{1} << 32;
  q.assign(m - n + 1, 0);
  for (std::size_t j = m - n + 1; j-- > 0;) {
    const std::uint64_t numerator = (std::uint64_t{un[j + n]} << 32) | un[j + n - 1];
    std::uint64_t qhat = numerator / vn[n - 1];
    std::uint64_t rhat = numerator % vn[n - 1];
    while (qhat >= kBase || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      if (rhat >= kBase) break;
    }
    // un[j..j+n] -= qhat * vn
    std::int64_t borrow = 0;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t p = qhat * vn[i] + carry;
      carry = p >> 32;
      const std::int64_t t = std::int64_t{un[i + j]} - borrow - static_cast<std::int64_t>(p & 0xFFFFFFFFu);
      un[i + j] = static_cast<std::uint32_t>(t);
      borrow = t < 0 ? 1 : 0;
    }
    const std::int64_t t = std::int64_t{un[j + n]} - borrow - static_cast<std::int64_t>(carry);
    un[j + n] = static_cast<std::uint32_t>(t);
    q[j] = static_cast<std::uint32_t>(qhat);
    if (t < 0) {  // estimate one too large: add the divisor back
      --q[j];
      std::uint64_t c = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t sum = std::uint64_t{un[i + j]} + vn[i] + c;
        un[i + j] = static_cast<std::uint32_t>(sum);
        c = sum >> 32;
      }
      un[j + n] = static_cast<std::uint32_t>(un[j + n] + c);
    }
  }
  r.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    r[i] = s == 0 ? un[i] : (un[i] >> s) | (un[i + 1] << (32 - s));
  }
  TrimWords(q);
  TrimWords(r);
}

}  // namespace

TBigInteger TBigInteger::Make(bool negative, WordVector words) {
  TBigInteger r;
  r.words_ = std::move(words);
  r.negative_ = negative;
  r.Trim();
  return r;
}

void TBigInteger::Trim() {
  TrimWords(words_);
  if (words_.empty()) negative_ = false;
}

int TBigInteger::CompareMagnitude(const WordVector& a, const WordVector& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

TBigInteger::TBigInteger(std::int32_t value) : TBigInteger(static_cast<std::int64_t>(value)) {}

TBigInteger::TBigInteger(std::int64_t value) {
  negative_ = value < 0;
  // Unsigned negation keeps the minimum value exact.
  std::uint64_t magnitude = negative_ ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  while (magnitude != 0) {
    words_.push_back(static_cast<std::uint32_t>(magnitude));
    magnitude >>= 32;
  }
}

TBigInteger TBigInteger::FromBigEndian(std::span<const std::uint8_t> bytes) {
  WordVector w((bytes.size() + 3) / 4, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t fromEnd = bytes.size() - 1 - i;
    w[fromEnd / 4] |= std::uint32_t{bytes[i]} << (8 * (fromEnd % 4));
  }
  return Make(false, std::move(w));
}

TBigInteger TBigInteger::FromBigEndian(std::span<const std::uint8_t> bytes, int length, int start) {
  if (length < 0 || start < 0 || static_cast<std::size_t>(start) > bytes.size() ||
      static_cast<std::size_t>(length) > bytes.size() - static_cast<std::size_t>(start)) {
    throw ArgumentException("Invalid input arguments");
  }
  return FromBigEndian(bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
}

TBigInteger TBigInteger::FromString(std::string_view text, int radix) {
  CheckRadix(radix);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  if (pos == text.size()) throw EConvertError("'" + std::string(text) + "' is not a valid integer");
  WordVector w;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    int digit = 99;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
    if (digit >= radix) throw EConvertError("'" + std::string(text) + "' is not a valid integer");
    MultiplyAddSmall(w, static_cast<std::uint32_t>(radix), static_cast<std::uint32_t>(digit));
  }
  return Make(negative, std::move(w));
}

TBigInteger TBigInteger::FromBcd(const TBcd& value) {
  const DecimalDigits v = DecimalDigits::FromBcd(value);
  WordVector w;
  for (std::uint8_t d : v.digits) MultiplyAddSmall(w, 10, d);
  return Make(v.negative, std::move(w));
}

std::string TBigInteger::ToString(int radix) const {
  CheckRadix(radix);
  if (words_.empty()) return "0";
  // Peel off as many digits per division as fit in one word.
  std::uint32_t chunk = static_cast<std::uint32_t>(radix);
  int digitsPerChunk = 1;
  while (std::uint64_t{chunk} * static_cast<std::uint32_t>(radix) <= 0xFFFFFFFFu) {
    chunk *= static_cast<std::uint32_t>(radix);
    ++digitsPerChunk;
  }
  WordVector w = words_;
  std::string reversed;
  while (!w.empty()) {
    std::uint32_t rest = DivideBySmall(w, chunk);
    for (int i = 0; i < digitsPerChunk && (rest != 0 || !w.empty()); ++i) {
      reversed.push_back(kDigits[rest % static_cast<std::uint32_t>(radix)]);
      rest /= static_cast<std::uint32_t>(radix);
    }
  }
  if (negative_) reversed.push_back('-');
  return std::string(reversed.rbegin(), reversed.rend());
}

std::vector<std::uint8_t> TBigInteger::ToByteArray() const {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : words_) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  while (out.size() > 1 && out.back() == 0) out.pop_back();
  if (out.empty()) out.push_back(0);
  return out;
}

std::vector<std::uint8_t> TBigInteger::ToBigEndian() const {
  std::vector<std::uint8_t> out = ToByteArray();
  std::reverse(out.begin(), out.end());
  return out;
}

std::int64_t TBigInteger::ToInt64() const {
  if (words_.size() > 2) throw EConvertError("'" + ToString() + "' is out of the Int64 range");
  std::uint64_t magnitude = 0;
  for (std::size_t i = words_.size(); i-- > 0;) magnitude = (magnitude << 32) | words_[i];
  const std::uint64_t limit = std::uint64_t{1} << 63;
  if (negative_ ? magnitude > limit : magnitude >= limit) {
    throw EConvertError("'" + ToString() + "' is out of the Int64 range");
  }
  return negative_ ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

int TBigInteger::BitLength() const {
  if (words_.empty()) return 0;
  return static_cast<int>(words_.size() * 32) - std::countl_zero(words_.back());
}

bool TBigInteger::TestBit(int bit) const {
  if (bit < 0) return false;
  const std::size_t word = static_cast<std::size_t>(bit) / 32;
  return word < words_.size() && ((words_[word] >> (bit % 32)) & 1) != 0;
}

TBigInteger TBigInteger::operator-() const { return Make(!negative_, words_); }

TBigInteger TBigInteger::Abs() const { return Make(false, words_); }

TBigInteger operator+(const TBigInteger& a, const TBigInteger& b) {
  if (a.negative_ == b.negative_) return TBigInteger::Make(a.negative_, AddMagnitudes(a.words_, b.words_));
  if (TBigInteger::CompareMagnitude(a.words_, b.words_) >= 0) {
    return TBigInteger::Make(a.negative_, SubtractMagnitudes(a.words_, b.words_));
  }
  return TBigInteger::Make(b.negative_, SubtractMagnitudes(b.words_, a.words_));
}

TBigInteger operator-(const TBigInteger& a, const TBigInteger& b) { return a + (-b); }

TBigInteger operator*(const TBigInteger& a, const TBigInteger& b) {
  return TBigInteger::Make(a.negative_ != b.negative_, MultiplyMagnitudes(a.words_, b.words_));
}

void TBigInteger::DivMod(const TBigInteger& a, const TBigInteger& b, TBigInteger& quotient, TBigInteger& remainder) {
  if (b.words_.empty()) throw ArgumentException("Division by zero");
  WordVector q, r;
  DivideMagnitudes(a.words_, b.words_, q, r);
  const bool quotientNegative = a.negative_ != b.negative_;
  const bool remainderNegative = a.negative_;
  quotient = Make(quotientNegative, std::move(q));
  remainder = Make(remainderNegative, std::move(r));
}

TBigInteger operator/(const TBigInteger& a, const TBigInteger& b) {
  TBigInteger q, r;
  TBigInteger::DivMod(a, b, q, r);
  return q;
}

TBigInteger operator%(const TBigInteger& a, const TBigInteger& b) {
  TBigInteger q, r;
  TBigInteger::DivMod(a, b, q, r);
  return r;
}

TBigInteger operator<<(const TBigInteger& a, int bits) {
  if (bits < 0) return a >> -bits;
  if (a.words_.empty() || bits == 0) return a;
  const std::size_t wordShift = static_cast<std::size_t>(bits) / 32;
  const int bitShift = bits % 32;
  WordVector w(a.words_.size() + wordShift + 1, 0);
  for (std::size_t i = 0; i < a.words_.size(); ++i) {
    w[i + wordShift] |= a.words_[i] << bitShift;
    if (bitShift != 0) w[i + wordShift + 1] |= a.words_[i] >> (32 - bitShift);
  }
  return TBigInteger::Make(a.negative_, std::move(w));
}

TBigInteger operator>>(const TBigInteger& a, int bits) {
  if (bits < 0) return a << -bits;
  const std::size_t wordShift = static_cast<std::size_t>(bits) / 32;
  if (wordShift >= a.words_.size()) return TBigInteger();
  const int bitShift = bits % 32;
  WordVector w(a.words_.size() - wordShift, 0);
  for (std::size_t i = 0; i < w.size(); ++i) {
    w[i] = a.words_[i + wordShift] >> bitShift;
    if (bitShift != 0 && i + wordShift + 1 < a.words_.size()) w[i] |= a.words_[i + wordShift + 1] << (32 - bitShift);
  }
  return TBigInteger::Make(a.negative_, std::move(w));
}

int TBigInteger::Compare(const TBigInteger& a, const TBigInteger& b) {
  if (a.negative_ != b.negative_) return a.negative_ ? -1 : 1;
  const int c = CompareMagnitude(a.words_, b.words_);
  return a.negative_ ? -c : c;
}

TBigInteger TBigInteger::Mod(const TBigInteger& modulus) const {
  if (modulus.Sign() <= 0) throw ArgumentException("Modulus must be positive");
  TBigInteger r = *this % modulus;
  if (r.negative_) r = r + modulus;
  return r;
}

TBigInteger TBigInteger::ModPow(const TBigInteger& exponent, const TBigInteger& modulus) const {
  if (modulus.Sign() <= 0) throw ArgumentException("Modulus must be positive");
  if (exponent.negative_) throw ArgumentException("Negative exponent");
  TBigInteger result = TBigInteger(1).Mod(modulus);
  const TBigInteger base = Mod(modulus);
  for (int bit = exponent.BitLength(); bit-- > 0;) {
    result = (result * result) % modulus;
    if (exponent.TestBit(bit)) result = (result * base) % modulus;
  }
  return result;
}

TBigInteger TBigInteger::ModInverse(const TBigInteger& modulus) const {
  if (modulus.Sign() <= 0) throw ArgumentException("Modulus must be positive");
  // Extended Euclid on (a mod m, m), tracking only the coefficient of a.
  TBigInteger oldR = Mod(modulus), r = modulus;
  TBigInteger oldS = 1, s = 0;
  while (!r.IsZero()) {
    TBigInteger q, rest;
    DivMod(oldR, r, q, rest);
    oldR = std::move(r);
    r = std::move(rest);
    TBigInteger nextS = oldS - q * s;
    oldS = std::move(s);
    s = std::move(nextS);
  }
  if (oldR != TBigInteger(1)) {
    if (modulus == TBigInteger(1)) return TBigInteger();
    throw ArgumentException("No modular inverse");
  }
  return oldS.Mod(modulus);
}

TBigInteger TBigInteger::Gcd(const TBigInteger& a, const TBigInteger& b) {
  TBigInteger x = a.Abs(), y = b.Abs();
  while (!y.IsZero()) {
    TBigInteger rest = x % y;
    x = std::move(y);
    y = std::move(rest);
  }
  return x;
}

}  // namespace vorn
