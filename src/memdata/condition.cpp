#include "memdata/condition.h"

#include <langinfo.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <ctime>
#include <optional>

#include "foundation/base/exception.h"
#include "foundation/encoding/encoding.h"
#include "foundation/encoding/locale_compare.h"
#include "memdata/bool_parser.h"
#include "memdata/field_compare.h"
#include "platform/date_time.h"
#include "platform/number_text.h"
#include "platform/variant_ops.h"

namespace vorn {

// ---- pattern match ---------------------------------------------------------------

namespace {

// The code point at `i` of UTF-8 text (a stray byte counts as one character).
std::uint32_t NextChar(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int n = b < 0x80 ? 1 : (b >= 0xF0 ? 4 : (b >= 0xE0 ? 3 : (b >= 0xC0 ? 2 : 1)));
  if (i + static_cast<std::size_t>(n) > s.size()) n = 1;
  std::uint32_t cp = n == 1 ? b : (b & (0x7F >> n));
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(n);
  return cp;
}

// One pattern element at byte `i`: a literal code point, '%' (any run) or
// '_' (one character); `next` is where the following element starts.
struct PatternElement {
  char kind;
  std::uint32_t c;
  std::size_t next;
};

PatternElement PatternAt(std::string_view p, std::size_t i) {
  const char c = p[i];
  if (c == '\\' && i + 1 < p.size() &&
      (p[i + 1] == '%' || p[i + 1] == '*' || p[i + 1] == '_' || p[i + 1] == '\\'))
    return {'l', static_cast<unsigned char>(p[i + 1]), i + 2};
  if (c == '%' || c == '*') return {'%', 0, i + 1};
  if (c == '_') return {'_', 0, i + 1};
  std::size_t j = i;
  const std::uint32_t cp = NextChar(p, j);
  return {'l', cp, j};
}

}  // namespace

// Greedy match with one backtrack point (the last run wildcard): linear in
// practice, never exponential, and no copies of either text.
bool MatchLikePattern(std::string_view v, std::string_view p) {
  // The common forms first: no wildcard at all, or one run wildcard at the end.
  const std::size_t special = p.find_first_of("%*_\\");
  if (special == std::string_view::npos) return v == p;
  if (special + 1 == p.size() && p[special] != '_' && p[special] != '\\')
    return v.starts_with(p.substr(0, special));
  std::size_t vi = 0, pi = 0;
  std::size_t starP = std::string_view::npos, starV = 0;
  while (vi < v.size()) {
    if (pi < p.size()) {
      const PatternElement e = PatternAt(p, pi);
      if (e.kind == '%') {
        starP = e.next;
        starV = vi;
        pi = e.next;
        continue;
      }
      std::size_t vj = vi;
      const std::uint32_t ch = NextChar(v, vj);
      if (e.kind == '_' || e.c == ch) {
        vi = vj;
        pi = e.next;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    NextChar(v, starV);  // the run takes one more character
    vi = starV;
    pi = starP;
  }
  while (pi < p.size()) {
    const PatternElement e = PatternAt(p, pi);
    if (e.kind != '%') return false;
    pi = e.next;
  }
  return true;
}

// ---- parser ----------------------------------------------------------------------

class TConditionParser {
 public:
  TConditionParser(TCondition& owner, TBoolParser& lexer) : c_(owner), lx_(lexer) { Next(); }

  TExpressionNode* ParseAll() {
    TExpressionNode* root = Expression();
    if (code_ != lxEnd) Fail();
    root->UseCalculatedFields = usesCalc_;
    return root;
  }

 private:
  [[noreturn]] void Fail() { throw Exception(std::string(c_.SyntaxErrorMessage())); }

  void Next() {
    try {
      code_ = lx_.NextLexeme(text_);
    } catch (const Exception&) {
      Fail();  // a character no lexeme takes
    }
  }

  void Expect(int code) {
    if (code_ != code) Fail();
    Next();
  }

  struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d, TConditionParser& p) : depth(d) {
      if (++depth > kMaxDepth) p.Fail();
    }
    ~DepthGuard() { --depth; }
  };
  static constexpr int kMaxDepth = 200;
  static constexpr int kMaxTreeDepth = 1000;

  TExpressionNode* Binary(std::uint8_t type, TExpressionNode* l, TExpressionNode* r) {
    TExpressionNode* n = c_.NewNode(type);
    n->LeftOperand = l;
    n->RightOperand = r;
    // Evaluation recurses along the tree: a chain like a+a+a+... must stay shallow.
    n->Depth = std::max(l->Depth, r->Depth) + 1;
    if (n->Depth > kMaxTreeDepth) Fail();
    return n;
  }

  TExpressionNode* Constant(Variant v) {
    TExpressionNode* n = c_.NewNode(ntValue);
    n->Value = std::move(v);
    return n;
  }

  TExpressionNode* Expression() {
    DepthGuard g(depth_, *this);
    TExpressionNode* left = Term();
    while (code_ == bpOR) {
      Next();
      left = Binary(ntOr, left, Term());
    }
    return left;
  }

  TExpressionNode* Term() {
    TExpressionNode* left = Comparison();
    while (code_ == bpAND) {
      Next();
      left = Binary(ntAnd, left, Comparison());
    }
    return left;
  }

  bool StartsBound() const { return code_ == lxNumber || code_ == lxString || code_ == bpMinus; }

  // NOT x op y means NOT (x op y), as it reads.
  TExpressionNode* Comparison() {
    TExpressionNode* left = Sum();
    if (left->NodeType == ntNot && IsComparisonStart()) {
      TExpressionNode* n = c_.NewNode(ntNot);
      n->LeftOperand = ComparisonAfter(left->LeftOperand);
      n->Depth = n->LeftOperand->Depth + 1;
      return n;
    }
    return ComparisonAfter(left);
  }

  bool IsComparisonStart() const {
    return (code_ >= bpEqual && code_ <= bpNotEqual) || code_ == bpIS || code_ == bpLIKE ||
           code_ == bpIN || code_ == bpBETWEEN || code_ == bpNOT;
  }

  TExpressionNode* ComparisonAfter(TExpressionNode* left) {
    switch (code_) {
      case bpEqual:
      case bpGreater:
      case bpLess:
      case bpGreaterEqual:
      case bpLessEqual:
      case bpNotEqual: {
        const auto type = static_cast<std::uint8_t>(code_);  // symbol codes 1-6 are node types 1-6
        Next();
        return Binary(type, left, Sum());
      }
      case bpIS: {
        Next();
        bool negate = false;
        if (code_ == bpNOT) {
          negate = true;
          Next();
        }
        Expect(bpNULL);
        return Binary(negate ? ntNotEqual : ntEqual, left, Constant(Variant::Null()));
      }
      case bpLIKE:
        Next();
        return Binary(ntLike, left, Sum());
      case bpIN:
        Next();
        return Binary(ntIn, left, InList());
      case bpBETWEEN:
        Next();
        return Between(left, false);
      case bpNOT:
        Next();
        if (code_ == bpLIKE) {
          Next();
          return Binary(ntNotLike, left, Sum());
        }
        if (code_ == bpIN) {
          Next();
          return Binary(ntNotIn, left, InList());
        }
        if (code_ == bpBETWEEN) {
          Next();
          return Between(left, true);
        }
        Fail();
      default:
        return left;
    }
  }

  // x BETWEEN a AND b is (x >= a) AND (x <= b); NOT BETWEEN is (x < a) OR (x > b).
  TExpressionNode* Between(TExpressionNode* x, bool negate) {
    if (negate && !StartsBound()) Fail();
    TExpressionNode* low = Sum();
    Expect(bpAND);
    if (!negate && !StartsBound()) Fail();
    TExpressionNode* high = Sum();
    if (negate) return Binary(ntOr, Binary(ntLess, x, low), Binary(ntGreater, x, high));
    return Binary(ntAnd, Binary(ntGreaterEqual, x, low), Binary(ntLessEqual, x, high));
  }

  TExpressionNode* Sum() {
    TExpressionNode* left = Product();
    while (code_ == bpPlus || code_ == bpMinus) {
      const std::uint8_t type = code_ == bpPlus ? ntPlus : ntMinus;
      Next();
      left = Binary(type, left, Product());
    }
    return left;
  }

  TExpressionNode* Product() {
    TExpressionNode* left = Factor();
    while (code_ == bpMultiply || code_ == bpDivide) {
      const std::uint8_t type = code_ == bpMultiply ? ntMultiply : ntDivide;
      Next();
      left = Binary(type, left, Factor());
    }
    return left;
  }

  static std::optional<std::uint8_t> FunctionNode(int code) {
    switch (code) {
      case bpLOWER: return ntLower;
      case bpUPPER: return ntUpper;
      case bpYEAR: return ntYear;
      case bpMONTH: return ntMonth;
      case bpDAY: return ntDay;
      case bpHOUR: return ntHour;
      case bpMINUTE: return ntMinute;
      case bpSECOND: return ntSecond;
      case bpDATE: return ntDate;
      case bpTIME: return ntTime;
      case bpTRIM: return ntTrim;
      case bpTRIMLEFT: return ntTrimLeft;
      case bpTRIMRIGHT: return ntTrimRight;
      default: return std::nullopt;
    }
  }

  TExpressionNode* Factor() {
    DepthGuard g(depth_, *this);
    switch (code_) {
      case bpLeftParen: {
        Next();
        TExpressionNode* e = Expression();
        Expect(bpRightParen);
        return e;
      }
      case bpMinus: {
        Next();
        if (code_ != lxIdent && code_ != lxNumber && code_ != bpLeftParen && code_ != bpPlus) Fail();
        return Binary(ntMultiply, Constant(Variant(std::int64_t{-1})), Factor());
      }
      case bpPlus:
        Next();
        if (code_ != lxIdent && code_ != lxNumber && code_ != bpLeftParen && code_ != bpPlus &&
            code_ != bpMinus)
          Fail();
        return Factor();
      case bpFALSE:
        Next();
        return Constant(Variant(false));
      case bpTRUE:
        Next();
        return Constant(Variant(true));
      case bpNULL:
        Next();
        return Constant(Variant::Null());
      case bpNOT: {
        Next();
        TExpressionNode* n = c_.NewNode(ntNot);
        n->LeftOperand = Factor();
        n->Depth = n->LeftOperand->Depth + 1;
        return n;
      }
      case bpGETDATE:
        Next();
        return Constant(Variant::FromDateTime(Now()));
      case lxString: {
        Variant v(text_);
        Next();
        return Constant(std::move(v));
      }
      case lxNumber: {
        Variant v = NumberValue(text_);
        Next();
        if (v.IsEmpty()) Fail();
        return Constant(std::move(v));
      }
      case lxIdent:
        return FieldNode();
      default:
        break;
    }
    if (const auto fn = FunctionNode(code_)) {
      const std::string word = text_;
      Next();
      // A function word not followed by "(" is a field of that name (a column called Date).
      if (code_ != bpLeftParen) return FieldNamed(word);
      Next();
      TExpressionNode* target;
      if (code_ == lxString) {
        target = Constant(Variant(text_));
        Next();
      } else if (code_ == lxIdent) {
        target = FieldNode();
      } else {
        Fail();
      }
      Expect(bpRightParen);
      target->LeftOperand = c_.NewNode(*fn);
      return target;
    }
    Fail();
  }

  // An identifier (a.b.c joins the parts with dots) or a bracketed name.
  TExpressionNode* FieldNode() {
    std::string name = text_;
    if (!name.empty() && name.front() == '[') {
      if (name.size() < 2 || name.back() != ']') Fail();  // no closing bracket
      name = name.substr(1, name.size() - 2);
      Next();
      return FieldNamed(name);
    }
    Next();
    while (code_ == bpDot) {
      Next();
      if (code_ != lxIdent) Fail();
      name += '.';
      name += text_;
      Next();
    }
    return FieldNamed(name);
  }

  TExpressionNode* FieldNamed(const std::string& name) {
    TExpressionNode* n = c_.NewNode(ntField);
    n->FieldDesc = c_.ResolveField(name);
    n->Value = Variant(name);
    if (n->FieldDesc->FieldDescKind != fdkData) usesCalc_ = true;
    return n;
  }

  // A number: a 64-bit integer when it is one, else a floating-point number.
  Variant NumberValue(std::string text) const {
    if (auto i = TryStrToInt64(text)) return Variant(*i);
    for (char& ch : text)
      if (ch == lx_.DecimalMark()) ch = '.';
    if (auto f = TryStrToFloat(text)) return Variant(*f);
    return Variant();
  }

  // ( item {, item} ): numbers or strings, optionally signed; a Variant array.
  TExpressionNode* InList() {
    Expect(bpLeftParen);
    TVariantArray items;
    for (;;) {
      bool negative = false;
      if (code_ == bpMinus || code_ == bpPlus) {
        negative = code_ == bpMinus;
        Next();
        if (code_ != lxNumber) Fail();
      }
      if (code_ == lxString) {
        items.emplace_back(text_);
      } else if (code_ == lxNumber) {
        // With a comma as the locale's decimal mark "10,30" is one number
        // lexeme; in a list the comma separates items, as users mean it.
        std::vector<std::string> parts;
        if (lx_.DecimalMark() == ',') {
          std::size_t start = 0;
          for (std::size_t i = 0; i <= text_.size(); ++i)
            if (i == text_.size() || text_[i] == ',') {
              parts.push_back(text_.substr(start, i - start));
              start = i + 1;
            }
        } else {
          parts.push_back(text_);
        }
        for (std::size_t k = 0; k < parts.size(); ++k) {
          Variant v = ListNumber(parts[k]);
          if (v.IsEmpty()) Fail();
          if (negative && k == 0) v = VarNeg(v);
          items.push_back(std::move(v));
        }
      } else {
        Fail();
      }
      Next();
      if (code_ == bpRightParen) break;
      Expect(bpComma);
    }
    Next();
    TExpressionNode* n = Constant(Variant(std::move(items)));
    return n;
  }

  // IN-list numbers are read with "." whatever the locale.
  static Variant ListNumber(const std::string& text) {
    if (auto i = TryStrToInt64(text)) return Variant(*i);
    if (auto f = TryStrToFloat(text)) return Variant(*f);
    return Variant();
  }

  static TDateTime Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    TDateParts p;
    p.Year = local.tm_year + 1900;
    p.Month = local.tm_mon + 1;
    p.Day = local.tm_mday;
    p.Hour = local.tm_hour;
    p.Minute = local.tm_min;
    p.Second = std::min(local.tm_sec, 59);
    p.MilliSecond = static_cast<int>(ms.count());
    return EncodeDateTime(p);
  }

