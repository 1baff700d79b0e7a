#pragma once
// A server error as SQL Server reports it, thrown inside the engine and turned
// into an ERROR message by the statement runner.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vornsrv {

// How far an error reaches: the statement (the batch goes on), the batch
// (the rest is skipped), or the transaction too (rolled back, batch skipped).
enum class ErrorScope : std::uint8_t { Statement, Batch, Transaction };

class SqlError : public std::runtime_error {
 public:
  SqlError(int number, int severity, std::string text, ErrorScope scope = ErrorScope::Statement, int state = 1)
      : std::runtime_error(text), number(number), severity(severity), state(state), scope(scope),
        text(std::move(text)) {}
  int number;
  int severity;
  int state;
  ErrorScope scope;
  std::string text;
  bool terminated = false;  // followed by INFO 3621 "The statement has been terminated."
};

// "Incorrect syntax near '%s'." (102) or, for a reserved word, 156.
SqlError SyntaxError(const std::string& near, bool keyword = false);

}  // namespace vornsrv
