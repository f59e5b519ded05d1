// The SQL lexer of the SQLite dialect: the framework's SQL lexer with
// SQLite's identifier quotes ("x", [x] and `x`) and a keyword table that adds
// SQLite's words.
#pragma once

#include <string_view>

#include "base/CRParser.h"

namespace ostrix {

class TStream;

// The shared tables, built by LiteParserVirtualInitialize and freed by
// LiteParserVirtualFinalize: the keyword table (the SQL keywords plus
// SQLite's, codes from 1000; "DEFAULT" and "INDEX" share 1005) and the
// clause list (the SQL clause codes and LIMIT).
extern TLexemList* LiteKeywordLexems;
extern TClauseList* LiteClauseCodes;
void LiteParserVirtualInitialize();
void LiteParserVirtualFinalize();

class TLiteParser : public TSQLParser {
public:
  explicit TLiteParser(std::string_view text);
  TLiteParser(TStream& stream, int64_t size, uint32_t codePage);

  // '"', '[' and '`' open an identifier; '[' is closed by ']'.
  bool IsIdentQuote(char c) const override;
  void ToRightQuote(char quote) override;

private:
  void InitLite();
};

}  // namespace ostrix
