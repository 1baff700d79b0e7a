#include "server/engine/sqlite_db.h"

#include <sqlite3.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

#include "server/engine/lexer.h"
#include "server/engine/sql_error.h"
#include "server/engine/utf8.h"
#include "server/engine/value.h"

namespace vornsrv {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
const char kErrPrefix[] = "\x01VORN|";

void ResultError(sqlite3_context* ctx, const SqlError& e) {
  std::string m = std::string(kErrPrefix) + std::to_string(e.number) + "|" + std::to_string(e.severity) + "|" +
                  std::to_string(static_cast<int>(e.scope)) + "|" + e.text;
  sqlite3_result_error(ctx, m.c_str(), static_cast<int>(m.size()));
}

Cell CellOf(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return Cell::Int(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return Cell::Real(sqlite3_value_double(v));
    case SQLITE_TEXT:
      return Cell::Text(std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                    static_cast<std::size_t>(sqlite3_value_bytes(v))));
    case SQLITE_BLOB: {
      const void* p = sqlite3_value_blob(v);
      int n = sqlite3_value_bytes(v);
      return Cell::Blob(p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string());
    }
    default: return Cell{};
  }
}

void Result(sqlite3_context* ctx, const Cell& c) {
  switch (c.k) {
    case Cell::K::Null: sqlite3_result_null(ctx); break;
    case Cell::K::Int: sqlite3_result_int64(ctx, c.i); break;
    case Cell::K::Real: sqlite3_result_double(ctx, c.f); break;
    case Cell::K::Text:
      sqlite3_result_text64(ctx, c.s.data(), c.s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    case Cell::K::Blob: sqlite3_result_blob64(ctx, c.s.data(), c.s.size(), SQLITE_TRANSIENT); break;
  }
}

template <typename F>
void Guard(sqlite3_context* ctx, F&& f) {
  try {
    f();
  } catch (const SqlError& e) {
    ResultError(ctx, e);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

std::string TextArg(sqlite3_value* v) {
  const unsigned char* p = sqlite3_value_text(v);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v)))
           : std::string();
}

// ---- UTF-8 code points ----

std::u32string Decode(const std::string& s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else { cp = c & 0x07; len = 4; }
    if (i + len > s.size()) { out.push_back(0xFFFD); break; }
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string Encode(const std::u32string& s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) AppendUtf8(out, cp);
  return out;
}

char32_t Fold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// Case-insensitive, trailing blanks ignored: SQL Server's default collation.
int CompareCi(const char* a, int na, const char* b, int nb) {
  while (na > 0 && a[na - 1] == ' ') --na;
  while (nb > 0 && b[nb - 1] == ' ') --nb;
  int i = 0, j = 0;
  while (i < na && j < nb) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      char32_t fa = Fold(ca), fb = Fold(cb);
      if (fa != fb) return fa < fb ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    auto next = [](const char* s, int n, int& k) -> char32_t {
      unsigned char c = static_cast<unsigned char>(s[k]);
      int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
      char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
      for (int q = 1; q < len && k + q < n; ++q) cp = (cp << 6) | (static_cast<unsigned char>(s[k + q]) & 0x3F);
      k += len;
      return cp;
    };
    char32_t fa = Fold(next(a, na, i)), fb = Fold(next(b, nb, j));
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  if (i < na) return 1;
  if (j < nb) return -1;
  return 0;
}

int CollateCi(void*, int na, const void* a, int nb, const void* b) {
  return CompareCi(static_cast<const char*>(a), na, static_cast<const char*>(b), nb);
}

int CollateDec(void*, int na, const void* a, int nb, const void* b) {
  __int128 ua = 0, ub = 0;
  int sa = 0, sb = 0;
  bool okA = ParseDecimalText(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na)), ua, sa);
  bool okB = ParseDecimalText(std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)), ub, sb);
  if (!okA || !okB) {
    int r = std::memcmp(a, b, static_cast<std::size_t>(std::min(na, nb)));
    return r ? r : na - nb;
  }
  int s = std::max(sa, sb);
  // Only the value with the smaller scale is scaled up; when it leaves the
  // 128-bit range it is larger in magnitude than the other can be.
  __int128 x, y;
  if (__builtin_mul_overflow(ua, Pow10(s - sa), &x)) return ua < 0 ? -1 : 1;
  if (__builtin_mul_overflow(ub, Pow10(s - sb), &y)) return ub < 0 ? 1 : -1;
  return x < y ? -1 : x > y ? 1 : 0;
}

// ---- decimals ----

bool DecOf(sqlite3_value* v, __int128& u, int& s) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: u = sqlite3_value_int64(v); s = 0; return true;
    case SQLITE_FLOAT: {
      Cell c = Convert(Cell::Real(sqlite3_value_double(v)), MakeType(SqlType::Float),
                       MakeType(SqlType::Decimal, 0, 38, 10));
      return ParseDecimalText(c.s, u, s);
    }
    case SQLITE_TEXT: return ParseDecimalText(TextArg(v), u, s);
    default: return false;
  }
}

[[noreturn]] void NumericOverflow() {
  throw SqlError(8115, 16, "Arithmetic overflow error converting expression to data type numeric.");
}
[[noreturn]] void DivideByZero() { throw SqlError(8134, 16, "Divide by zero error encountered."); }

// vdec(op, a, b, precision, scale): exact decimal arithmetic; op 0 + 1 - 2 * 3 / 4 % 5 negate
void FnDec(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guard(ctx, [&] {
    int op = sqlite3_value_int(argv[0]);
    int p = sqlite3_value_int(argv[3]), s = sqlite3_value_int(argv[4]);
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || (op != 5 && sqlite3_value_type(argv[2]) == SQLITE_NULL)) {
      sqlite3_result_null(ctx);
      return;
    }
    __int128 a, b = 0, r = 0;
    int sa, sb = 0;
    if (!DecOf(argv[1], a, sa) || (op != 5 && !DecOf(argv[2], b, sb)))
      throw SqlError(8114, 16, "Error converting data type varchar to numeric.", ErrorScope::Batch);
    // Values of up to 38 digits brought to a larger scale can leave the 128-bit range.
    auto rescale = [](__int128 v, int from, int to) -> __int128 {
      if (to - from > 38) {  // 10^39 and more: beyond any 38-digit value
        if (v != 0) NumericOverflow();
        return 0;
      }
      if (from - to > 38) return 0;  // |v| < 10^39 / 2 rounds to zero
      __int128 out;
      if (to > from && __builtin_mul_overflow(v, Pow10(to - from), &out)) NumericOverflow();
      return Rescale(v, from, to);
    };
    switch (op) {
      case 0: case 1: case 4: {
        int m = std::max(sa, sb);
        __int128 x = rescale(a, sa, m), y = rescale(b, sb, m);
        if (op == 4) {
          if (y == 0) DivideByZero();
          r = rescale(x % y, m, s);
        } else {
          __int128 sum;
          if (op == 0 ? __builtin_add_overflow(x, y, &sum) : __builtin_sub_overflow(x, y, &sum)) NumericOverflow();
          r = rescale(sum, m, s);
        }
        break;
      }
      case 2: {
        __int128 prod;
        if (__builtin_mul_overflow(a, b, &prod)) NumericOverflow();
        r = rescale(prod, sa + sb, s);
        break;
      }
      case 3: {
        if (b == 0) DivideByZero();
        // a/b at scale s: a * 10^(s + sb - sa) / b, truncated as SQL Server does
        int shift = s + sb - sa;
        __int128 num = a;
        if (shift >= 0) {
          if (DigitCount(num) + shift > 38) {
            long double q = static_cast<long double>(a) / static_cast<long double>(b) * powl(10.0L, s - sa + sb);
            // Beyond 38 digits the quotient overflows (and no longer fits the integer it becomes).
            if (!(fabsl(q) < 1e38L)) NumericOverflow();
            r = static_cast<__int128>(q);
            break;
          }
          num = a * Pow10(shift);
          r = num / b;
        } else {
          r = (a / Pow10(-shift)) / b;
        }
        break;
      }
      case 5: r = rescale(-a, sa, s); break;
      default: break;
    }
    if (DigitCount(r) > p) NumericOverflow();
    Result(ctx, Cell::Text(FormatDecimal(r, s)));
  });
}

