#pragma once
// A minimal leveled log to stderr. Passwords never reach it.
//
// Thread: any; each line is written with one call.

#include <string>

namespace vornsrv {

enum class LogLevel { Error = 0, Warn = 1, Info = 2, Debug = 3 };

void SetLogLevel(LogLevel level);
bool ParseLogLevel(const std::string& text, LogLevel& out);
bool LogEnabled(LogLevel level);
void Log(LogLevel level, const std::string& line);

}  // namespace vornsrv
