#include "access/connection_string_builder.h"

#include <algorithm>
#include <optional>

#include "platform/number_text.h"

namespace vorn {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

// Replaces the "%s" placeholders of `pattern` in order.
std::string Format(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

bool AllowedUnquoted(unsigned char c) {
  return (c >= 0x20 && c <= ':') || (c >= '@' && c <= 'Z') || c == '\\' || c == '_' ||
         (c >= 'a' && c <= 'z') || c == '|';
}

[[noreturn]] void InvalidValue(const std::string& name, const std::string& value, const char* inner) {
  throw EConnectionStringError(Format(SInvalidConnParamValue, {name, value}) + "\r\n" + inner);
}

}  // namespace

bool ConnStrValueNeedsQuotes(std::string_view value, bool secret) {
  if (value.empty()) return false;
  // Outer blanks would be trimmed; a leading quote would be read as quoting.
  if (IsBlank(value.front()) || IsBlank(value.back())) return true;
  if (value.front() == '"') return true;
  for (unsigned char c : value) {
    if (c == ';' || c == '"') return true;
    if (!secret && !AllowedUnquoted(c)) return true;
    // A password takes anything unquoted but ";"; control characters are
    // quoted all the same so the text stays readable.
    if (secret && c < 0x20) return true;
  }
  return false;
}

std::string ConnStrQuote(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void TKxConnectionStringBuilder::RemoveParam(int number) {
  std::erase_if(params_, [number](const TConnStrParam& p) { return p.Number == number; });
}

const TConnStrParam* TKxConnectionStringBuilder::FindParam(std::string_view name) const {
  for (const TConnStrParam& p : params_) {
    if (SameText(p.Name, name)) return &p;
    for (const std::string& alias : p.Aliases)
      if (SameText(alias, name)) return &p;
  }
  return nullptr;
}

std::vector<TKxConnectionStringBuilder::Item> TKxConnectionStringBuilder::Parse(const std::string& text) const {
  std::vector<Item> items;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i <= n) {
    // Name: up to "=" or ";".
    std::size_t start = i;
    while (i < n && text[i] != '=' && text[i] != ';') ++i;
    std::string name(TrimBlanks(std::string_view(text).substr(start, i - start)));
    bool hasValue = i < n && text[i] == '=';
    std::string value;
    if (hasValue) {
      ++i;
      const TConnStrParam* param = FindParam(name);
      bool secret = param != nullptr && param->Secret;
      std::size_t j = i;
      while (j < n && IsBlank(text[j])) ++j;
      if (j < n && text[j] == '"') {
        // Quoted: "" stands for one quote; only blanks may follow the end.
        ++j;
        bool closed = false;
        while (j < n) {
          if (text[j] == '"') {
            if (j + 1 < n && text[j + 1] == '"') {
              value += '"';
              j += 2;
              continue;
            }
            closed = true;
            ++j;
            break;
          }
          value += text[j++];
        }
        if (!closed)
          throw EConnectionStringError(
              Format(SInvalidConnParamValue, {name, secret ? std::string("***") : text.substr(i)}));
        while (j < n && IsBlank(text[j])) ++j;
        if (j < n && text[j] != ';')
          throw Exception(Format(SInvalidNonQuotedChar, {std::string_view(&text[j], 1)}));
        if (!secret) value = std::string(TrimBlanks(value));
        i = j;
      } else {
        std::size_t k = i;
        while (k < n && text[k] != ';') {
          unsigned char c = static_cast<unsigned char>(text[k]);
          if (!secret && !AllowedUnquoted(c))
            throw Exception(Format(SInvalidNonQuotedChar, {std::string_view(&text[k], 1)}));
          ++k;
        }
        value = std::string(TrimBlanks(std::string_view(text).substr(i, k - i)));
        i = k;
      }
    }
    if (!name.empty() || hasValue) {
      if (name.empty()) throw EConnectionStringError(SConnParamNameMissing);
      items.push_back({std::move(name), std::move(value)});
    }
    // Past the ";" (or the end).
    ++i;
  }
  return items;
}

Variant TKxConnectionStringBuilder::ConvertValue(const TConnStrParam& param, const std::string& writtenName,
                                                 const std::string& text) const {
  // The password never appears in a message.
  const std::string shown = param.Secret ? std::string("***") : text;
  switch (param.Type) {
    case TConnStrParamType::ptString:
    case TConnStrParamType::ptIgnored:
      return Variant(text);
    case TConnStrParamType::ptInteger: {
      if (text.empty()) InvalidValue(writtenName, shown, SValueEmpty);
      auto v = TryStrToInt64(text);
      if (!v || *v < INT32_MIN || *v > INT32_MAX) InvalidValue(writtenName, shown, SConvertOrdinal);
      return Variant(static_cast<int>(*v));
    }
    case TConnStrParamType::ptBoolean: {
      if (text.empty()) InvalidValue(writtenName, shown, SValueEmpty);
      auto v = TryStrToBool(text);
      if (!v) InvalidValue(writtenName, shown, SConvertBoolean);
      return Variant(*v);
    }
    case TConnStrParamType::ptEnum: {
      if (text.empty()) InvalidValue(writtenName, shown, SValueEmpty);
      for (std::size_t k = 0; k < param.Names.size(); ++k)
        if (SameText(param.Names[k], text) || SameText(param.Names[k], param.Prefix + text))
          return Variant(static_cast<int>(k));
      int ordinal = 0;
      if (param.ExtraEnumText && param.ExtraEnumText(text, ordinal)) return Variant(ordinal);
      // An unknown name falls back to the default.
      return param.Defaults.empty() ? Variant(0) : param.Defaults.front();
    }
    case TConnStrParamType::ptProvider: {
      for (const std::string& name : param.Names)
        if (SameText(name, text)) return Variant(name);
      throw EConnectionStringError(Format(SInvalidConnParamValue, {writtenName, shown}));
    }
  }
  return Variant(text);
}

std::string TKxConnectionStringBuilder::WriteValue(const TConnStrParam& param, const Variant& value,
                                                   bool& omit) const {
  omit = true;
  if (value.IsClear() || param.Type == TConnStrParamType::ptIgnored) return {};
  for (const Variant& d : param.Defaults)
    if (d == value) return {};
  std::string text;
  switch (param.Type) {
    case TConnStrParamType::ptString:
    case TConnStrParamType::ptProvider:
    case TConnStrParamType::ptIgnored:
      text = value.AsString();
      if (text.empty()) return {};
      break;
    case TConnStrParamType::ptInteger:
      text = std::to_string(value.AsInteger());
      break;
    case TConnStrParamType::ptBoolean:
      text = BoolToStr(value.AsBoolean());
      break;
    case TConnStrParamType::ptEnum: {
      int ordinal = value.AsInteger();
      if (ordinal < 0 || ordinal >= static_cast<int>(param.Names.size())) throw EConnectionStringError(SConvertEnum);
      text = param.Names[ordinal];
      if (text.compare(0, param.Prefix.size(), param.Prefix) == 0) text.erase(0, param.Prefix.size());
      break;
    }
  }
  omit = false;
  return ConnStrValueNeedsQuotes(text, param.Secret) ? ConnStrQuote(text) : text;
}

std::string TKxConnectionStringBuilder::GetConnectionString() const {
  std::string out;
  for (const TConnStrParam& param : params_) {
    if (param.Type == TConnStrParamType::ptIgnored) continue;
    std::string value;
    bool omit = true;
    try {
      value = WriteValue(param, get_(param.Number), omit);
    } catch (const std::exception& e) {
      throw EConnectionStringError(Format(SConnParamInternalError, {param.Name}) + "\r\n" + e.what());
    }
    if (omit) continue;
    if (!out.empty()) out += ';';
    out += param.Name;
    out += '=';
    out += value;
  }
  return out;
}

void TKxConnectionStringBuilder::ResetToDefaults() {
  for (const TConnStrParam& param : params_) {
    if (param.Type == TConnStrParamType::ptIgnored) continue;
    Variant d = param.Defaults.empty() ? Variant(std::string()) : param.Defaults.front();
    set_(param.Number, d);
  }
}

std::vector<std::pair<const TConnStrParam*, Variant>> TKxConnectionStringBuilder::Convert(
    const std::string& text) const {
  std::vector<Item> items = Parse(text);
  std::vector<std::pair<const TConnStrParam*, Variant>> values;
  for (const Item& item : items) {
    const TConnStrParam* param = FindParam(item.name);
    if (param == nullptr) throw EConnectionStringError(Format(SConnParamNameUnknown, {item.name}));
    for (const auto& [seen, v] : values)
      if (seen == param) throw EConnectionStringError(Format(SConnParamAddedTwice, {item.name}));
    values.emplace_back(param, ConvertValue(*param, item.name, item.value));
  }
  return values;
}

void TKxConnectionStringBuilder::Validate(const std::string& text) const { (void)Convert(text); }

void TKxConnectionStringBuilder::Apply(const std::string& text) {
  // Convert the whole text first: a malformed string changes nothing.
  auto values = Convert(text);
  ResetToDefaults();
  for (const auto& [param, value] : values)
    if (param->Type != TConnStrParamType::ptIgnored) set_(param->Number, value);
}

void TKxConnectionStringBuilder::SetConnectionString(const std::string& text) {
  std::string previous = GetConnectionString();
  if (text == previous) return;
  try {
    Apply(text);
  } catch (...) {
    try {
      Apply(previous);
    } catch (...) {
      // What was written before is read back; a failure here would be a
      // writer fault, and the first error is the one worth reporting.
    }
    throw;
  }
}

}  // namespace vorn
