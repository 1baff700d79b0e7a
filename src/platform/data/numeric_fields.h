/*
 * Declares the fields that keep numbers and Booleans in a record buffer and convert them to and
 * from text, integers, floats, decimals and variants. The integer classes share one implementation
 * built around a 64-bit value and differ in the type tag and byte width they pass to the base
 * constructor. The float, currency and decimal classes each have their own buffer form, and
 * TCurrencyField reuses the float code on top of a different one. DataSize states how many bytes
 * the value takes in the buffer, so it must agree with what the same class's accessors read and
 * write.
 */
#pragma once
// Numeric fields: integers of every width, Boolean, float, currency and the
// two decimal types. MinValue/MaxValue (0/0: no range) are checked on write
// and raise EDatabaseError "%s is not a valid value for field '%s'. The
// allowed range is %s to %s".

#include <cstdint>
#include <string>

#include "platform/data/field.h"

namespace vorn {

// Base of the integer fields; the buffer is the field's native width.
class TIntegerBasedField : public TField {
 public:
  // Held in 64 bits whatever the field's width, so one pair of limits serves every integer
  // subclass. Because 0/0 means no range, a range that admits nothing but zero cannot be
  // expressed.
  std::int64_t MinValue = 0;
  std::int64_t MaxValue = 0;
  std::string DisplayFormat;  // "0.00", "#,##0" (empty: plain)
  void CheckValue(const Variant& value) override;

 protected:
  TIntegerBasedField(TFieldType type, int bytes) : TField(type, 0), bytes_(bytes) {}
  // Rounds the width to a supported buffer size of 2, 4 or 8 bytes. A width of 2 fails both tests
  // against 8 and 4 and gives 2, 4 gives 4, and 8 gives 8; a width of 1 would also take 2 bytes.
  int DataSize() const override { return bytes_ < 8 ? (bytes_ < 4 ? 2 : 4) : 8; }
  std::string GetAsString() override;
  void SetAsStringValue(std::string_view value) override;
  std::int32_t GetAsInteger() override;
  void SetAsIntegerValue(std::int32_t value) override;
  std::int64_t GetAsLargeInt() override;
  void SetAsLargeIntValue(std::int64_t value) override;
  // A double holds integers exactly up to 2^53, so larger values lose their low digits:
  // 9007199254740993 comes back as 9007199254740992.
  double GetAsFloat() override { return static_cast<double>(GetAsLargeInt()); }
  void SetAsFloatValue(double value) override;
  // Each nonzero number counts as true, while the setter below writes 1 for true. Reading 5 as a
  // Boolean and writing it back therefore turns it into 1.
  bool GetAsBoolean() override { return GetAsLargeInt() != 0; }
  void SetAsBooleanValue(bool value) override { SetAsLargeIntValue(value ? 1 : 0); }
  Currency GetAsCurrency() override;
  Variant GetAsVariant() override;
  void SetAsVariantValue(const Variant& value) override;
  void GetText(std::string& text, bool displayText) override;
  // Reads the value widened to 64 bits; false when null.
  bool ReadValue(std::int64_t& value);
  void WriteValue(std::int64_t value);

 private:
  // Fixed at construction. DataSize derives from it, so the width has to suit the type tag passed
  // beside it.
  int bytes_;
};

class TSmallintField : public TIntegerBasedField {
 public:
  TSmallintField() : TIntegerBasedField(ftSmallint, 2) {}
};
class TWordField : public TIntegerBasedField {
 public:
  // Takes the same two bytes as TSmallintField; the ftWord tag is what tells the two apart.
  TWordField() : TIntegerBasedField(ftWord, 2) {}
};
class TIntegerField : public TIntegerBasedField {
 public:
  TIntegerField() : TIntegerBasedField(ftInteger, 4) {}

 protected:
  // Lets a subclass keep the 4-byte layout under another type tag, as TAutoIncField does.
  TIntegerField(TFieldType type) : TIntegerBasedField(type, 4) {}
};
class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(ftAutoInc) {}
};
class TLargeintField : public TIntegerBasedField {
 public:
  TLargeintField() : TIntegerBasedField(ftLargeint, 8) {}
};

class TBooleanField : public TField {
 public:
  TBooleanField() : TField(ftBoolean, 0) {}
  // The value takes two bytes, not sizeof(bool); access by a single byte would miss half of it.
  int DataSize() const override { return 2; }
  // "True;False" (the two display texts, separated by ";").
  void SetDisplayValues(const std::string& values);

 protected:
  bool GetAsBoolean() override;
  void SetAsBooleanValue(bool value) override;
  std::string GetAsString() override;
  void SetAsStringValue(std::string_view value) override;
  // Built on GetAsBoolean, so the answer is 0 or 1 whatever bit pattern stands for true in the
  // buffer.
  std::int32_t GetAsInteger() override { return GetAsBoolean() ? 1 : 0; }
  void SetAsIntegerValue(std::int32_t value) override { SetAsBooleanValue(value != 0); }
  Variant GetAsVariant() override;
  void SetAsVariantValue(const Variant& value) override;

