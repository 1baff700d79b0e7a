#include "access/command/param_desc.h"

#include <cmath>
#include <cstdio>

#include "access/kx_connection.h"

namespace vorn {

namespace {

std::string StripAt(const std::string& name) {
  return !name.empty() && name[0] == '@' ? name.substr(1) : name;
}

bool SameName(const std::string& a, const std::string& b) {
  std::string x = StripAt(a), y = StripAt(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(x[i])) !=
        std::tolower(static_cast<unsigned char>(y[i])))
      return false;
  return true;
}

template <class T>
void PutBigEndian(TBytes& out, T v) {
  auto u = static_cast<std::make_unsigned_t<T>>(v);
  for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i)
    out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

}  // namespace

void TParamDesc::Assign(const TParamDesc& source) {
  name_ = source.name_;
  dataType_ = source.dataType_;
  subDataType_ = source.subDataType_;
  paramType_ = source.paramType_;
  size_ = source.size_;
  scalar_.null = source.scalar_.null;
  bound_ = source.bound_;
  convertLineBreaks_ = source.convertLineBreaks_;
  national_ = source.national_;
}

void TParamDesc::SetDataType(TDataType value) {
  if (value != dataType_ && !items_.empty()) {
    for (auto& item : items_) item = Item{};
  }
  dataType_ = value;
}

void TParamDesc::SetArraySize(std::int32_t value) {
  if (value < 1) value = 1;
  arraySize_ = value;
  if (value == 1) {
    items_.clear();
  } else {
    items_.assign(static_cast<std::size_t>(value), Item{});
  }
}

void TParamDesc::CheckIndex(int index) const {
  if (index == 0) return;
  if (index < 0 || index >= arraySize_) throw ERangeError(SArrayIndexOutOfRange);
}

TParamDesc::Item& TParamDesc::ItemAt(int index) {
  CheckIndex(index);
  // Index 0 of a parameter without array storage is its scalar value.
  if (items_.empty()) return scalar_;
  return items_[static_cast<std::size_t>(index)];
}

const TParamDesc::Item& TParamDesc::ItemAt(int index) const {
  return const_cast<TParamDesc*>(this)->ItemAt(index);
}

Variant TParamDesc::GetValue(int index) const {
  return ItemAt(index).value;
}

void TParamDesc::SetValue(const Variant& value, int index) {
  Item& item = ItemAt(index);
  Variant stored = value;
  if (encryptor_ && !value.IsClear()) {
    switch (dataType_) {
      case dtString: case dtExtString: case dtWideString: case dtExtWideString:
      case dtFixedChar: case dtFixedWideChar: case dtBytes: case dtVarBytes:
      case dtExtVarBytes: case dtBlob: case dtMemo: case dtWideMemo:
        stored = Variant(encryptor_(value, dataType_));
        break;
      default: {
        char text[64];
        std::snprintf(text, sizeof text, SDataTypeNotEncrypted, std::to_string(dataType_).c_str());
        throw ERAError(text);
      }
    }
  } else {
    stored = ConvertOnWrite(value);
  }
  item.value = std::move(stored);
  if (items_.empty()) item.null = item.value.IsClear();
  else item.null = item.value.IsClear();
  // A value given is a value to send: an unbound descriptor (one left to the
  // server's default) is bound again by it.
  bound_ = true;
}

bool TParamDesc::GetNull(int index) const {
  const Item& item = ItemAt(index);
  return item.null || item.value.IsClear();
}

void TParamDesc::SetNull(bool value, int index) {
  Item& item = ItemAt(index);
  item.null = value;
  if (value) item.value = Variant::Null();
}

TObjectRef TParamDesc::GetObject(int index) const {
  const Item& item = ItemAt(index);
  if (auto* obj = item.value.TryGet<TObjectRef>()) return *obj;
  return nullptr;
}

void TParamDesc::SetObject(TObjectRef object, int index) {
  Item& item = ItemAt(index);
  if (object) {
    item.value = Variant(object);
    item.null = false;
  } else {
    item.value = Variant();
    item.null = true;
  }
}

void TParamDesc::Reset() {
  for (auto& item : items_) item = Item{};
  scalar_ = Item{};
}

int TParamDesc::GetMaxStringSize(TKxConnection* connection) {
  if (!connection) return 0;
  Variant v;
  if (!connection->GetProp(prMaxStringSize, v) || v.IsClear()) return 0;
  return v.AsInteger();
}

bool TMSParamDesc::IsBlobType(TDataType type) {
  return type == dtBlob || type == dtMemo || type == dtWideMemo || type == dtXML;
}

bool TMSParamDesc::GetNull(int index) const {
  if (!IsBlobType(dataType_)) return TParamDesc::GetNull(index);
  const Item& item = ItemAt(index);
  if (item.value.IsClear()) return true;
  if (auto* s = item.value.TryGet<std::string>()) return s->empty();
  if (auto* w = item.value.TryGet<std::u16string>()) return w->empty();
  if (auto* b = item.value.TryGet<TBytes>()) return b->empty();
  return false;
}

Variant TMSParamDesc::ConvertOnWrite(const Variant& value) const {
  if (value.IsClear() || value.TryGet<TVariantArray>()) return value;
  if (dataType_ == dtDate) {
    // A date travels as its whole day number.
    return Variant(static_cast<std::int64_t>(std::floor(value.AsDateTime())));
  }
  const bool isBytes = value.TryGet<TBytes>() != nullptr;
  if (dataType_ == dtBytes || dataType_ == dtVarBytes) {
    if (isBytes) return value;
    TBytes out;
    if (auto* v8 = value.TryGet<std::int8_t>()) PutBigEndian(out, *v8);
    else if (auto* u8 = value.TryGet<std::uint8_t>()) PutBigEndian(out, *u8);
    else if (auto* v16 = value.TryGet<std::int16_t>()) PutBigEndian(out, *v16);
    else if (auto* u16 = value.TryGet<std::uint16_t>()) PutBigEndian(out, *u16);
    else if (auto* v32 = value.TryGet<std::int32_t>()) PutBigEndian(out, *v32);
    else if (auto* u32 = value.TryGet<std::uint32_t>()) PutBigEndian(out, *u32);
    else if (auto* v64 = value.TryGet<std::int64_t>()) PutBigEndian(out, *v64);
    else if (auto* u64 = value.TryGet<std::uint64_t>()) PutBigEndian(out, *u64);
    else if (value.IsStr()) {
      std::string s = value.AsString();
      out.assign(s.begin(), s.end());
    } else {
      return value;
    }
    return Variant(std::move(out));
  }
  const bool textType = dataType_ == dtString || dataType_ == dtWideString ||
                        dataType_ == dtBlob || IsBlobType(dataType_);
  const bool inputOnly = paramType_ == TParamType::ptInput;
  if (textType && !isBytes && (inputOnly || IsBlobType(dataType_))) {
    if (value.TryGet<TObjectRef>()) return value;
    if (dataType_ == dtWideString || dataType_ == dtWideMemo || dataType_ == dtXML)
      return Variant(value.AsWideString());
    return Variant(value.AsString());
  }
  return value;
}

TParamDesc* TParamDescs::Add(std::unique_ptr<TParamDesc> desc) {
  items_.push_back(std::move(desc));
  return items_.back().get();
}

TParamDesc* TParamDescs::FindParam(const std::string& name) const {
  for (const auto& p : items_)
    if (SameName(p->GetName(), name)) return p.get();
  return nullptr;
}

int TParamDescs::IndexOf(const TParamDesc* desc) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == desc) return static_cast<int>(i);
  return -1;
}

}  // namespace vorn
