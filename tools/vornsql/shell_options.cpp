/*
 * Fills a ShellOptions from the command line, working from left to right, so a later setting
 * replaces an earlier one. ParseOptions hands -S to ParseServer and --connect-string to
 * ApplyConnectString, which itself uses ParseServer for its server key; all three write into the
 * same object. Any problem is thrown as std::invalid_argument with text meant for the user, and
 * checks across options come after the last argument.
 */
#include "tools/vornsql/shell_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace vorn::shell {

namespace {

std::string Lower(std::string s) {
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  // Text of blanks alone gives an empty string; past this line a last non-blank is sure to exist.
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Maps the accepted spellings, in any case, to a bool. "mandatory" and "strict" both become plain
// true, so the difference between them is not kept. Anything else throws, so a typo cannot
// silently turn a setting off.
bool Truth(const std::string& key, const std::string& value) {
  const std::string v = Lower(value);
  if (v == "yes" || v == "true" || v == "1" || v == "mandatory" || v == "strict") return true;
  if (v == "no" || v == "false" || v == "0" || v == "optional") return false;
  throw std::invalid_argument("connect string: bad value for " + key + ": " + value);
}

}  // namespace

void ParseServer(const std::string& value, ShellOptions& options) {
  // Without a comma the whole value is the host, and options.port keeps what it held before, at
  // first the default.
  std::string host = value;
  const auto comma = value.rfind(',');
  if (comma != std::string::npos) {
    host = value.substr(0, comma);
    // from_chars skips no leading blanks, so the trim is what lets "db1, 1434" through.
    const std::string port = Trim(value.substr(comma + 1));
    int n = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    // The end test refuses trailing characters, as in "14x". "db1," fails as well, because an
    // empty port has no digits to convert.
    if (ec != std::errc() || end != port.data() + port.size() || n < 1 || n > 65535)
      throw std::invalid_argument("bad port in server \"" + value + "\"");
    options.port = n;
  }
  host = Trim(host);
  // Catches an empty value and one such as ",1433", where nothing precedes the comma.
  if (host.empty()) throw std::invalid_argument("empty server name");
  options.host = host;
}

void ApplyConnectString(const std::string& text, ShellOptions& options) {
  std::size_t pos = 0;
  // Each round takes the text up to the next semicolon. "Server=db,1434;Encrypt=yes" has 26
  // characters: the first item ends at 14 and pos becomes 15; the second ends at 26 and pos
  // becomes 27, which stops the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    const std::string item = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    // Empty items are allowed, so a trailing or doubled semicolon does no harm.
    if (item.empty()) continue;
    // Splits at the first equals sign, so a value may contain further ones. A semicolon always
    // ends the item, as there is no quoting.
    const auto eq = item.find('=');
    if (eq == std::string::npos) throw std::invalid_argument("connect string: no value for \"" + item + "\"");
    // Only the key is lowered; names of hosts, users and databases keep their case.
    const std::string key = Lower(Trim(item.substr(0, eq)));
    const std::string value = Trim(item.substr(eq + 1));
    if (key == "server" || key == "data source" || key == "address" || key == "addr") {
      ParseServer(value, options);
    } else if (key == "user id" || key == "uid" || key == "user") {
      options.user = value;
    } else if (key == "database" || key == "initial catalog") {
      options.database = value;
    } else if (key == "encrypt") {
      options.encrypt = Truth(key, value);
    } else if (key == "trustservercertificate" || key == "trust server certificate") {
      options.trustServerCertificate = Truth(key, value);
    } else if (key == "password" || key == "pwd") {
      // Refused by name rather than as an unknown key, so the user learns where the password
      // belongs.
      throw std::invalid_argument(
          "connect string: a password is never taken from the command line; set VORN_PASSWORD "
          "or type it at the prompt");
    } else {
      // Unknown keys are errors, so a misspelled Encrypt cannot pass unnoticed. The message shows
      // the key as it was typed, not in lower case.
      throw std::invalid_argument("connect string: unknown key \"" + item.substr(0, eq) + "\"");
    }
  }
}