  TCondition& c_;
  TBoolParser& lx_;
  int code_ = lxEnd;
  std::string text_;
  int depth_ = 0;
  bool usesCalc_ = false;
};

// ---- TCondition --------------------------------------------------------------------

TCondition::~TCondition() = default;

TExpressionNode* TCondition::NewNode(std::uint8_t type) {
  nodes_.push_back(std::make_unique<TExpressionNode>());
  nodes_.back()->NodeType = type;
  return nodes_.back().get();
}

void TCondition::SetText(std::string text) {
  Clear();
  text_ = std::move(text);
}

void TCondition::Clear() {
  root_ = nullptr;
  nodes_.clear();
  parsed_ = false;
}

TFieldDesc* TCondition::ResolveField(const std::string& name) { return &data_.FieldByName(name); }

void TCondition::Parse() {
  Clear();
  ResetResolution();
  std::size_t first = text_.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    parsed_ = true;
    return;
  }
  try {
    TBoolParser lexer(text_);
    if (DecimalMark != 0) lexer.SetDecimalMark(DecimalMark);
    TConditionParser parser(*this, lexer);
    root_ = parser.ParseAll();
  } catch (...) {
    Clear();
    ResetResolution();
    throw;
  }
  parsed_ = true;
}

// ---- evaluation ----------------------------------------------------------------------

