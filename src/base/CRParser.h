// The lexer of the framework: TParser (general), TSQLParser (SQL), the lexem
// tables with their by-length lookup, and the clause functions that find and
// rewrite the FROM and WHERE clauses of a SELECT statement.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/CRTypes.h"

namespace ostrix {

// Token classes (codes of tokens not found in a table).
constexpr int lxEnd = 0;
constexpr int lxSymbol = -102;
constexpr int lxIdent = -103;
constexpr int lxNumber = -105;
constexpr int lxString = -106;
constexpr int lxBlank = -107;
constexpr int lxComment = -108;

// Codes of the symbol tables used by the framework.
constexpr int lxLeftParen = 8;
constexpr int lxRightParen = 9;
constexpr int lxEqual = 19;
constexpr int lxSemicolon = 17;

// Codes of the SQL keyword table used by the framework.
constexpr int lxALL = 100;
constexpr int lxDISTINCT = 110;
constexpr int lxFROM = 116;
constexpr int lxFULL = 117;
constexpr int lxGROUP = 118;
constexpr int lxHAVING = 119;
constexpr int lxINNER = 120;
constexpr int lxJOIN = 125;
constexpr int lxLEFT = 126;
constexpr int lxLIMIT = 127;
constexpr int lxMINUS = 129;
constexpr int lxORDER = 135;
constexpr int lxOUTER = 137;
constexpr int lxRIGHT = 144;
constexpr int lxSELECT = 147;
constexpr int lxUNION = 152;
constexpr int lxWHERE = 155;
constexpr int lxWITH = 156;

class TParser;

// Lexem text -> code table. Filled with Add, then sorted; lookups go through
// an index by text length that is built on first use and dropped by every
// change of the list.
class TLexemList : public TIntValueStringList {
public:
  TLexemList() = default;
  ~TLexemList() override;

  // Position in the list of the lexem equal to the length characters of the
  // parser's text at start (1-based), the candidate upper-cased (a..z); -1
  // when absent.
  int FindLexem(TParser& parser, int start, int length) const;
  // The same for a text.
  int FindLexem(std::string_view text) const;
  // The longest lexem length.
  int MaxLength() const;

protected:
  void Changed() override;

private:
  struct LengthIndex {
    std::vector<std::vector<int>> byLength;  // entry n: positions of the lexems of length n
  };
  const LengthIndex& Index() const;
  template <class CharAt>
  int Search(int length, CharAt charAt) const;

  mutable std::mutex lock_;
  // The index, built on first use: owned by ownIndex_ (changed under lock_)
  // and published through index_ with release ordering, which readers take
  // with acquire.
  mutable std::unique_ptr<const LengthIndex> ownIndex_;
  mutable std::atomic<const LengthIndex*> index_{nullptr};
};

// A list of lexem codes.
class TClauseList {
public:
  TClauseList() = default;
  TClauseList(std::initializer_list<int> codes) : codes_(codes) {}
  int Count() const { return static_cast<int>(codes_.size()); }
  int GetCode(int index) const;
  void Add(int code) { codes_.push_back(code); }
  int IndexOf(int code) const;

private:
  std::vector<int> codes_;
};

// The shared tables, built by CRParserInitialize (start-up) and freed by
// CRParserFinalize (shut-down).
extern std::unique_ptr<TLexemList> SymbolLexems;
extern std::unique_ptr<TLexemList> OperatorLexems;
extern std::unique_ptr<TLexemList> SQLSymbolLexems;
extern std::unique_ptr<TLexemList> SQLKeywordLexems;
extern std::unique_ptr<TClauseList> SQLClauseCodes;
void CRParserInitialize();
void CRParserFinalize();

class TStream;

// The general lexer over a text held in memory or read from a stream.
class TParser {
public:
  // Over a text held in memory.
  explicit TParser(std::string_view text);
  // Over size bytes of a stream (-1: up to its end), decoded from the code
  // page (0: the system's default 8-bit encoding, taken as it is; 65001
  // UTF-8; 1200/1201 UTF-16; any other code page through its table).
  // The stream is read from its current position and must outlive the lexer.
  TParser(TStream& stream, int64_t size, uint32_t codePage);
  virtual ~TParser();
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  bool OmitBlanks = true;
  bool OmitComments = false;
  bool InlineCommentsOff = false;
  bool UppercaseKeywords = true;
  bool KeepQuotes = false;
  char DecimalSeparator = '.';
  std::string CommentBegin = "/*";
  std::string CommentEnd = "*/";
  bool QQuoting = false;
  bool DollarQuoting = false;
  bool NoKeywordLookup = false;
  std::string WatchedText;
  bool WatchedTextFound = false;
  bool CountLinesInText = false;
  const TLexemList* SymbolLexemList = nullptr;
  const TLexemList* KeywordLexemList = nullptr;

  // Position state: Pos is the 1-based position of the next character.
  int Pos = 1;
  int64_t Line = 0;
  int LineStart = 1;
  int CurrentCode = lxBlank;
  std::string CurrentText;

  virtual bool IsSymbol(char c) const;
  virtual bool IsAlpha(char c) const;
  virtual bool IsNumber(char c) const;
  virtual bool IsStringQuote(char c) const;
  virtual void SkipToCharCountingLines(char c);
  virtual void SkipToChar(char c);
  virtual void ToRightQuote(char quote);
  virtual bool IsIdentQuote(char c) const;
  virtual bool IsInlineComment(char c, int pos);

