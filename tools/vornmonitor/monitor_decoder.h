#pragma once
// Decodes the byte stream the SQL monitor's external client sends: messages of
// types 1, 2, 4, 5 and the probe 6, back to back, integers big-endian, strings
// as a 32-bit length and UTF-8 bytes. Written from the protocol's field table,
// independently of the library's encoder, so that the two check each other.
//
// Everything comes from the network: lengths and counts are checked against
// caps before anything is allocated, and an unknown message type or a length
// beyond a cap is a MonitorProtocolError (the connection should be dropped).
//
// Thread: one thread at a time per decoder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vornmonitor {

class MonitorProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DecodedParam {
  std::string name, type, direction, value;
};

struct DecodedMessage {
  std::int32_t type = 0;  // 1 event, 2 startup, 4 start, 5 end, 6 probe
  std::int32_t processId = 0;
  std::int32_t eventType = 0;
  std::string description;
  std::string exeName;  // startup
  std::uint32_t eventNumber = 0;
  std::uint32_t time = 0;  // start or end tick
  std::uint32_t objectId = 0;
  std::string objectName;
  std::int32_t objectType = 0;
  std::string objectTypeName;
  std::uint32_t parentId = 0;
  std::string parentName;
  std::int32_t parentType = 0;
  std::string parentTypeName;
  std::string sql;
  std::vector<DecodedParam> params;
  std::vector<std::string> callStack;
  bool failed = false;
  std::string errorText;
  std::int32_t rowsAffected = 0;
};

struct DecoderLimits {
  std::size_t maxString = 16u << 20;   // bytes of one string
  std::size_t maxItems = 65536;        // parameters or call-stack lines of one message
  std::size_t maxMessage = 64u << 20;  // bytes of one message
};

class MonitorDecoder {
 public:
  explicit MonitorDecoder(DecoderLimits limits = {}) : limits_(limits) {}

  void Feed(std::span<const std::uint8_t> bytes);
  // The next complete message, or nullopt until more bytes arrive. Throws
  // MonitorProtocolError for a stream that breaks the protocol.
  std::optional<DecodedMessage> Next();
  // Bytes received and not yet decoded.
  std::size_t Buffered() const { return buffer_.size() - offset_; }

 private:
  DecoderLimits limits_;
  std::vector<std::uint8_t> buffer_;
  std::size_t offset_ = 0;
};

// Event type names shown by the printer ("Execute", "Connect", ...).
std::string EventTypeName(std::int32_t eventType);

}  // namespace vornmonitor
