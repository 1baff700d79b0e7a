#include "server/app/log.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace vornsrv {
namespace {
std::atomic<int> gLevel{static_cast<int>(LogLevel::Warn)};
}

void SetLogLevel(LogLevel level) { gLevel = static_cast<int>(level); }

bool ParseLogLevel(const std::string& text, LogLevel& out) {
  static const char* kNames[] = {"error", "warn", "info", "debug"};
  for (int i = 0; i < 4; ++i)
    if (text == kNames[i]) {
      out = static_cast<LogLevel>(i);
      return true;
    }
  return false;
}

bool LogEnabled(LogLevel level) { return static_cast<int>(level) <= gLevel.load(); }

std::string EscapeForLog(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      auto c1 = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[c1 >> 4];
      out += kHex[c1 & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void Log(LogLevel level, const std::string& line) {
  if (!LogEnabled(level)) return;
  static const char* kTags[] = {"error", "warn", "info", "debug"};
  std::string escaped = EscapeForLog(line);
  std::fprintf(stderr, "vornserver %s: %s\n", kTags[static_cast<int>(level)], escaped.c_str());
}

}  // namespace vornsrv
