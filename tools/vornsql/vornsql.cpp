// vornsql: a command-line SQL shell on the library. See README.md (the man
// page) or --help.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "access/ms_sql_connection.h"
#include "access/prop_ids.h"
#include "access/recordset/tds_record_set.h"
#include "components/ms_dump.h"
#include "components/ms_loader.h"
#include "components/ms_script.h"
#include "memdata/data_types.h"
#include "tds/tds_error.h"
#include "tools/vornsql/csv_reader.h"
#include "tools/vornsql/result_printer.h"
#include "tools/vornsql/shell_options.h"
#include "vorn/version.h"

namespace vorn::shell {
namespace {

// Reads a password from the terminal with echo off; nullopt without a terminal.
std::optional<std::string> PromptPassword() {
  // Opens the terminal itself instead of standard input, which may be carrying the SQL script.
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios old{};
  const bool isTty = ::tcgetattr(fd, &old) == 0;
  if (isTty) {
    // Changes a copy, so old still holds the exact settings to put back. TCSAFLUSH also discards
    // input typed before the prompt.
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  static const char kPrompt[] = "Password: ";
  (void)!::write(fd, kPrompt, sizeof(kPrompt) - 1);
  // Read byte by byte up to the line break, end of input or an error. Just pressing Enter gives an
  // empty password, which differs from nullopt.
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  // The echo must come back on before returning, or the user's shell would be left without it. The
  // line break written next stands in for the Enter that was not echoed.
  if (isTty) ::tcsetattr(fd, TCSAFLUSH, &old);
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  return line;
}

// Chooses between two forms: information of class 10 or lower prints as bare text, everything else
// gets the Msg header, with the procedure named only when there is one.
void PrintMessage(const tds::ServerMessage& m, std::ostream& out) {
  if (!m.isError && m.msgClass <= 10) {  // PRINT and other information: the text only
    out << m.text << "\n";
    return;
  }
  out << "Msg " << m.number << ", Level " << int(m.msgClass) << ", State " << int(m.state);
  if (!m.procName.empty()) out << ", Procedure " << m.procName;
  out << ", Line " << m.lineNumber << "\n" << m.text << "\n";
}

void PrintError(const std::exception& e) {
  // A server error can carry several messages, and each goes to its own stream by its isError
  // flag. Other exceptions, and server errors without messages, fall back to what().
  if (auto* tds = dynamic_cast<const ETDSError*>(&e); tds && !tds->Messages().empty()) {
    for (const auto& m : tds->Messages()) PrintMessage(m, m.isError ? std::cerr : std::cout);
    std::cout.flush();
    return;
  }
  std::cerr << e.what() << "\n";
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  // The unsigned type keeps b >> 4 within 0 to 15 for high bytes. Byte 1F gives "0x1F", and no
  // bytes give "0x".
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A script whose statements print what they return.
class ShellScript : public TMSScript {
 public:
  ShellScript(TComponent* owner, bool csv) : TMSScript(owner), csv_(csv) {}
  // Called here because the object is still a ShellScript; once the base destructor runs, the
  // overrides of this class can no longer be reached.
  ~ShellScript() override { BeforeDestruction(); }

 protected:
  // Runs one text and prints each result set it returns before moving to the next, so output keeps
  // the server's order. Returns the affected-row count.
  std::int64_t ExecuteText(const std::string& text) override {
    TTDS7RecordSet rs;
    rs.Command().SetConnection(Connection()->MSInternalConnection());
    rs.Command().SetProp(prSkipParamParsing, true);
    rs.SetSQL(text);
    rs.FetchAllRows = true;
    rs.ExecCommand();
    bool more = rs.TdsCommand().HasResultSet();
    bool printed = false;
    while (more) {
      rs.OpenRecordSet();
      rs.FetchAll();
      Print(rs);
      printed = true;
      // The property is on just for the close and is cleared again before NextResult looks for a
      // further result set; keep these calls in this order.
      rs.SetProp(prKeepPendingResults, true);
      rs.CloseRecordSet();
      rs.SetProp(prKeepPendingResults, false);
      more = rs.NextResult();
    }
    const std::int64_t rows = rs.Command().GetRowsAffected();
    // The count stands alone only when no result set was printed, since Print adds its own line in
    // the aligned form. A negative count prints nothing.
    if (!printed && rows >= 0) std::cout << "\n" << RowsAffectedLine(rows) << "\n";
    std::cout.flush();
    return rows;
  }

 private:
  void Print(TTDS7RecordSet& rs) {
    ResultTable table;
    // Visible fields, in the same order as table.columns. Rows are built from this list, so
    // leaving out a hidden field cannot shift cells under the wrong heading.
    std::vector<const TFieldDesc*> fields;
    for (int i = 0; i < rs.FieldCount(); ++i) {
      const TFieldDesc& f = rs.Fields()[i];
      if (f.Hidden) continue;
      fields.push_back(&f);
      table.columns.push_back(f.Name);
    }
    for (TRowItemHeader* item = rs.FirstItem(); item; item = item->Next) {
      TRecordBuffer r = item->Record();
      auto& row = table.rows.emplace_back();
      for (const TFieldDesc* f : fields) {
        // NULL is tested before the type, so neither conversion below is asked for a missing
        // value.
        if (rs.IsFieldNull(*f, r)) {
          row.emplace_back(std::nullopt);
        } else if (f->DataType() == dtBytes || f->DataType() == dtVarBytes ||
                   f->DataType() == dtExtVarBytes || f->DataType() == dtBlob) {
          // Binary data is shown as hex because its raw bytes could be control characters or
          // broken UTF-8.
          row.emplace_back(Hex(rs.GetBytes(*f, r)));
        } else {
          row.emplace_back(VarToStr(rs.GetFieldAsVariant(*f, r)));
        }
      }
    }
    if (csv_) {
      // CSV output carries no row count, which would otherwise read as another record.
      std::cout << FormatCsv(table);
    } else {
      std::cout << FormatAligned(table) << "\n" << RowsAffectedLine(static_cast<long long>(table.rows.size()))
                << "\n";
    }
  }

  bool csv_;
};

// --load: the CSV file's first record names the columns.
int LoadCsv(TMSConnection& conn, const ShellOptions& options) {
  std::ifstream in(options.loadFrom, std::ios::binary);
  if (!in) {
    std::cerr << "vornsql: cannot open " << options.loadFrom << "\n";
    return 1;
  }
  // The same reader serves the header and the rows, so the callback below goes on at the second
  // record.
  CsvReader reader(in);
  auto header = reader.Next();
  if (!header) {
    std::cerr << "vornsql: " << options.loadFrom << " is empty\n";
    return 1;
  }
  auto loader = MakeComponent<TMSLoader>();
  loader->SetConnection(&conn);
  loader->SetTableName(options.loadTable);
  const auto& columns = loader->Columns();
  // Table columns in the order of the CSV header, which may differ from the table's: the field at
  // index i of each record goes to chosen[i]. Names match without regard to ASCII case, and one
  // unknown name ends the load before any row is read.
  std::vector<TMSColumn> chosen;
  for (const CsvField& name : *header) {
    auto it = std::find_if(columns.begin(), columns.end(), [&](const TMSColumn& c) {
      return c.Name.size() == name.text.size() &&
             std::equal(c.Name.begin(), c.Name.end(), name.text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
             });
    });
    if (it == columns.end()) {
      std::cerr << "vornsql: table " << options.loadTable << " has no column " << name.text << "\n";
      return 1;
    }
    chosen.push_back(*it);
  }
  loader->SetColumns(chosen);
  const bool progress = ::isatty(2) != 0;
  long long rows = 0;
  // Feeds all remaining records to the loader. It captures reader, rows and chosen by reference,
  // so Load must run while this function is still active, and the callback must be set before Load
  // is called.
  loader->OnPutData = [&](TMSLoader& l) {
    while (auto record = reader.Next()) {
      // A blank line reads as one unquoted empty field. It is skipped even when the file has a
      // single column, whereas a line holding "" is a row with an empty string.
      if (record->size() == 1 && !(*record)[0].quoted && (*record)[0].text.empty()) continue;  // blank line
      if (record->size() != chosen.size())
        throw CsvError("line " + std::to_string(reader.Line()) + ": " + std::to_string(record->size()) +
                       " fields, expected " + std::to_string(chosen.size()));
      // Counted before the fields are put, so row numbers start at 1 while column numbers start at
      // 0.
      ++rows;
      for (std::size_t i = 0; i < record->size(); ++i) {
        const CsvField& f = (*record)[i];
        l.PutColumnData(static_cast<int>(i), static_cast<int>(rows),
                        !f.quoted && f.text.empty() ? Variant::Null() : Variant(f.text));
      }
      // The carriage return rewrites the same terminal line every 10000 rows.
      if (progress && rows % 10000 == 0) std::cerr << "\rLoaded " << rows << " rows" << std::flush;
    }
  };
  loader->Load();
  // Ends the progress line, which exists only if at least 10000 rows were counted.
  if (progress && rows >= 10000) std::cerr << "\n";
  std::cout << rows << (rows == 1 ? " row" : " rows") << " loaded into " << options.loadTable << "\n";
  return 0;
}

// True for a line holding just GO in any case. The carriage return is stripped because getline
// leaves it on lines ending in CR LF. "GO 5" and "GO;" do not match.
bool IsGoLine(const std::string& line) {
  std::size_t b = line.find_first_not_of(" \t\r");
  if (b == std::string::npos) return false;
  std::size_t e = line.find_last_not_of(" \t\r");
  std::string word = line.substr(b, e - b + 1);
  for (auto& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word == "GO";
}

std::string UpperTrim(const std::string& line) {
  std::size_t b = line.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  // Trailing semicolons go as well, unlike in IsGoLine, so "exit;" also ends the session.
  std::size_t e = line.find_last_not_of(" \t\r;");
  std::string word = line.substr(b, e >= b ? e - b + 1 : 0);
  for (auto& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

// Returns the exit status: 2 for a bad command line; 1 for a missing password, a failed
// connection, a file that cannot be opened, an exception, or a failed statement with -b; otherwise
// 0, apart from what LoadCsv returns.
int Main(int argc, char** argv) {
  ShellOptions options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& e) {
    std::cerr << "vornsql: " << e.what() << "\n";
    return 2;
  }
  if (options.help) {
    std::cout << HelpText();
    return 0;
  }
  if (options.version) {
    std::cout << "vornsql " << VORN_VERSION_STRING << "\n";
    return 0;
  }
  std::string password;
  // The variable wins over the prompt even when it is set but empty. With neither the variable nor
  // a user name, the password stays empty and nothing is asked.
  if (const char* env = std::getenv("VORN_PASSWORD")) {
    password = env;
  } else if (!options.user.empty()) {
    auto typed = PromptPassword();
    if (!typed) {
      std::cerr << "vornsql: no password: set VORN_PASSWORD or run from a terminal\n";
      return 1;
    }
    password = *typed;
  }

  auto conn = MakeComponent<TMSConnection>();
  conn->SetServer(options.host);
  conn->SetPort(options.port);
  conn->SetUsername(options.user);
  conn->SetPassword(password);
  conn->SetLoginPrompt(false);
  if (!options.database.empty()) conn->SetDatabase(options.database);
  conn->Options().SetEncrypt(options.encrypt);
  conn->Options().SetTrustServerCertificate(options.trustServerCertificate);
  try {
    conn->Connect();
  } catch (const std::exception& e) {
    std::cerr << "vornsql: cannot connect to " << options.host << "," << options.port << ": ";
    PrintError(e);
    return 1;
  }

  // The login's own messages (database and language changed) are not shown.
  conn->OnInfoMessage = [](TObject&, const ERAError& e) {
    if (auto* tds = dynamic_cast<const ETDSError*>(&e); tds && !tds->Messages().empty()) {
      for (const auto& m : tds->Messages()) PrintMessage(m, std::cout);
    } else {
      std::cout << e.what() << "\n";
    }
  };
  // Declared after conn, so it is destroyed first and never outlives the connection it points to.
  ShellScript script(nullptr, options.csv);
  script.SetConnection(conn.get());
  script.SetScanParams(false);
  // Set by the error callback and never reset, so it covers all batches and files of this run.
  bool failed = false;
  script.OnError = [&](TObject&, const std::exception& e, const std::string&, TErrorAction& action) {
    PrintError(e);
    failed = true;
    // Without -b the error is printed and the script carries on with its next statement.
    action = options.exitOnError ? eaAbort : eaContinue;
  };
  auto run = [&]() -> bool {
    script.Run();
    return !(failed && options.exitOnError);
  };

  try {
    // The modes are tried in a fixed order: load, dump, query, files, then standard input. The
    // first one asked for is the one that runs.
    if (!options.loadTable.empty()) return LoadCsv(*conn, options);
    if (options.dumpTables) {
      auto dump = MakeComponent<TMSDump>();
      dump->SetConnection(conn.get());
      dump->Options().IdentityInsert = true;
      dump->SetTableNames(*options.dumpTables);
      const bool progress = ::isatty(2) != 0;
      if (progress)
        dump->OnBackupProgress = [](TObject&, const std::string& name, int, int, int percent) {
          std::cerr << "\rDumping " << name << " " << percent << "%" << (percent == 100 ? "\n" : "") << std::flush;
        };
      dump->Backup();
      // Written only after Backup has finished, so a dump that throws leaves no partial script on
      // standard output.
      std::cout << dump->SQL();
      return 0;
    }
    if (options.query) {
      script.SetSQL(*options.query);
      run();
    } else if (!options.inputFiles.empty()) {
      for (const auto& path : options.inputFiles) {
        // Opened just to report a missing file by its path. The check comes right before each run,
        // so earlier files have already been executed when a later one cannot be opened.
        std::ifstream probe(path);
        if (!probe) {
          std::cerr << "vornsql: cannot open " << path << "\n";
          return 1;
        }
        script.SetSQLFile(path);
        if (!run()) break;
      }
    } else {
      const bool tty = ::isatty(0) != 0;
      std::string batch;
      std::string line;
      int lineNo = 1;
      // Runs the collected lines and returns false when the session must stop. The swap empties
      // batch and the line number restarts before anything runs; a batch of blanks alone is
      // skipped and counts as success.
      auto flush = [&]() -> bool {
        std::string text;
        text.swap(batch);
        lineNo = 1;
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) return true;
        script.SetSQL(text);
        return run();
      };
      for (;;) {
        // The prompt appears only on a terminal, so piped input leaves the output free of it.
        if (tty) std::cout << lineNo << "> " << std::flush;
        if (!std::getline(std::cin, line)) break;
        const std::string word = UpperTrim(line);
        // Tested on every line, so a line reading EXIT ends the session even in the middle of a
        // batch.
        if (word == "EXIT" || word == "QUIT") break;
        if (IsGoLine(line)) {
          if (!flush()) break;
          continue;
        }
        batch += line + "\n";
        ++lineNo;
      }
      // EXIT, QUIT and the end of input all arrive here, so lines not yet closed by GO still run.
      // After a failure with -b they do not.
      if (!(failed && options.exitOnError)) flush();
    }
  } catch (const std::exception& e) {
    std::cerr << "vornsql: ";
    PrintError(e);
    return 1;
  }
  return failed && options.exitOnError ? 1 : 0;
}

}  // namespace
}  // namespace vorn::shell

int main(int argc, char** argv) { return vorn::shell::Main(argc, argv); }
