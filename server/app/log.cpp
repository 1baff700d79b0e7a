#include "server/app/log.h"

#include <atomic>
#include <cstdio>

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

void Log(LogLevel level, const std::string& line) {
  if (!LogEnabled(level)) return;
  static const char* kTags[] = {"error", "warn", "info", "debug"};
  std::fprintf(stderr, "vornserver %s: %s\n", kTags[static_cast<int>(level)], line.c_str());
}

}  // namespace vornsrv
