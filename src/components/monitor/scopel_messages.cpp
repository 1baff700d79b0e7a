/*
 * Encodes monitor messages as a plain byte sequence: integers take four bytes, most significant
 * first, and strings follow their byte length. Fields carry no tags, so the order of the calls in
 * each Write is the format, and reader and writer must agree on it. Derived messages write their
 * base part first, which puts message type and process id at the front.
 */
#include "components/monitor/scopel_messages.h"

#include <limits>

#include "foundation/base/exception.h"

namespace vorn {

namespace {

// The cast keeps the bit pattern: 4,294,967,295 is passed as -1 and leaves as FF FF FF FF.
void WriteUnsigned(TMessagePacker& packer, std::uint32_t value) {
  packer.WriteInteger(static_cast<std::int32_t>(value));
}

// The count comes first, so an empty list is a single zero integer.
void WriteParams(TMessagePacker& packer, const std::vector<TMsgSQLParam>& params) {
  packer.WriteInteger(static_cast<std::int32_t>(params.size()));
  for (const TMsgSQLParam& p : params) {
    packer.WriteString(p.Name);
    packer.WriteString(p.TypeText);
    packer.WriteString(p.DirectionText);
    packer.WriteString(p.ValueText);
  }
}

}  // namespace

void TByteMessagePacker::WriteInteger(std::int32_t value) {
  // Shifting the unsigned form brings down zeros, not sign bits. For example, 1000 becomes 00 00
  // 03 E8.
  auto u = static_cast<std::uint32_t>(value);
  bytes_.push_back(static_cast<std::uint8_t>(u >> 24));
  bytes_.push_back(static_cast<std::uint8_t>(u >> 16));
  bytes_.push_back(static_cast<std::uint8_t>(u >> 8));
  bytes_.push_back(static_cast<std::uint8_t>(u));
}

void TByteMessagePacker::WriteString(std::string_view utf8) {
  // Checked before anything is appended, so a refused string leaves no stray length behind. The
  // length counts bytes, not characters: a two-byte UTF-8 letter is written with length 2.
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw ArgumentException("Monitor message string too long");
  WriteInteger(static_cast<std::int32_t>(utf8.size()));
  bytes_.insert(bytes_.end(), utf8.begin(), utf8.end());
}

void TMonitorMessage::Write(TMessagePacker& packer) const {
  packer.WriteInteger(MessageType);
  packer.WriteInteger(ProcessId);
}

void TEventMessage::Write(TMessagePacker& packer) const {
  TMonitorMessage::Write(packer);
  packer.WriteInteger(EventType);
  packer.WriteString(Description);
}

void TStartupMessage::Write(TMessagePacker& packer) const {
  TEventMessage::Write(packer);
  packer.WriteString(ExeName);
}

void TEventStartMessage::Write(TMessagePacker& packer) const {
  TEventMessage::Write(packer);
  WriteUnsigned(packer, EventNumber);
  WriteUnsigned(packer, StartTime);
  WriteUnsigned(packer, ObjectId);
  packer.WriteString(ObjectName);
  packer.WriteInteger(ObjectType);
  packer.WriteString(ObjectTypeName);
  WriteUnsigned(packer, ParentId);
  packer.WriteString(ParentName);
  packer.WriteInteger(ParentType);
  packer.WriteString(ParentTypeName);
  packer.WriteString(SQL);
  WriteParams(packer, Params);
  // Counted like the parameters, so an empty call stack still writes its zero.
  packer.WriteInteger(static_cast<std::int32_t>(CallStack.size()));
  for (const std::string& line : CallStack) packer.WriteString(line);
}

void TEventEndMessage::Write(TMessagePacker& packer) const {
  TEventMessage::Write(packer);
  WriteUnsigned(packer, EventNumber);
  WriteUnsigned(packer, EndTime);
  packer.WriteInteger(Failed ? 1 : 0);
  packer.WriteString(ErrorText);
  WriteParams(packer, Params);
  packer.WriteInteger(RowsAffected);
}

std::vector<std::uint8_t> EncodeMonitorMessage(const TMonitorMessage& message) {
  TByteMessagePacker packer;
  message.Write(packer);
  return packer.Bytes();
}

}  // namespace vorn
