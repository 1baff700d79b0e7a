#pragma once
// Text fields: TStringField (8-bit text in the process ANSI code page, read
// and written as UTF-8), TWideStringField (UTF-16) and TGuidField (GUID text
// with braces). Size is the declared length in characters.

#include <string>
#include <vector>

#include "platform/data/field.h"

namespace vorn {

class TStringField : public TField {
 public:
  explicit TStringField(int size = 20) : TField(ftString, size) {}
  int DataSize() const override { return Size() + 1; }
  // Trailing blanks are removed from fixed-length values when read.
  bool FixedChar = false;
  bool Transliterate = true;

 protected:
  explicit TStringField(TFieldType type, int size) : TField(type, size) {}
  std::string GetAsString() override;
  void SetAsStringValue(std::string_view value) override;
  std::u16string GetAsWideString() override;
  void SetAsWideStringValue(std::u16string_view value) override;
  std::int32_t GetAsInteger() override;
  void SetAsIntegerValue(std::int32_t value) override;
  std::int64_t GetAsLargeInt() override;
  void SetAsLargeIntValue(std::int64_t value) override;
  double GetAsFloat() override;
  void SetAsFloatValue(double value) override;
  bool GetAsBoolean() override;
  void SetAsBooleanValue(bool value) override;
  TDateTime GetAsDateTime() override;
  void SetAsDateTimeValue(TDateTime value) override;
  Variant GetAsVariant() override;
  void SetAsVariantValue(const Variant& value) override;
  // The raw 8-bit value; false when null.
  bool ReadAnsi(std::string& out);
};

class TWideStringField : public TField {
 public:
  explicit TWideStringField(int size = 20) : TField(ftWideString, size) {}
  int DataSize() const override { return (Size() + 1) * 2; }

 protected:
  std::string GetAsString() override;
  void SetAsStringValue(std::string_view value) override;
  std::u16string GetAsWideString() override;
  void SetAsWideStringValue(std::u16string_view value) override;
  Variant GetAsVariant() override;
  void SetAsVariantValue(const Variant& value) override;
  std::int32_t GetAsInteger() override;
  double GetAsFloat() override;

 private:
  std::vector<char16_t> scratch_;
};

class TGuidField : public TStringField {
 public:
  static constexpr int kGuidSize = 38;
  TGuidField() : TStringField(ftGuid, kGuidSize) {}
};

}  // namespace vorn
