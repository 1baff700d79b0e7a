#include "memdata/data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "foundation/encoding/encoding.h"
#include "memdata/blob.h"
#include "memdata/compressed_blob.h"
#include "memdata/shared_object.h"
#include "memdata/variant_object.h"

#include "foundation/base/suppressed_error.h"
namespace vorn {

namespace {

template <class T>
T Load(const std::byte* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

template <class T>
void Store(std::byte* p, T value) {
  std::memcpy(p, &value, sizeof(T));
}

std::uint16_t LoadLen(const TFieldDesc& field, const std::byte* record) {
  return Load<std::uint16_t>(record + field.Offset);
}

void StoreLen(const TFieldDesc& field, std::byte* record, int length) {
  Store<std::uint16_t>(record + field.Offset, static_cast<std::uint16_t>(length));
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

int CompareText(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = LowerAscii(a[i]);
    const char y = LowerAscii(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool IsStringType(TDataType t) { return t >= dtString && t <= dtExtWideString; }
bool IsWideType(TDataType t) { return t == dtWideString || t == dtExtWideString; }

template <class Char>
int TrimmedLength(const Char* text, int length) {
  while (length > 0 && text[length - 1] == Char(' ')) --length;
  return length;
}

// Copies `length` 8-bit characters into dest with lone LF expanded to CR LF,
// stopping at a zero or at `capacity` bytes; returns the bytes written.
template <class Char>
int CopyWithCRLF(const Char* src, int length, Char* dest, int capacity) {
  int out = 0;
  for (int i = 0; i < length && src[i] != Char(0); ++i) {
    if (src[i] == Char('\n') && (i == 0 || src[i - 1] != Char('\r'))) {
      if (out + 2 > capacity) break;
      dest[out++] = Char('\r');
    } else if (out + 1 > capacity) {
      break;
    }
    dest[out++] = src[i];
  }
  return out;
}

}  // namespace

double RoundFloatToScale(double value, int scale) {
  if (scale <= 0 || value == 0 || !std::isfinite(value) || std::ilogb(value) > 49) return value;
  char buf[400];
  const auto result = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed);
  if (result.ec != std::errc()) return value;
  std::string text(buf, result.ptr);
  const std::size_t point = text.find('.');
  if (point == std::string::npos || text.size() - point - 1 <= static_cast<std::size_t>(scale))
    return value;
  const bool roundUp = text[point + 1 + static_cast<std::size_t>(scale)] >= '5';
  text.resize(point + 1 + static_cast<std::size_t>(scale));
  if (roundUp) {
    std::size_t i = text.size();
    bool carry = true;
    while (carry && i-- > 0) {
      if (text[i] == '.' || text[i] == '-') continue;
      if (text[i] == '9') {
        text[i] = '0';
      } else {
        ++text[i];
        carry = false;
      }
    }
    if (carry) {
      const bool negative = text[0] == '-';
      std::string widened(negative ? "-1" : "1");
      widened.append(text, negative ? 1 : 0, std::string::npos);
      text.swap(widened);
    }
  }
  double rounded = value;
  std::from_chars(text.data(), text.data() + text.size(), rounded);
  return rounded;
}

// ---- TData ------------------------------------------------------------------

TData::TData(const TDataTypeRules& rules)
    : rules_(&rules), ownHeap_(std::make_unique<TStringHeap>()), heap_(ownHeap_.get()) {}

TData::~TData() = default;

void TData::Open() {
  if (active_) return;
  try {
    InternalOpen();
    active_ = true;
  } catch (...) {
    try {
      InternalClose();
    } catch (...) {
      ReportSuppressedError("TData::Open");
    }
    throw;
  }
}

void TData::Close() {
  if (!active_) return;
  try {
    InternalClose();
  } catch (...) {
    active_ = false;
    throw;
  }
  active_ = false;
}

void TData::Reopen() {
  Close();
  Open();
}

void TData::InternalOpen() {
  ResetData();
  if (AutoInitFields && !IsClone()) InitFields();
  if (!IsClone()) InitLayout();
}

void TData::InternalClose() {
  if (!IsClone()) {
    FreeData();
    ResetData();
    if (AutoInitFields && !prepared_) ClearFields();
  }
}

void TData::InitFields() { ClearFields(); }

void TData::ClearFields() {
  if (!IsClone()) fields_->Clear();
}

TFieldDesc& TData::AddField(std::string name, TDataType dataType, int length, int scale,
                            TFieldDescKind kind) {
  auto desc = std::make_unique<TFieldDesc>(*rules_);
  desc->Name = std::move(name);
  desc->ActualName = desc->Name;
  desc->SetDataType(dataType);
  desc->Length = static_cast<std::uint16_t>(length);
  desc->Scale = static_cast<std::uint16_t>(scale);
  desc->FieldDescKind = kind;
  if (kind != fdkCalculated) {
    int stored = 0;
    for (const auto& f : *fields_)
      if (f->FieldDescKind != fdkCalculated) ++stored;
    desc->FieldNo = static_cast<std::uint16_t>(stored + 1);
  }
  return fields_->Add(std::move(desc));
}

void TData::MakeUniqueNames() {
  std::vector<TFieldDesc*> top;
  for (const auto& f : *fields_)
    if (!f->HasParent()) top.push_back(f.get());
  std::stable_sort(top.begin(), top.end(), [](const TFieldDesc* a, const TFieldDesc* b) {
    const int c = CompareText(a->Name, b->Name);
    return c != 0 ? c < 0 : a->FieldNo < b->FieldNo;
  });
  auto taken = [&](const std::string& candidate, const TFieldDesc* self) {
    for (const TFieldDesc* f : top)
      if (f != self && SameText(f->Name, candidate)) return true;
    return false;
  };
  std::size_t i = 0;
  while (i < top.size()) {
    std::size_t j = i + 1;
    while (j < top.size() && SameText(top[j]->Name, top[i]->Name)) ++j;
    const bool empty = top[i]->Name.empty();
    int counter = empty ? 0 : 1;
    for (std::size_t k = empty ? i : i + 1; k < j; ++k) {
      std::string candidate;
      do {
        candidate = top[k]->Name + "_" + std::to_string(counter++);
      } while (taken(candidate, top[k]));
      top[k]->HasDuplicateName = true;
      top[k]->Name = candidate;
    }
    i = j;
  }
}

void TData::InitLayout() {
  hasBlobFields_ = false;
  hasComplexFields_ = false;
  for (const auto& f : *fields_) {
    if (f->HasParent() || f->FieldDescKind == fdkCalculated) continue;
    if (f->IsBlob()) hasBlobFields_ = true;
    if (f->IsComplex()) hasComplexFields_ = true;
  }
  if (AutoInitFields) MakeUniqueNames();

  const int count = fields_->Count();
  int offset = 0;
  for (const auto& f : *fields_) {
    if (f->HasParent() || f->FieldDescKind == fdkCalculated) continue;
    if (f->FieldNo < 1 || f->FieldNo > count) {
      throw ArgumentException("Field " + f->Name + " has an invalid field number");
    }
    if (f->DataType() == dtWideString && (offset & 1)) ++offset;
    f->Size = rules_->GetSizeOfType(f->DataType(), f->Length);
    f->Offset = offset;
    f->DataOffset = offset + (f->HasValueLen() ? kValueLengthPrefixSize : 0);
    offset += f->Size;
  }
  dataSize_ = offset;
  recordTrailerSize_ = trailerRequest_;
  recordSize_ = (dataSize_ + count + recordTrailerSize_ + 1) & ~1;

  int calcOffset = 0;
  int calcCount = 0;
  for (const auto& f : *fields_) {
    if (f->FieldDescKind != fdkCalculated) {
      f->CalcIndex = 0;
      continue;
    }
    if (f->DataType() == dtWideString && ((recordSize_ + calcOffset) & 1)) ++calcOffset;
    f->Size = rules_->GetSizeOfType(f->DataType(), f->Length);
    f->Offset = recordSize_ + calcOffset;
    f->DataOffset = f->Offset + (f->HasValueLen() ? kValueLengthPrefixSize : 0);
    f->CalcIndex = ++calcCount;
    calcOffset += f->Size;
  }
  calcDataSize_ = calcOffset;
  calcRecordSize_ = calcCount > 0 ? ((calcDataSize_ + calcCount + 1) & ~1) : 0;
  FieldsLaidOut();
  if (OnFieldsChanged) OnFieldsChanged();
}

TFieldDesc* TData::FindField(std::string_view name) const {
  for (const auto& f : *fields_)
    if (!f->HasParent() && SameText(f->Name, name)) return f.get();
  for (const auto& f : *fields_) {
    if ((f->HasParent() && SameText(f->Name, name)) || SameText(f->ActualName, name))
      return f.get();
  }
  return nullptr;
}

TFieldDesc& TData::FieldByName(std::string_view name) const {
  TFieldDesc* field = FindField(name);
  if (!field) throw Exception("Field " + std::string(name) + " not found");
  return *field;
}

int TData::NullMarkOffset(const TFieldDesc& field) const {
  if (field.FieldDescKind == fdkCalculated)
    return recordSize_ + calcDataSize_ + field.CalcIndex - 1;
  return dataSize_ + field.FieldNo - 1;
}

int TData::StringCapacity(const TFieldDesc& field) const {
  switch (field.DataType()) {
    case dtString:
      // The slot was sized when the record was laid out (the code page may
      // have changed since): its bytes less the length prefix and the zero.
      return field.Size > kValueLengthPrefixSize + 1 ? field.Size - kValueLengthPrefixSize - 1
                                                     : field.Length * StoreAnsiMaxCharBytes();
    case dtExtString:
      return field.Length * StoreAnsiMaxCharBytes();
    default:
      return field.Length;
  }
}

int TData::FieldValueBufferSize(const TFieldDesc& field) const {
  switch (field.DataType()) {
    case dtString:
    case dtExtString:
      return StringCapacity(field) * (ConvertEOL() ? 2 : 1) + 1;
    case dtWideString:
    case dtExtWideString:
      return (field.Length * (ConvertEOL() ? 2 : 1) + 1) * 2;
    case dtUInt32:
    case dtSingle:
    case dtDate:
    case dtTime:
    case dtDateTime:
      return 8;
    case dtVarBytes:
    case dtExtVarBytes:
      return field.Length + kValueLengthPrefixSize;
    case dtBytes:
      return field.Length;
    case dtGuid:
      return kGuidTextLength + 1;
    default:
      return field.Size - (field.DataOffset - field.Offset);
  }
}

// ---- record buffers ------------------------------------------------------------

TRecordBuffer TData::AllocRecordBuffer() const {
  const std::size_t size = static_cast<std::size_t>(recordSize_ + calcRecordSize_);
  auto* buffer = static_cast<std::byte*>(std::calloc(1, size > 0 ? size : 1));
  if (!buffer) throw std::bad_alloc();
  return buffer;
}

void TData::FreeRecordBuffer(TRecordBuffer record) const { std::free(record); }

void TData::InitRecordBuffer(TRecordBuffer record) const {
  std::memset(record, 0, static_cast<std::size_t>(recordSize_));
  for (const auto& f : *fields_) {
    if (f->HasParent() || f->FieldDescKind == fdkCalculated) continue;
    record[dataSize_ + f->FieldNo - 1] = std::byte{1};
  }
}

void TData::CreateComplexFields(TRecordBuffer record, bool withBlobs) {
  for (const auto& f : *fields_) {
    if (!f->IsComplex() || f->HasParent() || f->FieldDescKind == fdkCalculated) continue;
    std::byte* slot = record + f->DataOffset;
    switch (f->DataType()) {
      case dtExtString:
      case dtExtWideString:
      case dtExtVarBytes:
        Store<void*>(slot, nullptr);
        break;
      case dtVariant:
        Store<void*>(slot, new TVariantObject());
        break;
      default:
        if (f->IsBlob()) {
          if (withBlobs) Store<void*>(slot, new TCompressedBlob(f->DataType() == dtWideMemo, true, CompressBlobs));
        } else {
          Store<void*>(slot, nullptr);
        }
        break;
    }
  }
}

void TData::ReleaseSlot(const TFieldDesc& field, TRecordBuffer record) {
  std::byte* slot = record + field.DataOffset;
  void* p = Load<void*>(slot);
  if (!p) return;
  switch (field.DataType()) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
      heap_->DisposeBuf(p);
      break;
    default:
      if (field.IsSharedObject() || field.DataType() == dtVariant)
        TSharedObject::FromHandle(p)->Release();
      break;
  }
  Store<void*>(slot, nullptr);
}

void TData::FreeComplexFields(TRecordBuffer record, bool withBlobs) {
  for (const auto& f : *fields_) {
    if (!f->IsComplex() || f->HasParent() || f->FieldDescKind == fdkCalculated) continue;
    if (f->IsBlob() && !withBlobs) continue;
    ReleaseSlot(*f, record);
  }
}

void TData::AddRefComplexFields(TRecordBuffer record, bool createMissing) {
  for (const auto& f : *fields_) {
    if (!f->IsComplex() || f->HasParent() || f->FieldDescKind == fdkCalculated) continue;
    std::byte* slot = record + f->DataOffset;
    void* p = Load<void*>(slot);
    switch (f->DataType()) {
      case dtExtString:
      case dtExtWideString:
      case dtExtVarBytes:
        heap_->AddRef(p);
        break;
      default:
        if (p) {
          TSharedObject::FromHandle(p)->AddRef();
        } else if (createMissing && f->IsBlob()) {
          Store<void*>(slot, new TCompressedBlob(f->DataType() == dtWideMemo, true, CompressBlobs));
        }
        break;
    }
  }
}

void TData::CopyComplexFields(TConstRecordBuffer source, TRecordBuffer dest, bool withBlobs) {
  for (const auto& f : *fields_) {
    if (!f->IsComplex() || f->HasParent() || f->FieldDescKind == fdkCalculated) continue;
    const std::byte* from = source + f->DataOffset;
    std::byte* to = dest + f->DataOffset;
    void* p = Load<void*>(from);
    switch (f->DataType()) {
      case dtExtString:
      case dtExtWideString:
      case dtExtVarBytes: {
        char* copy = nullptr;
        if (p) {
          const int size = TStringHeap::BufSize(p);
          copy = heap_->NewBuf(size);
          std::memcpy(copy, p, static_cast<std::size_t>(size));
        }
        Store<void*>(to, copy);
        std::memcpy(dest + f->Offset, source + f->Offset, kValueLengthPrefixSize);
        break;
      }
      case dtVariant: {
        auto* copy = new TVariantObject();
        if (p) copy->Assign(*static_cast<TVariantObject*>(TSharedObject::FromHandle(p)));
        Store<void*>(to, copy);
        break;
      }
      default:
        if (f->IsBlob() && !withBlobs) break;
        if (p) TSharedObject::FromHandle(p)->AddRef();
        Store<void*>(to, p);
        break;
    }
  }
}

// ---- null marks ----------------------------------------------------------------

bool TData::ReadNullMark(const TFieldDesc& field, TRecordBuffer record) {
  std::byte& mark = record[NullMarkOffset(field)];
  if (mark == std::byte{0}) return false;
  if (field.IsBlob()) {
    void* p = Load<void*>(record + field.DataOffset);
    if (p && !static_cast<TBlob*>(TSharedObject::FromHandle(p))->IsEmpty()) {
      mark = std::byte{0};
      return false;
    }
  }
  return true;
}

void TData::WriteNullMark(const TFieldDesc& field, TRecordBuffer record, bool isNull) const {
  record[NullMarkOffset(field)] = isNull ? std::byte{1} : std::byte{0};
}

bool TData::IsFieldNull(const TFieldDesc& field, TRecordBuffer record) {
  return ReadNullMark(field, record);
}

void TData::SetFieldNull(const TFieldDesc& field, TRecordBuffer record, bool isNull) {
  if (isNull) {
    switch (field.DataType()) {
      case dtExtString:
      case dtExtWideString:
      case dtExtVarBytes:
        ReleaseSlot(field, record);
        StoreLen(field, record, 0);
        break;
      default:
        if (field.IsBlob()) {
          void* p = Load<void*>(record + field.DataOffset);
          if (p) static_cast<TBlob*>(TSharedObject::FromHandle(p))->Clear();
        } else if (field.DataType() == dtVariant) {
          void* p = Load<void*>(record + field.DataOffset);
          if (p) static_cast<TVariantObject*>(TSharedObject::FromHandle(p))->Clear();
        }
        break;
    }
  }
  WriteNullMark(field, record, isNull);
}

// ---- values --------------------------------------------------------------------

int TData::CutStringLength(const TFieldDesc& field, const char* text, int length) const {
  const int capacity = StringCapacity(field);
  if (GetAnsiCodePage() != kCodePageUtf8) return std::min(length, capacity);
  // UTF-8: at most Length characters and `capacity` bytes, never half a character.
  int bytes = 0;
  int chars = 0;
  while (bytes < length && chars < field.Length) {
    const auto b = static_cast<unsigned char>(text[bytes]);
    int n = b < 0x80 ? 1 : (b >= 0xF0 ? 4 : (b >= 0xE0 ? 3 : (b >= 0xC0 ? 2 : 1)));
    if (bytes + n > length) n = length - bytes;
    if (bytes + n > capacity) break;
    bytes += n;
    ++chars;
  }
  return bytes;
}

void TData::GetFieldValue(const TFieldDesc& field, TRecordBuffer record, bool& isNull, bool,
                          int& valueLen, void* dest) {
  isNull = ReadNullMark(field, record);
  valueLen = 0;
  if (isNull && field.IsComplex()) return;
  auto* out = static_cast<std::byte*>(dest);
  const std::byte* slot = record + field.DataOffset;
  const TDataType type = field.DataType();
  switch (type) {
    case dtString:
    case dtExtString: {
      const int length = LoadLen(field, record);
      const char* src = type == dtString ? reinterpret_cast<const char*>(slot) : Load<const char*>(slot);
      auto* text = reinterpret_cast<char*>(out);
      int n = 0;
      if (src && length > 0) {
        if (ConvertEOL()) {
          n = CopyWithCRLF(src, length, text, FieldValueBufferSize(field) - 1);
        } else {
          n = std::min(length, StringCapacity(field));
          std::memcpy(text, src, static_cast<std::size_t>(n));
        }
      }
      if ((field.Fixed ? TrimFixedChar : TrimVarChar)) n = TrimmedLength(text, n);
      text[n] = '\0';
      valueLen = n;
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      const int length = LoadLen(field, record);
      const std::byte* srcBytes = type == dtWideString ? slot : Load<const std::byte*>(slot);
      std::vector<char16_t> src(static_cast<std::size_t>(std::max(length, 0)));
      if (srcBytes && length > 0) std::memcpy(src.data(), srcBytes, src.size() * 2);
      std::vector<char16_t> text(static_cast<std::size_t>(FieldValueBufferSize(field) / 2), 0);
      int n = 0;
      if (!src.empty()) {
        if (ConvertEOL()) {
          n = CopyWithCRLF(src.data(), length, text.data(), static_cast<int>(text.size()) - 1);
        } else {
          n = std::min(length, static_cast<int>(field.Length));
          std::copy_n(src.begin(), n, text.begin());
        }
      }
      if ((field.Fixed ? TrimFixedChar : TrimVarChar)) n = TrimmedLength(text.data(), n);
      text[static_cast<std::size_t>(n)] = 0;
      std::memcpy(out, text.data(), static_cast<std::size_t>(n + 1) * 2);
      valueLen = n;
      break;
    }
    case dtUInt32:
      Store<std::uint64_t>(out, Load<std::uint32_t>(slot));
      valueLen = 8;
      break;
    case dtSingle:
      Store<double>(out, Load<float>(slot));
      valueLen = 8;
      break;
    case dtDate:
      Store<std::int64_t>(out, DateTimeToDayNumber(Load<double>(slot)));
      valueLen = 8;
      break;
    case dtTime:
      Store<std::int64_t>(out, DateTimeToTimeMs(Load<double>(slot)));
      valueLen = 8;
      break;
    case dtDateTime:
      Store<double>(out, DateTimeToMSecs(Load<double>(slot)));
      valueLen = 8;
      break;
    case dtVarBytes:
    case dtExtVarBytes: {
      const int length = std::min<int>(LoadLen(field, record), field.Length);
      const std::byte* src = type == dtVarBytes ? slot : Load<const std::byte*>(slot);
      Store<std::uint16_t>(out, static_cast<std::uint16_t>(src ? length : 0));
      if (src && length > 0) std::memcpy(out + 2, src, static_cast<std::size_t>(length));
      valueLen = src ? length : 0;
      break;
    }
    case dtBytes: {
      const int length = std::min<int>(LoadLen(field, record), field.Length);
      std::memcpy(out, slot, static_cast<std::size_t>(length));
      std::memset(out + length, 0, static_cast<std::size_t>(field.Length - length));
      valueLen = length;
      break;
    }
    case dtGuid: {
      const int length = std::min<int>(LoadLen(field, record), kGuidTextLength);
      std::memcpy(out, slot, static_cast<std::size_t>(length));
      out[length] = std::byte{0};
      valueLen = length;
      break;
    }
    default:
      valueLen = field.Size - (field.DataOffset - field.Offset);
      // The common widths as fixed-size copies (a read per field per row).
      switch (valueLen) {
        case 2: std::memcpy(out, slot, 2); break;
        case 4: std::memcpy(out, slot, 4); break;
        case 8: std::memcpy(out, slot, 8); break;
        default: std::memcpy(out, slot, static_cast<std::size_t>(valueLen)); break;
      }
      break;
  }
}

bool TData::GetAnsiString(const TFieldDesc& field, TRecordBuffer record, std::string& out) {
  const TDataType type = field.DataType();
  if ((type != dtString && type != dtExtString) || ConvertEOL()) {
    out = GetString(field, record);
    return !IsFieldNull(field, record);
  }
  if (ReadNullMark(field, record)) {
    out.clear();
    return false;
  }
  const std::byte* slot = record + field.DataOffset;
  const char* src = type == dtString ? reinterpret_cast<const char*>(slot) : Load<const char*>(slot);
  int n = src ? std::min<int>(LoadLen(field, record), StringCapacity(field)) : 0;
  if (field.Fixed ? TrimFixedChar : TrimVarChar) n = TrimmedLength(src, n);
  out.assign(src ? src : "", static_cast<std::size_t>(n));
  return true;
}

void TData::SetFieldValue(const TFieldDesc& field, TRecordBuffer record, const void* value,
                          int valueLen, bool native) {
  CheckFieldConstraint(field, value, valueLen);
  if (!value) {
    SetFieldNull(field, record, true);
    FieldChanged(field, record);
    return;
  }
  std::byte* slot = record + field.DataOffset;
  const TDataType type = field.DataType();
  const auto* in = static_cast<const std::byte*>(value);
  int storedLen = -1;
  switch (type) {
    case dtString:
    case dtExtString: {
      const char* text = static_cast<const char*>(value);
      int length = valueLen >= 0 ? valueLen : static_cast<int>(std::strlen(text));
      length = CutStringLength(field, text, length);
      if (type == dtString) {
        std::memcpy(slot, text, static_cast<std::size_t>(length));
        std::memset(slot + length, 0, static_cast<std::size_t>(field.Size - kValueLengthPrefixSize - length));
      } else {
        char* copy = heap_->AllocStr(text, length);
        ReleaseSlot(field, record);
        Store<void*>(slot, copy);
      }
      storedLen = length;
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      const auto* text = static_cast<const char16_t*>(value);
      int length = valueLen;
      if (length < 0) {
        length = 0;
        char16_t c;
        for (;;) {
          std::memcpy(&c, in + 2 * length, 2);
          if (c == 0) break;
          ++length;
        }
      }
      length = std::min<int>(length, field.Length);
      if (length > 0) {
        char16_t last;
        std::memcpy(&last, in + 2 * (length - 1), 2);
        if (last >= 0xD800 && last <= 0xDBFF && length < valueLen) --length;
      }
      if (type == dtWideString) {
        std::memcpy(slot, in, static_cast<std::size_t>(length) * 2);
        std::memset(slot + 2 * length, 0,
                    static_cast<std::size_t>(field.Size - kValueLengthPrefixSize - 2 * length));
      } else {
        std::vector<char16_t> copy(static_cast<std::size_t>(length));
        std::memcpy(copy.data(), text, copy.size() * 2);
        char16_t* heapCopy = heap_->AllocWideStr(copy.data(), length);
        ReleaseSlot(field, record);
        Store<void*>(slot, heapCopy);
      }
      storedLen = length;
      break;
    }
    case dtSingle:
      Store<float>(slot, static_cast<float>(Load<double>(in)));
      break;
    case dtFloat: {
      double v = Load<double>(in);
      if (!native && field.Scale > 0) v = RoundFloatToScale(v, field.Scale);
      Store<double>(slot, v);
      break;
    }
    case dtDate:
      Store<double>(slot, DayNumberToDateTime(Load<std::int32_t>(in)));
      break;
    case dtTime:
      Store<double>(slot, TimeMsToDateTime(Load<std::int32_t>(in)));
      break;
    case dtDateTime:
      Store<double>(slot, MSecsToDateTime(Load<double>(in)));
      break;
    case dtBytes: {
      const int length = std::clamp(valueLen, 0, static_cast<int>(field.Length));
      std::memcpy(slot, in, static_cast<std::size_t>(length));
      std::memset(slot + length, 0, static_cast<std::size_t>(field.Length - length));
      storedLen = length;
      break;
    }
    case dtVarBytes:
    case dtExtVarBytes: {
      const int length = std::min<int>(Load<std::uint16_t>(in), field.Length);
      if (type == dtVarBytes) {
        std::memcpy(slot, in + 2, static_cast<std::size_t>(length));
        std::memset(slot + length, 0, static_cast<std::size_t>(field.Length - length));
      } else {
        char* copy = heap_->NewBuf(length);
        if (copy) std::memcpy(copy, in + 2, static_cast<std::size_t>(length));
        ReleaseSlot(field, record);
        Store<void*>(slot, copy);
      }
      storedLen = length;
      break;
    }
    case dtGuid: {
      int length = valueLen >= 0 ? valueLen : static_cast<int>(std::strlen(static_cast<const char*>(value)));
      length = std::min(length, kGuidTextLength);
      if (field.Length > 0) length = std::min<int>(length, field.Length);
      std::memcpy(slot, in, static_cast<std::size_t>(length));
      std::memset(slot + length, 0, static_cast<std::size_t>(kGuidTextLength + 1 - length));
      storedLen = length;
      break;
    }
    case dtVariant: {
      void* p = Load<void*>(slot);
      auto* target = p ? static_cast<TVariantObject*>(TSharedObject::FromHandle(p)) : nullptr;
      if (!target) {
        target = new TVariantObject();
        Store<void*>(slot, target);
      }
      target->Assign(*static_cast<const TVariantObject*>(value));
      break;
    }
    default:
      if (field.IsSharedObject()) {
        // The value is the handle of the object to hold: take a reference on it.
        void* handle = Load<void*>(in);
        if (handle) TSharedObject::FromHandle(handle)->AddRef();
        ReleaseSlot(field, record);
        Store<void*>(slot, handle);
      } else {
        std::memcpy(slot, in, static_cast<std::size_t>(field.Size - (field.DataOffset - field.Offset)));
      }
      break;
  }
  if (storedLen >= 0) StoreLen(field, record, storedLen);
  const bool emptyToNull =
      IsStringType(type) && storedLen == 0 && (SetEmptyStrToNull || RequireEmptyStrToNull);
  WriteNullMark(field, record, emptyToNull);
  FieldChanged(field, record);
}

// ---- typed helpers ------------------------------------------------------------

std::string TData::GetString(const TFieldDesc& field, TRecordBuffer record) {
  if (IsWideType(field.DataType())) return WideToAnsi(GetWideString(field, record));
  if (field.IsBlob()) return ReadNullMark(field, record) ? std::string() : GetBlob(field, record).AsString();
  std::string buffer(static_cast<std::size_t>(FieldValueBufferSize(field)), '\0');
  bool isNull = false;
  int length = 0;
  GetFieldValue(field, record, isNull, true, length, buffer.data());
  if (isNull) return {};
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

void TData::SetString(const TFieldDesc& field, TRecordBuffer record, std::string_view value) {
  if (IsWideType(field.DataType())) {
    SetWideString(field, record, AnsiToWide(value));
    return;
  }
  if (field.IsBlob()) {
    GetBlob(field, record).SetAsString(value);
    WriteNullMark(field, record, false);
    return;
  }
  const char empty = '\0';
  SetFieldValue(field, record, value.empty() ? &empty : value.data(), static_cast<int>(value.size()), true);
}

std::u16string TData::GetWideString(const TFieldDesc& field, TRecordBuffer record) {
  if (!IsWideType(field.DataType())) return AnsiToWide(GetString(field, record));
  std::u16string buffer(static_cast<std::size_t>(FieldValueBufferSize(field) / 2), u'\0');
  bool isNull = false;
  int length = 0;
  GetFieldValue(field, record, isNull, true, length, buffer.data());
  if (isNull) return {};
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

void TData::SetWideString(const TFieldDesc& field, TRecordBuffer record, std::u16string_view value) {
  if (!IsWideType(field.DataType())) {
    SetString(field, record, WideToAnsi(value));
    return;
  }
  const char16_t empty = 0;
  SetFieldValue(field, record, value.empty() ? &empty : value.data(), static_cast<int>(value.size()), true);
}

std::int64_t TData::GetInteger(const TFieldDesc& field, TConstRecordBuffer record) const {
  const std::byte* slot = record + field.DataOffset;
  switch (field.DataType()) {
    case dtInt8:
    case dtInt16:
    case dtBoolean:
      return Load<std::int16_t>(slot);
    case dtUInt8:
    case dtUInt16:
      return Load<std::uint16_t>(slot);
    case dtInt32:
      return Load<std::int32_t>(slot);
    case dtUInt32:
      return Load<std::uint32_t>(slot);
    case dtInt64:
      return Load<std::int64_t>(slot);
    case dtUInt64:
      return static_cast<std::int64_t>(Load<std::uint64_t>(slot));
    default:
      throw EConvertError("Cannot convert type");
  }
}

void TData::SetInteger(const TFieldDesc& field, TRecordBuffer record, std::int64_t value) {
  auto check = [&](std::int64_t lo, std::int64_t hi) {
    if (value < lo || value > hi) throw EConvertError("Value " + std::to_string(value) + " is out of range for field " + field.Name);
  };
  std::byte raw[8]{};
  switch (field.DataType()) {
    case dtInt8:  // the whole 2-byte slot, sign-extended
      check(-128, 127);
      Store<std::int16_t>(raw, static_cast<std::int16_t>(value));
      break;
    case dtUInt8:  // the whole 2-byte slot, zero-extended
      check(0, 255);
      Store<std::uint16_t>(raw, static_cast<std::uint16_t>(value));
      break;
    case dtInt16:
      check(-32768, 32767);
      Store<std::int16_t>(raw, static_cast<std::int16_t>(value));
      break;
    case dtUInt16:
      check(0, 65535);
      Store<std::uint16_t>(raw, static_cast<std::uint16_t>(value));
      break;
    case dtBoolean:
      Store<std::int16_t>(raw, static_cast<std::int16_t>(value != 0 ? -1 : 0));
      break;
    case dtInt32:
      check(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
      Store<std::int32_t>(raw, static_cast<std::int32_t>(value));
      break;
    case dtUInt32:
      check(0, std::numeric_limits<std::uint32_t>::max());
      Store<std::uint32_t>(raw, static_cast<std::uint32_t>(value));
      break;
    case dtInt64:
    case dtUInt64:
      Store<std::int64_t>(raw, value);
      break;
    default:
      throw EConvertError("Cannot convert type");
  }
  SetFieldValue(field, record, raw, field.Size, true);
}

double TData::GetFloat(const TFieldDesc& field, TConstRecordBuffer record) const {
  const std::byte* slot = record + field.DataOffset;
  switch (field.DataType()) {
    case dtSingle:
      return Load<float>(slot);
    case dtFloat:
      return Load<double>(slot);
    case dtCurrency:
    case dtBCD:
      return static_cast<double>(Load<std::int64_t>(slot)) / 10000.0;
    default:
      return static_cast<double>(GetInteger(field, record));
  }
}

void TData::SetFloat(const TFieldDesc& field, TRecordBuffer record, double value, bool native) {
  switch (field.DataType()) {
    case dtSingle:
    case dtFloat:
      SetFieldValue(field, record, &value, 8, native);
      break;
    case dtCurrency:
    case dtBCD: {
      if (!(std::fabs(value) < 9.2e14)) throw EConvertError("Cannot convert type");
      const std::int64_t scaled = std::llround(value * 10000.0);
      SetFieldValue(field, record, &scaled, 8, true);
      break;
    }
    default:
      throw EConvertError("Cannot convert type");
  }
}

TDateTime TData::GetDateTime(const TFieldDesc& field, TConstRecordBuffer record) const {
  switch (field.DataType()) {
    case dtDate:
    case dtTime:
    case dtDateTime:
      return Load<double>(record + field.DataOffset);
    default:
      throw EConvertError("Cannot convert type");
  }
}

void TData::SetDateTime(const TFieldDesc& field, TRecordBuffer record, TDateTime value) {
  std::byte raw[8]{};
  switch (field.DataType()) {
    case dtDate:
      Store<std::int32_t>(raw, DateTimeToDayNumber(value));
      break;
    case dtTime:
      Store<std::int32_t>(raw, DateTimeToTimeMs(value));
      break;
    case dtDateTime:
      Store<double>(raw, DateTimeToMSecs(value));
      break;
    default:
      throw EConvertError("Cannot convert type");
  }
  SetFieldValue(field, record, raw, 8, true);
}

std::string TData::GetBytes(const TFieldDesc& field, TRecordBuffer record) {
  if (field.IsBlob()) return ReadNullMark(field, record) ? std::string() : GetBlob(field, record).AsBytes();
  std::string buffer(static_cast<std::size_t>(FieldValueBufferSize(field)), '\0');
  bool isNull = false;
  int length = 0;
  GetFieldValue(field, record, isNull, true, length, buffer.data());
  if (isNull) return {};
  switch (field.DataType()) {
    case dtVarBytes:
    case dtExtVarBytes:
      return buffer.substr(2, static_cast<std::size_t>(length));
    case dtBytes:
      return buffer;
    default:
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
  }
}

void TData::SetBytes(const TFieldDesc& field, TRecordBuffer record, std::string_view bytes) {
  if (field.IsBlob()) {
    GetBlob(field, record).SetAsBytes(bytes);
    WriteNullMark(field, record, false);
    return;
  }
  switch (field.DataType()) {
    case dtVarBytes:
    case dtExtVarBytes: {
      const std::size_t n = std::min<std::size_t>(bytes.size(), 0xFFFF);
      std::string raw(2 + n, '\0');
      const auto length = static_cast<std::uint16_t>(n);
      std::memcpy(raw.data(), &length, 2);
      std::memcpy(raw.data() + 2, bytes.data(), n);
      SetFieldValue(field, record, raw.data(), static_cast<int>(raw.size()), true);
      break;
    }
    default:
      SetFieldValue(field, record, bytes.data(), static_cast<int>(bytes.size()), true);
      break;
  }
}

TBlob& TData::GetBlob(const TFieldDesc& field, TRecordBuffer record) {
  if (!field.IsBlob()) throw Exception("Field is not BLOB");
  std::byte* slot = record + field.DataOffset;
  void* p = Load<void*>(slot);
  if (!p) {
    p = new TCompressedBlob(field.DataType() == dtWideMemo, true, CompressBlobs);
    Store<void*>(slot, p);
  }
  return *static_cast<TBlob*>(TSharedObject::FromHandle(p));
}

TSharedObject* TData::GetSharedObject(const TFieldDesc& field, TConstRecordBuffer record) const {
  void* p = Load<void*>(record + field.DataOffset);
  return p ? TSharedObject::FromHandle(p) : nullptr;
}

// ---- Variant access ------------------------------------------------------------

Variant TData::GetFieldAsVariant(const TFieldDesc& field, TRecordBuffer record) {
  if (ReadNullMark(field, record)) return Variant::Null();
  const std::byte* slot = record + field.DataOffset;
  switch (field.DataType()) {
    case dtString:
    case dtExtString:
    case dtGuid:
    case dtMemo:
      if (GetAnsiCodePage() == kCodePageUtf8) return Variant(GetString(field, record));
      return Variant(GetWideString(field, record));
    case dtWideString:
    case dtExtWideString:
      return Variant(GetWideString(field, record));
    case dtWideMemo:
      return Variant(GetBlob(field, record).AsWideString());
    case dtInt8:
      return Variant(static_cast<std::int8_t>(Load<std::int16_t>(slot)));
    case dtUInt8:
      return Variant(static_cast<std::uint8_t>(Load<std::uint16_t>(slot)));
    case dtInt16:
      return Variant(Load<std::int16_t>(slot));
    case dtUInt16:
      return Variant(Load<std::uint16_t>(slot));
    case dtInt32:
      return Variant(Load<std::int32_t>(slot));
    case dtUInt32:
      return Variant(Load<std::uint32_t>(slot));
    case dtInt64:
      return Variant(Load<std::int64_t>(slot));
    case dtUInt64:
      return Variant(Load<std::uint64_t>(slot));
    case dtBoolean:
      return Variant(Load<std::int16_t>(slot) != 0);
    case dtSingle:
      return Variant(Load<float>(slot));
    case dtFloat:
      return Variant(Load<double>(slot));
    case dtCurrency:
    case dtBCD:
      return Variant(Currency::FromScaled(Load<std::int64_t>(slot)));
    case dtFMTBCD:
      return Variant(Load<TBcd>(slot));
    case dtDate:
    case dtTime:
    case dtDateTime:
      return Variant::FromDateTime(Load<double>(slot));
    case dtSQLTimeStamp:
      return Variant(Load<TSQLTimeStamp>(slot));
    case dtSQLTimeStampOffset:
      return Variant(Load<TSQLTimeStampOffset>(slot));
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob: {
      const std::string bytes = GetBytes(field, record);
      return Variant(TBytes(bytes.begin(), bytes.end()));
    }
    case dtVariant: {
      void* p = Load<void*>(slot);
      return p ? static_cast<TVariantObject*>(TSharedObject::FromHandle(p))->Value : Variant();
    }
    default:
      throw EConvertError("Data type is not supported");
  }
}

void TData::SetFieldAsVariant(const TFieldDesc& field, TRecordBuffer record, const Variant& value,
                              bool native) {
  if (value.IsClear()) {
    SetFieldValue(field, record, nullptr, 0, native);
    return;
  }
  switch (field.DataType()) {
    case dtString:
    case dtExtString:
    case dtGuid:
    case dtMemo:
      if (GetAnsiCodePage() == kCodePageUtf8) SetString(field, record, value.AsString());
      else SetWideString(field, record, value.AsWideString());
      return;
    case dtWideString:
    case dtExtWideString:
    case dtWideMemo:
      SetWideString(field, record, value.AsWideString());
      return;
    case dtInt8:
      SetInteger(field, record, value.AsShortInt());
      return;
    case dtUInt8:
      SetInteger(field, record, value.AsByte());
      return;
    case dtInt16:
      SetInteger(field, record, value.AsSmallint());
      return;
    case dtUInt16:
      SetInteger(field, record, value.AsWord());
      return;
    case dtInt32:
      SetInteger(field, record, value.AsInteger());
      return;
    case dtUInt32:
      SetInteger(field, record, value.AsLongWord());
      return;
    case dtInt64:
      SetInteger(field, record, value.AsInt64());
      return;
    case dtUInt64: {
      const std::uint64_t v = value.AsUInt64();
      SetFieldValue(field, record, &v, 8, native);
      return;
    }
    case dtBoolean:
      SetInteger(field, record, value.AsBoolean() ? 1 : 0);
      return;
    case dtSingle:
    case dtFloat:
      SetFloat(field, record, value.AsDouble(), native);
      return;
    case dtCurrency:
    case dtBCD: {
      const std::int64_t scaled = value.AsCurrency().scaled;
      SetFieldValue(field, record, &scaled, 8, native);
      return;
    }
    case dtFMTBCD: {
      const TBcd bcd = value.AsBcd();
      SetFieldValue(field, record, &bcd, static_cast<int>(sizeof bcd), native);
      return;
    }
    case dtDate:
    case dtTime:
    case dtDateTime:
      SetDateTime(field, record, value.AsDateTime());
      return;
    case dtSQLTimeStamp: {
      const TSQLTimeStamp ts = value.AsSQLTimeStamp();
      SetFieldValue(field, record, &ts, static_cast<int>(sizeof ts), native);
      return;
    }
    case dtSQLTimeStampOffset: {
      const TSQLTimeStampOffset ts = value.AsSQLTimeStampOffset();
      SetFieldValue(field, record, &ts, static_cast<int>(sizeof ts), native);
      return;
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob: {
      const TBytes bytes = value.AsBytes();
      SetBytes(field, record,
               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      return;
    }
    case dtVariant: {
      CheckFieldConstraint(field, &value, 0);
      std::byte* slot = record + field.DataOffset;
      void* p = Load<void*>(slot);
      auto* holder = p ? static_cast<TVariantObject*>(TSharedObject::FromHandle(p)) : nullptr;
      if (!holder) {
        holder = new TVariantObject();
        Store<void*>(slot, holder);
      }
      holder->Value = value;
      WriteNullMark(field, record, false);
      FieldChanged(field, record);
      return;
    }
    default:
      throw EConvertError("Data type is not supported");
  }
}

void TData::ShareStructure(TData* source) {
  source_ = source;
  fields_ = source->fields_;
  heap_ = source->heap_;
  hasBlobFields_ = source->hasBlobFields_;
  hasComplexFields_ = source->hasComplexFields_;
  dataSize_ = source->dataSize_;
  recordTrailerSize_ = source->recordTrailerSize_;
  recordSize_ = source->recordSize_;
  calcDataSize_ = source->calcDataSize_;
  calcRecordSize_ = source->calcRecordSize_;
  TrimFixedChar = source->TrimFixedChar;
  TrimVarChar = source->TrimVarChar;
}

void TData::UnshareStructure() {
  source_ = nullptr;
  fields_ = &ownFields_;
  heap_ = ownHeap_.get();
}

}  // namespace vorn
