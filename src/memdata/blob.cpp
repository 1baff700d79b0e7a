#include "memdata/blob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/encoding/encoding.h"

namespace vorn {

namespace {
constexpr std::uint16_t kPieceCheck = 0xBD5A;
}

// ---- TKxBlobData ----------------------------------------------------------

TKxBlobData::~TKxBlobData() { Truncate(0); }

TBlobPieceHeader* TKxBlobData::AllocPiece(std::int64_t size) {
  auto* piece = static_cast<TBlobPieceHeader*>(
      std::malloc(sizeof(TBlobPieceHeader) + static_cast<std::size_t>(size)));
  if (!piece) throw std::bad_alloc();
  piece->Blob = this;
  piece->Size = static_cast<std::int32_t>(size);
  piece->Used = 0;
  piece->Prev = nullptr;
  piece->Next = nullptr;
  piece->Check = kPieceCheck;
  return piece;
}

void TKxBlobData::AppendPiece(TBlobPieceHeader* piece) {
  piece->Prev = last_;
  if (last_) last_->Next = piece;
  else first_ = piece;
  last_ = piece;
}

void TKxBlobData::FreePiece(TBlobPieceHeader* piece) {
  if (piece->Prev) piece->Prev->Next = piece->Next;
  else first_ = piece->Next;
  if (piece->Next) piece->Next->Prev = piece->Prev;
  else last_ = piece->Prev;
  std::free(piece);
}

std::int64_t TKxBlobData::Size() const {
  std::int64_t size = 0;
  for (auto* p = first_; p; p = p->Next) size += p->Used;
  return size;
}

int TKxBlobData::PieceCount() const {
  int n = 0;
  for (auto* p = first_; p; p = p->Next) ++n;
  return n;
}

std::int64_t TKxBlobData::Read(std::int64_t position, std::int64_t count, void* dest) const {
  if (position < 0) return 0;
  const std::int64_t size = Size();
  if (position >= size) return 0;
  if (count <= 0 || count > size - position) count = size - position;
  auto* out = static_cast<char*>(dest);
  std::int64_t copied = 0;
  std::int64_t pieceStart = 0;
  for (auto* p = first_; p && copied < count; p = p->Next) {
    const std::int64_t pieceEnd = pieceStart + p->Used;
    if (position + copied < pieceEnd) {
      const std::int64_t from = position + copied - pieceStart;
      const std::int64_t n = std::min<std::int64_t>(p->Used - from, count - copied);
      std::memcpy(out + copied, p->Data() + from, static_cast<std::size_t>(n));
      copied += n;
    }
    pieceStart = pieceEnd;
  }
  return copied;
}

void TKxBlobData::Write(std::int64_t position, std::int64_t count, const void* source) {
  if (count <= 0) {
    IsNull = false;
    return;
  }
  const std::int64_t size = Size();
  if (position < 0 || position > size) position = size;
  const char* in = static_cast<const char*>(source);
  std::int64_t written = 0;
  // Overwrite the existing bytes, then fill the spare room of the last piece.
  std::int64_t pieceStart = 0;
  for (auto* p = first_; p && written < count; p = p->Next) {
    std::int64_t at = position + written - pieceStart;
    if (at < p->Used) {
      const std::int64_t n = std::min<std::int64_t>(p->Used - at, count - written);
      std::memcpy(p->Data() + at, in + written, static_cast<std::size_t>(n));
      written += n;
      at += n;
    }
    if (p->Next == nullptr && written < count && at == p->Used && p->Used < p->Size) {
      const std::int64_t n = std::min<std::int64_t>(p->Size - p->Used, count - written);
      std::memcpy(p->Data() + p->Used, in + written, static_cast<std::size_t>(n));
      p->Used += static_cast<std::int32_t>(n);
      written += n;
    }
    pieceStart += p->Used;
  }
  // Append new pieces for the rest.
  while (written < count) {
    const std::int64_t remaining = count - written;
    std::int64_t pieceSize =
        (position == 0 && first_ == nullptr) ? remaining : std::max<std::int64_t>(remaining, PieceSize);
    pieceSize = std::min<std::int64_t>(pieceSize, std::max<std::int64_t>(PieceSize, kLargePieceSize));
    TBlobPieceHeader* piece = AllocPiece(pieceSize);
    AppendPiece(piece);
    const std::int64_t n = std::min(pieceSize, remaining);
    std::memcpy(piece->Data(), in + written, static_cast<std::size_t>(n));
    piece->Used = static_cast<std::int32_t>(n);
    written += n;
  }
  IsNull = false;
}

void TKxBlobData::Truncate(std::int64_t length) {
  if (length <= 0) {
    while (first_) FreePiece(first_);
    return;
  }
  std::int64_t pieceStart = 0;
  TBlobPieceHeader* p = first_;
  while (p && pieceStart + p->Used < length) {
    pieceStart += p->Used;
    p = p->Next;
  }
  if (!p) return;
  p->Used = static_cast<std::int32_t>(length - pieceStart);
  while (p->Next) FreePiece(p->Next);
}

void TKxBlobData::Compact(std::int32_t pieceSize) {
  if (pieceSize <= 0) pieceSize = kDefaultPieceSize;
  const std::int64_t size = Size();
  if (size == 0) {
    Truncate(0);
    return;
  }
  std::string all(static_cast<std::size_t>(size), '\0');
  Read(0, size, all.data());
  Truncate(0);
  std::int64_t done = 0;
  while (done < size) {
    const std::int64_t n = std::min<std::int64_t>(pieceSize, size - done);
    TBlobPieceHeader* piece = AllocPiece(n);
    AppendPiece(piece);
    std::memcpy(piece->Data(), all.data() + done, static_cast<std::size_t>(n));
    piece->Used = static_cast<std::int32_t>(n);
    done += n;
  }
}

std::unique_ptr<TKxBlobData> TKxBlobData::Clone() const {
  auto copy = std::make_unique<TKxBlobData>();
  copy->IsNull = IsNull;
  copy->PieceSize = PieceSize;
  const std::int64_t size = Size();
  if (size > 0) {
    TBlobPieceHeader* piece = copy->AllocPiece(size);
    copy->AppendPiece(piece);
    Read(0, size, piece->Data());
    piece->Used = static_cast<std::int32_t>(size);
  }
  return copy;
}

// ---- TBlob ----------------------------------------------------------------

TBlob::TBlob(bool isUnicode, bool rollbackCapable)
    : data_(std::make_unique<TKxBlobData>()),
      isUnicode_(isUnicode),
      rollbackCapable_(rollbackCapable) {}

TBlob::~TBlob() { mark_ = kDead; }

void TBlob::CheckValid() const {
  if (mark_ != kLive) throw Exception("Invalid BLOB");
}

TKxBlobData& TBlob::Data() {
  CheckValid();
  if (useRollback_ && rollback_) return *rollback_;
  return *data_;
}

void TBlob::BeforeChange() {
  CheckValid();
  if (rollbackCapable_ && !rollback_ && !useRollback_) rollback_ = data_->Clone();
}

std::int64_t TBlob::Size() { return Data().Size(); }

std::int64_t TBlob::Read(std::int64_t position, std::int64_t count, void* dest) {
  return Data().Read(position, count, dest);
}

void TBlob::Write(std::int64_t position, std::int64_t count, const void* source) {
  BeforeChange();
  Data().Write(position, count, source);
}

void TBlob::Truncate(std::int64_t length) {
  BeforeChange();
  Data().Truncate(length);
}

void TBlob::SetSize(std::int64_t size) {
  const std::int64_t current = Size();
  if (size < current) {
    Truncate(size);
  } else if (size > current) {
    std::string zeros(static_cast<std::size_t>(size - current), '\0');
    Write(current, size - current, zeros.data());
  }
}

void TBlob::Clear() {
  Truncate(0);
  Data().IsNull = true;
}

void TBlob::Compact(std::int32_t pieceSize) { Data().Compact(pieceSize); }

bool TBlob::IsEmpty() { return Data().IsEmpty(); }

bool TBlob::IsNull() { return Data().IsNull && Data().IsEmpty(); }

std::string TBlob::AsBytes() {
  std::string bytes(static_cast<std::size_t>(Size()), '\0');
  if (!bytes.empty()) Read(0, 0, bytes.data());
  return bytes;
}

void TBlob::SetAsBytes(std::string_view bytes) {
  Truncate(0);
  Write(0, static_cast<std::int64_t>(bytes.size()), bytes.data());
}

std::string TBlob::AsString() {
  std::string bytes = AsBytes();
  if (!isUnicode_) return bytes;
  std::u16string wide(bytes.size() / 2, u'\0');
  std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
  return WideToAnsi(wide);
}

void TBlob::SetAsString(std::string_view text) {
  if (!isUnicode_) {
    SetAsBytes(text);
    return;
  }
  const std::u16string wide = AnsiToWide(text);
  SetAsBytes(std::string_view(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));
}

std::u16string TBlob::AsWideString() {
  std::string bytes = AsBytes();
  if (!isUnicode_) return AnsiToWide(bytes);
  std::u16string wide(bytes.size() / 2, u'\0');
  std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
  return wide;
}

void TBlob::SetAsWideString(std::u16string_view text) {
  if (isUnicode_) {
    SetAsBytes(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2));
  } else {
    SetAsBytes(WideToAnsi(text));
  }
}

