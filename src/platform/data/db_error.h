#pragma once
// Raising the data access classes' fixed messages, and the case-insensitive
// name comparison every name lookup of this layer uses.

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/database_error.h"

namespace vorn {

// Replaces each %s or %d of `pattern`, in order, by the next argument.
std::string FormatDbMessage(std::string_view pattern, std::initializer_list<std::string_view> args);

// Raises EDatabaseError with the formatted message, prefixed "<name>: " when
// `component` has a name.
[[noreturn]] void DatabaseErrorFmt(std::string_view pattern, std::initializer_list<std::string_view> args,
                                   const TComponent* component = nullptr);
[[noreturn]] inline void DatabaseErrorFmt(std::string_view pattern, std::string_view arg,
                                          const TComponent* component = nullptr) {
  DatabaseErrorFmt(pattern, {arg}, component);
}

// ASCII case-insensitive equality (field, parameter and definition names).
bool SameText(std::string_view a, std::string_view b) noexcept;

}  // namespace vorn
