// The Access dialect of the SQL lexer and its keyword table.
#include "provider/AccessParser.h"

#include <memory>
#include <string>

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

}  // namespace ostrix
