#pragma once
// The messages the SQL monitor sends to the external monitor application, and
// their byte format. The protocol is one-way (the client never reads): each
// message is its 32-bit message type followed by the fields of its class, the
// parent's fields first. Integers are 4 bytes, most significant first; a
// string is its UTF-8 byte length as an integer followed by those bytes (an
// empty string is the integer 0 alone).
//
//   type 1 TEventMessage       process id, event type, description
//   type 2 TStartupMessage     ... (event type 0), executable name
//   type 4 TEventStartMessage  ..., event number, start time, object id, name,
//                              type, type name, parent id, name, type, type
//                              name, SQL, parameters, call stack (always empty)
//   type 5 TEventEndMessage    ..., event number, end time, failed (0/1),
//                              error text, parameters, rows affected
//   type 6 (probe)             nothing
// A parameter list is its count followed by four strings per parameter: name,
// type text, direction text and value text.
//
// Thread: messages are immutable once queued; any thread may build one.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

inline constexpr std::int32_t kMsgEvent = 1;
inline constexpr std::int32_t kMsgStartup = 2;
inline constexpr std::int32_t kMsgEventStart = 4;
inline constexpr std::int32_t kMsgEventEnd = 5;
inline constexpr std::int32_t kMsgProbe = 6;

// Event types of the plain messages; the report events use those of the
// monitor (2 connect ... 16 error or info).
inline constexpr std::int32_t kEventStartup = 0;
inline constexpr std::int32_t kEventFinished = 1;

// Writes the three kinds of item. Implementations decide where bytes go.
class TMessagePacker {
 public:
  virtual ~TMessagePacker() = default;
  virtual void WriteByte(std::uint8_t value) = 0;
  virtual void WriteInteger(std::int32_t value) = 0;
  virtual void WriteString(std::string_view utf8) = 0;
};

// Collects the bytes in memory.
class TByteMessagePacker : public TMessagePacker {
 public:
  void WriteByte(std::uint8_t value) override { bytes_.push_back(value); }
  void WriteInteger(std::int32_t value) override;
  void WriteString(std::string_view utf8) override;
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct TMsgSQLParam {
  std::string Name;
  std::string TypeText;
  std::string DirectionText;
  std::string ValueText;
};

class TMonitorMessage {
 public:
  explicit TMonitorMessage(std::int32_t messageType) : MessageType(messageType) {}
  virtual ~TMonitorMessage() = default;

  // The message type and every field, in wire order.
  virtual void Write(TMessagePacker& packer) const;

  const std::int32_t MessageType;
  std::int32_t ProcessId = 0;
};

class TEventMessage : public TMonitorMessage {
 public:
  TEventMessage() : TMonitorMessage(kMsgEvent) {}
  void Write(TMessagePacker& packer) const override;

  std::int32_t EventType = 0;
  std::string Description;

 protected:
  explicit TEventMessage(std::int32_t messageType) : TMonitorMessage(messageType) {}
};

class TStartupMessage : public TEventMessage {
 public:
  TStartupMessage() : TEventMessage(kMsgStartup) { EventType = kEventStartup; }
  void Write(TMessagePacker& packer) const override;

  std::string ExeName;
};

class TEventStartMessage : public TEventMessage {
 public:
  TEventStartMessage() : TEventMessage(kMsgEventStart) {}
  void Write(TMessagePacker& packer) const override;

  std::uint32_t EventNumber = 0;
  std::uint32_t StartTime = 0;
  std::uint32_t ObjectId = 0;
  std::string ObjectName;
  std::int32_t ObjectType = 0;
  std::string ObjectTypeName;
  std::uint32_t ParentId = 0;
  std::string ParentName;
  std::int32_t ParentType = 0;
  std::string ParentTypeName;
  std::string SQL;
  std::vector<TMsgSQLParam> Params;
  std::vector<std::string> CallStack;
};

class TEventEndMessage : public TEventMessage {
 public:
  TEventEndMessage() : TEventMessage(kMsgEventEnd) {}
  void Write(TMessagePacker& packer) const override;

  std::uint32_t EventNumber = 0;
  std::uint32_t EndTime = 0;
  bool Failed = false;
  std::string ErrorText;
  std::vector<TMsgSQLParam> Params;
  std::int32_t RowsAffected = 0;
};

// The bytes of one message.
std::vector<std::uint8_t> EncodeMonitorMessage(const TMonitorMessage& message);

}  // namespace vorn
