/*
 * Turns buffered bytes into DecodedMessage values, one message for each successful Next. Feed
 * appends what arrived, and Next runs a Cursor over the bytes from offset_ on. If they run out,
 * NeedMore unwinds the whole attempt, offset_ stays where it was, and a later call decodes the
 * message again from its first byte. A broken stream leaves as MonitorProtocolError instead.
 */
#include "tools/vornmonitor/monitor_decoder.h"

namespace vornmonitor {

namespace {

// Signals "the message is not complete yet".
struct NeedMore {};

class Cursor {
 public:
  Cursor(std::span<const std::uint8_t> data, const DecoderLimits& limits) : data_(data), limits_(limits) {}

  std::uint32_t U32() {
    Need(4);
    // Each byte is widened before its shift, because a plain uint8_t would promote to signed int
    // and a high byte shifted by 24 could overflow it. Bytes 00 00 01 02 give 258.
    std::uint32_t v = (std::uint32_t{data_[at_]} << 24) | (std::uint32_t{data_[at_ + 1]} << 16) |
                      (std::uint32_t{data_[at_ + 2]} << 8) | std::uint32_t{data_[at_ + 3]};
    at_ += 4;
    return v;
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::string Str() {
    std::uint32_t length = U32();
    // The cap comes before Need, so an oversized length is refused at once instead of being waited
    // for.
    if (length > limits_.maxString) throw MonitorProtocolError("string of " + std::to_string(length) + " bytes");
    Need(length);
    std::string s(reinterpret_cast<const char*>(data_.data() + at_), length);
    at_ += length;
    return s;
  }
  std::size_t Count() {
    std::int32_t n = I32();
    // The count is read as signed, so FF FF FF FF is -1 and is refused before the cast to size_t
    // could make it huge.
    if (n < 0 || static_cast<std::size_t>(n) > limits_.maxItems)
      throw MonitorProtocolError("item count " + std::to_string(n));
    return static_cast<std::size_t>(n);
  }
  std::size_t Offset() const { return at_; }

 private:
  void Need(std::size_t n) {
    // The subtraction cannot wrap, since at_ never passes data_.size(). When bytes are missing, a
    // message that would have to grow past maxMessage is an error; otherwise the caller waits for
    // more.
    if (data_.size() - at_ < n) {
      if (at_ + n > limits_.maxMessage) throw MonitorProtocolError("message too large");
      throw NeedMore{};
    }
  }
  std::span<const std::uint8_t> data_;
  const DecoderLimits& limits_;
  std::size_t at_ = 0;
};

std::vector<DecodedParam> Params(Cursor& c) {
  std::size_t n = c.Count();
  std::vector<DecodedParam> out;
  // No reserve from n: the vector grows only as parameters are really read, so a large count with
  // few bytes behind it costs little.
  for (std::size_t i = 0; i < n; ++i) {
    DecodedParam p;
    p.name = c.Str();
    p.type = c.Str();
    p.direction = c.Str();
    p.value = c.Str();
    out.push_back(std::move(p));
  }
  return out;
}

// Reads fields in wire order, so moving a line changes what later fields mean. Type 6 ends after
// its four type bytes, and type 1 ends after the description.
DecodedMessage Decode(Cursor& c) {
  DecodedMessage m;
  m.type = c.I32();
  if (m.type == 6) return m;
  if (m.type != 1 && m.type != 2 && m.type != 4 && m.type != 5)
    throw MonitorProtocolError("unknown message type " + std::to_string(m.type));
  m.processId = c.I32();
  m.eventType = c.I32();
  m.description = c.Str();
  if (m.type == 2) {
    m.exeName = c.Str();
  } else if (m.type == 4) {
    m.eventNumber = c.U32();
    m.time = c.U32();
    m.objectId = c.U32();
    m.objectName = c.Str();
    m.objectType = c.I32();
    m.objectTypeName = c.Str();
    m.parentId = c.U32();
    m.parentName = c.Str();
    m.parentType = c.I32();
    m.parentTypeName = c.Str();
    m.sql = c.Str();
    m.params = Params(c);
    std::size_t lines = c.Count();
    for (std::size_t i = 0; i < lines; ++i) m.callStack.push_back(c.Str());
  } else if (m.type == 5) {
    m.eventNumber = c.U32();
    m.time = c.U32();
    std::int32_t failed = c.I32();
    if (failed != 0 && failed != 1) throw MonitorProtocolError("failed flag " + std::to_string(failed));
    m.failed = failed == 1;
    m.errorText = c.Str();
    m.params = Params(c);
    m.rowsAffected = c.I32();
  }
  return m;
}

}  // namespace

void MonitorDecoder::Feed(std::span<const std::uint8_t> bytes) {
  // Drops decoded bytes once they fill at least half the buffer, so an erase never moves more
  // bytes than it removes. With 100 bytes and offset_ 60, 40 are moved.
  if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
    offset_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<DecodedMessage> MonitorDecoder::Next() {
  std::span<const std::uint8_t> rest(buffer_.data() + offset_, buffer_.size() - offset_);
  Cursor c(rest, limits_);
  try {
    DecodedMessage m = Decode(c);
    // Reached only when the whole message decoded, so a partial one consumes nothing.
    offset_ += c.Offset();
    return m;
  } catch (const NeedMore&) {
    return std::nullopt;
  }
}

std::string EventTypeName(std::int32_t eventType) {
  switch (eventType) {
    case 0: return "Startup";
    case 1: return "Finished";
    case 2: return "Connect";
    case 3: return "Disconnect";
    case 4: return "Start";
    case 5: return "Commit";
    case 6: return "Rollback";
    case 7: return "Savepoint";
    case 8: return "Prepare";
    case 9: return "Unprepare";
    case 10: return "Execute";
    case 14: return "Destroy";
    case 15: return "Pool";
    case 16: return "Message";
    default: return "Event" + std::to_string(eventType);
  }
}

}  // namespace vornmonitor
