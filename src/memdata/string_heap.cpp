#include "memdata/string_heap.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "memdata/shared_object.h"

namespace vorn {

// Every chunk: 32-bit value size, 16-bit use marker (100 free, 100 + n with n
// references), 16-bit kind; the value follows 8-aligned.
struct TStringHeap::ChunkHeader {
  std::int32_t size;
  std::uint16_t marker;
  std::uint16_t large;
};


// Individually allocated chunks are linked so that Clear can free them.
struct TStringHeap::LargeHeader {
  LargeHeader* prev;
  LargeHeader* next;
};

struct TStringHeap::Guard {
  explicit Guard(const TStringHeap& heap) VORN_NO_THREAD_SAFETY_ANALYSIS : mutex(heap.lock_.get()) {
    if (mutex) mutex->lock();
  }
  ~Guard() VORN_NO_THREAD_SAFETY_ANALYSIS {
    if (mutex) mutex->unlock();
  }
  Mutex* mutex;
};

namespace {

constexpr int kHeaderSize = 8;

template <class Header>
Header* HeaderOf(const void* buf) {
  return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(buf)) - kHeaderSize);
}

int RoundUp8(int n) { return (n + 7) & ~7; }

}  // namespace

TStringHeap::~TStringHeap() { Clear(); }

void TStringHeap::SetThreadSafe(bool value) {
  if (value && !lock_) lock_ = std::make_unique<Mutex>();
  if (!value) lock_.reset();
}

char* TStringHeap::NewBuf(int size) {
  Guard guard(*this);
  return NewBufUnlocked(size);
}

void TStringHeap::StartNewBlock() {
  root_ = static_cast<char*>(arena_.Carve(kBlockSize));
  ++blocksAllocated_;
  used_ = 0;
}

void TStringHeap::PutOnFreeList(char* chunkStart, int valueSize) {
  auto* header = reinterpret_cast<ChunkHeader*>(chunkStart);
  header->size = valueSize;
  header->marker = kFreeMarker;
  header->large = 0;
  char* value = chunkStart + kHeaderSize;
  char*& list = freeLists_[static_cast<std::size_t>(valueSize / 8)];
  std::memcpy(value, &list, sizeof(char*));
  list = value;
}

char* TStringHeap::NewBufUnlocked(int size) {
  if (size < 1) return nullptr;
  if (size > kMaxSmallSize) {
    const std::size_t total = sizeof(LargeHeader) + kHeaderSize + static_cast<std::size_t>(size);
    auto* large = static_cast<LargeHeader*>(std::malloc(total));
    if (!large) throw std::bad_alloc();
    large->prev = nullptr;
    large->next = largeChunks_;
    if (largeChunks_) largeChunks_->prev = large;
    largeChunks_ = large;
    auto* header = reinterpret_cast<ChunkHeader*>(large + 1);
    header->size = size;
    header->marker = kFreeMarker + 1;
    header->large = 1;
    return reinterpret_cast<char*>(header) + kHeaderSize;
  }
  const int rounded = RoundUp8(size);
  char*& list = freeLists_[static_cast<std::size_t>(rounded / 8)];
  if (list) {
    char* value = list;
    std::memcpy(&list, value, sizeof(char*));
    HeaderOf<ChunkHeader>(value)->marker = kFreeMarker + 1;
    return value;
  }
  int chunkSize = rounded + kHeaderSize;
  if (kBlockSize - used_ < chunkSize) {
    const int remainder = kBlockSize - used_;
    if (root_ && remainder >= kHeaderSize + 8) {
      PutOnFreeList(root_ + used_, (remainder - kHeaderSize) & ~7);
    }
    StartNewBlock();
  }
  char* chunkStart = root_ + used_;
  int valueSize = rounded;
  const int left = kBlockSize - used_ - chunkSize;
  if (left < kHeaderSize + 8 && valueSize + left <= kMaxSmallSize) {
    valueSize += left;
    chunkSize += left;
  }
  used_ += chunkSize;
  auto* header = reinterpret_cast<ChunkHeader*>(chunkStart);
  header->size = valueSize;
  header->marker = kFreeMarker + 1;
  header->large = 0;
  return chunkStart + kHeaderSize;
}

void TStringHeap::DisposeBuf(void* buf) {
  if (!buf) return;
  Guard guard(*this);
  DisposeBufUnlocked(buf);
}

void TStringHeap::DisposeBufUnlocked(void* buf) {
  auto* header = HeaderOf<ChunkHeader>(buf);
  if (header->marker <= kFreeMarker) throw EAssertionFailed("DisposeBuf failed");
  if (header->marker > kFreeMarker + 1) {
    --header->marker;
    return;
  }
  if (header->large) {
    auto* large = reinterpret_cast<LargeHeader*>(header) - 1;
    if (large->prev) large->prev->next = large->next;
    else largeChunks_ = large->next;
    if (large->next) large->next->prev = large->prev;
    std::free(large);
    return;
  }
  if (header->size < 1) throw EAssertionFailed("SmallTab in DisposeBuf failed");
  PutOnFreeList(reinterpret_cast<char*>(header), header->size);
}

void TStringHeap::AddRef(void* buf) {
  if (!buf) return;
  Guard guard(*this);
  auto* header = HeaderOf<ChunkHeader>(buf);
  if (header->marker <= kFreeMarker) throw EAssertionFailed("AddRefStr failed");
  ++header->marker;
}

int TStringHeap::RefCount(const void* buf) {
  if (!buf) return 0;
  return HeaderOf<ChunkHeader>(buf)->marker - kFreeMarker;
}

int TStringHeap::BufSize(const void* buf) { return buf ? HeaderOf<ChunkHeader>(buf)->size : 0; }

char* TStringHeap::AllocStr(const char* str, int length) {
  if (length < 0) length = str ? static_cast<int>(std::strlen(str)) : 0;
  if (length == 0) return nullptr;
  char* buf = NewBuf(length + 1);
  std::memcpy(buf, str, static_cast<std::size_t>(length));
  buf[length] = '\0';
  return buf;
}

char16_t* TStringHeap::AllocWideStr(const char16_t* str, int length) {
  if (length < 0) {
    length = 0;
    if (str)
      while (str[length]) ++length;
  }
  if (length == 0) return nullptr;
  auto* buf = reinterpret_cast<char16_t*>(NewBuf((length + 1) * 2));
  std::memcpy(buf, str, static_cast<std::size_t>(length) * 2);
  buf[length] = 0;
  return buf;
}

char* TStringHeap::AllocTrimmedStr(const char* str, int length) {
  while (length > 0 && (str[length - 1] == ' ' || str[length - 1] == '\0')) --length;
  return AllocStr(str, length);
}

char16_t* TStringHeap::AllocTrimmedWideStr(const char16_t* str, int length) {
  while (length > 0 && (str[length - 1] == u' ' || str[length - 1] == 0)) --length;
  return AllocWideStr(str, length);
}

void TStringHeap::Clear() {
  Guard guard(*this);
  arena_.Release();
  root_ = nullptr;
  used_ = kBlockSize;
  freeLists_.fill(nullptr);
  while (largeChunks_) {
    LargeHeader* next = largeChunks_->next;
    std::free(largeChunks_);
    largeChunks_ = next;
  }
}

}  // namespace vorn
