// The SQLite dialect of the SQL lexer and its keyword tables.
#include "sqlengine/SQLiteParser.h"

#define OSTRIX_UNIT "LiteParserVirtual"

namespace ostrix {

TLexemList* LiteKeywordLexems = nullptr;
TClauseList* LiteClauseCodes = nullptr;

namespace {

struct LiteKeyword {
  const char* Text;
  int Code;
};

// Added after the SQL keywords, in this order. No keyword has code 1006;
// "ORDER" comes a second time with its SQL code.
constexpr LiteKeyword kLiteKeywords[] = {
    {"ALTER", 1000},   {"CREATE", 1001}, {"PRAGMA", 1002}, {"TRIGGER", 1003}, {"DROP", 1004}, {"DEFAULT", 1005},
    {"INDEX", 1005},   {"FOREIGN", 1007}, {"TABLE", 1008},  {"FIELD", 1009},   {"ADD", 1010},  {"UNIQUE", 1011},
    {"ORDER", lxORDER}, {"DATE", 1012},  {"TYPE", 1013},   {"CHECK", 1014},   {"USER", 1015}};

}  // namespace

void LiteParserVirtualInitialize() {
  if (LiteKeywordLexems) return;
  OSTRIX_ASSERT(SQLKeywordLexems && SQLClauseCodes);  // the SQL lexer starts first
  auto keywords = std::make_unique<TLexemList>();
  keywords->Assign(*SQLKeywordLexems);
  for (const LiteKeyword& k : kLiteKeywords) keywords->Add(k.Text, k.Code);
  keywords->Sort();
  auto clauses = std::make_unique<TClauseList>();
  for (int i = 0; i < SQLClauseCodes->Count(); ++i) clauses->Add(SQLClauseCodes->GetCode(i));
  clauses->Add(lxLIMIT);
  LiteKeywordLexems = keywords.release();
  LiteClauseCodes = clauses.release();
}

void LiteParserVirtualFinalize() {
  delete LiteClauseCodes;
  delete LiteKeywordLexems;
  LiteClauseCodes = nullptr;
  LiteKeywordLexems = nullptr;
}

TLiteParser::TLiteParser(std::string_view text) : TSQLParser(text) { InitLite(); }

TLiteParser::TLiteParser(TStream& stream, int64_t size, uint32_t codePage) : TSQLParser(stream, size, codePage) {
  InitLite();
}

void TLiteParser::InitLite() {
  KeywordLexemList = LiteKeywordLexems;
  ClauseList = LiteClauseCodes;
}

bool TLiteParser::IsIdentQuote(char c) const { return c == '"' || c == '[' || c == '`'; }

void TLiteParser::ToRightQuote(char quote) { TSQLParser::ToRightQuote(quote == '[' ? ']' : quote); }

}  // namespace ostrix
