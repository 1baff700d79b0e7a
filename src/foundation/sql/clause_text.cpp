#include "foundation/sql/clause_text.h"
#include "foundation/base/trim.h"

#include <algorithm>
#include <memory>

namespace vorn {
namespace {

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Moves the parser just past the main SELECT; false when there is none.
bool FindMainSelect(TSQLParser& p) {
  int code = p.SkipToAny({lxWITH, lxSELECT}, false);
  if (code == lxWITH) code = p.SkipTo(lxSELECT, true);
  return code == lxSELECT;
}

// The previous lexeme, for the macro-character test: a keyword right after
// the macro character names a macro. A string never counts as that character.
struct Previous {
  int code = lxSELECT;
  std::string text = "SELECT";
  std::int64_t index = 0;

  bool IsMacroChar(char macroChar) const {
    return code != lxString && text.size() == 1 && text[0] == macroChar;
  }
  void Set(const TParser& p) {
    code = p.Code();
    text = p.Text();
    index = p.LexemeIndex();
  }
};

// The body of FROM or WHERE; comments come back as lexemes and stay in it.
std::string ExtractClauseText(std::string_view sql, int keyword, TSQLParserClass parserClass,
                              char macroChar) {
  std::unique_ptr<TSQLParser> p = parserClass(std::string(sql));
  if (!FindMainSelect(*p)) return {};
  std::int64_t depth = 0;
  std::int64_t bodyStart = -1;
  bool bodyPending = false;
  bool ended = false;
  Previous prev;
  for (;;) {
    const int code = p->NextCode();
    // The body starts at the first lexeme after the keyword that is not a comment.
    if (bodyPending && code != lxComment) {
      bodyStart = p->LexemeIndex();
      bodyPending = false;
    }
    if (code == lxEnd) {
      ended = true;
      break;
    }
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    } else if (depth == 0) {
      if (code == keyword && !prev.IsMacroChar(macroChar)) {
        bodyPending = true;
      } else if (code != keyword && p->IsClause(code)) {
        p->StepBack();
        break;
      }
    }
    prev.Set(*p);
  }
  if (bodyStart < 0) return {};
  // The body ends before the blanks ahead of the next clause or the end, and
  // before a statement's closing semicolon.
  const std::int64_t end = (ended && prev.code == lxSemicolon) ? p->EarlierLexemeStart() : p->LexemeStart();
  if (end < bodyStart) return {};
  return std::string(sql.substr(static_cast<std::size_t>(bodyStart - 1), static_cast<std::size_t>(end - bodyStart + 1)));
}

// Erases the 1-based inclusive span [first, last] when it is not empty.
void EraseSpan(std::string& s, std::int64_t first, std::int64_t last) {
  if (first < 1 || last < first) return;
  s.erase(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1));
}

}  // namespace

std::string ExtractFromText(std::string_view sql, TSQLParserClass parserClass, char macroChar) {
  return ExtractClauseText(sql, lxFROM, parserClass, macroChar);
}

std::string ExtractWhereText(std::string_view sql, TSQLParserClass parserClass, char macroChar) {
  return ExtractClauseText(sql, lxWHERE, parserClass, macroChar);
}

std::string ExtractOrderByText(std::string_view sql, TSQLParserClass parserClass) {
  std::unique_ptr<TSQLParser> p = parserClass(std::string(sql));
  p->SetSkipComments(true);
  if (!FindMainSelect(*p)) return {};
  if (p->SkipTo(lxORDER, true) != lxORDER) return {};
  if (p->NextCode() != lxBY) return {};
  int code = p->NextCode();
  if (code == lxEnd) return {};
  const std::int64_t bodyStart = p->LexemeIndex();
  std::int64_t depth = 0;
  int prevCode = lxBY;
  std::int64_t end = 0;
  for (;;) {
    if (code == lxEnd) {
      end = prevCode == lxSemicolon ? p->EarlierLexemeStart() : p->LexemeStart();
      break;
    }
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    } else if (depth == 0 && (code == lxOFFSET || p->IsClause(code))) {
      end = p->LexemeStart();
      break;
    }
    prevCode = code;
    code = p->NextCode();
  }
  if (end < bodyStart) return {};
  return std::string(Trim(
      sql.substr(static_cast<std::size_t>(bodyStart - 1), static_cast<std::size_t>(end - bodyStart + 1)), " \t\r\n"));
}

