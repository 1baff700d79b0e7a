#pragma once
// The row-version (timestamp) counter shared by every database of the engine.
// Values only ever grow. With a data folder, a high-water mark is kept in the
// file "rowversion.hwm" there: before a value beyond the mark is handed out,
// the mark moves a block ahead and is synced to disk, so after a restart (even
// after a crash) the counter starts above every value it ever gave out.
//
// Thread: any; Next() and Current() are safe to call concurrently.

#include <cstdint>
#include <mutex>
#include <string>

namespace vornsrv {

class RowVersionCounter {
 public:
  static constexpr std::int64_t kFirst = 0x7D0;
  static constexpr std::int64_t kBlock = 4096;

  // `dataDir` empty keeps the counter in memory only.
  explicit RowVersionCounter(std::string dataDir);

  // The next value (the last one handed out plus one).
  std::int64_t Next();
  // The last value handed out (@@DBTS).
  std::int64_t Current() const;

 private:
  void StoreMark(std::int64_t mark);

  std::string path_;
  mutable std::mutex mutex_;
  std::int64_t last_ = kFirst;
  std::int64_t mark_ = 0;  // values up to here may be handed out without a write
};

}  // namespace vornsrv