 private:
  std::string trueText_ = "True";
  std::string falseText_ = "False";
};

class TFloatField : public TField {
 public:
  TFloatField() : TField(ftFloat, 0) {}
  int DataSize() const override { return 8; }
  int Precision = 15;
  bool IsCurrency = false;
  double MinValue = 0;
  double MaxValue = 0;
  std::string DisplayFormat;
  void CheckValue(const Variant& value) override;
  void SetFieldDefSize(int size, int precision) override;

 protected:
  explicit TFloatField(TFieldType type) : TField(type, 0) {}
  double GetAsFloat() override;
  void SetAsFloatValue(double value) override;
  std::string GetAsString() override;
  void SetAsStringValue(std::string_view value) override;
  std::int32_t GetAsInteger() override;
  std::int64_t GetAsLargeInt() override;
  void SetAsIntegerValue(std::int32_t value) override { SetAsFloatValue(value); }
  // Inexact beyond 2^53 because of the cast to double; the 32-bit setter above has no such limit.
  void SetAsLargeIntValue(std::int64_t value) override { SetAsFloatValue(static_cast<double>(value)); }
  Currency GetAsCurrency() override;
  void SetAsCurrencyValue(Currency value) override;
  Variant GetAsVariant() override;
  void SetAsVariantValue(const Variant& value) override;
  void GetText(std::string& text, bool displayText) override;
};

// A Currency in the buffer; DisplayText shows it as money.
class TCurrencyField : public TFloatField {
 public:
  // Accessors not overridden here, such as GetAsString and GetText, run the TFloatField code on
  // this buffer too. They must fetch the value through the virtual accessors: the eight bytes hold
  // a Currency, and reading them as a double would give a meaningless number, with the equal
  // DataSize hiding the mistake.
  TCurrencyField() : TFloatField(ftCurrency) { IsCurrency = true; }
  int DataSize() const override { return 8; }

 protected:
  double GetAsFloat() override;
  void SetAsFloatValue(double value) override;
  Currency GetAsCurrency() override;
  void SetAsCurrencyValue(Currency value) override;
  Variant GetAsVariant() override;
};

// ftBCD: a Currency in the buffer (Size = decimal places, Precision digits).
class TBCDField : public TField {
 public:
  // Starts with four decimal places, which is all that a Currency scaled by 10000 can represent.
  TBCDField() : TField(ftBCD, 4) {}
  int DataSize() const override { return 8; }
  int Precision = 18;
  bool IsCurrency = false;
  void SetFieldDefSize(int size, int precision) override;

 protected:
  Currency GetAsCurrency() override;
  void SetAsCurrencyValue(Currency value) override;
  TBcd GetAsBCD() override;
  void SetAsBCDValue(const TBcd& value) override;
  double GetAsFloat() override;
  void SetAsFloatValue(double value) override;
  std::int32_t GetAsInteger() override;
  std::int64_t GetAsLargeInt() override;
  // A Currency counts ten-thousandths, so 7 becomes the scaled value 70000. The widening has to
  // come before the multiplication: 300000 * 10000 is 3000000000, which no longer fits in 32 bits.
  void SetAsIntegerValue(std::int32_t value) override { SetAsCurrencyValue(Currency::FromScaled(std::int64_t{value} * 10000)); }
  std::string GetAsString() override;
  void SetAsStringValue(std::string_view value) override;
  Variant GetAsVariant() override;
  void SetAsVariantValue(const Variant& value) override;
};

// ftFMTBcd: a TBcd in the buffer.
class TFMTBCDField : public TField {
 public:
  TFMTBCDField() : TField(ftFMTBcd, 8) {}
  // The buffer holds the TBcd structure itself, so a change to its layout also changes the size
  // and content of stored records.
  int DataSize() const override { return static_cast<int>(sizeof(TBcd)); }
  int Precision = 15;
  void SetFieldDefSize(int size, int precision) override;

 protected:
  TBcd GetAsBCD() override;
  void SetAsBCDValue(const TBcd& value) override;
  Currency GetAsCurrency() override;
  void SetAsCurrencyValue(Currency value) override;
  double GetAsFloat() override;
  void SetAsFloatValue(double value) override;
  std::int32_t GetAsInteger() override;
  std::int64_t GetAsLargeInt() override;
  void SetAsIntegerValue(std::int32_t value) override;
  void SetAsLargeIntValue(std::int64_t value) override;
  std::string GetAsString() override;
  void SetAsStringValue(std::string_view value) override;
  Variant GetAsVariant() override;
  void SetAsVariantValue(const Variant& value) override;
};

}  // namespace vorn
