#pragma once
// Names a user types into a component (a table name, an order list, a
// procedure name) that end up inside generated SQL. Each is read as a strict
// grammar - identifiers, bracketed or double-quoted identifiers, dots, and for
// orders ASC/DESC and commas - and written back in a canonical form with
// every quoted part in brackets and "]" doubled. Anything else (blanks
// outside quotes, comments, semicolons, parentheses, a stray quote) is
// refused, so a name can never change what the statement does.
//
// Thread: stateless; safe from any thread.

#include <string>

namespace vorn {

inline constexpr const char* SInvalidObjectName = "Invalid object name %s";
inline constexpr const char* SInvalidOrderFields = "Invalid order fields %s";

// "dbo.emp", "[Order Details]", "#tmp", "tempdb..#t", "srv.db.dbo.t" (up to
// four parts, empty middle parts allowed). Throws EDatabaseError
// SInvalidObjectName.
std::string NormalizeObjectName(const std::string& name);
// A procedure name, optionally followed by ";" and a group number.
std::string NormalizeProcName(const std::string& name);
// "ENAME DESC, JOB": names (qualified allowed) each optionally followed by
// ASC or DESC, separated by "," or ";"; written joined by ", ". Throws
// EDatabaseError SInvalidOrderFields.
std::string NormalizeOrderFields(const std::string& fields);
// The savepoint of a data set's row lock: "LOCK_" (or "LOCK_CU_" for a
// lock in cached updates) + the name's identifier characters, cut to 30.
std::string LockSavepointName(const std::string& dataSetName, bool cached);

}  // namespace vorn
