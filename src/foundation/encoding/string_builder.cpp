#include "foundation/encoding/string_builder.h"

namespace vorn {

WideStringBuilder& WideStringBuilder::Insert(std::size_t index, std::u16string_view text) {
  if (index > length_) throw ArgumentException("Index was out of range");
  Reserve(text.size());
  auto at = chars_.begin() + static_cast<std::ptrdiff_t>(index);
  std::copy_backward(at, chars_.begin() + static_cast<std::ptrdiff_t>(length_),
                     chars_.begin() + static_cast<std::ptrdiff_t>(length_ + text.size()));
  std::copy(text.begin(), text.end(), at);
  length_ += text.size();
  return *this;
}

WideStringBuilder& WideStringBuilder::Replace(std::u16string_view oldText,
                                              std::u16string_view newText) {
  if (oldText.empty()) throw ArgumentException("String cannot be of zero length");
  std::u16string result;
  std::u16string_view current = View();
  std::size_t from = 0;
  bool replaced = false;
  for (std::size_t at; (at = current.find(oldText, from)) != std::u16string_view::npos;
       from = at + oldText.size()) {
    result.append(current.substr(from, at - from));
    result.append(newText);
    replaced = true;
  }
  if (!replaced) return *this;
  result.append(current.substr(from));
  length_ = 0;
  Append(result);
  return *this;
}

}  // namespace vorn