namespace {

bool IsDateType(TDataType t) {
  return t == dtDate || t == dtTime || t == dtDateTime || t == dtSQLTimeStamp ||
         t == dtSQLTimeStampOffset;
}

// A date-time from text: the locale's date-time, date and time formats, then
// the Variant conversion (ISO 8601).
std::optional<TDateTime> TextToDateTime(const std::string& text) {
  for (const nl_item item : {D_T_FMT, D_FMT, T_FMT}) {
    const char* format = nl_langinfo(item);
    if (!format || !*format) continue;
    std::tm tm{};
    tm.tm_mday = 1;
    tm.tm_year = -1;  // marks "no date part"
    const char* end = strptime(text.c_str(), format, &tm);
    if (!end) continue;
    while (*end == ' ') ++end;
    if (*end != '\0') continue;
    try {
      TDateParts p;
      if (item == T_FMT) {
        p.Year = 1899;
        p.Month = 12;
        p.Day = 30;
      } else {
        p.Year = tm.tm_year + 1900;
        p.Month = tm.tm_mon + 1;
        p.Day = tm.tm_mday;
      }
      p.Hour = tm.tm_hour;
      p.Minute = tm.tm_min;
      p.Second = std::min(tm.tm_sec, 59);
      return EncodeDateTime(p);
    } catch (const EConvertError&) {
    }
  }
  return TryISOStrToDateTime(text);
}

TDateTime ValueToDateTime(const Variant& v) {
  if (v.IsStr()) {
    if (auto d = TextToDateTime(v.AsString())) return *d;
    throw EConvertError("'" + v.AsString() + "' is not a valid date and time");
  }
  return v.AsDateTime();
}

std::string TrimText(std::string_view s, bool left, bool right) {
  std::size_t b = 0, e = s.size();
  if (left)
    while (b < e && s[b] == ' ') ++b;
  if (right)
    while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

Variant UpperValue(const Variant& v) {
  if (const auto* w = v.TryGet<std::u16string>()) return Variant(WideUpperCase(*w));
  if (const auto* s = v.TryGet<std::string>()) return Variant(AnsiUpperCase(*s));
  return v;
}

bool Truth(const Variant& v) {
  if (v.IsClear()) return false;
  if (const bool* b = v.TryGet<bool>()) return *b;
  try {
    return v.AsBoolean();
  } catch (const EConvertError&) {
    return false;
  }
}

bool IsDateValue(const Variant& v) {
  const TVarType t = v.VarType();
  return t == varDate || t == varSQLTimeStamp || t == varSQLTimeStampOffset;
}

}  // namespace

class TConditionEvaluator {
 public:
  TConditionEvaluator(TCondition& c, TConstRecordBuffer record)
      : c_(c), record_(const_cast<TRecordBuffer>(record)) {}

