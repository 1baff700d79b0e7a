#include "memdata/slab_arena.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace vorn {

namespace {
constexpr std::size_t kFirstSlabSize = 64 * 1024;
constexpr std::size_t kHugeSlabSize = 2 * 1024 * 1024;
constexpr std::size_t kAlignment = 64;

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }
}  // namespace

void* TSlabArena::Carve(std::size_t size) {
  size = RoundUp(std::max<std::size_t>(size, 1), kAlignment);
  if (slabs_.empty() || used_ + size > slabs_.back().size) {
    if (nextSlabSize_ == 0) nextSlabSize_ = kFirstSlabSize;
    std::size_t mapSize = std::max(nextSlabSize_, RoundUp(size, kFirstSlabSize));
    const bool huge = mapSize >= kHugeSlabSize;
    if (huge) mapSize = RoundUp(mapSize, kHugeSlabSize);
    // Huge slabs are mapped 2 MiB-aligned so that a kernel with transparent
    // huge pages always on can back them with huge pages when it has them
    // free. They are not advised (MADV_HUGEPAGE): that makes every fault
    // compact memory on the spot when it is fragmented, which cost a million
    // fetched rows anything from 0.04 to 0.6 s of kernel time, run to run.
    const std::size_t extra = huge ? kHugeSlabSize : 0;
    slabs_.reserve(slabs_.size() + 1);  // before mapping, so a failure here leaks nothing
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
    }
    slabs_.push_back({base, mapSize});
    used_ = 0;
    ++slabsMapped_;
    if (nextSlabSize_ < kHugeSlabSize) nextSlabSize_ *= 2;
  }
  char* p = slabs_.back().base + used_;
  used_ += size;
  return p;
}

bool TSlabArena::GiveBack(void* p, std::size_t size) {
  size = RoundUp(std::max<std::size_t>(size, 1), kAlignment);
  if (slabs_.empty() || used_ < size) return false;
  char* last = slabs_.back().base + used_ - size;
  if (static_cast<char*>(p) != last) return false;
  std::memset(last, 0, size);
  used_ -= size;
  return true;
}

void TSlabArena::Release() {
  for (const Slab& slab : slabs_) munmap(slab.base, slab.size);
  slabs_.clear();
  used_ = 0;
  nextSlabSize_ = 0;
}

}  // namespace vorn
