#pragma once
// TSlabArena: zeroed memory carved from mappings of the system, for stores
// that grow in many pieces and are freed all at once. The first slab is
// small; each later one doubles up to 2 MiB, and those are 2 MiB-aligned
// (huge pages where the kernel backs them so on its own), so hundreds of
// megabytes cost a few hundred mappings, and Release is one unmapping per
// slab instead of one free per piece.
// Thread: owner thread (callers that share an arena lock around it).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

class TSlabArena {
 public:
  TSlabArena() = default;
  ~TSlabArena() { Release(); }
  TSlabArena(const TSlabArena&) = delete;
  TSlabArena& operator=(const TSlabArena&) = delete;

  // `size` bytes rounded up to 64, 64-aligned and zero. Throws std::bad_alloc
  // when the system refuses the mapping.
  void* Carve(std::size_t size);
  // Takes back the newest piece (`p`, the size it was carved with) when
  // nothing was carved after it: the bytes are zeroed and handed out again.
  // False, with nothing changed, for any other piece.
  bool GiveBack(void* p, std::size_t size);
  // Unmaps every slab; pieces carved before become invalid.
  void Release();

  // Mappings taken from the system since construction.
  std::int64_t SlabsMapped() const { return slabsMapped_; }

 private:
  struct Slab {
    char* base;
    std::size_t size;
  };

  std::vector<Slab> slabs_;  // newest last
  std::size_t used_ = 0;     // bytes carved from the newest slab
  std::size_t nextSlabSize_ = 0;
  std::int64_t slabsMapped_ = 0;
};

}  // namespace vorn
