// The Access dialect of the SQL lexer and its keyword table.
#include "provider/AccessParser.h"

#include <memory>
#include <string>

#include "platform/Unicode.h"

#define OSTRIX_UNIT "AccessParser"

namespace ostrix {

TLexemList* AccessKeywordLexems = nullptr;

void AccessParserInitialize() {
  if (AccessKeywordLexems) return;
  OSTRIX_ASSERT(SQLKeywordLexems);  // the SQL lexer starts first
  auto keywords = std::make_unique<TLexemList>();
  keywords->Assign(*SQLKeywordLexems);
  keywords->Add("TOP", lxAccessTop);
  keywords->Add("PERCENT", lxAccessPercent);
  keywords->Add("DISTINCTROW", lxAccessDistinctRow);
  keywords->Sort();
  AccessKeywordLexems = keywords.release();
}

void AccessParserFinalize() {
  delete AccessKeywordLexems;
  AccessKeywordLexems = nullptr;
}

TAccessParser::TAccessParser(std::string_view text) : TSQLParser(text) { InitAccess(); }

TAccessParser::TAccessParser(TStream& stream, int64_t size, uint32_t codePage) : TSQLParser(stream, size, codePage) {
  InitAccess();
}

void TAccessParser::InitAccess() { KeywordLexemList = AccessKeywordLexems; }

bool TAccessParser::IsLetter(char c) const { return c != '#' && TSQLParser::IsAlpha(c); }

bool TAccessParser::IsAlpha(char c) const {
  if (IsLetter(c)) return true;
  if (!IsNumber(c)) return false;
  const int from = Pos;
  if (from >= digitsFrom_ && from < digitsEnd_) return digitsRunIntoLetter_;
  // Looking ahead may read further blocks of a streamed text; it moves no
  // position of the scan.
  TAccessParser& self = const_cast<TAccessParser&>(*this);
  int end = from;
  while (IsNumber(self.GetChar(end))) ++end;
  digitsFrom_ = from;
  digitsEnd_ = end;
  digitsRunIntoLetter_ = IsLetter(self.GetChar(end));  // "_" counts as a letter
  return digitsRunIntoLetter_;
}

bool TAccessParser::IsStringQuote(char c) const { return c == '#' || TSQLParser::IsStringQuote(c); }

void TAccessParser::ToRightQuote(char quote) { TSQLParser::ToRightQuote(quote == '[' ? ']' : quote); }

bool TAccessParser::IsIdentQuote(char c) const { return c == '"' || c == '[' || c == ']' || c == '`'; }

bool TAccessParser::IsSelectModifier(int code) {
  if (code != lxAccessTop) return TSQLParser::IsSelectModifier(code) || code == lxAccessDistinctRow;
  if (ToLexem(lxNumber) != lxNumber) return true;
  // PERCENT belongs to TOP only right after its row count; a PERCENT further
  // on (the TOP of a later SELECT) is left to the scan.
  const int pos = Pos;
  const int64_t line = Line;
  const int lineStart = LineStart;
  std::string number = CurrentText;
  int next;
  do {
    next = GetNextCode();
  } while (next == lxBlank || next == lxComment);
  if (next != lxAccessPercent) {
    Pos = pos;
    Line = line;
    LineStart = lineStart;
    CurrentCode = lxNumber;
    CurrentText = std::move(number);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Saved-query text

TAccessQueryTextParser::TAccessQueryTextParser(std::string_view text) : TAccessParser(text) {
  KeepQuotes = true;
  OmitComments = false;
  InlineCommentsOff = true;
  CommentBegin.clear();
  CommentEnd.clear();
}

bool TAccessQueryTextParser::IsStringQuote(char c) const { return c == '"' || TAccessParser::IsStringQuote(c); }

bool TAccessQueryTextParser::IsIdentQuote(char c) const { return c == '[' || c == '`'; }

bool TAccessQueryTextParser::IsInlineComment(char /*c*/, int /*pos*/) { return false; }

void TAccessQueryTextParser::ToRightQuote(char quote) {
  if (quote != '[') {
    TAccessParser::ToRightQuote(quote);
    return;
  }
  // Pos is just after the "[". A name runs to the first "]"; a derived
  // table (its text begins with SELECT) to the "]" that matches.
  int at = Pos;
  while (GetChar(at) == ' ' || GetChar(at) == '\t' || GetChar(at) == '\r' || GetChar(at) == '\n') ++at;
  static constexpr char kSelect[] = "SELECT";
  bool derived = true;
  for (int i = 0; i < 6; ++i)
    if (UpCaseAscii(GetChar(at + i)) != kSelect[i]) derived = false;
  if (derived && IsAlpha(GetChar(at + 6))) derived = false;
  if (!derived) {
    TAccessParser::ToRightQuote(']');
    return;
  }
  int depth = 1;
  while (!IsEnd(Pos)) {
    const char c = GetChar(Pos);
    if (c == '"' || c == '\'') {
      // A text inside the derived table: "]" in it closes nothing.
      ++Pos;
      while (!IsEnd(Pos) && GetChar(Pos) != c) ++Pos;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      return;
    }
    if (!IsEnd(Pos)) ++Pos;
  }
}

}  // namespace ostrix