// SQLite's aggregate context is only 8-byte aligned: the 128-bit sum is kept as bytes.
struct DecAgg {
  unsigned char sumBytes[16];
  __int128 Sum() const {
    __int128 v;
    std::memcpy(&v, sumBytes, sizeof v);
    return v;
  }
  void SetSum(__int128 v) { std::memcpy(sumBytes, &v, sizeof v); }
  int scale = 0;
  std::int64_t count = 0;
  bool any = false;
  bool overflow = false;
};

void DecSumStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* agg = static_cast<DecAgg*>(sqlite3_aggregate_context(ctx, sizeof(DecAgg)));
  if (!agg || sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  __int128 u;
  int s;
  if (!DecOf(argv[0], u, s)) return;
  __int128 sum = agg->any ? agg->Sum() : 0;
  if (s > agg->scale) {
    if (__builtin_mul_overflow(sum, Pow10(s - agg->scale), &sum)) agg->overflow = true;
    agg->scale = s;
  } else if (__builtin_mul_overflow(u, Pow10(agg->scale - s), &u)) {
    agg->overflow = true;
  }
  if (__builtin_add_overflow(sum, u, &sum)) agg->overflow = true;
  agg->SetSum(sum);
  agg->any = true;
  ++agg->count;
}

void DecSumFinal(sqlite3_context* ctx) {
  auto* agg = static_cast<DecAgg*>(sqlite3_aggregate_context(ctx, 0));
  Guard(ctx, [&] {
    if (!agg || !agg->any) {
      sqlite3_result_null(ctx);
      return;
    }
    if (agg->overflow || DigitCount(agg->Sum()) > 38) NumericOverflow();
    Result(ctx, Cell::Text(FormatDecimal(agg->Sum(), agg->scale)));
  });
}

// vdec_avg(x, scale): average at the given scale, truncated.
void DecAvgStep(sqlite3_context* ctx, int argc, sqlite3_value** argv) { DecSumStep(ctx, argc, argv); }
void DecAvgFinal(sqlite3_context* ctx) {
  auto* agg = static_cast<DecAgg*>(sqlite3_aggregate_context(ctx, 0));
  Guard(ctx, [&] {
    if (!agg || !agg->any) {
      sqlite3_result_null(ctx);
      return;
    }
    int want = std::max(agg->scale, 6);
    __int128 v;
    if (agg->overflow || __builtin_mul_overflow(agg->Sum(), Pow10(want - agg->scale), &v)) NumericOverflow();
    v /= agg->count;
    Result(ctx, Cell::Text(FormatDecimal(v, want)));
  });
}

void FnCast(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  Guard(ctx, [&] {
    Cell v = CellOf(argv[0]);
    TypeDesc from = TypeFromCode(sqlite3_value_int64(argv[1]));
    TypeDesc to = TypeFromCode(sqlite3_value_int64(argv[2]));
    auto mode = static_cast<ConvertMode>(argc > 3 ? sqlite3_value_int(argv[3]) : 0);
    int style = argc > 4 ? sqlite3_value_int(argv[4]) : 0;
    bool tryMode = argc > 5 && sqlite3_value_int(argv[5]) != 0;
    if (tryMode) {
      try {
        Result(ctx, Convert(v, from, to, mode, style));
      } catch (const SqlError&) {
        sqlite3_result_null(ctx);
      }
      return;
    }
    Result(ctx, Convert(v, from, to, mode, style));
  });
}

void FnDiv(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guard(ctx, [&] {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
      sqlite3_result_null(ctx);
      return;
    }
    bool isFloat = sqlite3_value_type(argv[0]) == SQLITE_FLOAT || sqlite3_value_type(argv[1]) == SQLITE_FLOAT;
    if (isFloat) {
      double b = sqlite3_value_double(argv[1]);
      if (b == 0) DivideByZero();
      sqlite3_result_double(ctx, sqlite3_value_double(argv[0]) / b);
      return;
    }
    std::int64_t a = sqlite3_value_int64(argv[0]), b = sqlite3_value_int64(argv[1]);
    if (b == 0) DivideByZero();
    if (a == INT64_MIN && b == -1) throw SqlError(8115, 16, "Arithmetic overflow error converting expression to data type bigint.");
    sqlite3_result_int64(ctx, a / b);
  });
}

void FnMod(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guard(ctx, [&] {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
      sqlite3_result_null(ctx);
      return;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_FLOAT || sqlite3_value_type(argv[1]) == SQLITE_FLOAT) {
      double b = sqlite3_value_double(argv[1]);
      if (b == 0) DivideByZero();
      sqlite3_result_double(ctx, std::fmod(sqlite3_value_double(argv[0]), b));
      return;
    }
    std::int64_t b = sqlite3_value_int64(argv[1]);
    if (b == 0) DivideByZero();
    if (b == -1) { sqlite3_result_int64(ctx, 0); return; }
    sqlite3_result_int64(ctx, sqlite3_value_int64(argv[0]) % b);
  });
}

// vint(x, typecode): integer arithmetic result checked against its SQL Server type.
void FnIntCheck(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guard(ctx, [&] {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    TypeDesc t = TypeFromCode(sqlite3_value_int64(argv[1]));
    Cell c = CellOf(argv[0]);
    if (c.k == Cell::K::Real) {
      throw SqlError(8115, 16, "Arithmetic overflow error converting expression to data type " + TypeName(t.type) + ".");
    }
    std::int64_t v = c.i;
    bool ok = t.type == SqlType::TinyInt ? (v >= 0 && v <= 255)
              : t.type == SqlType::SmallInt ? (v >= -32768 && v <= 32767)
              : t.type == SqlType::Int ? (v >= INT32_MIN && v <= INT32_MAX) : true;
    if (!ok) throw SqlError(8115, 16, "Arithmetic overflow error converting expression to data type " + TypeName(t.type) + ".");
    sqlite3_result_int64(ctx, v);
  });
}

// ---- LIKE ----

