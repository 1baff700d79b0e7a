#pragma once
// A minimal leveled log to stderr. Passwords never reach it. Lines carry
// values that clients chose (user names, application names, error texts), so
// every control character in a line is written escaped: a value can never
// start a line of its own or drive the terminal.
//
// Thread: any; each line is written with one call.

#include <string>

namespace vornsrv {

enum class LogLevel { Error = 0, Warn = 1, Info = 2, Debug = 3 };

void SetLogLevel(LogLevel level);
bool ParseLogLevel(const std::string& text, LogLevel& out);
bool LogEnabled(LogLevel level);
void Log(LogLevel level, const std::string& line);
// `text` with C0 and C1 control characters and DEL as \n, \r, \t or \xNN
// (C1 characters, which are two bytes in UTF-8, as \u00NN).
std::string EscapeForLog(const std::string& text);

}  // namespace vornsrv
