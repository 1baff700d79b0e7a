#include "platform/data/binary_fields.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "foundation/base/exception.h"
#include "foundation/encoding/encoding.h"
#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/data/stream.h"

namespace vorn {

// ---- TBytesField --------------------------------------------------------------------------------

TBytes TBytesField::GetAsBytes() {
  TBytes out(static_cast<std::size_t>(Size()));
  if (!GetData(out.data())) return {};
  return out;
}

void TBytesField::SetAsBytesValue(const TBytes& value) {
  TBytes buf(static_cast<std::size_t>(Size()), 0);
  std::memcpy(buf.data(), value.data(), std::min(value.size(), buf.size()));
  SetData(buf.data(), false);
}

std::string TBytesField::GetAsString() {
  const TBytes b = GetAsBytes();
  return std::string(b.begin(), b.end());
}

void TBytesField::SetAsStringValue(std::string_view value) { SetAsBytesValue(TBytes(value.begin(), value.end())); }

Variant TBytesField::GetAsVariant() {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsBytes());
}

void TBytesField::SetAsVariantValue(const Variant& value) {
  if (value.IsClear()) Clear();
  else if (value.IsStr()) SetAsStringValue(value.AsString());
  else SetAsBytesValue(value.AsBytes());
}

void TBytesField::GetText(std::string& text, bool) { text = "(Bytes)"; }

// ---- TVarBytesField -------------------------------------------------------------------------------

TBytes TVarBytesField::GetAsBytes() {
  std::vector<unsigned char> buf(static_cast<std::size_t>(Size()) + 2);
  if (!GetData(buf.data())) return {};
  std::uint16_t n;
  std::memcpy(&n, buf.data(), 2);
  n = static_cast<std::uint16_t>(std::min<int>(n, Size()));
  return TBytes(buf.begin() + 2, buf.begin() + 2 + n);
}

void TVarBytesField::SetAsBytesValue(const TBytes& value) {
  const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(value.size(), static_cast<std::size_t>(Size())));
  std::vector<unsigned char> buf(static_cast<std::size_t>(n) + 2);
  std::memcpy(buf.data(), &n, 2);
  if (n) std::memcpy(buf.data() + 2, value.data(), n);
  SetData(buf.data(), false);
}

void TVarBytesField::GetText(std::string& text, bool) { text = "(VarBytes)"; }

// ---- TBlobField ------------------------------------------------------------------------------------

std::int64_t TBlobField::BlobSize() {
  if (IsNull()) return 0;
  return DataSet()->CreateBlobStream(*this, bmRead)->Size();
}

std::string TBlobField::ReadBlob() {
  if (!DataSet() || IsNull()) return {};
  auto stream = DataSet()->CreateBlobStream(*this, bmRead);
  return stream->ReadAll();
}

void TBlobField::WriteBlob(std::string_view bytes) {
  if (!DataSet()) DatabaseErrorFmt("Field '%s' has no dataset", FieldName());
  auto stream = DataSet()->CreateBlobStream(*this, bmWrite);
  stream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TBlobField::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  WriteBlob(stream.ReadAll());
}

void TBlobField::SaveToStream(TStream& stream) {
  const std::string bytes = ReadBlob();
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TBlobField::LoadFromFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EOSError("Cannot open file \"" + fileName + "\"", errno);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WriteBlob(bytes);
}

void TBlobField::SaveToFile(const std::string& fileName) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) throw EOSError("Cannot create file \"" + fileName + "\"", errno);
  const std::string bytes = ReadBlob();
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw EOSError("Cannot write file \"" + fileName + "\"", errno);
}

std::string TBlobField::GetAsString() { return ReadBlob(); }

void TBlobField::SetAsStringValue(std::string_view value) { WriteBlob(value); }

TBytes TBlobField::GetAsBytes() {
  const std::string b = ReadBlob();
  return TBytes(b.begin(), b.end());
}

void TBlobField::SetAsBytesValue(const TBytes& value) {
  WriteBlob(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

Variant TBlobField::GetAsVariant() {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsBytes());
}

void TBlobField::SetAsVariantValue(const Variant& value) {
  if (value.IsClear()) Clear();
  else if (value.IsStr()) SetAsStringValue(value.AsString());
  else SetAsBytesValue(value.AsBytes());
}

void TBlobField::GetText(std::string& text, bool) { text = IsNull() ? "(Blob)" : "(BLOB)"; }

// ---- TMemoField: 8-bit text in the ANSI code page ---------------------------------------------------

std::string TMemoField::GetAsString() {
  const std::string ansi = ReadBlob();
  return GetAnsiCodePage() == kCodePageUtf8 ? ansi : Utf16ToUtf8(AnsiToWide(ansi));
}

void TMemoField::SetAsStringValue(std::string_view value) {
  WriteBlob(GetAnsiCodePage() == kCodePageUtf8 ? std::string(value) : WideToAnsi(Utf8ToUtf16(value)));
}

std::u16string TMemoField::GetAsWideString() { return Utf8ToUtf16(GetAsString()); }

void TMemoField::SetAsWideStringValue(std::u16string_view value) { SetAsStringValue(Utf16ToUtf8(value)); }

Variant TMemoField::GetAsVariant() {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsString());
}

void TMemoField::GetText(std::string& text, bool displayText) {
  if (displayText) text = IsNull() ? "(Memo)" : "(MEMO)";
  else text = GetAsString();
}

// ---- TWideMemoField: UTF-16 text ---------------------------------------------------------------------

std::u16string TWideMemoField::GetAsWideString() {
  const std::string bytes = ReadBlob();
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

void TWideMemoField::SetAsWideStringValue(std::u16string_view value) {
  WriteBlob(std::string_view(reinterpret_cast<const char*>(value.data()), value.size() * 2));
}

std::string TWideMemoField::GetAsString() { return Utf16ToUtf8(GetAsWideString()); }

void TWideMemoField::SetAsStringValue(std::string_view value) { SetAsWideStringValue(Utf8ToUtf16(value)); }

Variant TWideMemoField::GetAsVariant() {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsWideString());
}

void TGraphicField::GetText(std::string& text, bool) { text = IsNull() ? "(Graphic)" : "(GRAPHIC)"; }

}  // namespace vorn