bool LikeMatch(const std::u32string& s, std::size_t si, const std::u32string& p, std::size_t pi, char32_t esc) {
  while (pi < p.size()) {
    char32_t c = p[pi];
    if (esc && c == esc && pi + 1 < p.size()) {
      if (si >= s.size() || Fold(s[si]) != Fold(p[pi + 1])) return false;
      ++si;
      pi += 2;
      continue;
    }
    if (c == '%') {
      while (pi < p.size() && p[pi] == '%') ++pi;
      if (pi == p.size()) return true;
      for (std::size_t k = si; k <= s.size(); ++k)
        if (LikeMatch(s, k, p, pi, esc)) return true;
      return false;
    }
    if (si >= s.size()) return false;
    if (c == '_') {
      ++si;
      ++pi;
      continue;
    }
    if (c == '[') {
      std::size_t close = p.find(U']', pi + 1);
      if (close != std::u32string::npos) {
        bool neg = pi + 1 < close && p[pi + 1] == '^';
        std::size_t k = pi + 1 + (neg ? 1 : 0);
        bool match = false;
        char32_t ch = Fold(s[si]);
        while (k < close) {
          if (k + 2 < close && p[k + 1] == '-') {
            if (ch >= Fold(p[k]) && ch <= Fold(p[k + 2])) match = true;
            k += 3;
          } else {
            if (ch == Fold(p[k])) match = true;
            ++k;
          }
        }
        if (match == neg) return false;
        ++si;
        pi = close + 1;
        continue;
      }
    }
    if (Fold(s[si]) != Fold(c)) return false;
    ++si;
    ++pi;
  }
  // trailing blanks of the value do not matter
  while (si < s.size() && s[si] == ' ') ++si;
  return si == s.size();
}

void FnLike(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  char32_t esc = 0;
  if (argc > 2 && sqlite3_value_type(argv[2]) != SQLITE_NULL) {
    auto e = Decode(TextArg(argv[2]));
    if (!e.empty()) esc = e[0];
  }
  sqlite3_result_int(ctx, LikeMatch(Decode(TextArg(argv[0])), 0, Decode(TextArg(argv[1])), 0, esc) ? 1 : 0);
}

// ---- strings ----

bool AnyNull(int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  return false;
}

void ResultText(sqlite3_context* ctx, const std::string& s, bool blob) {
  if (blob) sqlite3_result_blob64(ctx, s.data(), s.size(), SQLITE_TRANSIENT);
  else sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

bool IsBlob(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_BLOB; }
std::string BytesArg(sqlite3_value* v) {
  const void* p = sqlite3_value_blob(v);
  return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string();
}

void FnLen(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (IsBlob(argv[0])) return sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
  std::string s = TextArg(argv[0]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  sqlite3_result_int64(ctx, static_cast<std::int64_t>(Decode(s).size()));
}

// vtextptr(value, object id, column ordinal, rowid): the 16-byte text pointer of a text, ntext or
// image value (TextPointerBytes), NULL when the value is NULL.
void FnTextPtr(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::uint8_t p[kTextPointerSize];
  TextPointerBytes(sqlite3_value_int64(argv[1]), static_cast<std::uint16_t>(sqlite3_value_int64(argv[2])),
                   sqlite3_value_int64(argv[3]), p);
  sqlite3_result_blob(ctx, p, static_cast<int>(kTextPointerSize), SQLITE_TRANSIENT);
}

// vtextptrrow(pointer, object id, column ordinal): the rowid a text pointer names when it is
// one of that table's and column's, else NULL.
void FnTextPtrRow(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (!IsBlob(argv[0]) || sqlite3_value_bytes(argv[0]) != static_cast<int>(kTextPointerSize))
    return sqlite3_result_null(ctx);
  const auto* b = static_cast<const std::uint8_t*>(sqlite3_value_blob(argv[0]));
  std::uint8_t want[kTextPointerSize];
  std::uint64_t rowid = 0;
  for (std::size_t i = 8; i < kTextPointerSize; ++i) rowid = (rowid << 8) | b[i];
  TextPointerBytes(sqlite3_value_int64(argv[1]), static_cast<std::uint16_t>(sqlite3_value_int64(argv[2])),
                   static_cast<std::int64_t>(rowid), want);
  if (std::memcmp(b, want, kTextPointerSize) != 0) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, static_cast<std::int64_t>(rowid));
}

// vdatalength(x, unicode)
void FnDataLength(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int t = sqlite3_value_type(argv[0]);
  if (t == SQLITE_NULL) return sqlite3_result_null(ctx);
  bool uni = sqlite3_value_int(argv[1]) != 0;
  if (t == SQLITE_TEXT && uni) {
    std::int64_t n = 0;
    for (char32_t c : Decode(TextArg(argv[0]))) n += c > 0xFFFF ? 4 : 2;
    return sqlite3_result_int64(ctx, n);
  }
  if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) return sqlite3_result_int64(ctx, sqlite3_value_int(argv[2]));
  sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
}

void FnSubstring(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guard(ctx, [&] {
    if (AnyNull(3, argv)) return sqlite3_result_null(ctx);
    std::int64_t start = sqlite3_value_int64(argv[1]), len = sqlite3_value_int64(argv[2]);
    if (len < 0) throw SqlError(537, 16, "Invalid length parameter passed to the LEFT or SUBSTRING function.");
    std::int64_t end = start + len;  // exclusive, 1-based
    start = std::max<std::int64_t>(start, 1);
    if (IsBlob(argv[0])) {
      std::string b = BytesArg(argv[0]);
      std::int64_t n = static_cast<std::int64_t>(b.size());
      std::int64_t a = std::min(start - 1, n), e = std::min(std::max(end - 1, a), n);
      return ResultText(ctx, b.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(e - a)), true);
    }
    auto s = Decode(TextArg(argv[0]));
    std::int64_t n = static_cast<std::int64_t>(s.size());
    std::int64_t a = std::min(start - 1, n), e = std::min(std::max(end - 1, a), n);
    ResultText(ctx, Encode(s.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(e - a))), false);
  });
}

void FnLeftRight(sqlite3_context* ctx, int, sqlite3_value** argv, bool left) {
  Guard(ctx, [&] {
    if (AnyNull(2, argv)) return sqlite3_result_null(ctx);
    std::int64_t n = sqlite3_value_int64(argv[1]);
    if (n < 0)
      throw SqlError(536, 16, std::string("Invalid length parameter passed to the ") + (left ? "left" : "right") + " function.");
    if (IsBlob(argv[0])) {
      std::string b = BytesArg(argv[0]);
      std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), b.size());
      return ResultText(ctx, left ? b.substr(0, k) : b.substr(b.size() - k), true);
    }
    auto s = Decode(TextArg(argv[0]));
    std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), s.size());
    ResultText(ctx, Encode(left ? s.substr(0, k) : s.substr(s.size() - k)), false);
  });
}
void FnLeft(sqlite3_context* ctx, int argc, sqlite3_value** argv) { (void)argc; FnLeftRight(ctx, 2, argv, true); }
void FnRight(sqlite3_context* ctx, int argc, sqlite3_value** argv) { (void)argc; FnLeftRight(ctx, 2, argv, false); }

void FnCase(sqlite3_context* ctx, sqlite3_value** argv, bool upper) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  auto s = Decode(TextArg(argv[0]));
  for (auto& c : s) c = static_cast<char32_t>(upper ? u_toupper(static_cast<UChar32>(c)) : u_tolower(static_cast<UChar32>(c)));
  ResultText(ctx, Encode(s), false);
}
void FnUpper(sqlite3_context* ctx, int, sqlite3_value** argv) { FnCase(ctx, argv, true); }
void FnLower(sqlite3_context* ctx, int, sqlite3_value** argv) { FnCase(ctx, argv, false); }

void FnTrim(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  int which = sqlite3_value_int(argv[1]);  // 1 left, 2 right, 3 both
  std::string s = TextArg(argv[0]);
  std::size_t a = 0, b = s.size();
  if (which & 1) while (a < b && s[a] == ' ') ++a;
  if (which & 2) while (b > a && s[b - 1] == ' ') --b;
  ResultText(ctx, s.substr(a, b - a), false);
}

