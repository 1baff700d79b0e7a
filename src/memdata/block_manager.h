#pragma once
// Record items in blocks. An item is a TRowItemHeader followed by the record
// bytes; a block is a TRowBlockHeader followed by its items. Items of a block
// that became empty stay allocated (on the free list) until Reset, so an item
// address taken by a bookmark can always be read and checked by its
// allocation mark and generation.
// Blocks are carved from zeroed slabs mapped from the system (TSlabArena), so
// a million fetched rows cost a few hundred mappings and page faults instead
// of one allocation and zeroing per block.
// Thread: owner thread of the store.

#include <cstddef>
#include <cstdint>

#include "memdata/slab_arena.h"

namespace vorn {

struct TRowBlockHeader;

enum TItemStatus : std::uint8_t { isUnchanged = 0, isModified = 1, isInserted = 2, isDeleted = 3 };
enum TItemVisibility : std::uint8_t { vsUnknown = 0, vsVisible = 1, vsHidden = 2 };
inline constexpr std::uint8_t arNoResult = 5;
inline constexpr std::uint8_t kItemFree = 0xDD;
inline constexpr std::uint8_t kItemInUse = 0xEE;

struct TRowItemHeader {
  TRowBlockHeader* Block;
  TRowItemHeader* Prev;
  TRowItemHeader* Next;
  TRowItemHeader* Rollback;
  std::int32_t Order;
  std::int32_t SavedOrder;
  std::uint8_t Status;
  std::uint8_t ApplyResult;
  std::uint8_t AllocMark;
  std::uint8_t Visibility;
  std::uint32_t Generation;  // raised on every allocation of the item

  std::byte* Record() { return reinterpret_cast<std::byte*>(this + 1); }
  const std::byte* Record() const { return reinterpret_cast<const std::byte*>(this + 1); }
};
static_assert(sizeof(TRowItemHeader) == 48);

struct TRowBlockHeader {
  std::uint32_t ItemCount;
  std::uint32_t UsedItems;
  TRowBlockHeader* Prev;
  TRowBlockHeader* Next;
};
static_assert(sizeof(TRowBlockHeader) == 24);

class TBlockManager {
 public:
  static constexpr std::uint32_t kDefaultItemCount = 25;

  TBlockManager() = default;
  ~TBlockManager();
  TBlockManager(const TBlockManager&) = delete;
  TBlockManager& operator=(const TBlockManager&) = delete;

  // Record bytes per item; set before the first allocation (and after Reset).
  void SetRecordSize(std::int32_t recordSize);
  std::int32_t RecordSize() const { return recordSize_; }
  // Distance between consecutive items of a block (header + record, 8-aligned).
  std::size_t ItemStride() const { return itemStride_; }

  // An item with mark 0xEE, taken from the free list (a new block of the
  // default size when it is empty). Header fields other than Block, mark and
  // generation are left to the caller; the record bytes are zero.
  TRowItemHeader* AllocItem();
  // Returns an item to the free list (mark 0xDD). Throws EAssertionFailed when
  // the item is not in use.
  void FreeItem(TRowItemHeader* item);

  // A block of `count` items outside the free list, for the fetch path: the
  // caller fills items 0..used-1 and then calls CommitBlock. Throws Exception
  // "Memory can't be allocated for %s rows, size of %s each" when the block
  // size does not fit a positive 32-bit number.
  TRowBlockHeader* AllocBlock(std::uint32_t count);
  TRowItemHeader* ItemAt(TRowBlockHeader* block, std::uint32_t index) const;
  // Marks the first `used` items in use and puts the rest on the free list;
  // frees the block when `used` is 0.
  void CommitBlock(TRowBlockHeader* block, std::uint32_t used);

  // Frees every block and empties the free list.
  void Reset();

  std::int64_t BlockCount() const { return blockCount_; }
  // Slabs mapped since construction (allocations from the system).
  std::int64_t SlabsMapped() const { return arena_.SlabsMapped(); }

  // The byte size of a block of `count` items of `recordSize` bytes, computed
  // in 64 bits; throws the allocation message when above the 32-bit limit.
  static std::size_t BlockSize(std::uint64_t count, std::int32_t recordSize);

 private:
  TRowBlockHeader* NewBlock(std::uint32_t count);
  void FreeBlock(TRowBlockHeader* block);

  std::int32_t recordSize_ = 0;
  std::size_t itemStride_ = sizeof(TRowItemHeader);
  TRowBlockHeader* firstBlock_ = nullptr;
  TRowItemHeader* freeItems_ = nullptr;  // linked through Next
  std::int64_t blockCount_ = 0;
  TSlabArena arena_;
};

}  // namespace vorn
