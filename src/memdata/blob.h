#pragma once
// Large values of a record: bytes kept in a list of pieces outside the record,
// with an optional rollback copy for cached edits. A record slot holds the
// blob's address (a TSharedObject handle).
// Thread: owner thread of the store.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "memdata/shared_object.h"

namespace vorn {

class TKxBlobData;

// One piece: a header followed by `Size` bytes of which `Used` hold data.
struct TBlobPieceHeader {
  TKxBlobData* Blob;
  std::int32_t Size;
  std::int32_t Used;
  TBlobPieceHeader* Prev;
  TBlobPieceHeader* Next;
  std::uint16_t Check;
  char* Data() { return reinterpret_cast<char*>(this + 1); }
  const char* Data() const { return reinterpret_cast<const char*>(this + 1); }
};

// The pieces of one value and its null flag.
class TKxBlobData {
 public:
  static constexpr std::int32_t kDefaultPieceSize = 0xFFEA;     // 65514
  static constexpr std::int32_t kLargePieceSize = 0x10FFEA;     // 1114090

  TKxBlobData() = default;
  ~TKxBlobData();
  TKxBlobData(const TKxBlobData&) = delete;
  TKxBlobData& operator=(const TKxBlobData&) = delete;

  std::int64_t Size() const;
  std::int64_t Read(std::int64_t position, std::int64_t count, void* dest) const;
  void Write(std::int64_t position, std::int64_t count, const void* source);
  void Truncate(std::int64_t length);
  void Compact(std::int32_t pieceSize);
  bool IsEmpty() const { return first_ == nullptr || first_->Used == 0; }
  TBlobPieceHeader* FirstPiece() const { return first_; }
  int PieceCount() const;
  // A copy with all data joined in one piece.
  std::unique_ptr<TKxBlobData> Clone() const;

  bool IsNull = true;
  std::int32_t PieceSize = kDefaultPieceSize;

 private:
  TBlobPieceHeader* AllocPiece(std::int64_t size);
  void AppendPiece(TBlobPieceHeader* piece);
  void FreePiece(TBlobPieceHeader* piece);

  TBlobPieceHeader* first_ = nullptr;
  TBlobPieceHeader* last_ = nullptr;
};

class TBlob : public TSharedObject {
 public:
  explicit TBlob(bool isUnicode = false, bool rollbackCapable = false);
  std::string ClassName() const override { return "TBlob"; }

  bool IsUnicode() const { return isUnicode_; }
  // Converts the held text between the store's ANSI code page and UTF-16.
  void SetIsUnicode(bool value);

  // Data access. A read past the end returns 0; count 0 reads to the end. A
  // write at an offset beyond the size is moved to the size.
  virtual std::int64_t Size();
  virtual std::int64_t Read(std::int64_t position, std::int64_t count, void* dest);
  virtual void Write(std::int64_t position, std::int64_t count, const void* source);
  virtual void Truncate(std::int64_t length);
  // Shrinks, or grows by one zero-filled piece.
  void SetSize(std::int64_t size);
  void Clear();
  void Compact(std::int32_t pieceSize = TKxBlobData::kDefaultPieceSize);
  bool IsEmpty();
  bool IsNull();

  // The whole value as bytes.
  std::string AsBytes();
  void SetAsBytes(std::string_view bytes);
  // Text access: ANSI (the store's code page) and UTF-16, converting when the
  // blob's Unicode flag differs from the form asked for.
  std::string AsString();
  void SetAsString(std::string_view text);
  std::u16string AsWideString();
  void SetAsWideString(std::u16string_view text);

  // Rollback copy for cached edits.
  bool RollbackCapable() const { return rollbackCapable_; }
  void EnableRollback();  // makes the blob rollback-capable
  bool HasRollback() const { return rollback_ != nullptr; }
  void Commit();
  void Cancel();
  // Reads (and writes) go to the rollback copy while set; throws "Blob must be
  // in cached mode" on a blob that is not rollback-capable.
  void SetUseRollback(bool value);
  bool UseRollback() const { return useRollback_; }

  // The current data; raises "Invalid BLOB" on a destroyed blob.
  TKxBlobData& Data();

  // Line breaks: lone LF to CR LF and back.
  static std::string AddCR(std::string_view text);
  static std::string RemoveCR(std::string_view text);
  static std::u16string AddCR(std::u16string_view text);
  static std::u16string RemoveCR(std::u16string_view text);

 protected:
  ~TBlob() override;
  void CheckValid() const;
  // Saves the rollback copy before the first change of a rollback-capable blob.
  void BeforeChange();

  std::unique_ptr<TKxBlobData> data_;
  std::unique_ptr<TKxBlobData> rollback_;

 private:
  static constexpr std::uint8_t kLive = 0xEE;
  static constexpr std::uint8_t kDead = 0xDD;
  std::uint8_t mark_ = kLive;
  bool isUnicode_;
  bool rollbackCapable_;
  bool useRollback_ = false;
};

}  // namespace vorn
