#pragma once
// The local master/detail condition: a detail record passes when each of its
// link fields equals the master's current value of the paired field (both
// null also counts as equal); with an active but empty master nothing
// passes. Capturing the master's values reports whether they changed, so the
// detail is refreshed only then.
//
// Owner: the detail data set; both stores outlive it. Thread: the stores' thread.

#include <string_view>
#include <vector>

#include "memdata/data.h"
#include "platform/variant.h"

namespace vorn {

class TLocalMDCondition {
 public:
  TLocalMDCondition() = default;
  ~TLocalMDCondition();
  TLocalMDCondition(const TLocalMDCondition&) = delete;
  TLocalMDCondition& operator=(const TLocalMDCondition&) = delete;

  // Pairs the ";" lists by position. Throws "Field %s not found" when a name
  // of either list is missing, and "Master and detail field lists differ in
  // length" when they do. Forgets any earlier capture.
  void SetLinks(TData& master, std::string_view masterFields, TData& detail,
                std::string_view detailFields);
  void ClearLinks();
  bool Linked() const { return !pairs_.empty(); }

  // Takes the master's current values from its record buffer (nullptr: the
  // master has no current record because it is empty). True when any value
  // differs from the previous capture, or on the first capture.
  bool Capture(TConstRecordBuffer masterRecord);

  bool Accepts(TConstRecordBuffer detailRecord);

 private:
  struct Pair {
    TFieldDesc* master;
    TFieldDesc* detail;
    Variant value;  // as captured, for change detection
  };
  void FreeKey();

  TData* master_ = nullptr;
  TData* detail_ = nullptr;
  std::vector<Pair> pairs_;
  TRecordBuffer key_ = nullptr;  // the master values in the detail's stored forms
  bool captured_ = false;
  bool masterEmpty_ = false;
};

}  // namespace vorn