// Case-insensitive search for `needle` in `hay` from code point `from` (0-based).
std::size_t FindCi(const std::u32string& hay, const std::u32string& needle, std::size_t from) {
  if (needle.empty()) return std::u32string::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && Fold(hay[i + k]) == Fold(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::u32string::npos;
}

void FnCharIndex(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(2, argv)) return sqlite3_result_null(ctx);
  std::int64_t start = argc > 2 && sqlite3_value_type(argv[2]) != SQLITE_NULL ? sqlite3_value_int64(argv[2]) : 1;
  auto needle = Decode(TextArg(argv[0])), hay = Decode(TextArg(argv[1]));
  std::size_t from = start > 1 ? static_cast<std::size_t>(start - 1) : 0;
  std::size_t pos = FindCi(hay, needle, from);
  sqlite3_result_int64(ctx, pos == std::u32string::npos ? 0 : static_cast<std::int64_t>(pos + 1));
}

void FnReplace(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(3, argv)) return sqlite3_result_null(ctx);
  auto s = Decode(TextArg(argv[0])), a = Decode(TextArg(argv[1])), b = Decode(TextArg(argv[2]));
  if (a.empty()) return ResultText(ctx, Encode(s), false);
  std::u32string out;
  std::size_t i = 0;
  while (true) {
    std::size_t k = FindCi(s, a, i);
    if (k == std::u32string::npos) break;
    out += s.substr(i, k - i);
    out += b;
    i = k + a.size();
  }
  out += s.substr(i);
  ResultText(ctx, Encode(out), false);
}

void FnReplicate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(2, argv)) return sqlite3_result_null(ctx);
  std::int64_t n = sqlite3_value_int64(argv[1]);
  if (n < 0) return sqlite3_result_null(ctx);
  std::string s = TextArg(argv[0]), out;
  if (s.size() * static_cast<std::size_t>(n) > 100'000'000) return sqlite3_result_error_toobig(ctx);
  for (std::int64_t i = 0; i < n; ++i) out += s;
  ResultText(ctx, out, false);
}

void FnReverse(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  auto s = Decode(TextArg(argv[0]));
  std::reverse(s.begin(), s.end());
  ResultText(ctx, Encode(s), false);
}

void FnStuff(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(3, argv)) return sqlite3_result_null(ctx);
  auto s = Decode(TextArg(argv[0]));
  std::int64_t start = sqlite3_value_int64(argv[1]), len = sqlite3_value_int64(argv[2]);
  if (start < 1 || start > static_cast<std::int64_t>(s.size()) || len < 0) return sqlite3_result_null(ctx);
  auto ins = sqlite3_value_type(argv[3]) == SQLITE_NULL ? std::u32string() : Decode(TextArg(argv[3]));
  std::size_t a = static_cast<std::size_t>(start - 1);
  std::size_t e = std::min(s.size(), a + static_cast<std::size_t>(len));
  ResultText(ctx, Encode(s.substr(0, a) + ins + s.substr(e)), false);
}

void FnConcat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) out += TextArg(argv[i]);
  ResultText(ctx, out, false);
}

void FnChar(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::int64_t c = sqlite3_value_int64(argv[0]);
  bool unicode = sqlite3_value_int(argv[1]) != 0;
  if (c < 0 || (!unicode && c > 255) || c > 0x10FFFF) return sqlite3_result_null(ctx);
  if (!unicode && c >= 128) {
    // code page 1252 upper half maps to Latin-1 except 0x80-0x9F; keep it simple: Latin-1
  }
  ResultText(ctx, Encode(std::u32string(1, static_cast<char32_t>(c))), false);
}

void FnAscii(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  auto s = Decode(TextArg(argv[0]));
  if (s.empty()) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, static_cast<std::int64_t>(s[0]));
}

void FnSpace(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::int64_t n = sqlite3_value_int64(argv[0]);
  if (n < 0) return sqlite3_result_null(ctx);
  ResultText(ctx, std::string(static_cast<std::size_t>(std::min<std::int64_t>(n, 8000)), ' '), false);
}

void FnPatIndex(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(2, argv)) return sqlite3_result_null(ctx);
  auto p = Decode(TextArg(argv[0])), s = Decode(TextArg(argv[1]));
  // PATINDEX('%x%', s): first position where the pattern without its leading % matches a prefix
  std::u32string inner = p;
  bool lead = !inner.empty() && inner[0] == '%';
  if (lead) inner = inner.substr(1);
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (!lead && i > 0) break;
    for (std::size_t e = i; e <= s.size(); ++e)
      if (LikeMatch(s.substr(i, e - i), 0, inner, 0, 0)) {
        bool trail = !inner.empty() && inner.back() == '%';
        if (trail || e == s.size()) return sqlite3_result_int64(ctx, static_cast<std::int64_t>(i + 1));
      }
  }
  sqlite3_result_int64(ctx, 0);
}

void FnQuoteName(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string q = argc > 1 ? TextArg(argv[1]) : "[";
  char open = q.empty() ? '[' : q[0];
  char close = open == '[' ? ']' : open == '(' ? ')' : open == '<' ? '>' : open == '{' ? '}' : open;
  std::string s = TextArg(argv[0]), out(1, open);
  for (char c : s) {
    out += c;
    if (c == close) out += c;
  }
  out += close;
  ResultText(ctx, out, false);
}

void FnIsNumeric(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int t = sqlite3_value_type(argv[0]);
  if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) return sqlite3_result_int(ctx, 1);
  if (t != SQLITE_TEXT) return sqlite3_result_int(ctx, 0);
  std::string s = TextArg(argv[0]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  std::size_t a = 0;
  while (a < s.size() && s[a] == ' ') ++a;
  s = s.substr(a);
  if (!s.empty() && (s[0] == '$' || s[0] == '+' || s[0] == '-')) s = s.substr(1);
  if (s.empty()) return sqlite3_result_int(ctx, 0);
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  sqlite3_result_int(ctx, end && *end == 0 ? 1 : 0);
}

// ---- numbers ----

// vround(x, length, typecode, truncate)
void FnRound(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guard(ctx, [&] {
    if (AnyNull(2, argv)) return sqlite3_result_null(ctx);
    int n = sqlite3_value_int(argv[1]);
    TypeDesc t = TypeFromCode(sqlite3_value_int64(argv[2]));
    bool trunc = sqlite3_value_int(argv[3]) != 0;
    int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_FLOAT || t.type == SqlType::Float || t.type == SqlType::Real) {
      double x = sqlite3_value_double(argv[0]), f = std::pow(10.0, n);
      double r = trunc ? std::trunc(x * f) / f : std::round(x * f) / f;
      return sqlite3_result_double(ctx, r);
    }
    __int128 u;
    int s;
    if (!DecOf(argv[0], u, s)) return sqlite3_result_null(ctx);
    __int128 r = u;
    if (n < s) {
      int drop = s - n;
      if (drop > 38) r = 0;
      else {
        __int128 d = Pow10(drop);
        __int128 q = u / d;
        if (!trunc) {
          __int128 rem = u % d;
          if (rem < 0) rem = -rem;
          if (rem * 2 >= d) q += u < 0 ? -1 : 1;
        }
        r = q * d;
      }
    }
    if (type == SQLITE_INTEGER) {
      sqlite3_result_int64(ctx, static_cast<std::int64_t>(r / Pow10(s)));
      return;
    }
    int outScale = IsExactNumeric(t.type) ? (t.type == SqlType::Money || t.type == SqlType::SmallMoney ? 4 : t.scale) : s;
    r = Rescale(r, s, outScale);
    if (t.precision && DigitCount(r) > t.precision) NumericOverflow();
    Result(ctx, Cell::Text(FormatDecimal(r, outScale)));
  });
}

