#pragma once
// Counts heap allocations of the whole process: operator new and the C
// allocation functions (the record store takes its blocks with calloc).

#include <cstdint>

namespace vorn::bench {

std::uint64_t AllocationCount();

}  // namespace vorn::bench
