#include "platform/variant_ops.h"

#include <cmath>
#include <limits>

#include "foundation/base/exception.h"
#include "platform/number_text.h"

namespace vorn {

namespace {

enum class Op { Add, Sub, Mul, Div };
enum class Num { Integral, Currency, Float, Bcd, Date };

[[noreturn]] void Overflow() { throw EConvertError("Arithmetic overflow"); }
[[noreturn]] void DivisionByZero() { throw EConvertError("Division by zero"); }

Num KindOf(const Variant& v) {
  switch (v.VarType()) {
    case varCurrency: return Num::Currency;
    case varSingle:
    case varDouble: return Num::Float;
    case varFMTBcd: return Num::Bcd;
    case varDate: return Num::Date;
    default: return Num::Integral;
  }
}

// The operand as a number kind: text is read as an integer or a double, a
// time stamp as its date-time, Empty as 0.
Variant AsNumber(const Variant& v) {
  if (v.IsEmpty()) return std::int64_t{0};
  if (v.IsStr()) {
    const std::string s = v.AsString();
    if (auto i = TryStrToInt64(s)) return *i;
    if (auto u = TryStrToUInt64(s)) return *u;
    return v.AsDouble();
  }
  const TVarType t = v.VarType();
  if (t == varSQLTimeStamp || t == varSQLTimeStampOffset) {
    return Variant::FromDateTime(v.AsDateTime());
  }
  if (!v.IsNumeric() && t != varDate) {
    throw EConvertError("Cannot convert type " + VarTypeName(t) + " to Double");
  }
  return v;
}

__int128 Wide(const Variant& v) {
  return std::visit(
      [](const auto& x) -> __int128 {
        if constexpr (std::is_integral_v<std::decay_t<decltype(x)>>) {
          return static_cast<__int128>(x);
        } else {
          return 0;
        }
      },
      v.Value());
}

Variant FromWide(__int128 r) {
  if (r >= std::numeric_limits<std::int64_t>::min() && r <= std::numeric_limits<std::int64_t>::max()) {
    return static_cast<std::int64_t>(r);
  }
  if (r > 0 && r <= static_cast<__int128>(std::numeric_limits<std::uint64_t>::max())) {
    return static_cast<std::uint64_t>(r);
  }
  Overflow();
}

Currency CurrencyFromWide(__int128 scaled) {
  if (scaled < std::numeric_limits<std::int64_t>::min() ||
      scaled > std::numeric_limits<std::int64_t>::max()) {
    Overflow();
  }
  return Currency{static_cast<std::int64_t>(scaled)};
}

// Finite operands must give a finite result; NaN and infinities pass through.
double Apply(Op op, double x, double y) {
  double r = 0;
  switch (op) {
    case Op::Add: r = x + y; break;
    case Op::Sub: r = x - y; break;
    case Op::Mul: r = x * y; break;
    case Op::Div:
      if (y == 0) DivisionByZero();
      r = x / y;
      break;
  }
  if (!std::isfinite(r) && std::isfinite(x) && std::isfinite(y)) Overflow();
  return r;
}

Variant Arith(Op op, const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return Variant::Null();
  if (a.IsEmpty() && b.IsEmpty()) return Variant();
  if (op == Op::Add && a.IsStr() && b.IsStr()) {
    const auto* wa = a.TryGet<std::u16string>();
    const auto* wb = b.TryGet<std::u16string>();
    if (wa != nullptr && wb != nullptr) return *wa + *wb;
    return a.AsString() + b.AsString();
  }
  const Variant x = AsNumber(a);
  const Variant y = AsNumber(b);
  const Num kx = KindOf(x), ky = KindOf(y);

  if (kx == Num::Date || ky == Num::Date) {
    const double r = Apply(op, x.AsDouble(), y.AsDouble());
    if (op == Op::Add || (op == Op::Sub && !(kx == Num::Date && ky == Num::Date))) {
      return Variant::FromDateTime(r);
    }
    return r;
  }
  if (kx == Num::Bcd || ky == Num::Bcd) {
    const TBcd bx = x.AsBcd(), by = y.AsBcd();
    try {
      switch (op) {
        case Op::Add: return BcdAdd(bx, by);
        case Op::Sub: return BcdSubtract(bx, by);
        case Op::Mul: return BcdMultiply(bx, by);
        case Op::Div:
          if (BcdIsZero(by)) DivisionByZero();
          return DoubleToBcd(Apply(op, BcdToDouble(bx), BcdToDouble(by)));
      }
    } catch (const EConvertError& e) {
      if (std::string_view(e.what()) == "BCD overflow") Overflow();
      throw;
    }
  }
  if (kx == Num::Float || ky == Num::Float) return Apply(op, x.AsDouble(), y.AsDouble());
  if (kx == Num::Currency || ky == Num::Currency) {
    const __int128 cx = x.AsCurrency().scaled, cy = y.AsCurrency().scaled;
    switch (op) {
      case Op::Add: return CurrencyFromWide(cx + cy);
      case Op::Sub: return CurrencyFromWide(cx - cy);
      case Op::Mul: {
        // Both scaled by 10^4: rescale the product, rounding half away from zero.
        __int128 p = 0;
        if (__builtin_mul_overflow(cx, cy, &p)) Overflow();
        __int128 q = p / 10000, r = p % 10000;
        if (r >= 5000) ++q;
        if (r <= -5000) --q;
        return CurrencyFromWide(q);
      }
      case Op::Div: {
        auto c = TryDoubleToCurr(Apply(op, x.AsDouble(), y.AsDouble()));
        if (!c) Overflow();
        return *c;
      }
    }
  }
  const __int128 ix = Wide(x), iy = Wide(y);
  __int128 r = 0;
  switch (op) {
    case Op::Add: r = ix + iy; break;
    case Op::Sub: r = ix - iy; break;
    case Op::Mul:
      if (__builtin_mul_overflow(ix, iy, &r)) Overflow();
      break;
    case Op::Div:
      if (iy == 0) DivisionByZero();
      return Apply(op, static_cast<double>(ix), static_cast<double>(iy));
  }
  return FromWide(r);
}

}  // namespace

Variant VarAdd(const Variant& a, const Variant& b) { return Arith(Op::Add, a, b); }
Variant VarSub(const Variant& a, const Variant& b) { return Arith(Op::Sub, a, b); }
Variant VarMul(const Variant& a, const Variant& b) { return Arith(Op::Mul, a, b); }
Variant VarDiv(const Variant& a, const Variant& b) { return Arith(Op::Div, a, b); }

Variant VarNeg(const Variant& a) {
  if (a.IsClear()) return a;
  const Variant x = AsNumber(a);
  switch (KindOf(x)) {
    case Num::Date: return Variant::FromDateTime(-x.AsDouble());
    case Num::Float: return -x.AsDouble();
    case Num::Bcd: return BcdNegate(x.AsBcd());
    case Num::Currency: return CurrencyFromWide(-static_cast<__int128>(x.AsCurrency().scaled));
    case Num::Integral: return FromWide(-Wide(x));
  }
  return Variant();
}

}  // namespace vorn