ShellOptions ParseOptions(const std::vector<std::string>& args) {
  ShellOptions options;
  // Takes the argument after the option and moves i onto it, so the loop's ++i goes past it. The
  // value is taken as it is: in "-U -N" the user becomes "-N" and encryption stays off. The error
  // text reads args[i] before i moves, so it names the option.
  auto value = [&](std::size_t& i) -> const std::string& {
    if (i + 1 >= args.size()) throw std::invalid_argument("option " + args[i] + " needs a value");
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-S") {
      ParseServer(value(i), options);
    } else if (a == "-U") {
      options.user = value(i);
    } else if (a == "-d") {
      options.database = value(i);
    } else if (a == "-N") {
      options.encrypt = true;
    } else if (a == "-C") {
      options.trustServerCertificate = true;
    } else if (a == "--connect-string") {
      ApplyConnectString(value(i), options);
    } else if (a == "-i") {
      // Repeated -i options add up, while a repeated -Q or -d replaces the earlier value.
      options.inputFiles.push_back(value(i));
    } else if (a == "-Q") {
      options.query = value(i);
    } else if (a == "-b") {
      options.exitOnError = true;
    } else if (a == "--dump") {
      options.dumpTables = value(i);
    } else if (a == "--load") {
      options.loadTable = value(i);
    } else if (a == "--from") {
      options.loadFrom = value(i);
    } else if (a == "--csv") {
      options.csv = true;
    } else if (a == "-?" || a == "-h" || a == "--help") {
      // Parsing goes on after --help, so a bad option behind it still throws.
      options.help = true;
    } else if (a == "--version") {
      options.version = true;
    } else if (a == "-P") {
      throw std::invalid_argument(
          "-P: a password is never taken from the command line; set VORN_PASSWORD or type it at "
          "the prompt");
    } else {
      throw std::invalid_argument("unknown option " + a + " (try --help)");
    }
  }
  // The two emptiness tests differ exactly when one of the pair was given without the other.
  if (options.loadTable.empty() != options.loadFrom.empty())
    throw std::invalid_argument("--load TABLE and --from FILE.csv go together");
  if (options.query && !options.inputFiles.empty())
    throw std::invalid_argument("-Q and -i cannot be used together");
  return options;
}

std::string HelpText() {
  // The delimiter HELP is needed because the text holds a parenthesis followed by a quote, in "(N
  // rows affected)", which would end a plain raw string. The defaults and options listed here are
  // written by hand, so a change in ShellOptions or ParseOptions needs one here too.
  return R"HELP(Usage: vornsql [options]

Runs SQL against a SQL Server (or the loopback server): a script file, one
query, or statements typed at the prompt, each batch ended by GO.

Connection:
  -S host[,port]         server to connect to (default 127.0.0.1,1433)
  -U login               SQL Server login; the password is read from the
                         environment variable VORN_PASSWORD, or asked for at
                         the terminal without echo. It is never accepted on
                         the command line.
  -d database            database to use after login
  -N                     encrypt the connection (TLS)
  -C                     trust the server certificate without checking it
  --connect-string TEXT  Server=host,port;User ID=login;Database=db;
                         Encrypt=yes|no;TrustServerCertificate=yes|no
                         (no Password key: see -U)

Input:
  -i file                run the script in file (may be given more than once)
  -Q "query"             run the query and exit
  (neither)              read statements from standard input; a line holding
                         only GO runs the batch; EXIT or QUIT ends the session

Dump and load:
  --dump TABLES          write a script that restores the rows of TABLES
                         (names separated by ","; "" for every table) to
                         standard output: TRUNCATE, identity values kept,
                         one INSERT per row. Run it back with -i
  --load TABLE --from FILE.csv
                         fill TABLE from a CSV file whose first line names
                         the columns; an empty unquoted field is NULL. Rows go
                         to the server in multi-row INSERT batches; a progress
                         line is shown on a terminal

Output:
  --csv                  print result sets as CSV (RFC 4180) instead of
                         aligned columns
  -b                     stop at the first error and exit with status 1

Other:
  -?, -h, --help         show this help
  --version              show the library version

Results are printed as aligned columns followed by "(N rows affected)".
Server messages are printed as they arrive; errors go to standard error as
  Msg <number>, Level <class>, State <state>, Line <line>
  <message text>

Exit status: 0 on success (errors in statements do not change it unless -b
is given), 1 when a statement failed with -b or the connection failed,
2 for a bad command line.
)HELP";
}

}  // namespace vorn::shell
