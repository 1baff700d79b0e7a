#pragma once
// Growable 8-bit and UTF-16 string builders with a fixed growth rule: when the
// free space is smaller than what an operation needs, the new capacity is
// needed + used length + old capacity / 2.
//
// Thread: one thread at a time per builder.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/exception.h"

namespace vorn {

template <class CharT>
class BasicStringBuilder {
 public:
  using StringView = std::basic_string_view<CharT>;
  using String = std::basic_string<CharT>;

  explicit BasicStringBuilder(std::size_t capacity = 16) : chars_(capacity) {}
  BasicStringBuilder(StringView initial, std::size_t capacity)
      : chars_(std::max(capacity, initial.size())) {
    Append(initial);
  }

  std::size_t Length() const noexcept { return length_; }
  std::size_t Capacity() const noexcept { return chars_.size(); }

  BasicStringBuilder& Append(StringView text) {
    Reserve(text.size());
    std::copy(text.begin(), text.end(), chars_.begin() + static_cast<std::ptrdiff_t>(length_));
    length_ += text.size();
    return *this;
  }
  // Part of a buffer: `count` characters from `index`.
  BasicStringBuilder& Append(std::span<const CharT> buffer, std::size_t index, std::size_t count) {
    if (index > buffer.size() || count > buffer.size() - index)
      throw ArgumentException("Index and count must refer to a location within the buffer");
    return Append(StringView(buffer.data() + index, count));
  }
  BasicStringBuilder& Append(CharT c) { return Append(StringView(&c, 1)); }

  // Shortens, or lengthens with zero characters.
  void SetLength(std::size_t length) {
    if (length > length_) {
      Reserve(length - length_);
      std::fill(chars_.begin() + static_cast<std::ptrdiff_t>(length_),
                chars_.begin() + static_cast<std::ptrdiff_t>(length), CharT{});
    }
    length_ = length;
  }

  String ToString() const { return String(chars_.data(), length_); }
  StringView View() const noexcept { return StringView(chars_.data(), length_); }

 protected:
  // Makes room for `needed` more characters.
  void Reserve(std::size_t needed) {
    if (chars_.size() - length_ >= needed) return;
    chars_.resize(needed + length_ + chars_.size() / 2);
  }

  std::vector<CharT> chars_;
  std::size_t length_ = 0;
};

using AnsiStringBuilder = BasicStringBuilder<char>;

class WideStringBuilder : public BasicStringBuilder<char16_t> {
 public:
  using BasicStringBuilder::BasicStringBuilder;

  // The character at `index`; 0 at or past the used length.
  char16_t CharAt(std::size_t index) const noexcept { return index < length_ ? chars_[index] : 0; }

  // Inserts at `index` (0 to Length()).
  WideStringBuilder& Insert(std::size_t index, std::u16string_view text);

  // Replaces every occurrence of `oldText`, searching on after each inserted
  // text so a replacement is never searched again. An empty `oldText` is an
  // ArgumentException.
  WideStringBuilder& Replace(std::u16string_view oldText, std::u16string_view newText);
};

}  // namespace vorn