TWhereInsertion LocateWhereInsertion(std::string_view sql, std::string_view condition,
                                     TSQLParserClass parserClass, char macroChar) {
  TWhereInsertion r;
  std::unique_ptr<TSQLParser> p = parserClass(std::string(sql));
  if (!FindMainSelect(*p)) return r;
  r.found = true;
  std::int64_t depth = 0;
  bool fromSeen = false;
  bool bodyPending = false;
  bool ended = false;
  Previous prev;
  int prevPrevCode = lxSELECT;
  for (;;) {
    const int code = p->NextCode();
    if (bodyPending && code != lxComment) {
      r.bodyStart = p->LexemeIndex();
      bodyPending = false;
    }
    if (code == lxEnd) {
      ended = true;
      break;
    }
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    } else if (depth == 0) {
      const bool afterMacro = prev.IsMacroChar(macroChar);
      if (code == lxWHERE && !afterMacro) {
        r.hasWhere = true;
        bodyPending = true;
      } else if (code == lxFROM && !afterMacro) {
        fromSeen = true;
      } else if (fromSeen && code != lxWHERE && p->IsClause(code)) {
        break;
      }
    }
    prevPrevCode = prev.code;
    prev.Set(*p);
  }
  // A trailing semicolon stays outside the clause.
  int lastCode = prev.code;
  r.endPoint = p->LexemeStart();
  if (ended && prev.code == lxSemicolon) {
    r.endPoint = p->EarlierLexemeStart();
    lastCode = prevPrevCode;
  }
  const std::string cond(condition);
  // After a line comment the insertion must start on a new line, or the
  // comment would swallow it.
  const bool afterComment = lastCode == lxComment;
  if (!r.hasWhere) {
    r.text = "\r\nWHERE " + cond + " ";
  } else if (r.endPoint < r.bodyStart) {
    r.text = (afterComment ? "\r\n" : " ") + cond;
  } else {
    r.bodyEmpty = false;
    r.text = (afterComment ? "\r\n) AND " : ") AND ") + cond + " ";
  }
  return r;
}

std::string AddWhereCondition(std::string_view sql, std::string_view condition, TSQLParserClass parserClass,
                              char macroChar) {
  if (Trim(condition, " \t\r\n").empty()) return std::string(sql);
  const TWhereInsertion w = LocateWhereInsertion(sql, condition, parserClass, macroChar);
  if (!w.found) return std::string(sql);
  std::string out(sql);
  out.insert(static_cast<std::size_t>(w.endPoint), w.text);
  if (w.hasWhere && !w.bodyEmpty) out.insert(static_cast<std::size_t>(w.bodyStart - 1), "(");
  return out;
}

std::string ReplaceWhereCondition(std::string_view sql, std::string_view condition,
                                  TSQLParserClass parserClass, char macroChar) {
  if (Trim(condition, " \t\r\n").empty()) return std::string(sql);
  const TWhereInsertion w = LocateWhereInsertion(sql, condition, parserClass, macroChar);
  if (!w.found) return std::string(sql);
  std::string out(sql);
  if (w.hasWhere && !w.bodyEmpty) {
    EraseSpan(out, w.bodyStart, w.endPoint);
    out.insert(static_cast<std::size_t>(w.bodyStart - 1), " " + std::string(condition));
  } else {
    out.insert(static_cast<std::size_t>(w.endPoint), w.text);
  }
  return out;
}

std::string RemoveWhereClause(std::string_view sql, TSQLParserClass parserClass, char macroChar) {
  std::unique_ptr<TSQLParser> p = parserClass(std::string(sql));
  p->SetSkipBlanks(false);
  p->SetSkipComments(true);
  if (!FindMainSelect(*p)) return std::string(sql);
  std::int64_t depth = 0;
  std::int64_t removalStart = -1;
  std::int64_t recordedEnd = -1;
  Previous prev;
  for (;;) {
    const int code = p->NextCode();
    if (code == lxEnd) break;
    if (code == lxBlank) {
      if (prev.code != lxBlank) recordedEnd = p->LexemeIndex() - 1;
      prev.Set(*p);
      continue;
    }
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    } else if (depth == 0) {
      if (code == lxWHERE && !prev.IsMacroChar(macroChar)) {
        removalStart = prev.code == lxBlank ? prev.index : p->LexemeIndex();
      } else if (code != lxWHERE && p->IsClause(code)) {
        break;
      }
    }
    recordedEnd = -1;
    prev.Set(*p);
  }
  if (removalStart < 0) return std::string(sql);
  const std::int64_t removalEnd = recordedEnd >= 0 ? recordedEnd : static_cast<std::int64_t>(sql.size());
  std::string out(sql);
  EraseSpan(out, removalStart, removalEnd);
  return out;
}