  Variant Eval(const TExpressionNode* n) {
    switch (n->NodeType) {
      case ntField:
        return ApplyFunction(n->LeftOperand, c_.data_.GetFieldAsVariant(*n->FieldDesc, record_));
      case ntValue:
        return ApplyFunction(n->LeftOperand, n->Value);
      case ntAnd:
      case ntOr:
      case ntNot:
        return Variant(EvalBool(n));
      case ntPlus:
        return VarAdd(Eval(n->LeftOperand), Eval(n->RightOperand));
      case ntMinus:
        return VarSub(Eval(n->LeftOperand), Eval(n->RightOperand));
      case ntMultiply:
        return VarMul(Eval(n->LeftOperand), Eval(n->RightOperand));
      case ntDivide:
        return VarDiv(Eval(n->LeftOperand), Eval(n->RightOperand));
      default:
        return Variant(Compare(n));
    }
  }

  // The truth of a node, without a Variant for logical and comparison nodes.
  bool EvalBool(const TExpressionNode* n) {
    switch (n->NodeType) {
      case ntAnd:
        return EvalBool(n->LeftOperand) && EvalBool(n->RightOperand);
      case ntOr:
        return EvalBool(n->LeftOperand) || EvalBool(n->RightOperand);
      case ntNot:
        return !EvalBool(n->LeftOperand);
      case ntField:
      case ntValue:
      case ntPlus:
      case ntMinus:
      case ntMultiply:
      case ntDivide:
        return Truth(Eval(n));
      default:
        return Compare(n);
    }
  }

