#pragma once
// Recursive-descent parser for the T-SQL subset the server runs. A batch is a
// list of statements separated by ';' or nothing. Syntax errors throw SqlError
// 102/156 (class 15) worded as SQL Server words them; nothing of a batch with a
// syntax error runs.
//
// Thread: pure functions.

#include <string>
#include <vector>

#include "server/engine/ast.h"

namespace vornsrv {

// `quotedIdentifier` is the session's setting when the batch starts; a SET
// QUOTED_IDENTIFIER inside the batch takes effect for the statements after it.
std::vector<StmtPtr> ParseBatch(const std::string& sql, bool quotedIdentifier);

// Parses a lone expression (column defaults kept in the catalog).
ExprPtr ParseExpression(const std::string& sql);

// A lone type name, as DECLARE and CAST take it.
TypeSpec ParseTypeSpec(const std::string& sql);

// The parameter list of sp_executesql: "@a int, @b varchar(10) OUTPUT".
std::vector<Stmt::VarDecl> ParseParameterDeclarations(const std::string& sql);

bool IsReservedWord(const std::string& word);

}  // namespace vornsrv