// vfloorceil(x, ceiling, scaleOut)
void FnFloorCeil(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guard(ctx, [&] {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    bool ceil = sqlite3_value_int(argv[1]) != 0;
    int outScale = sqlite3_value_int(argv[2]);
    int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_INTEGER) return sqlite3_result_int64(ctx, sqlite3_value_int64(argv[0]));
    if (type == SQLITE_FLOAT) {
      double x = sqlite3_value_double(argv[0]);
      return sqlite3_result_double(ctx, ceil ? std::ceil(x) : std::floor(x));
    }
    __int128 u;
    int s;
    if (!DecOf(argv[0], u, s)) return sqlite3_result_null(ctx);
    __int128 d = Pow10(s), q = u / d, r = u % d;
    if (r != 0 && ceil && u > 0) ++q;
    if (r != 0 && !ceil && u < 0) --q;
    Result(ctx, Cell::Text(FormatDecimal(q * Pow10(outScale), outScale)));
  });
}

void FnAbs(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guard(ctx, [&] {
    int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_NULL) return sqlite3_result_null(ctx);
    if (type == SQLITE_INTEGER) {
      std::int64_t v = sqlite3_value_int64(argv[0]);
      if (v == INT64_MIN) throw SqlError(8115, 16, "Arithmetic overflow error converting expression to data type bigint.");
      return sqlite3_result_int64(ctx, v < 0 ? -v : v);
    }
    if (type == SQLITE_FLOAT) return sqlite3_result_double(ctx, std::fabs(sqlite3_value_double(argv[0])));
    std::string s = TextArg(argv[0]);
    if (!s.empty() && s[0] == '-') s = s.substr(1);
    ResultText(ctx, s, false);
  });
}

void FnSign(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (type == SQLITE_INTEGER) {
    std::int64_t v = sqlite3_value_int64(argv[0]);
    return sqlite3_result_int64(ctx, v > 0 ? 1 : v < 0 ? -1 : 0);
  }
  if (type == SQLITE_FLOAT) {
    double v = sqlite3_value_double(argv[0]);
    return sqlite3_result_double(ctx, v > 0 ? 1 : v < 0 ? -1 : 0);
  }
  __int128 u;
  int s;
  if (!DecOf(argv[0], u, s)) return sqlite3_result_null(ctx);
  int outScale = sqlite3_value_int(argv[1]);
  Result(ctx, Cell::Text(FormatDecimal((u > 0 ? 1 : u < 0 ? -1 : 0) * Pow10(outScale), outScale)));
}

// vmath(name, x [, y])
void FnMath(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  Guard(ctx, [&] {
    for (int i = 1; i < argc; ++i)
      if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string name = TextArg(argv[0]);
    double x = argc > 1 ? sqlite3_value_double(argv[1]) : 0, y = argc > 2 ? sqlite3_value_double(argv[2]) : 0;
    double r = 0;
    auto domain = [] { throw SqlError(3623, 16, "An invalid floating point operation occurred."); };
    if (name == "SQRT") { if (x < 0) domain(); r = std::sqrt(x); }
    else if (name == "POWER") r = std::pow(x, y);
    else if (name == "EXP") r = std::exp(x);
    else if (name == "LOG") { if (x <= 0) domain(); r = argc > 2 ? std::log(x) / std::log(y) : std::log(x); }
    else if (name == "LOG10") { if (x <= 0) domain(); r = std::log10(x); }
    else if (name == "SIN") r = std::sin(x);
    else if (name == "COS") r = std::cos(x);
    else if (name == "TAN") r = std::tan(x);
    else if (name == "ASIN") r = std::asin(x);
    else if (name == "ACOS") r = std::acos(x);
    else if (name == "ATAN") r = std::atan(x);
    else if (name == "ATN2") r = std::atan2(x, y);
    else if (name == "PI") r = M_PI;
    else if (name == "SQUARE") r = x * x;
    else if (name == "RAND") r = static_cast<double>(std::rand()) / RAND_MAX;
    else if (name == "DEGREES") r = x * 180.0 / M_PI;
    else if (name == "RADIANS") r = x * M_PI / 180.0;
    sqlite3_result_double(ctx, r);
  });
}

// ---- dates ----

enum class Part { Year, Quarter, Month, DayOfYear, Day, Week, Weekday, Hour, Minute, Second, Millisecond,
                  Microsecond, Nanosecond, TzOffset, IsoWeek, Invalid };

Part PartOf(const std::string& text) {
  std::string p = Upper(text);
  if (p == "YEAR" || p == "YY" || p == "YYYY") return Part::Year;
  if (p == "QUARTER" || p == "QQ" || p == "Q") return Part::Quarter;
  if (p == "MONTH" || p == "MM" || p == "M") return Part::Month;
  if (p == "DAYOFYEAR" || p == "DY" || p == "Y") return Part::DayOfYear;
  if (p == "DAY" || p == "DD" || p == "D") return Part::Day;
  if (p == "WEEK" || p == "WK" || p == "WW") return Part::Week;
  if (p == "WEEKDAY" || p == "DW" || p == "W") return Part::Weekday;
  if (p == "HOUR" || p == "HH") return Part::Hour;
  if (p == "MINUTE" || p == "MI" || p == "N") return Part::Minute;
  if (p == "SECOND" || p == "SS" || p == "S") return Part::Second;
  if (p == "MILLISECOND" || p == "MS") return Part::Millisecond;
  if (p == "MICROSECOND" || p == "MCS") return Part::Microsecond;
  if (p == "NANOSECOND" || p == "NS") return Part::Nanosecond;
  if (p == "TZOFFSET" || p == "TZ") return Part::TzOffset;
  if (p == "ISO_WEEK" || p == "ISOWK" || p == "ISOWW") return Part::IsoWeek;
  return Part::Invalid;
}

DateTimeParts DateArg(sqlite3_value* v) {
  DateTimeParts p;
  if (sqlite3_value_type(v) == SQLITE_INTEGER || sqlite3_value_type(v) == SQLITE_FLOAT) {
    Cell c = Convert(CellOf(v), MakeType(SqlType::Float), MakeType(SqlType::DateTime));
    ParseDateTimeText(c.s, p);
    return p;
  }
  if (!ParseDateTimeText(TextArg(v), p))
    throw SqlError(241, 16, "Conversion failed when converting date and/or time from character string.",
                   ErrorScope::Batch);
  return p;
}

int Weekday(std::int32_t days) { return static_cast<int>((days + 1) % 7) + 1; }  // 0001-01-01 was a Monday; Sunday = 1

