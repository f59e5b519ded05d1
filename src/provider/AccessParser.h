// The SQL lexer of the Access dialect: the framework's SQL lexer with the
// keywords TOP, PERCENT and DISTINCTROW, date literals between "#" signs,
// identifiers in square brackets or back quotes, and names that begin with
// digits.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/CRParser.h"

namespace ostrix {

class TStream;

constexpr int lxAccessTop = 1000;
constexpr int lxAccessPercent = 1001;
constexpr int lxAccessDistinctRow = 1002;

// The keyword table of the Access lexer (the SQL keywords plus TOP, PERCENT
// and DISTINCTROW), built by AccessParserInitialize and freed by
// AccessParserFinalize.
extern TLexemList* AccessKeywordLexems;
void AccessParserInitialize();
void AccessParserFinalize();

class TAccessParser : public TSQLParser {
public:
  explicit TAccessParser(std::string_view text);
  TAccessParser(TStream& stream, int64_t size, uint32_t codePage);

  // Letters, "_", "$" and bytes from 128 ("#" is none); a digit too when the
  // digits from the current position run into one of those, so 1st is a
  // name while 1 st, 2024 and 3.5 begin with numbers.
  bool IsAlpha(char c) const override;
  // "#" encloses a date literal, "'" a text.
  bool IsStringQuote(char c) const override;
  // '[' is closed by ']', every other quote by itself.
  void ToRightQuote(char quote) override;
  // '"', '[', ']' and '`' open an identifier.
  bool IsIdentQuote(char c) const override;
  // ALL, DISTINCT and DISTINCTROW; TOP, after which the scan goes on past its
  // row count and a PERCENT that directly follows it.
  bool IsSelectModifier(int code) override;

private:
  void InitAccess();
  bool IsLetter(char c) const;

  // The last run of digits looked at by IsAlpha: positions [from, end) and
  // whether a letter follows it. Saves scanning a long run once per digit.
  mutable int digitsFrom_ = 0;
  mutable int digitsEnd_ = 0;
  mutable bool digitsRunIntoLetter_ = false;
};

// The lexer of the text Access stores for a saved query: '"' encloses a
// text as "'" does (never a name), "[" and "`" open names, a "[" whose text
// begins with SELECT (a derived table) runs to its matching "]" over nested
// brackets and texts, and "--" and "/*" are operators (Access SQL has no
// comments). Quoted tokens keep their quotes.
class TAccessQueryTextParser : public TAccessParser {
public:
  explicit TAccessQueryTextParser(std::string_view text);

  bool IsStringQuote(char c) const override;
  bool IsIdentQuote(char c) const override;
  void ToRightQuote(char quote) override;
  bool IsInlineComment(char c, int pos) override;
};

}  // namespace ostrix
