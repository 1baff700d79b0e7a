#pragma once
// TMSSQLCommandHelper: the text of one batch of n rows of an INSERT, UPDATE or
// DELETE statement whose markers are "?": a multi-row VALUES list for an
// insert with parameters, the statement repeated and ";"-separated otherwise.
//
// Thread: pure functions.

#include <string>

#include "access/command/kx_command.h"

namespace vorn {

class TMSSQLCommandHelper {
 public:
  // `positions` are the 1-based positions of the "?" markers in `sql`.
  static std::string CreateBatchSQL(const std::string& sql, TSQLStatementKind kind, int iterations,
                                    const TRAParamsInfo& positions);
};

}  // namespace vorn
