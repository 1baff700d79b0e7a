#pragma once
// Reference-counted chunks for heap strings and heap byte values of a record
// store. Small requests (up to 2000 bytes) are carved from 16 KiB blocks with
// per-size free lists; the blocks come from a slab arena (huge-page slabs once
// the heap grows), so Clear unmaps a few slabs instead of freeing thousands of
// blocks. Larger requests are allocated one by one. The caller holds the
// address of the value bytes.
// Thread: owner thread, or any thread once SetThreadSafe(true) (a background
// fetch shares the heap).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "foundation/base/mutex.h"
#include "memdata/slab_arena.h"

namespace vorn {

class TStringHeap {
 public:
  static constexpr int kBlockSize = 16384;
  static constexpr int kMaxSmallSize = 2000;
  static constexpr int kSmallListCount = 250;  // size classes of 8 bytes
  static constexpr std::uint16_t kFreeMarker = 100;

  TStringHeap() = default;
  ~TStringHeap();
  TStringHeap(const TStringHeap&) = delete;
  TStringHeap& operator=(const TStringHeap&) = delete;

  // A chunk of at least `size` bytes with one reference; nullptr when size < 1.
  char* NewBuf(int size);
  // Releases one reference; frees the chunk with the last one.
  void DisposeBuf(void* buf);
  void AddRef(void* buf);
  static int RefCount(const void* buf);
  // Usable bytes of a chunk.
  static int BufSize(const void* buf);

  // Copies `length` bytes (up to the first zero when length < 0) and a
  // terminating zero; nullptr for an empty value.
  char* AllocStr(const char* str, int length = -1);
  char16_t* AllocWideStr(const char16_t* str, int length = -1);
  // The same without trailing blanks and zeros.
  char* AllocTrimmedStr(const char* str, int length);
  char16_t* AllocTrimmedWideStr(const char16_t* str, int length);

  // Frees every block and individually allocated chunk and empties the free lists.
  void Clear();
  bool Empty() const { return root_ == nullptr && largeChunks_ == nullptr; }
  bool HasLargeChunks() const { return largeChunks_ != nullptr; }

  void SetThreadSafe(bool value);
  bool ThreadSafe() const { return lock_ != nullptr; }

  // Allocation statistics (blocks ever taken from the process, for tests and benches).
  std::int64_t BlocksAllocated() const { return blocksAllocated_; }
  // Mappings taken from the system for the blocks.
  std::int64_t SlabsMapped() const { return arena_.SlabsMapped(); }

 private:
  struct ChunkHeader;
  struct LargeHeader;
  char* NewBufUnlocked(int size);
  void DisposeBufUnlocked(void* buf);
  void StartNewBlock();
  void PutOnFreeList(char* chunkStart, int valueSize);

  struct Guard;

  TSlabArena arena_;
  char* root_ = nullptr;          // newest block
  int used_ = kBlockSize;         // bytes used in the newest block
  std::array<char*, kSmallListCount + 1> freeLists_{};  // index = size / 8
  LargeHeader* largeChunks_ = nullptr;
  // Present only in the locked mode (SetThreadSafe): Guard takes it when it
  // exists, a choice made at run time that the lock annotations cannot follow.
  std::unique_ptr<Mutex> lock_;
  std::int64_t blocksAllocated_ = 0;
};

}  // namespace vorn