std::int64_t DatePartValue(Part part, const DateTimeParts& p) {
  int y, m, d;
  CivilFromDays(p.days, y, m, d);
  switch (part) {
    case Part::Year: return y;
    case Part::Quarter: return (m - 1) / 3 + 1;
    case Part::Month: return m;
    case Part::DayOfYear: return p.days - DaysFromCivil(y, 1, 1) + 1;
    case Part::Day: return d;
    case Part::Week: {
      std::int32_t jan1 = DaysFromCivil(y, 1, 1);
      return (p.days - jan1 + (Weekday(jan1) - 1)) / 7 + 1;
    }
    case Part::Weekday: return Weekday(p.days);
    case Part::Hour: return p.ticks / (3600 * kTicksPerSecond);
    case Part::Minute: return p.ticks / (60 * kTicksPerSecond) % 60;
    case Part::Second: return p.ticks / kTicksPerSecond % 60;
    case Part::Millisecond: return p.ticks % kTicksPerSecond / 10000;
    case Part::Microsecond: return p.ticks % kTicksPerSecond / 10;
    case Part::Nanosecond: return p.ticks % kTicksPerSecond * 100;
    case Part::TzOffset: return p.offsetMinutes;
    case Part::IsoWeek: {
      // ISO 8601: the week with the year's first Thursday is week 1
      int wd = (Weekday(p.days) + 5) % 7;  // Monday = 0
      std::int32_t thursday = p.days - wd + 3;
      int ty, tm, td;
      CivilFromDays(thursday, ty, tm, td);
      return (thursday - DaysFromCivil(ty, 1, 1)) / 7 + 1;
    }
    default: return 0;
  }
}

[[noreturn]] void BadPart(const std::string& name, const std::string& fn) {
  throw SqlError(155, 15, "'" + name + "' is not a recognized " + fn + " option.", ErrorScope::Batch);
}

void FnDatePart(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guard(ctx, [&] {
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string pn = TextArg(argv[0]);
    Part part = PartOf(pn);
    if (part == Part::Invalid) BadPart(pn, "datepart");
    sqlite3_result_int64(ctx, DatePartValue(part, DateArg(argv[1])));
  });
}

void FnDateName(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guard(ctx, [&] {
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string pn = TextArg(argv[0]);
    Part part = PartOf(pn);
    if (part == Part::Invalid) BadPart(pn, "datename");
    DateTimeParts p = DateArg(argv[1]);
    static const char* kMonthNames[] = {"January", "February", "March", "April", "May", "June", "July",
                                        "August", "September", "October", "November", "December"};
    static const char* kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    std::int64_t v = DatePartValue(part, p);
    if (part == Part::Month) return ResultText(ctx, kMonthNames[v - 1], false);
    if (part == Part::Weekday) return ResultText(ctx, kDayNames[v - 1], false);
    ResultText(ctx, std::to_string(v), false);
  });
}

void FnDateAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guard(ctx, [&] {
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
      return sqlite3_result_null(ctx);
    std::string pn = TextArg(argv[0]);
    Part part = PartOf(pn);
    if (part == Part::Invalid || part == Part::TzOffset || part == Part::IsoWeek) BadPart(pn, "dateadd");
    std::int64_t n = sqlite3_value_int64(argv[1]);
    TypeDesc t = TypeFromCode(sqlite3_value_int64(argv[3]));
    DateTimeParts p = DateArg(argv[2]);
    auto addMonths = [&](std::int64_t months) {
      int y, m, d;
      CivilFromDays(p.days, y, m, d);
      std::int64_t total = static_cast<std::int64_t>(y) * 12 + (m - 1) + months;
      if (total < 12 || total > 9999 * 12 + 11) throw SqlError(517, 16, "Adding a value to a '" + TypeName(t.type) + "' column caused an overflow.");
      int ny = static_cast<int>(total / 12), nm = static_cast<int>(total % 12) + 1;
      static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      int md = kDays[nm - 1] + (nm == 2 && ((ny % 4 == 0 && ny % 100 != 0) || ny % 400 == 0) ? 1 : 0);
      p.days = DaysFromCivil(ny, nm, std::min(d, md));
    };
    auto addTicks = [&](__int128 ticks) {
      __int128 total = static_cast<__int128>(p.days) * kTicksPerDay + p.ticks + ticks;
      if (t.type == SqlType::Time) {
        __int128 r = (static_cast<__int128>(p.ticks) + ticks) % kTicksPerDay;
        if (r < 0) r += kTicksPerDay;
        p.ticks = static_cast<std::int64_t>(r);
        return;
      }
      if (total < 0 || total >= static_cast<__int128>(DaysFromCivil(10000, 1, 1)) * kTicksPerDay)
        throw SqlError(517, 16, "Adding a value to a '" + TypeName(t.type) + "' column caused an overflow.");
      p.days = static_cast<std::int32_t>(total / kTicksPerDay);
      p.ticks = static_cast<std::int64_t>(total % kTicksPerDay);
    };
    switch (part) {
      case Part::Year: addMonths(n * 12); break;
      case Part::Quarter: addMonths(n * 3); break;
      case Part::Month: addMonths(n); break;
      case Part::DayOfYear: case Part::Day: case Part::Weekday: addTicks(static_cast<__int128>(n) * kTicksPerDay); break;
      case Part::Week: addTicks(static_cast<__int128>(n) * 7 * kTicksPerDay); break;
      case Part::Hour: addTicks(static_cast<__int128>(n) * 3600 * kTicksPerSecond); break;
      case Part::Minute: addTicks(static_cast<__int128>(n) * 60 * kTicksPerSecond); break;
      case Part::Second: addTicks(static_cast<__int128>(n) * kTicksPerSecond); break;
      case Part::Millisecond: addTicks(static_cast<__int128>(n) * 10000); break;
      case Part::Microsecond: addTicks(static_cast<__int128>(n) * 10); break;
      case Part::Nanosecond: addTicks(static_cast<__int128>(n) / 100); break;
      default: break;
    }
    p = RoundForType(p, t);
    Result(ctx, Cell::Text(FormatDateTimeText(p, t.type)));
  });
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void FnDateDiff(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guard(ctx, [&] {
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
      return sqlite3_result_null(ctx);
    std::string pn = TextArg(argv[0]);
    Part part = PartOf(pn);
    if (part == Part::Invalid || part == Part::TzOffset) BadPart(pn, "datediff");
    bool big = sqlite3_value_int(argv[3]) != 0;
    DateTimeParts a = DateArg(argv[1]), b = DateArg(argv[2]);
    // datetimeoffset values compare in UTC
    auto abs = [](const DateTimeParts& p) {
      return static_cast<__int128>(p.days) * kTicksPerDay + p.ticks -
             static_cast<__int128>(p.offsetMinutes) * 60 * kTicksPerSecond;
    };
    __int128 ta = abs(a), tb = abs(b);
    int ya, ma, da, yb, mb, db;
    CivilFromDays(a.days, ya, ma, da);
    CivilFromDays(b.days, yb, mb, db);
    __int128 r = 0;
    auto units = [&](std::int64_t unit) {
      return static_cast<__int128>(FloorDiv(static_cast<std::int64_t>(tb / 1), 1)) * 0 +
             (tb >= 0 ? tb / unit : (tb - unit + 1) / unit) - (ta >= 0 ? ta / unit : (ta - unit + 1) / unit);
    };
    switch (part) {
      case Part::Year: r = yb - ya; break;
      case Part::Quarter: r = (yb * 4 + (mb - 1) / 3) - (ya * 4 + (ma - 1) / 3); break;
      case Part::Month: r = (yb * 12 + mb) - (ya * 12 + ma); break;
      case Part::DayOfYear: case Part::Day: case Part::Weekday: r = units(kTicksPerDay); break;
      case Part::Week: r = FloorDiv(b.days + 1, 7) - FloorDiv(a.days + 1, 7); break;
      case Part::IsoWeek: r = FloorDiv(b.days, 7) - FloorDiv(a.days, 7); break;
      case Part::Hour: r = units(3600 * kTicksPerSecond); break;
      case Part::Minute: r = units(60 * kTicksPerSecond); break;
      case Part::Second: r = units(kTicksPerSecond); break;
      case Part::Millisecond: r = units(10000); break;
      case Part::Microsecond: r = units(10); break;
      case Part::Nanosecond: r = (tb - ta) * 100; break;
      default: break;
    }
    if (!big && (r > INT32_MAX || r < INT32_MIN))
      throw SqlError(535, 16, "The datediff function resulted in an overflow. The number of dateparts separating two "
                              "date/time instances is too large. Try to use datediff with a less precise datepart.");
    sqlite3_result_int64(ctx, static_cast<std::int64_t>(r));
  });
}

