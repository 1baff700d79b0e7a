#include "memdata/block_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "memdata/shared_object.h"

namespace vorn {

namespace {
std::size_t StrideFor(std::int32_t recordSize) {
  return (sizeof(TRowItemHeader) + static_cast<std::size_t>(recordSize) + 7) & ~std::size_t{7};
}
}  // namespace

TBlockManager::~TBlockManager() { Reset(); }

void TBlockManager::SetRecordSize(std::int32_t recordSize) {
  recordSize_ = recordSize < 0 ? 0 : recordSize;
  itemStride_ = StrideFor(recordSize_);
}

std::size_t TBlockManager::BlockSize(std::uint64_t count, std::int32_t recordSize) {
  const std::uint64_t itemSize = StrideFor(recordSize);
  const std::uint64_t limit = std::numeric_limits<std::int32_t>::max();
  if (count > (limit - sizeof(TRowBlockHeader)) / itemSize) {
    throw Exception("Memory can't be allocated for " + std::to_string(count) + " rows, size of " +
                    std::to_string(itemSize) + " each");
  }
  return sizeof(TRowBlockHeader) + count * itemSize;
}

TRowBlockHeader* TBlockManager::NewBlock(std::uint32_t count) {
  const std::size_t size = BlockSize(count, recordSize_);
  // Zeroed: unused record bytes and padding never carry stale memory.
  auto* block = static_cast<TRowBlockHeader*>(arena_.Carve(size));
  block->ItemCount = count;
  block->UsedItems = 0;
  block->Prev = nullptr;
  block->Next = firstBlock_;
  if (firstBlock_) firstBlock_->Prev = block;
  firstBlock_ = block;
  ++blockCount_;
  for (std::uint32_t i = 0; i < count; ++i) {
    TRowItemHeader* item = ItemAt(block, i);
    item->Block = block;
    item->AllocMark = kItemFree;
  }
  return block;
}

// Unlinks a block; its memory returns with the slabs at Reset, except the
// newest block of the current slab, which is zeroed and handed out again.
void TBlockManager::FreeBlock(TRowBlockHeader* block) {
  if (block->Prev) block->Prev->Next = block->Next;
  else firstBlock_ = block->Next;
  if (block->Next) block->Next->Prev = block->Prev;
  --blockCount_;
  arena_.GiveBack(block, BlockSize(block->ItemCount, recordSize_));
}

TRowItemHeader* TBlockManager::ItemAt(TRowBlockHeader* block, std::uint32_t index) const {
  return reinterpret_cast<TRowItemHeader*>(reinterpret_cast<char*>(block + 1) + index * itemStride_);
}

TRowItemHeader* TBlockManager::AllocItem() {
  if (!freeItems_) {
    TRowBlockHeader* block = NewBlock(kDefaultItemCount);
    for (std::uint32_t i = kDefaultItemCount; i-- > 0;) {
      TRowItemHeader* item = ItemAt(block, i);
      item->Next = freeItems_;
      freeItems_ = item;
    }
  }
  TRowItemHeader* item = freeItems_;
  freeItems_ = item->Next;
  item->AllocMark = kItemInUse;
  ++item->Generation;
  ++item->Block->UsedItems;
  std::memset(item->Record(), 0, static_cast<std::size_t>(recordSize_));
  return item;
}

void TBlockManager::FreeItem(TRowItemHeader* item) {
  if (item->AllocMark != kItemInUse) throw EAssertionFailed("Item is not in use");
  item->AllocMark = kItemFree;
  item->Prev = nullptr;
  item->Next = freeItems_;
  freeItems_ = item;
  --item->Block->UsedItems;
}

TRowBlockHeader* TBlockManager::AllocBlock(std::uint32_t count) { return NewBlock(count); }

void TBlockManager::CommitBlock(TRowBlockHeader* block, std::uint32_t used) {
  if (used == 0) {
    FreeBlock(block);
    return;
  }
  for (std::uint32_t i = 0; i < block->ItemCount; ++i) {
    TRowItemHeader* item = ItemAt(block, i);
    if (i < used) {
      item->AllocMark = kItemInUse;
      ++item->Generation;
    } else {
      item->Next = freeItems_;
      freeItems_ = item;
    }
  }
  block->UsedItems = used;
}

void TBlockManager::Reset() {
  firstBlock_ = nullptr;
  blockCount_ = 0;
  freeItems_ = nullptr;
  arena_.Release();
}

}  // namespace vorn