void TBlob::SetIsUnicode(bool value) {
  CheckValid();
  if (value == isUnicode_) return;
  if (IsEmpty()) {
    isUnicode_ = value;
    return;
  }
  if (value) {
    const std::u16string wide = AnsiToWide(AsBytes());
    isUnicode_ = true;
    SetAsWideString(wide);
  } else {
    const std::string ansi = AsString();
    isUnicode_ = false;
    SetAsBytes(ansi);
  }
}

void TBlob::EnableRollback() { rollbackCapable_ = true; }

void TBlob::Commit() {
  CheckValid();
  rollback_.reset();
  useRollback_ = false;
}

void TBlob::Cancel() {
  CheckValid();
  if (rollback_) data_ = std::move(rollback_);
  useRollback_ = false;
}

void TBlob::SetUseRollback(bool value) {
  CheckValid();
  if (!rollbackCapable_) throw Exception("Blob must be in cached mode");
  useRollback_ = value;
}

template <class Char>
static std::basic_string<Char> AddCRImpl(std::basic_string_view<Char> text) {
  std::basic_string<Char> out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == Char('\n') && (i == 0 || text[i - 1] != Char('\r'))) out.push_back(Char('\r'));
    out.push_back(text[i]);
  }
  return out;
}

template <class Char>
static std::basic_string<Char> RemoveCRImpl(std::basic_string_view<Char> text) {
  std::basic_string<Char> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == Char('\r') && i + 1 < text.size() && text[i + 1] == Char('\n')) continue;
    out.push_back(text[i]);
  }
  return out;
}

std::string TBlob::AddCR(std::string_view text) { return AddCRImpl(text); }
std::string TBlob::RemoveCR(std::string_view text) { return RemoveCRImpl(text); }
std::u16string TBlob::AddCR(std::u16string_view text) { return AddCRImpl(text); }
std::u16string TBlob::RemoveCR(std::u16string_view text) { return RemoveCRImpl(text); }

}  // namespace vorn
