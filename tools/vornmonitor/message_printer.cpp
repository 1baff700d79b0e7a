#include "tools/vornmonitor/message_printer.h"

#include <cstdio>
#include <optional>

namespace vornmonitor {

namespace {

const char* KindOf(std::int32_t type) {
  switch (type) {
    case 1: return "event";
    case 2: return "startup";
    case 4: return "start";
    case 5: return "end";
    default: return "probe";
  }
}

std::string ParamsText(const std::vector<DecodedParam>& params) {
  std::string out;
  for (const DecodedParam& p : params) {
    if (!out.empty()) out += ' ';
    out += ":" + p.name + "(" + p.type;
    if (!p.direction.empty()) out += (p.type.empty() ? "" : ",") + p.direction;
    out += ")";
    if (!p.value.empty()) out += "=" + p.value;
  }
  return out;
}

}  // namespace

std::string MessagePrinter::Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (n == 3 && ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) > 0x9F))) return 0;
  if (n == 4 && ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) > 0x8F))) return 0;
  return n;
}

}  // namespace

std::string MessagePrinter::JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Bytes that are not UTF-8 would make the line invalid JSON.
      std::size_t n = Utf8Length(text, i);
      if (n == 0) {
        out += "\\uFFFD";
      } else {
        out.append(text, i, n);
        i += n - 1;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[7];
          std::snprintf(hex, sizeof hex, "\\u%04X", c);
          out += hex;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string MessagePrinter::Format(const DecodedMessage& m, const std::string& clock) {
  if (m.type == 6) return std::string();
  std::optional<std::uint32_t> duration;
  const auto key = std::make_pair(m.processId, m.eventNumber);
  if (m.type == 4) {
    if (starts_.emplace(key, m.time).second) {
      order_.push_back(key);
      if (order_.size() > kMaxOpen) {
        starts_.erase(order_.front());
        order_.pop_front();
      }
    }
  } else if (m.type == 5) {
    auto it = starts_.find(key);
    if (it != starts_.end()) {
      duration = m.time - it->second;  // ticks wrap modulo 2^32
      starts_.erase(it);
    }
  }

  if (json_) {
    std::string o = "{\"time\":" + JsonString(clock) + ",\"kind\":" + JsonString(KindOf(m.type)) +
                    ",\"type\":" + std::to_string(m.type) + ",\"process\":" + std::to_string(m.processId) +
                    ",\"eventType\":" + std::to_string(m.eventType) +
                    ",\"event\":" + JsonString(EventTypeName(m.eventType)) +
                    ",\"description\":" + JsonString(m.description);
    if (m.type == 2) o += ",\"exe\":" + JsonString(m.exeName);
    if (m.type == 4 || m.type == 5)
      o += ",\"number\":" + std::to_string(m.eventNumber) + ",\"tick\":" + std::to_string(m.time);
    if (m.type == 4) {
      o += ",\"objectId\":" + std::to_string(m.objectId) + ",\"object\":" + JsonString(m.objectName) +
           ",\"objectType\":" + std::to_string(m.objectType) + ",\"class\":" + JsonString(m.objectTypeName) +
           ",\"parentId\":" + std::to_string(m.parentId) + ",\"parent\":" + JsonString(m.parentName) +
           ",\"parentType\":" + std::to_string(m.parentType) +
           ",\"parentClass\":" + JsonString(m.parentTypeName) + ",\"sql\":" + JsonString(m.sql);
    }
    if (m.type == 5) {
      o += std::string(",\"failed\":") + (m.failed ? "true" : "false") + ",\"error\":" + JsonString(m.errorText) +
           ",\"rows\":" + std::to_string(m.rowsAffected);
      if (duration) o += ",\"durationMs\":" + std::to_string(*duration);
    }
    if (m.type == 4 || m.type == 5) {
      o += ",\"params\":[";
      for (std::size_t i = 0; i < m.params.size(); ++i) {
        const DecodedParam& p = m.params[i];
        if (i > 0) o += ',';
        o += "{\"name\":" + JsonString(p.name) + ",\"type\":" + JsonString(p.type) +
             ",\"direction\":" + JsonString(p.direction) + ",\"value\":" + JsonString(p.value) + "}";
      }
      o += "]";
    }
    return o + "}";
  }

  std::string line = clock + " pid=" + std::to_string(m.processId);
  if (m.type == 4 || m.type == 5) line += " #" + std::to_string(m.eventNumber);
  line += " " + EventTypeName(m.eventType) + " " + KindOf(m.type);
  if (m.type == 5) {
    line += m.failed ? " failed" : " ok";
    if (duration) line += " " + std::to_string(*duration) + "ms";
    if (m.rowsAffected != 0) line += " rows=" + std::to_string(m.rowsAffected);
  }
  if (!m.description.empty()) line += " | " + Escape(m.description);
  if (m.type == 2) line += " | exe=" + Escape(m.exeName);
  if (m.type == 4 && !m.sql.empty()) line += " | sql=" + Escape(m.sql);
  if (!m.params.empty()) line += " | params=" + Escape(ParamsText(m.params));
  if (m.type == 5 && !m.errorText.empty()) line += " | error=" + Escape(m.errorText);
  return line;
}

}  // namespace vornmonitor