  void ResetPosition();
  int GetNextCode();
  int GetNext(std::string& text);
  // The character at a 1-based position; 0 beyond the text.
  char GetChar(int pos) {
    int64_t i = static_cast<int64_t>(pos) - 1 - windowBase_;
    if (i >= 0 && i < static_cast<int64_t>(window_.size())) return window_[static_cast<size_t>(i)];
    return GetCharSlow(pos);
  }
  // Whether a 1-based position lies beyond the text.
  bool IsEnd(int pos);
  // Reads the last token again.
  void Back();
  int ToLexem(int code, bool depthAware = false);
  int ToLexemOf(std::initializer_list<int> codes, bool stopAtUnmatchedParen = false);
  // 0-based offsets: just after the current token; where the last scan
  // began; where the scan before it began.
  int CurrPos() const { return Pos - 1; }
  int PrevPos() const { return savedPos_ - 1; }
  int PrevTokenPos() const { return prevScanStart_ - 1; }
  // The current token's span (1-based start, length).
  int TokenStart() const { return tokenStart_; }
  int TokenLength() const { return tokenLength_; }

protected:
  // Text of length characters at a 1-based position.
  std::string TextAt(int pos, int length);

private:
  int ScanToken();
  bool ScanComment();
  void CountLineEnd(char c);
  char GetCharSlow(int pos);
  bool ReadNextBlock();
  void DiscardBefore(int pos);
  void ScanQuoted(char quote, bool keepQuotes);
  // Ends a quoted token that runs from start to end (exclusive) with its
  // text between the quotes from body to bodyEnd; Pos moves to end.
  void EndQuotedToken(bool keepQuotes, int start, int body, int bodyEnd, int end);
  bool ScanQQuote();
  bool ScanDollarQuote();
  void CheckWatched(int code);

  // Text window: window_[0] is the character at 0-based offset windowBase_.
  std::string window_;
  int64_t windowBase_ = 0;
  // Stream mode.
  bool streamMode_ = false;
  TStream* stream_ = nullptr;
  int64_t remaining_ = 0;  // bytes left to read; -1: up to the end
  uint32_t codePage_ = 0;
  std::string pending_;     // bytes of an incomplete character kept for the next block
  int64_t totalChars_ = 0;  // characters produced so far

  int savedPos_ = 1;
  int64_t savedLine_ = 0;
  int savedLineStart_ = 1;
  int prevScanStart_ = 1;
  int tokenStart_ = 0;
  int tokenLength_ = 0;
  int symbolIndex_ = -1;  // table position of the matched symbol
};

// The SQL lexer: SQL tables, "--" comments, double-quoted identifiers, "#"
// and "$" inside identifiers, "." as decimal separator.
class TSQLParser : public TParser {
public:
  explicit TSQLParser(std::string_view text);
  TSQLParser(TStream& stream, int64_t size, uint32_t codePage);

  const TClauseList* ClauseList = nullptr;

  bool IsAlpha(char c) const override;
  bool IsStringQuote(char c) const override;
  bool IsIdentQuote(char c) const override;
  bool IsInlineComment(char c, int pos) override;

  virtual bool IsJoinLexem(int code) const;
  virtual bool IsNotStringCode(int code) const { return code != lxString; }
  virtual bool IsSelectModifier(int code);
  virtual bool IsExtraLexem(int) const { return false; }
  virtual bool IsNullText(std::string_view text) const { return text == "NULL"; }
  virtual bool IsExtraText(std::string_view) const { return false; }
  bool IsClauseLexem(int code) const { return ClauseList && ClauseList->IndexOf(code) >= 0; }

private:
  void InitSQL();
};

// The lexer class the clause functions create over a statement.
using TSQLParserClass = std::function<std::unique_ptr<TSQLParser>(std::string_view sql)>;
template <class P>
TSQLParserClass SQLParserClassOf() {
  return [](std::string_view sql) { return std::unique_ptr<TSQLParser>(new P(sql)); };
}

// The clause's text (ClauseCode FROM or WHERE) of the SELECT statement;
// empty when there is none. A clause keyword right after a token whose text
// is MacroText does not count.
std::string GetClauseText(const std::string& SQL, const TSQLParserClass& ParserClass, bool OmitComments,
                          int ClauseCode, std::string_view MacroText);
std::string GetFromClauseText(const std::string& SQL, const TSQLParserClass& ParserClass, bool OmitComments,
                              std::string_view MacroText);
std::string GetWhereClauseText(const std::string& SQL, const TSQLParserClass& ParserClass, bool OmitComments,
                               std::string_view MacroText);
// Locates the WHERE condition: StartPos 1-based start of the condition,
// EndPos 0-based offset just after it (-1 both when there is no SELECT), and
// decorates Condition for insertion at EndPos.
void FindWherePosition(const std::string& SQL, std::string& Condition, const TSQLParserClass& ParserClass,
                       bool OmitComments, std::string_view MacroText, int& StartPos, int& EndPos);
std::string AddWhereCondition(const std::string& SQL, const std::string& Condition,
                              const TSQLParserClass& ParserClass, bool OmitComments, std::string_view MacroText);
std::string SetWhereCondition(const std::string& SQL, const std::string& Condition,
                              const TSQLParserClass& ParserClass, bool OmitComments, std::string_view MacroText);

}  // namespace ostrix
