#pragma once
// vornsql's command line: the option letters of SQL Server's command-line
// tools, plus a connect string. The password is never taken from here: it
// comes from VORN_PASSWORD or a prompt without echo.

#include <optional>
#include <string>
#include <vector>

namespace vorn::shell {

struct ShellOptions {
  std::string host = "127.0.0.1";
  int port = 1433;
  std::string user;
  std::string database;
  bool encrypt = false;
  bool trustServerCertificate = false;
  std::vector<std::string> inputFiles;  // -i, run in order
  std::optional<std::string> query;     // -Q
  bool exitOnError = false;             // -b
  bool csv = false;
  std::optional<std::string> dumpTables;  // --dump TABLES (empty: every table)
  std::string loadTable;                // --load TABLE
  std::string loadFrom;                 // --from FILE.csv
  bool help = false;
  bool version = false;
};

// Parses argv[1..]; throws std::invalid_argument with a message for the user.
ShellOptions ParseOptions(const std::vector<std::string>& args);

// "host", "host,port"; throws std::invalid_argument on a bad port.
void ParseServer(const std::string& value, ShellOptions& options);

// Server=..;User ID=..;Database=..;Encrypt=..;TrustServerCertificate=..
// (keys ignoring case, with the usual synonyms). A Password key is refused.
void ApplyConnectString(const std::string& text, ShellOptions& options);

// The --help text.
std::string HelpText();

}  // namespace vorn::shell