// vnow(kind): 0 GETDATE, 1 SYSDATETIME, 2 GETUTCDATE, 3 SYSUTCDATETIME, 4 SYSDATETIMEOFFSET
void FnNow(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int kind = sqlite3_value_int(argv[0]);
  auto now = std::chrono::system_clock::now();
  std::int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  bool utc = kind == 2 || kind == 3;
  if (utc) gmtime_r(&secs, &tm);
  else localtime_r(&secs, &tm);
  DateTimeParts p;
  p.days = DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  p.ticks = (static_cast<std::int64_t>(tm.tm_hour) * 3600 + tm.tm_min * 60 + tm.tm_sec) * kTicksPerSecond +
            (us % 1000000) * 10;
  SqlType t = kind == 0 || kind == 2 ? SqlType::DateTime : kind == 4 ? SqlType::DateTimeOffset : SqlType::DateTime2;
  if (kind == 4) p.offsetMinutes = static_cast<int>(tm.tm_gmtoff / 60);
  p = RoundForType(p, MakeType(t, 0, 0, 7));
  ResultText(ctx, FormatDateTimeText(p, t), false);
}

void FnNewId(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, NewGuidText(), false); }

// vdatefromparts(y, m, d)
void FnDateFromParts(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  Guard(ctx, [&] {
    if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
    int y = sqlite3_value_int(argv[0]), m = sqlite3_value_int(argv[1]), d = sqlite3_value_int(argv[2]);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    DateTimeParts p;
    if (!ParseDateTimeText(buf, p) || y < 1 || y > 9999)
      throw SqlError(289, 16, "Cannot construct data type date, some of the arguments have values which are not valid.");
    ResultText(ctx, FormatDateTimeText(p, SqlType::Date), false);
  });
}

void FnEomonth(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Guard(ctx, [&] {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    DateTimeParts p = DateArg(argv[0]);
    int y, m, d;
    CivilFromDays(p.days, y, m, d);
    int add = sqlite3_value_int(argv[1]);
    int total = y * 12 + (m - 1) + add + 1;
    p.days = DaysFromCivil(total / 12, total % 12 + 1, 1) - 1;
    ResultText(ctx, FormatDateTimeText(p, SqlType::Date), false);
  });
}

void FnTypeInfo(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  Result(ctx, TypeAttribute(TypeFromCode(sqlite3_value_int64(argv[0])), sqlite3_value_int(argv[1])));
}

void Register(sqlite3* db) {
  struct Fn {
    const char* name;
    int argc;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
  };
  static const Fn kFns[] = {
      {"vcast", 3, FnCast, true}, {"vcast", 4, FnCast, true}, {"vcast", 5, FnCast, true}, {"vcast", 6, FnCast, true},
      {"vdec", 5, FnDec, true}, {"vdiv", 2, FnDiv, true}, {"vmod", 2, FnMod, true},
      {"vint", 2, FnIntCheck, true}, {"vlike", 2, FnLike, true}, {"vlike", 3, FnLike, true},
      {"vlen", 1, FnLen, true}, {"vtextptr", 4, FnTextPtr, true}, {"vtextptrrow", 3, FnTextPtrRow, true}, {"vdatalength", 3, FnDataLength, true}, {"vsubstring", 3, FnSubstring, true},
      {"vleft", 2, FnLeft, true}, {"vright", 2, FnRight, true}, {"vupper", 1, FnUpper, true},
      {"vlower", 1, FnLower, true}, {"vtrim", 2, FnTrim, true}, {"vcharindex", 2, FnCharIndex, true},
      {"vcharindex", 3, FnCharIndex, true}, {"vreplace", 3, FnReplace, true}, {"vreplicate", 2, FnReplicate, true},
      {"vreverse", 1, FnReverse, true}, {"vstuff", 4, FnStuff, true}, {"vconcat", -1, FnConcat, true},
      {"vchar", 2, FnChar, true}, {"vascii", 1, FnAscii, true}, {"vspace", 1, FnSpace, true},
      {"vpatindex", 2, FnPatIndex, true}, {"vquotename", 1, FnQuoteName, true}, {"vquotename", 2, FnQuoteName, true},
      {"visnumeric", 1, FnIsNumeric, true}, {"vround", 4, FnRound, true}, {"vfloorceil", 3, FnFloorCeil, true},
      {"vabs", 1, FnAbs, true}, {"vsign", 2, FnSign, true}, {"vmath", -1, FnMath, false},
      {"vdatepart", 2, FnDatePart, true}, {"vdatename", 2, FnDateName, true}, {"vdateadd", 4, FnDateAdd, true},
      {"vdatediff", 4, FnDateDiff, true}, {"vnow", 1, FnNow, false}, {"vnewid", 0, FnNewId, false},
      {"vdatefromparts", 3, FnDateFromParts, true}, {"vtypeinfo", 2, FnTypeInfo, true}, {"veomonth", 2, FnEomonth, true},
  };
  for (const Fn& f : kFns)
    sqlite3_create_function_v2(db, f.name, f.argc, SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0),
                               nullptr, f.fn, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "vdec_sum", 1, SQLITE_UTF8, nullptr, nullptr, DecSumStep, DecSumFinal, nullptr);
  sqlite3_create_function_v2(db, "vdec_avg", 1, SQLITE_UTF8, nullptr, nullptr, DecAvgStep, DecAvgFinal, nullptr);
  sqlite3_create_collation_v2(db, "VCI", SQLITE_UTF8, nullptr, CollateCi, nullptr);
  sqlite3_create_collation_v2(db, "VDEC", SQLITE_UTF8, nullptr, CollateDec, nullptr);
}

}  // namespace

std::string CiKey(const std::string& s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  std::u32string cps = Decode(s.substr(0, n));
  for (auto& c : cps) c = Fold(c);
  return Encode(cps);
}

std::int64_t TypeCode(const TypeDesc& t) {
  return static_cast<std::int64_t>(t.type) | (static_cast<std::int64_t>(t.precision) << 8) |
         (static_cast<std::int64_t>(t.scale) << 16) | (static_cast<std::int64_t>(t.length + 1) << 24);
}

TypeDesc TypeFromCode(std::int64_t code) {
  TypeDesc t;
  t.type = static_cast<SqlType>(code & 0xFF);
  t.precision = static_cast<std::uint8_t>((code >> 8) & 0xFF);
  t.scale = static_cast<std::uint8_t>((code >> 16) & 0xFF);
  t.length = static_cast<std::int32_t>((code >> 24) - 1);
  return t;
}

// ---------------------------------------------------------------------------

sqlite3_stmt* StmtCache::Take(const std::string& sql) {
  auto it = idle_.find(sql);
  if (it == idle_.end()) return nullptr;
  sqlite3_stmt* st = it->second;
  idle_.erase(it);
  return st;
}