 private:
  static const TFieldDesc* FieldOf(const TExpressionNode* n) {
    return n->NodeType == ntField && !n->LeftOperand ? n->FieldDesc : nullptr;
  }

  Variant ApplyFunction(const TExpressionNode* fn, Variant v) {
    if (!fn || v.IsNull()) return v;
    switch (fn->NodeType) {
      case ntLower:
        if (const auto* w = v.TryGet<std::u16string>()) return Variant(WideLowerCase(*w));
        return Variant(AnsiLowerCase(v.AsString()));
      case ntUpper:
        if (const auto* w = v.TryGet<std::u16string>()) return Variant(WideUpperCase(*w));
        return Variant(AnsiUpperCase(v.AsString()));
      case ntTrim:
      case ntTrimLeft:
      case ntTrimRight:
        return Variant(TrimText(v.AsString(), fn->NodeType != ntTrimRight, fn->NodeType != ntTrimLeft));
      case ntDate:
        return Variant::FromDateTime(std::floor(ValueToDateTime(v)));
      case ntTime: {
        const TDateTime d = ValueToDateTime(v);
        return Variant::FromDateTime(std::fabs(d - std::trunc(d)));
      }
      default: {
        const TDateParts p = DecodeDateTime(ValueToDateTime(v));
        switch (fn->NodeType) {
          case ntYear: return Variant(std::int32_t{p.Year});
          case ntMonth: return Variant(std::int32_t{p.Month});
          case ntDay: return Variant(std::int32_t{p.Day});
          case ntHour: return Variant(std::int32_t{p.Hour});
          case ntMinute: return Variant(std::int32_t{p.Minute});
          default: return Variant(std::int32_t{p.Second});
        }
      }
    }
  }

