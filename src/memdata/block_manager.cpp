#include "memdata/block_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include <sys/mman.h>

#include "memdata/shared_object.h"

namespace vorn {

struct TBlockManager::Slab {
  Slab* next;
  std::size_t size;  // bytes of the mapping, this header included
};

namespace {
constexpr std::size_t kFirstSlabSize = 64 * 1024;
constexpr std::size_t kHugeSlabSize = 2 * 1024 * 1024;
constexpr std::size_t kSlabHeader = 64;

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

std::size_t StrideFor(std::int32_t recordSize) {
  return (sizeof(TRowItemHeader) + static_cast<std::size_t>(recordSize) + 7) & ~std::size_t{7};
}
}  // namespace

TBlockManager::~TBlockManager() { Reset(); }

void* TBlockManager::Carve(std::size_t size) {
  size = RoundUp(size, 64);
  if (!slabs_ || slabUsed_ + size > slabs_->size) {
    if (nextSlabSize_ == 0) nextSlabSize_ = kFirstSlabSize;
    std::size_t mapSize = std::max(nextSlabSize_, RoundUp(size + kSlabHeader, kFirstSlabSize));
    const bool huge = mapSize >= kHugeSlabSize;
    if (huge) mapSize = RoundUp(mapSize, kHugeSlabSize);
    // Huge slabs are mapped 2 MiB-aligned so the kernel can back them with huge pages.
    const std::size_t extra = huge ? kHugeSlabSize : 0;
    void* raw = mmap(nullptr, mapSize + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<char*>(raw);
    if (huge) {
      const auto address = reinterpret_cast<std::uintptr_t>(base);
      const std::size_t head = RoundUp(address, kHugeSlabSize) - address;
      if (head) munmap(base, head);
      if (extra - head) munmap(base + head + mapSize, extra - head);
      base += head;
#ifdef MADV_HUGEPAGE
      madvise(base, mapSize, MADV_HUGEPAGE);
#endif
    }
    auto* slab = reinterpret_cast<Slab*>(base);
    slab->next = slabs_;
    slab->size = mapSize;
    slabs_ = slab;
    slabUsed_ = kSlabHeader;
    ++slabsMapped_;
    if (nextSlabSize_ < kHugeSlabSize) nextSlabSize_ *= 2;
  }
  void* p = reinterpret_cast<char*>(slabs_) + slabUsed_;
  slabUsed_ += size;
  return p;
}

void TBlockManager::FreeSlabs() {
  while (slabs_) {
    Slab* next = slabs_->next;
    munmap(slabs_, slabs_->size);
    slabs_ = next;
  }
  slabUsed_ = 0;
  nextSlabSize_ = 0;
}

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
  auto* block = static_cast<TRowBlockHeader*>(Carve(size));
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
  const std::size_t size = RoundUp(BlockSize(block->ItemCount, recordSize_), 64);
  if (slabs_ && reinterpret_cast<char*>(block) + size == reinterpret_cast<char*>(slabs_) + slabUsed_) {
    std::memset(block, 0, size);
    slabUsed_ -= size;
  }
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
  FreeSlabs();
}

}  // namespace vorn
