#pragma once
// Formats decoded monitor messages one a line: the local receive time, the
// process, the event number and type, start or end, the description, the SQL
// text and the parameters, and on an end event the time since its start
// event. Line breaks and control characters inside texts are written as
// escapes, so every message is exactly one line. With JSON each line is one
// object with every field.
//
// Thread: one thread at a time.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "tools/vornmonitor/monitor_decoder.h"

namespace vornmonitor {

class MessagePrinter {
 public:
  explicit MessagePrinter(bool json) : json_(json) {}
  // The line for `m` (without line end); empty for probes. `clock` is the
  // receive time text ("2027-01-05 10:00:00.123").
  std::string Format(const DecodedMessage& m, const std::string& clock);

  static std::string Escape(const std::string& text);      // \r \n \t \\ \xNN
  static std::string JsonString(const std::string& text);  // quoted, escaped

 private:
  // Start ticks of events still open, by process and event number; the oldest
  // are forgotten beyond a fixed count so that a client that never ends its
  // events cannot grow this without bound.
  static constexpr std::size_t kMaxOpen = 10000;
  std::map<std::pair<std::int32_t, std::uint32_t>, std::uint32_t> starts_;
  std::deque<std::pair<std::int32_t, std::uint32_t>> order_;
  bool json_;
};

}  // namespace vornmonitor