  // A constant operand is read in place; anything else is evaluated into `holder`.
  const Variant& Operand(const TExpressionNode* n, Variant& holder) {
    if (n->NodeType == ntValue && !n->LeftOperand) return n->Value;
    holder = Eval(n);
    return holder;
  }

  // A string compared with a date, time or date-time field becomes a date-time.
  static void AlignDates(const TExpressionNode* leftNode, const TExpressionNode* rightNode,
                         const Variant*& l, const Variant*& r, Variant& lh, Variant& rh) {
    const TFieldDesc* lf = FieldOf(leftNode);
    const TFieldDesc* rf = FieldOf(rightNode);
    if (lf && IsDateType(lf->DataType()) && r->IsStr()) {
      if (auto d = TextToDateTime(r->AsString())) {
        rh = Variant::FromDateTime(*d);
        r = &rh;
      }
    } else if (rf && IsDateType(rf->DataType()) && l->IsStr()) {
      if (auto d = TextToDateTime(l->AsString())) {
        lh = Variant::FromDateTime(*d);
        l = &lh;
      }
    }
  }

  static bool Ordered(const Variant& l, const Variant& r, std::uint8_t op) {
    if (l.IsNull() || r.IsNull()) return false;
    const TVariantRelationship rel = VarCompareValue(l, r);
    switch (op) {
      case ntGreater: return rel == TVariantRelationship::vrGreaterThan;
      case ntLess: return rel == TVariantRelationship::vrLessThan;
      case ntGreaterEqual:
        return rel == TVariantRelationship::vrGreaterThan || rel == TVariantRelationship::vrEqual;
      default:
        return rel == TVariantRelationship::vrLessThan || rel == TVariantRelationship::vrEqual;
    }
  }

  // The positive form of = / LIKE / IN for one item.
  bool Equal(const Variant& l, const Variant& item, std::uint8_t op, const TFieldDesc* leftField) {
    if (l.IsNull() || item.IsNull()) return l.IsNull() && item.IsNull();
    const bool like = op == ntLike || op == ntNotLike;
    const bool pattern =
        like || (!c_.NoPartialCompare && ((l.IsStr() && !IsDateValue(item)) ||
                                          (item.IsStr() && op != ntEqual && op != ntNotEqual)));
    if (pattern) {
      const std::string* a = l.TryGet<std::string>();
      const std::string* b = item.TryGet<std::string>();
      if (a && b) return MatchLikePattern(*a, *b);
      return MatchLikePattern(VarToStr(l), VarToStr(item));
    }
    if (leftField && leftField->DataType() == dtBoolean) {
      try {
        return l.AsBoolean() == item.AsBoolean();
      } catch (const EConvertError&) {
        return false;
      }
    }
    if (IsDateValue(l) && IsDateValue(item)) {
      try {
        return VarCompareValue(l, item) == TVariantRelationship::vrEqual;
      } catch (const EConvertError&) {
        return false;
      }
    }
    return l == item;
  }

  template <class T>
  static bool Relate(T a, T b, std::uint8_t op) {
    switch (op) {
      case ntEqual: return a == b;
      case ntNotEqual: return !(a == b);
      case ntGreater: return a > b;
      case ntLess: return a < b;
      case ntGreaterEqual: return a >= b;
      default: return a <= b;
    }
  }