void StmtCache::Give(std::string sql, sqlite3_stmt* st) {
  if (idle_.size() >= kCapacity) Clear();  // many different texts: start over rather than track use
  auto [it, added] = idle_.try_emplace(std::move(sql), st);
  if (!added) sqlite3_finalize(st);
}

void StmtCache::Close() {
  closed_ = true;
  Clear();
}

void StmtCache::Clear() {
  for (auto& entry : idle_) sqlite3_finalize(entry.second);
  idle_.clear();
}

SqlStmt::~SqlStmt() {
  if (cache_ && !cache_->Closed()) {  // the Db still lives: keep the statement for the next lease
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    cache_->Give(std::move(sql_), st_);
  } else {
    sqlite3_finalize(st_);
  }
}

void SqlStmt::Bind(int index, const Cell& v) {
  switch (v.k) {
    case Cell::K::Null: sqlite3_bind_null(st_, index); break;
    case Cell::K::Int: sqlite3_bind_int64(st_, index, v.i); break;
    case Cell::K::Real: sqlite3_bind_double(st_, index, v.f); break;
    case Cell::K::Text: sqlite3_bind_text64(st_, index, v.s.data(), v.s.size(), SQLITE_TRANSIENT, SQLITE_UTF8); break;
    case Cell::K::Blob: sqlite3_bind_blob64(st_, index, v.s.data(), v.s.size(), SQLITE_TRANSIENT); break;
  }
}

bool SqlStmt::Step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  int ext = sqlite3_extended_errcode(db_);
  std::string msg = sqlite3_errmsg(db_);
  sqlite3_reset(st_);
  if (msg.rfind(kErrPrefix, 0) == 0) {
    // number|severity|scope|text
    std::string rest = msg.substr(sizeof(kErrPrefix) - 1);
    auto a = rest.find('|'), b = rest.find('|', a + 1), c = rest.find('|', b + 1);
    throw SqlError(std::stoi(rest.substr(0, a)), std::stoi(rest.substr(a + 1, b - a - 1)), rest.substr(c + 1),
                   static_cast<ErrorScope>(std::stoi(rest.substr(b + 1, c - b - 1))));
  }
  throw SqliteError(rc & 0xFF, ext, msg);
}

void SqlStmt::Reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

int SqlStmt::ColumnCount() const { return sqlite3_column_count(st_); }

Cell SqlStmt::Column(int i) const {
  switch (sqlite3_column_type(st_, i)) {
    case SQLITE_INTEGER: return Cell::Int(sqlite3_column_int64(st_, i));
    case SQLITE_FLOAT: return Cell::Real(sqlite3_column_double(st_, i));
    case SQLITE_TEXT:
      return Cell::Text(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st_, i)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(st_, i))));
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(st_, i);
      int n = sqlite3_column_bytes(st_, i);
      return Cell::Blob(p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string());
    }
    default: return Cell{};
  }
}

std::int64_t SqlStmt::ColumnInt64(int i) const { return sqlite3_column_int64(st_, i); }

void SqlStmt::ReadValue(int i, const TypeDesc& t, Value& v) const {
  // One lookup of the cell, then the value calls on it: each sqlite3_column_*
  // call would look the cell up again.
  sqlite3_value* cell = sqlite3_column_value(st_, i);
  const int kind = sqlite3_value_type(cell);
  if (kind == SQLITE_NULL) {
    v.null = true;
    return;
  }
  auto text = [&] {
    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(cell));
    return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(cell)));
  };
  switch (t.type) {
    case SqlType::Bit: case SqlType::TinyInt: case SqlType::SmallInt: case SqlType::Int: case SqlType::BigInt:
      if (kind != SQLITE_INTEGER) break;
      v.null = false;
      v.i = sqlite3_value_int64(cell);
      return;
    case SqlType::Real: case SqlType::Float:
      if (kind != SQLITE_FLOAT && kind != SQLITE_INTEGER) break;
      v.null = false;
      v.f = sqlite3_value_double(cell);
      return;
    case SqlType::Decimal: case SqlType::Numeric: case SqlType::Money: case SqlType::SmallMoney:
    case SqlType::Date: case SqlType::Time: case SqlType::DateTime: case SqlType::DateTime2:
    case SqlType::SmallDateTime: case SqlType::DateTimeOffset:
      if (kind != SQLITE_TEXT) break;
      StoredTextToValue(text(), t, v);
      return;
    case SqlType::Char: case SqlType::VarChar: case SqlType::NChar: case SqlType::NVarChar: case SqlType::Text:
    case SqlType::NText: case SqlType::Xml:
      if (kind != SQLITE_TEXT) break;
      v.null = false;
      v.s.assign(text());
      return;
    case SqlType::Binary: case SqlType::VarBinary: case SqlType::Image: case SqlType::Timestamp: {
      if (kind != SQLITE_BLOB) break;
      const void* p = sqlite3_value_blob(cell);
      v.null = false;
      v.s.assign(p ? static_cast<const char*>(p) : "", static_cast<std::size_t>(sqlite3_value_bytes(cell)));
      return;
    }
    default: break;
  }
  v = ToValue(Column(i), t);
}

std::string SqlStmt::ColumnName(int i) const {
  const char* n = sqlite3_column_name(st_, i);
  return n ? n : "";
}

namespace {
// Before the first connection: SQLite's memory statistics take one process-wide lock on every
// allocation, which every session thread would wait on. Nothing here reads them.
void ConfigureSqliteOnce() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // SQLITE_MISUSE when already initialised: then keep it
    return true;
  }();
  (void)configured;
}
}  // namespace

Db::Db(const std::string& uri) {
  ConfigureSqliteOnce();
  int rc = sqlite3_open_v2(uri.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "cannot open database";
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqliteError(rc, rc, msg);
  }
  sqlite3_extended_result_codes(db_, 1);
  Register(db_);
  sqlite3_busy_handler(db_, &Db::BusyHandler, this);
}

Db::~Db() {
  cache_->Close();
  if (db_) sqlite3_close_v2(db_);
}

void Db::SetLockWait(int timeoutMs, std::function<bool()> cancelled) {
  timeoutMs_ = timeoutMs;
  cancelled_ = std::move(cancelled);
}

int Db::BusyHandler(void* self, int count) {
  auto* d = static_cast<Db*>(self);
  auto now = std::chrono::steady_clock::now();
  if (count == 0) d->waitStart_ = now;
  int limit = d->timeoutMs_ < 0 ? kLockWaitCeilingMs : d->timeoutMs_;
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - d->waitStart_).count() >= limit) return 0;
  if (d->cancelled_ && d->cancelled_()) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 5));
  return 1;
}

void Db::Throw(int rc) const {
  throw SqliteError(rc & 0xFF, sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

void Db::Exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw SqliteError(rc & 0xFF, sqlite3_extended_errcode(db_), msg);
  }
}

std::unique_ptr<SqlStmt> Db::Prepare(const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) Throw(rc);
  return std::make_unique<SqlStmt>(db_, st);
}

std::unique_ptr<SqlStmt> Db::PrepareCached(std::string sql) {
  sqlite3_stmt* st = cache_->Take(sql);
  if (st == nullptr) {
    int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st,
                                nullptr);
    if (rc != SQLITE_OK) Throw(rc);
  }
  return std::make_unique<SqlStmt>(db_, st, cache_, std::move(sql));
}

std::int64_t Db::Changes() const { return sqlite3_changes64(db_); }
std::int64_t Db::LastRowId() const { return sqlite3_last_insert_rowid(db_); }
bool Db::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace vornsrv
