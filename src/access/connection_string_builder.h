#pragma once
// TKxConnectionStringBuilder: reads and writes a component's settings as one
// connection string ("name=value;name=value"). It holds the parameter table
// only; the values live in the component, reached through two callbacks that
// get and set a parameter by its number.
//
// Grammar: items separated by ";" (outside quotes); an item is a name, "="
// and a value; names match the parameter's name or an alias in any case. A
// value may be quoted with double quotes (a doubled quote stands for one);
// quoted text is trimmed, except a password's, which is kept exactly. An
// unquoted value may hold only blank..":", "@".."Z", "\", "_", "a".."z" and
// "|" (a password anything but ";"), and is trimmed.
//
// The writer quotes every value the reader would not take back unquoted
// (non-ASCII text included) and doubles its quotes, so that reading what was
// written gives every value back; a value is never passed through as
// "already quoted", so text a user typed cannot add items of its own.
//
// Thread: owner thread of the component.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/exception.h"
#include "platform/variant.h"

namespace vorn {

// Every connection string error except the invalid character one.
class EConnectionStringError : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr const char* SInvalidConnParamValue = "Invalid connection parameter or value:\r\n  %s=%s";
inline constexpr const char* SConnParamInternalError = "Internal error\r\nConnection parameter: %s";
inline constexpr const char* SConnParamNameMissing = "Connection parameter name missing";
inline constexpr const char* SConnParamAddedTwice = "Connection parameter can't be added twice: %s";
inline constexpr const char* SConnParamNameUnknown = "Connection parameter name is unknown: %s";
inline constexpr const char* SInvalidNonQuotedChar =
    "Invalid character '%s' in non-quoted connection parameter value";
inline constexpr const char* SValueEmpty = "Value can't be Empty";
inline constexpr const char* SValueNull = "Value can't be Null";
inline constexpr const char* SValueUnknown = "Value can't be Unknown";
inline constexpr const char* SConvertOrdinal = "Could not convert into ordinal value";
inline constexpr const char* SConvertBoolean = "Could not convert into boolean value";
inline constexpr const char* SConvertEnum = "Could not convert into enumeration";

enum class TConnStrParamType {
  ptString,
  ptInteger,
  ptBoolean,
  ptEnum,      // ordinal; written as its name without the prefix
  ptProvider,  // a provider name from a fixed list (compared upper-case)
  ptIgnored,   // accepted and dropped
};

struct TConnStrParam {
  std::string Name;
  std::vector<std::string> Aliases;
  TConnStrParamType Type = TConnStrParamType::ptString;
  int Number = 0;
  // Values written as nothing (any of them). A string parameter without
  // defaults omits the empty text.
  std::vector<Variant> Defaults;
  // Enumerations: the value names in ordinal order ("auWindows", ...) and
  // their prefix ("au"). Providers: the accepted names.
  std::vector<std::string> Names;
  std::string Prefix;
  // Password-like: any character but ";" unquoted, quoted text not trimmed.
  bool Secret = false;
  // Enumeration values accepted besides the names: text -> ordinal.
  std::function<bool(std::string_view text, int& ordinal)> ExtraEnumText;
};

class TKxConnectionStringBuilder {
 public:
  using GetParam = std::function<Variant(int number)>;
  using SetParam = std::function<void(int number, const Variant& value)>;

  TKxConnectionStringBuilder(GetParam get, SetParam set) : get_(std::move(get)), set_(std::move(set)) {}
  virtual ~TKxConnectionStringBuilder() = default;

  std::vector<TConnStrParam>& Params() { return params_; }
  const std::vector<TConnStrParam>& Params() const { return params_; }
  // Drops the parameter with `number` (a descendant replacing a base entry).
  void RemoveParam(int number);
  const TConnStrParam* FindParam(std::string_view name) const;

  // The current settings; parameters at their defaults are left out.
  std::string GetConnectionString() const;
  // Resets every parameter to its default, then applies `text`. On an error
  // the settings of before are applied again and the error propagates.
  void SetConnectionString(const std::string& text);
  // Throws what SetConnectionString would for a malformed `text`; changes
  // nothing.
  void Validate(const std::string& text) const;

  // Converts `text` for `param` as the reader does; throws as the reader does.
  Variant ConvertValue(const TConnStrParam& param, const std::string& writtenName,
                       const std::string& text) const;
  // The text the writer puts after "=" for `value` of `param` (quoted when
  // needed), or "" with `omit` set when the value is left out.
  std::string WriteValue(const TConnStrParam& param, const Variant& value, bool& omit) const;

 private:
  struct Item {
    std::string name;
    std::string value;
  };
  std::vector<Item> Parse(const std::string& text) const;
  std::vector<std::pair<const TConnStrParam*, Variant>> Convert(const std::string& text) const;
  void Apply(const std::string& text);
  void ResetToDefaults();

  GetParam get_;
  SetParam set_;
  std::vector<TConnStrParam> params_;
};

// True when the writer must quote `value` (the reader would not take it back
// unquoted and unchanged).
bool ConnStrValueNeedsQuotes(std::string_view value, bool secret);
// `value` in double quotes with inner quotes doubled.
std::string ConnStrQuote(std::string_view value);

}  // namespace vorn
