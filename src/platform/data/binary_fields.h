#pragma once
// Byte and large-value fields. TBytesField (fixed length, Size bytes),
// TVarBytesField (uint16 length and the bytes); TBlobField and its text kinds
// TMemoField (8-bit text), TWideMemoField (UTF-16 text) and TGraphicField read
// and write through the data set's blob stream.

#include <string>

#include "platform/data/field.h"

namespace vorn {

class TStream;

class TBytesField : public TField {
 public:
  explicit TBytesField(int size = 16) : TField(ftBytes, size) {}
  int DataSize() const override { return Size(); }

 protected:
  TBytesField(TFieldType type, int size) : TField(type, size) {}
  TBytes GetAsBytes() override;
  void SetAsBytesValue(const TBytes& value) override;
  std::string GetAsString() override;  // the raw bytes
  void SetAsStringValue(std::string_view value) override;
  Variant GetAsVariant() override;
  void SetAsVariantValue(const Variant& value) override;
  void GetText(std::string& text, bool displayText) override;  // "(Bytes)"
};

class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(int size = 16) : TBytesField(ftVarBytes, size) {}
  int DataSize() const override { return Size() + 2; }

 protected:
  TBytes GetAsBytes() override;
  void SetAsBytesValue(const TBytes& value) override;
  void GetText(std::string& text, bool displayText) override;  // "(VarBytes)"
};

class TBlobField : public TField {
 public:
  TBlobField() : TField(ftBlob, 0) {}
  bool IsBlob() const override { return true; }
  int DataSize() const override { return 0; }
  // Bytes of the value (0 when null).
  std::int64_t BlobSize();
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

 protected:
  explicit TBlobField(TFieldType type) : TField(type, 0) {}
  // The whole value as bytes (for memo fields: the 8-bit text).
  std::string ReadBlob();
  void WriteBlob(std::string_view bytes);
  std::string GetAsString() override;
  void SetAsStringValue(std::string_view value) override;
  TBytes GetAsBytes() override;
  void SetAsBytesValue(const TBytes& value) override;
  Variant GetAsVariant() override;
  void SetAsVariantValue(const Variant& value) override;
  void GetText(std::string& text, bool displayText) override;  // "(BLOB)"
};

class TMemoField : public TBlobField {
 public:
  TMemoField() : TBlobField(ftMemo) {}

 protected:
  std::string GetAsString() override;  // UTF-8
  void SetAsStringValue(std::string_view value) override;
  std::u16string GetAsWideString() override;
  void SetAsWideStringValue(std::u16string_view value) override;
  Variant GetAsVariant() override;
  void GetText(std::string& text, bool displayText) override;  // "(MEMO)" for display
};

// Its blob holds UTF-16 text.
class TWideMemoField : public TMemoField {
 public:
  TWideMemoField() = default;

 protected:
  std::string GetAsString() override;
  void SetAsStringValue(std::string_view value) override;
  std::u16string GetAsWideString() override;
  void SetAsWideStringValue(std::u16string_view value) override;
  Variant GetAsVariant() override;
};

class TGraphicField : public TBlobField {
 public:
  TGraphicField() : TBlobField(ftGraphic) {}

 protected:
  void GetText(std::string& text, bool displayText) override;  // "(GRAPHIC)"
};

}  // namespace vorn
