#pragma once
// How a local sort column compares texts; also the DefaultSortType option of
// connections and data sets.

namespace vorn {

enum class TSortType { stCaseSensitive = 0, stCaseInsensitive = 1, stBinary = 2 };

}  // namespace vorn