  // field op constant on numbers and 8-bit texts, read in place: the same
  // results as the Variant path without building Variants per record.
  std::optional<bool> FastCompare(const TExpressionNode* n) {
    const std::uint8_t op = n->NodeType;
    if (op > ntNotEqual && op != ntLike && op != ntNotLike) return std::nullopt;
    const TExpressionNode* ln = n->LeftOperand;
    const TExpressionNode* rn = n->RightOperand;
    if (c_.CaseInsensitive || ln->NodeType != ntField || ln->LeftOperand ||
        rn->NodeType != ntValue || rn->LeftOperand || rn->Value.IsClear())
      return std::nullopt;
    const TFieldDesc& f = *ln->FieldDesc;
    if (f.FieldDescKind != fdkData) return std::nullopt;
    const TDataType type = f.DataType();
    const Variant& k = rn->Value;
    const bool isNull = FieldIsNull(c_.data_, f, record_);
    const bool like = op == ntLike || op == ntNotLike;
    if (type >= dtInt8 && type <= dtUInt32 && !like && k.IsOrdinal() && !k.TryGet<bool>() &&
        !k.TryGet<std::uint64_t>()) {
      if (isNull) return op == ntNotEqual;
      const std::int64_t* exact = k.TryGet<std::int64_t>();  // what the parser makes
      const std::int64_t key = exact ? *exact : k.AsInt64();
      return Relate(c_.data_.GetInteger(f, record_), key, op);
    }
    if ((type == dtFloat || type == dtSingle) && !like && k.IsNumeric() && !k.TryGet<bool>() &&
        !k.TryGet<TBcd>()) {
      if (isNull) return op == ntNotEqual;
      const double* exact = k.TryGet<double>();
      const std::int64_t* integer = k.TryGet<std::int64_t>();
      const double key = exact ? *exact : (integer ? static_cast<double>(*integer) : k.AsDouble());
      return Relate(c_.data_.GetFloat(f, record_), key, op);
    }
    const std::string* key = k.TryGet<std::string>();
    if ((type == dtString || type == dtExtString) && key && GetAnsiCodePage() == kCodePageUtf8 &&
        !c_.data_.ConvertEOL()) {
      const bool negative = op == ntNotEqual || op == ntNotLike;
      if (isNull) return op == ntNotEqual || op == ntNotLike;
      const std::string_view value = StoredText(c_.data_, f, record_);
      if (like || ((op == ntEqual || op == ntNotEqual) && !c_.NoPartialCompare))
        return MatchLikePattern(value, *key) != negative;
      return Relate(value, std::string_view(*key), op);
    }
    return std::nullopt;
  }

  bool Compare(const TExpressionNode* n) {
    if (const auto fast = FastCompare(n)) return *fast;
    const std::uint8_t op = n->NodeType;
    Variant lh, rh;
    const Variant* lp = &Operand(n->LeftOperand, lh);
    const Variant* rp = &Operand(n->RightOperand, rh);
    AlignDates(n->LeftOperand, n->RightOperand, lp, rp, lh, rh);
    if (c_.CaseInsensitive) {
      lh = UpperValue(*lp);
      lp = &lh;
      if (rp->IsArray() && !rp->TryGet<TBytes>()) {
        TVariantArray items = rp->AsArray();
        for (Variant& item : items) item = UpperValue(item);
        rh = Variant(std::move(items));
      } else {
        rh = UpperValue(*rp);
      }
      rp = &rh;
    }
    const Variant& l = *lp;
    const Variant& r = *rp;
    switch (op) {
      case ntGreater:
      case ntLess:
      case ntGreaterEqual:
      case ntLessEqual:
        return Ordered(l, r, op);
      case ntIn:
      case ntNotIn: {
        bool found = false;
        for (const Variant& item : r.AsArray())
          if (Equal(l, item, op, FieldOf(n->LeftOperand))) {
            found = true;
            break;
          }
        return op == ntIn ? found : !found;
      }
      default: {
        const bool eq = Equal(l, r, op, FieldOf(n->LeftOperand));
        return (op == ntEqual || op == ntLike) ? eq : !eq;
      }
    }
  }

  TCondition& c_;
  TRecordBuffer record_;
};

Variant TCondition::Evaluate(TConstRecordBuffer record) {
  if (!root_) return Variant::Null();
  TConditionEvaluator evaluator(*this, record);
  return evaluator.Eval(root_);
}

bool TCondition::Accepts(TConstRecordBuffer record) {
  if (!root_) return true;
  TConditionEvaluator evaluator(*this, record);
  return evaluator.EvalBool(root_);
}

// ---- constraints ----------------------------------------------------------------------

void TConstraint::Check(TConstRecordBuffer record) {
  if (Empty()) return;
  if (!Accepts(record)) throw Exception(ErrorMessage);
}

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

TFieldDesc* TFieldConstraint::ResolveField(const std::string& name) {
  if (TFieldDesc* f = data_.FindField(name)) {
    if (f != &field_) complex_ = true;
    return f;
  }
  if (alias_.empty()) {
    alias_ = name;
    return &field_;
  }
  if (SameName(alias_, name)) return &field_;
  throw Exception("Field " + name + " not found");
}

}  // namespace vorn