std::string SetOrderByText(std::string_view sql, std::string_view fieldsIn, TSQLParserClass parserClass) {
  std::string fields(fieldsIn);
  std::replace(fields.begin(), fields.end(), ';', ',');
  std::unique_ptr<TSQLParser> p = parserClass(std::string(sql));
  p->SetSkipBlanks(false);
  p->SetSkipComments(true);
  if (!FindMainSelect(*p)) return std::string(sql);

  std::int64_t depth = 0;
  std::int64_t removalStart = -1;
  std::int64_t recordedEnd = -1;  // last character before the current run of blanks
  std::int64_t listEnd = -1;      // end of an existing ORDER BY list ended by a keyword
  std::int64_t semicolonEnd = -1; // last character before the blanks ahead of the last ";"
  bool ended = false;
  int lastNonBlank = lxSELECT;
  Previous prev;

  // Records blanks; returns true for a blank lexeme (which callers pass over).
  auto onBlank = [&](int code) {
    if (code != lxBlank) return false;
    if (prev.code != lxBlank) recordedEnd = p->LexemeIndex() - 1;
    prev.Set(*p);
    return true;
  };
  auto onNonBlank = [&](int code) {
    if (code == lxSemicolon) semicolonEnd = prev.code == lxBlank ? recordedEnd : p->LexemeIndex() - 1;
    lastNonBlank = code;
    recordedEnd = -1;
    prev.Set(*p);
  };

  for (;;) {
    int code = p->NextCode();
    if (code == lxEnd) {
      ended = true;
      break;
    }
    if (onBlank(code)) continue;
    if (depth == 0 && code == lxORDER) {
      const std::int64_t orderStart = prev.code == lxBlank ? prev.index : p->LexemeIndex();
      onNonBlank(code);
      code = p->NextCode();
      if (onBlank(code)) code = p->NextCode();
      if (code != lxBY) {
        // Not ORDER BY: read the lexeme again as an ordinary one.
        p->StepBack();
        continue;
      }
      onNonBlank(code);
      if (fields.empty()) {
        removalStart = orderStart;
      } else {
        code = p->NextCode();
        if (code == lxBlank || code == lxEnd) {
          removalStart = p->Position() + 1;
        } else {
          removalStart = p->LexemeIndex();
        }
        p->StepBack();
      }
      // The ORDER BY list ends at the first keyword outside CASE at level 0.
      std::int64_t level = 0;
      bool inCase = false;
      for (;;) {
        code = p->NextCode();
        if (code == lxEnd) {
          ended = true;
          break;
        }
        if (onBlank(code)) continue;
        if (code == lxLeftParen) {
          ++level;
        } else if (code == lxRightParen) {
          --level;
        } else if (code == lxCASE) {
          inCase = true;
        } else if (code == lxEND) {
          inCase = false;
        } else if (code == lxDESC) {
          // part of the list
        } else if (code >= 100 && !inCase && level == 0) {
          listEnd = recordedEnd >= 0 ? recordedEnd : p->LexemeIndex() - 1;
          break;
        }
        onNonBlank(code);
      }
      break;
    }
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      depth = std::max<std::int64_t>(depth - 1, 0);
    } else if (depth == 0 && p->CompareClauses(code, lxORDER) == 1) {
      break;
    }
    onNonBlank(code);
  }

  std::int64_t removalEnd;
  if (listEnd >= 0)
    removalEnd = listEnd;
  else if (ended && lastNonBlank == lxSemicolon && semicolonEnd >= 0)
    removalEnd = semicolonEnd;
  else if (recordedEnd >= 0)
    removalEnd = recordedEnd;
  else
    removalEnd = static_cast<std::int64_t>(sql.size());

  std::string out(sql);
  if (removalStart >= 0) {
    EraseSpan(out, removalStart, removalEnd);
    if (!fields.empty()) {
      const auto at = static_cast<std::size_t>(removalStart - 1);
      const bool needBlank = at > 0 && !IsBlankChar(out[at - 1]);
      out.insert(at, needBlank ? " " + fields : fields);
    }
  } else if (!fields.empty()) {
    const auto at = static_cast<std::size_t>(std::min<std::int64_t>(removalEnd, static_cast<std::int64_t>(out.size())));
    const bool hasCR = out.find('\r') < at;
    out.insert(at, std::string(hasCR ? "\r\n " : "") + " ORDER BY " + fields);
  }
  return out;
}

}  // namespace vorn
