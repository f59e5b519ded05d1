/*
 * Turns text or a stream into a sequence of lexemes and uses it to find and edit clauses of SQL
 * statements. ScanToken finds the next token as a position and length, and GetNextCode turns that
 * into CurrentText and CurrentCode, looking up keywords on the way. TSQLParser changes only the
 * character classes and tables, and the clause functions at the end drive it through the statement
 * while tracking parenthesis depth. CRParserInitialize has to run before a parser is constructed,
 * because constructors take raw pointers to the shared tables.
 */
#include "base/CRParser.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/CRFunctions.h"
#include "platform/CodePages.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/Streams.h"
#include "platform/Unicode.h"

#define OSTRIX_UNIT "CRParser"

namespace ostrix {

namespace {

// Serves both as the size of one stream read and as the least amount of consumed text that
// DiscardBefore removes.
constexpr int64_t kBlockSize = 65536;

// Number of trailing bytes of a UTF-8 text that begin a sequence the text
// does not complete.
size_t IncompleteUtf8Tail(std::string_view s) {
  // Walks back over at most three bytes to a lead byte and compares the length it announces with
  // the bytes present. For a text ending in E2 82, back is 2 and need is 3, so 2 bytes are
  // reported.
  size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    size_t need = (c >= 0xF0 && c <= 0xF7) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace

// ---- TLexemList

TLexemList::~TLexemList() = default;

// Must be called after a change to the items, or searches would use stale positions. It frees the
// index that Index() handed out by reference, so no search may run at the same time.
void TLexemList::Changed() {
  std::lock_guard<std::mutex> guard(lock_);
  index_.store(nullptr, std::memory_order_release);
  ownIndex_.reset();
}

// Builds the length index on first use. The first load avoids the lock once the index exists, and
// the second, under the lock, keeps two callers from building it twice. The release store pairs
// with the acquire load, so a reader that sees the pointer also sees the finished contents.
const TLexemList::LengthIndex& TLexemList::Index() const {
  const LengthIndex* index = index_.load(std::memory_order_acquire);
  if (index) return *index;
  std::lock_guard<std::mutex> guard(lock_);
  index = index_.load(std::memory_order_acquire);
  if (index) return *index;  // another caller built it meanwhile
  auto built = std::make_unique<LengthIndex>();
  // The entry for length 0 always exists, so MaxLength is 0 for an empty list, not -1.
  built->byLength.resize(1);
  const auto& items = ItemList();
  for (size_t i = 0; i < items.size(); ++i) {
    size_t len = items[i].Name.size();
    if (built->byLength.size() <= len) built->byLength.resize(len + 1);
    // Positions are added in item order, so each length group is sorted whenever the list is. The
    // binary search in Search depends on this.
    built->byLength[len].push_back(static_cast<int>(i));
  }
  ownIndex_ = std::move(built);
  index = ownIndex_.get();
  index_.store(index, std::memory_order_release);
  return *index;
}

int TLexemList::MaxLength() const { return static_cast<int>(Index().byLength.size()) - 1; }

// Looks only at names of the wanted length, so a plain memcmp decides the order within that group.
// The candidate is put into upper case but the names are not, so a name with lower-case ASCII
// letters would not be found. Returns the item position, or -1.
template <class CharAt>
int TLexemList::Search(int length, CharAt charAt) const {
  const LengthIndex& index = Index();
  if (length <= 0 || static_cast<size_t>(length) >= index.byLength.size()) return -1;
  const std::vector<int>& positions = index.byLength[static_cast<size_t>(length)];
  if (positions.empty()) return -1;
  // Lexemes of up to 64 characters need no heap allocation.
  char small[64];
  std::string large;
  char* candidate = small;
  if (length > static_cast<int>(sizeof(small))) {
    large.resize(static_cast<size_t>(length));
    candidate = large.data();
  }
  for (int i = 0; i < length; ++i) candidate[i] = UpCaseAscii(charAt(i));
  const auto& items = ItemList();
  int low = 0, high = static_cast<int>(positions.size()) - 1;
  while (low <= high) {
    int middle = (low + high) / 2;
    int pos = positions[static_cast<size_t>(middle)];
    int c = std::memcmp(items[static_cast<size_t>(pos)].Name.data(), candidate, static_cast<size_t>(length));
    if (c < 0)
      low = middle + 1;
    else if (c > 0)
      high = middle - 1;
    else
      return pos;
  }
  return -1;
}

// Reads the characters through the parser, so start is a 1-based text position and stream blocks
// are loaded as needed.
int TLexemList::FindLexem(TParser& parser, int start, int length) const {
  return Search(length, [&](int i) { return parser.GetChar(start + i); });
}

int TLexemList::FindLexem(std::string_view text) const {
  return Search(static_cast<int>(text.size()), [&](int i) { return text[static_cast<size_t>(i)]; });
}

// ---- TClauseList

int TClauseList::GetCode(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return codes_[static_cast<size_t>(index)];
}

int TClauseList::IndexOf(int code) const {
  auto it = std::find(codes_.begin(), codes_.end(), code);
  return it == codes_.end() ? -1 : static_cast<int>(it - codes_.begin());
}

// ---- shared tables

std::unique_ptr<TLexemList> SymbolLexems;
std::unique_ptr<TLexemList> OperatorLexems;
std::unique_ptr<TLexemList> SQLSymbolLexems;
std::unique_ptr<TLexemList> SQLKeywordLexems;
std::unique_ptr<TClauseList> SQLClauseCodes;

namespace {

struct LexemEntry {
  const char* text;
  int code;
};

// Codes are positive because GetNextCode takes any positive code from ScanToken as a symbol of the
// table.
constexpr LexemEntry kSymbols[] = {
    {"!", 1},  {"\"", 2}, {"#", 3},  {"$", 4},  {"%", 5},  {"&", 6},  {"'", 7},  {"(", 8},  {")", 9},  {"*", 10},
    {"+", 11}, {",", 12}, {"-", 13}, {".", 14}, {"/", 15}, {":", 16}, {";", 17}, {"<", 18}, {"=", 19}, {">", 20},
    {"?", 21}, {"@", 22}, {"[", 23}, {"\\", 24}, {"]", 25}, {"^", 26}, {"_", 27}, {"`", 28}};
constexpr LexemEntry kOperators[] = {{"AND", 29}, {"NOT", 30}, {"OR", 31}};
// Symbols keep the codes they have in kSymbols, so checks for parentheses work with either table.
// Characters missing here, such as "<", come back one at a time as lxSymbol.
constexpr LexemEntry kSQLSymbols[] = {{"(", 8},  {")", 9},  {"*", 10}, {",", 12}, {".", 14}, {"/", 15},
                                      {":", 16}, {";", 17}, {"=", 19}, {"?", 21}, {"@", 22}};
constexpr LexemEntry kSQLKeywords[] = {
    {"ALL", 100},      {"AND", 101},     {"AS", 102},        {"BEGIN", 103},    {"BY", 104},
    {"CASE", 105},     {"COMMIT", 106},  {"DELETE", 108},    {"DESC", 109},     {"DISTINCT", 110},
    {"ELSE", 111},     {"END", 112},     {"EXECUTE", 113},   {"FETCH", 114},    {"FOR", 115},
    {"FROM", 116},     {"FULL", 117},    {"GROUP", 118},     {"HAVING", 119},   {"INNER", 120},
    {"INSERT", 121},   {"INTO", 123},    {"IS", 124},        {"JOIN", 125},     {"LEFT", 126},
    {"LIMIT", 127},    {"LOCK", 128},    {"MINUS", 129},     {"NOT", 130},      {"OFFSET", 131},
    {"ON", 132},       {"OR", 134},      {"ORDER", 135},     {"OUTER", 137},    {"RELEASE", 142},
    {"RETURNING", 143}, {"RIGHT", 144},  {"ROLLBACK", 145},  {"SAVEPOINT", 146}, {"SELECT", 147},
    {"SET", 148},      {"THEN", 149},    {"TO", 150},        {"TRANSACTION", 151}, {"UNION", 152},
    {"UPDATE", 153},   {"WHEN", 154},    {"WHERE", 155},     {"WITH", 156},     {"VALUES", 157},
    {"CONFLICT", 161}};

template <size_t N>
std::unique_ptr<TLexemList> BuildTable(const LexemEntry (&entries)[N]) {
  auto list = std::make_unique<TLexemList>();
  for (const LexemEntry& e : entries) list->Add(e.text, e.code);
  // Search uses bisection, so the list has to be sorted before its first lookup.
  list->Sort();
  return list;
}

}  // namespace

void CRParserInitialize() {
  // Makes repeated calls harmless; the tables are built once until CRParserFinalize releases them.
  if (SymbolLexems) return;
  SymbolLexems = BuildTable(kSymbols);
  OperatorLexems = BuildTable(kOperators);
  SQLSymbolLexems = BuildTable(kSQLSymbols);
  SQLKeywordLexems = BuildTable(kSQLKeywords);
  // 122 is a clause code that no keyword of the table carries.
  SQLClauseCodes =
      std::make_unique<TClauseList>(TClauseList{lxWHERE, lxGROUP, lxHAVING, lxUNION, 122, lxMINUS, lxORDER});
}

// Parsers keep raw pointers to these tables, so no parser may be used after this call.
void CRParserFinalize() {
  SQLClauseCodes.reset();
  SQLKeywordLexems.reset();
  SQLSymbolLexems.reset();
  OperatorLexems.reset();
  SymbolLexems.reset();
}

// ---- TParser

TParser::TParser(std::string_view text) : window_(text) {
  DecimalSeparator = DefaultFormatSettings().DecimalSeparator;
  SymbolLexemList = SymbolLexems.get();
  KeywordLexemList = OperatorLexems.get();
  ResetPosition();
}

// A negative size means reading until the stream ends. The stream is not owned here and must stay
// alive until its last block has been read.
TParser::TParser(TStream& stream, int64_t size, uint32_t codePage)
    : streamMode_(true), stream_(&stream), remaining_(size < 0 ? -1 : size), codePage_(codePage) {
  DecimalSeparator = DefaultFormatSettings().DecimalSeparator;
  SymbolLexemList = SymbolLexems.get();
  KeywordLexemList = OperatorLexems.get();
  ResetPosition();
}

TParser::~TParser() = default;

// Positions are 1-based while Line counts from 0. Only the scan state is reset; the loaded window
// and the stream stay as they are.
void TParser::ResetPosition() {
  Pos = 1;
  Line = 0;
  LineStart = 1;
  savedPos_ = 1;
  savedLine_ = 0;
  savedLineStart_ = 1;
  prevScanStart_ = 1;
  tokenStart_ = 0;
  tokenLength_ = 0;
  symbolIndex_ = -1;
  CurrentCode = lxBlank;
  CurrentText.clear();
}

bool TParser::IsSymbol(char ch) const {
  unsigned char c = static_cast<unsigned char>(ch);
  // The gap at 95 is the underscore, which IsAlpha treats as a letter.
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 || (c >= 123 && c <= 127);
}

bool TParser::IsAlpha(char ch) const {
  unsigned char c = static_cast<unsigned char>(ch);
  // Bytes from 128 up count as letters, so UTF-8 characters outside ASCII stay whole inside
  // identifiers.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 128;
}

bool TParser::IsNumber(char c) const { return c >= '0' && c <= '9'; }

bool TParser::IsStringQuote(char c) const { return c == '\'' || c == '"'; }

bool TParser::IsIdentQuote(char) const { return false; }

bool TParser::IsInlineComment(char c, int pos) { return c == '/' && GetChar(pos + 1) == '/'; }

// Translates an absolute position into the window and loads blocks until it is covered. Past the
// end it returns 0, which a zero byte in the text would also give; IsEnd tells the two apart.
char TParser::GetCharSlow(int pos) {
  if (pos < 1) return 0;
  int64_t i = static_cast<int64_t>(pos) - 1 - windowBase_;
  // A position in a block already discarded: the lexer never reads so far back.
  OSTRIX_ASSERT(i >= 0);
  while (i >= static_cast<int64_t>(window_.size())) {
    if (!ReadNextBlock()) return 0;
  }
  return window_[static_cast<size_t>(i)];
}

bool TParser::IsEnd(int pos) {
  int64_t i = static_cast<int64_t>(pos) - 1 - windowBase_;
  while (i >= static_cast<int64_t>(window_.size())) {
    if (!ReadNextBlock()) return true;
  }
  return false;
}

// Appends the next decoded block to the window as UTF-8. Returns false when nothing more can come,
// which ends the loops in GetCharSlow and IsEnd.
bool TParser::ReadNextBlock() {
  if (!streamMode_ || !stream_) return false;
  // Positions are int, so the text is cut off at INT_MAX bytes.
  if (windowBase_ + static_cast<int64_t>(window_.size()) >= INT_MAX) return false;
  std::string bytes;
  bool last = false;
  std::string decoded;
  // A short read may hold only part of a character and decode to nothing, so reading goes on until
  // there is text or the stream ends.
  while (decoded.empty() && !last) {
    int64_t want = remaining_ < 0 ? kBlockSize : std::min(kBlockSize, remaining_);
    // Bytes held back from the previous block go in front of the new ones.
    bytes = std::move(pending_);
    pending_.clear();
    size_t keep = bytes.size();
    int64_t got = 0;
    if (want > 0) {
      bytes.resize(keep + static_cast<size_t>(want));
      got = stream_->Read(bytes.data() + keep, want);
      if (got < 0) got = 0;
      bytes.resize(keep + static_cast<size_t>(got));
    }
    // An unknown size stays at -1 and never counts down, so only an empty read ends such a stream.
    if (remaining_ > 0) remaining_ -= got;
    last = got == 0 || remaining_ == 0;
    if (last) {
      remaining_ = 0;
      stream_ = nullptr;
    }
    if (bytes.empty()) break;
    // Keep a character split over the block boundary for the next block.
    size_t hold = 0;
    // In the last block nothing is held back, as no further bytes could complete the character.
    if (!last) {
      if (codePage_ == CP_UTF8 || codePage_ == 0)
        hold = IncompleteUtf8Tail(bytes);
      else if (codePage_ == CP_UTF16LE || codePage_ == CP_UTF16BE) {
        // An odd byte is half a unit and waits for the next block. A block ending in the
        // little-endian bytes 3D D8 also holds back those two, since D8 marks a high surrogate.
        hold = bytes.size() % 2;
        if (bytes.size() - hold >= 2) {
          size_t p = bytes.size() - hold - 2;
          unsigned char hi = static_cast<unsigned char>(codePage_ == CP_UTF16LE ? bytes[p + 1] : bytes[p]);
          if (hi >= 0xD8 && hi <= 0xDB) hold += 2;  // high surrogate without its pair
        }
      }
    }
    if (hold) {
      pending_.assign(bytes, bytes.size() - hold, hold);
      bytes.resize(bytes.size() - hold);
    }
    if (codePage_ == 0 || codePage_ == CP_UTF8) {
      // The window is UTF-8 already, so these bytes are taken over without conversion.
      decoded = std::move(bytes);
    } else if (codePage_ == CP_UTF16LE || codePage_ == CP_UTF16BE) {
      std::u16string units(bytes.size() / 2, u'\0');
      for (size_t k = 0; k < units.size(); ++k) {
        unsigned char b0 = static_cast<unsigned char>(bytes[2 * k]);
        unsigned char b1 = static_cast<unsigned char>(bytes[2 * k + 1]);
        units[k] = codePage_ == CP_UTF16LE ? static_cast<char16_t>(b0 | (b1 << 8)) : static_cast<char16_t>((b0 << 8) | b1);
      }
      decoded = Utf16ToUtf8(units);
    } else {
      decoded = Utf16ToUtf8(BytesToUtf16(codePage_, bytes));
    }
  }
  if (decoded.empty()) return false;
  int64_t room = static_cast<int64_t>(INT_MAX) - windowBase_ - static_cast<int64_t>(window_.size());
  if (static_cast<int64_t>(decoded.size()) > room) decoded.resize(static_cast<size_t>(room));
  window_ += decoded;
  totalChars_ += static_cast<int64_t>(decoded.size());
  return true;
}

// Drops consumed text from the window in stream mode. Erasing moves the rest of the string, so it
// waits until at least one block's worth is consumed; windowBase_ grows by the same amount, which
// keeps positions absolute.
void TParser::DiscardBefore(int pos) {
  int64_t consumed = static_cast<int64_t>(pos) - 1 - windowBase_;
  if (consumed >= kBlockSize && consumed <= static_cast<int64_t>(window_.size())) {
    window_.erase(0, static_cast<size_t>(consumed));
    windowBase_ += consumed;
  }
}

std::string TParser::TextAt(int pos, int length) {
  if (length <= 0) return std::string();
  GetChar(pos + length - 1);  // loads the blocks up to the last character
  int64_t i = static_cast<int64_t>(pos) - 1 - windowBase_;
  OSTRIX_ASSERT(i >= 0);
  if (i >= static_cast<int64_t>(window_.size())) return std::string();
  // substr shortens the result by itself when the text ends before length characters.
  return window_.substr(static_cast<size_t>(i), static_cast<size_t>(length));
}

// Counts a carriage return followed by a line feed as one line end.
void TParser::CountLineEnd(char c) {
  // Pos is on the line-end character c.
  if (c == '\r' && GetChar(Pos + 1) == '\n') ++Pos;
  ++Pos;
  ++Line;
  LineStart = Pos;
}

// Stops on the character without consuming it, or just past the end if it does not occur.
void TParser::SkipToCharCountingLines(char c) {
  while (!IsEnd(Pos)) {
    char ch = GetChar(Pos);
    if (ch == c) return;
    if (ch == '\n' || ch == '\r')
      CountLineEnd(ch);
    else
      ++Pos;
  }
}

void TParser::SkipToChar(char c) {
  if (streamMode_) {
    while (!IsEnd(Pos) && GetChar(Pos) != c) ++Pos;
    return;
  }
  // The whole text is in memory here, so a direct search replaces the per-character loop. Not
  // found puts Pos one past the last character, as in stream mode.
  size_t from = static_cast<size_t>(Pos - 1);
  size_t found = from < window_.size() ? window_.find(c, from) : std::string::npos;
  Pos = found == std::string::npos ? static_cast<int>(window_.size()) + 1 : static_cast<int>(found) + 1;
}

void TParser::ToRightQuote(char quote) {
  // A text in memory counts line ends inside quoted text only when CountLinesInText asks for it;
  // otherwise Line stays put and the faster search is used.
  if (streamMode_ || CountLinesInText)
    SkipToCharCountingLines(quote);
  else
    SkipToChar(quote);
}

// Ends at the first matching quote, so a doubled quote inside a literal yields two string tokens
// in a row. For 'ab' at position 1 without quotes kept, the token starts at 2 with length 2 and
// Pos becomes 5. An unclosed quote runs to the end of the text.
void TParser::ScanQuoted(char quote, bool keepQuotes) {
  int start = Pos;
  ++Pos;
  ToRightQuote(quote);
  int endExclusive = IsEnd(Pos) ? Pos : Pos + 1;  // just after the closing quote, or the end
  EndQuotedToken(keepQuotes, start, start + 1, Pos, endExclusive);
}

// keepQuotes changes only which part becomes the token text; scanning resumes at end either way.
void TParser::EndQuotedToken(bool keepQuotes, int start, int body, int bodyEnd, int end) {
  if (keepQuotes) {
    tokenStart_ = start;
    tokenLength_ = end - start;
  } else {
    tokenStart_ = body;
    tokenLength_ = bodyEnd - body;
  }
  Pos = end;
}

bool TParser::ScanQQuote() {
  // Pos is after the q, on the quote.
  int qPos = Pos - 1;
  char quote = GetChar(Pos);
  char open = GetChar(Pos + 1);
  // Pos has not moved yet, so on false the caller can still return the q as an identifier.
  if (IsEnd(Pos + 1)) return false;
  // Brackets close with their counterpart, other characters with themselves. In q'[it's]' the
  // inner quote does not end the text, because only "]" followed by the quote does.
  char close = open == '(' ? ')' : open == '<' ? '>' : open == '[' ? ']' : open == '{' ? '}' : open;
  int body = Pos + 2;
  int p = body;
  while (!IsEnd(p) && !(GetChar(p) == close && GetChar(p + 1) == quote)) ++p;
  EndQuotedToken(KeepQuotes, qPos, body, p, IsEnd(p) ? p : p + 2);
  return true;
}

bool TParser::ScanDollarQuote() {
  // Pos is on the "$" that opens the tag.
  int start = Pos;
  int p = Pos + 1;
  while (!IsEnd(p) && GetChar(p) != '$') ++p;
  // Without a second "$" there is no tag; Pos is unchanged and the "$" is then handled as a
  // symbol.
  if (IsEnd(p)) return false;
  int tagLength = p - start + 1;
  std::string tag = TextAt(start, tagLength);
  int body = p + 1;
  int q = body;
  for (; !IsEnd(q); ++q) {
    int k = 0;
    while (k < tagLength && GetChar(q + k) == tag[static_cast<size_t>(k)]) ++k;
    if (k == tagLength) break;
  }
  // For $a$x$a$ at position 1 the tag length is 3, body is 4 and q is 5, so the token is x and
  // scanning resumes at 8.
  EndQuotedToken(KeepQuotes, start, body, q, IsEnd(q) ? q : q + tagLength);
  return true;
}

// Returns true with the comment as the current token, or false with Pos unmoved.
bool TParser::ScanComment() {
  char c = GetChar(Pos);
  int start = Pos;
  if (!InlineCommentsOff && IsInlineComment(c, Pos)) {
    while (!IsEnd(Pos)) {
      char ch = GetChar(Pos);
      // The line end is left unread, so the blank scan in ScanToken counts it.
      if (ch == '\r' || ch == '\n') break;
      ++Pos;
    }
    tokenStart_ = start;
    tokenLength_ = Pos - start;
    return true;
  }
  auto matchAt = [this](int pos, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i)
      if (GetChar(pos + static_cast<int>(i)) != text[i]) return false;
    return true;
  };
  if (!CommentBegin.empty() && matchAt(Pos, CommentBegin)) {
    Pos += static_cast<int>(CommentBegin.size());
    while (!IsEnd(Pos)) {
      // The first end mark closes the comment, so comments do not nest; without one the comment
      // reaches the end of the text.
      if (!CommentEnd.empty() && matchAt(Pos, CommentEnd)) {
        Pos += static_cast<int>(CommentEnd.size());
        break;
      }
      char ch = GetChar(Pos);
      if (ch == '\n' || ch == '\r')
        CountLineEnd(ch);
      else
        ++Pos;
    }
    tokenStart_ = start;
    tokenLength_ = Pos - start;
    return true;
  }
  return false;
}

// Finds the next token and returns its code, leaving its place in tokenStart_ and tokenLength_ and
// Pos just behind it. The order of tests matters: blanks and comments come first, and letters
// before symbols, so that a subclass can turn a symbol character into a letter.
int TParser::ScanToken() {
  // The three saved fields let Back undo one token. Discarding before Pos is saved keeps that
  // saved position inside the window.
  prevScanStart_ = savedPos_;
  if (streamMode_) DiscardBefore(Pos);
  savedPos_ = Pos;
  savedLine_ = Line;
  savedLineStart_ = LineStart;
  tokenStart_ = 0;
  tokenLength_ = 0;
  symbolIndex_ = -1;
  if (IsEnd(Pos)) return lxEnd;

  // Repeats because blanks and comments can alternate; it leaves the loop only on the start of a
  // real token or through a return.
  for (;;) {
    int start = Pos;
    for (;;) {
      char ch = GetChar(Pos);
      if (ch == ' ' || ch == '\t')
        ++Pos;
      else if (ch == '\n' || ch == '\r')
        CountLineEnd(ch);
      else
        break;
    }
    if (Pos > start) {
      tokenStart_ = start;
      tokenLength_ = Pos - start;
      if (!OmitBlanks) return lxBlank;
    }
    tokenStart_ = 0;
    tokenLength_ = 0;
    if (IsEnd(Pos)) return lxEnd;
    if (ScanComment()) {
      if (!OmitComments) return lxComment;
      tokenStart_ = 0;
      tokenLength_ = 0;
      if (IsEnd(Pos)) return lxEnd;
      continue;
    }
    break;
  }

  int start = Pos;
  char c = GetChar(Pos);
  if (IsAlpha(c)) {
    ++Pos;
    for (;;) {
      char ch = GetChar(Pos);
      if (IsEnd(Pos) || !(IsAlpha(ch) || IsNumber(ch) || ch == '$')) break;
      ++Pos;
    }
    tokenStart_ = start;
    tokenLength_ = Pos - start;
    // Only a single q directly before a quote opens this form. On success ScanQQuote replaces the
    // token bounds just set.
    if (QQuoting && tokenLength_ == 1 && (c == 'q' || c == 'Q') && IsStringQuote(GetChar(Pos)) && ScanQQuote())
      return lxString;
    return lxIdent;
  }
  if (IsNumber(c)) {
    ++Pos;
    while (IsNumber(GetChar(Pos))) ++Pos;
    // The separator belongs to the number only if a digit follows, so "1." gives the number 1 and
    // then a symbol. Exponents are not read: 1e5 gives the number 1 and the identifier e5.
    if (GetChar(Pos) == DecimalSeparator && IsNumber(GetChar(Pos + 1))) {
      Pos += 2;
      while (IsNumber(GetChar(Pos))) ++Pos;
    }
    tokenStart_ = start;
    tokenLength_ = Pos - start;
    return lxNumber;
  }
  if (IsSymbol(c)) {
    if (IsStringQuote(c)) {
      ScanQuoted(c, KeepQuotes);
      return lxString;
    }
    if (IsIdentQuote(c)) {
      // Quotes are kept regardless of KeepQuotes, so a quoted name such as "ORDER" does not match
      // the keyword in GetNextCode.
      ScanQuoted(c, true);
      return lxIdent;
    }
    if (DollarQuoting && c == '$' && !IsNumber(GetChar(Pos + 1)) && ScanDollarQuote()) return lxString;
    const TLexemList* table = SymbolLexemList;
    int maxLength = table ? table->MaxLength() : 0;
    int best = -1, bestEnd = 0;
    int length = 0;
    // Tries longer and longer symbol runs and remembers the last match, so the longest known
    // symbol wins. If a longer run is unknown, Pos goes back to the end of the best one.
    do {
      ++length;
      int index = table ? table->FindLexem(*this, start, length) : -1;
      if (index >= 0) {
        best = index;
        bestEnd = start + length;
      }
    } while (length < maxLength && !IsEnd(start + length) && IsSymbol(GetChar(start + length)));
    if (best >= 0) {
      int code = table->Values(best);
      OSTRIX_ASSERT(code >= 1);
      symbolIndex_ = best;
      tokenStart_ = start;
      tokenLength_ = bestEnd - start;
      Pos = bestEnd;
      return code;
    }
    // A symbol character outside the table is returned alone.
    tokenStart_ = start;
    tokenLength_ = 1;
    Pos = start + 1;
    return lxSymbol;
  }
  // Reached by control characters other than tab and line ends, and by a zero byte inside the
  // text.
  unsigned int code = static_cast<unsigned char>(c);
  throw Exception("Parser: The unknown symbol $" + Format("%.2x", {code}) + "  '" + std::string(1, c) + "'");
}

// Identifiers are compared in upper case, so WatchedText has to be in upper case to match them.
// Codes handled by neither branch leave WatchedTextFound as it was.
void TParser::CheckWatched(int code) {
  if (code == lxIdent || code == lxNumber) {
    bool found = CurrentText.size() <= WatchedText.size();
    for (size_t i = 0; found && i < CurrentText.size(); ++i) {
      char ch = code == lxIdent ? UpCaseAscii(CurrentText[i]) : CurrentText[i];
      found = ch == WatchedText[i];
    }
    WatchedTextFound = found;
  } else if (code == lxSymbol || code > 0) {
    WatchedTextFound = CurrentText == WatchedText;
  }
}

int TParser::GetNextCode() {
  int code = ScanToken();
  if (code > 0) {
    OSTRIX_ASSERT(symbolIndex_ >= 0);
    // The text comes from the table that ScanToken searched, so SymbolLexemList must not change
    // between the two steps.
    CurrentText = SymbolLexemList->Names(symbolIndex_);
  } else if (tokenLength_ > 0) {
    OSTRIX_ASSERT(tokenStart_ > 0);
    CurrentText = TextAt(tokenStart_, tokenLength_);
  } else {
    CurrentText.clear();
  }
  // Runs before the keyword lookup, so keywords are still compared as identifiers here.
  if (!WatchedText.empty()) CheckWatched(code);
  if (code == lxIdent && KeywordLexemList && !NoKeywordLookup) {
    int index = KeywordLexemList->FindLexem(*this, tokenStart_, tokenLength_);
    if (index >= 0) {
      code = KeywordLexemList->Values(index);
      if (UppercaseKeywords)
        for (char& ch : CurrentText) ch = UpCaseAscii(ch);
    }
  }
  CurrentCode = code;
  return code;
}

int TParser::GetNext(std::string& text) {
  int code = GetNextCode();
  text = CurrentText;
  return code;
}

// Goes back one token only; a second call has no further effect. CurrentCode and CurrentText still
// describe the token that was undone.
void TParser::Back() {
  Pos = savedPos_;
  Line = savedLine_;
  LineStart = savedLineStart_;
}

int TParser::ToLexem(int code, bool depthAware) {
  int depth = 0;
  for (;;) {
    int c = GetNextCode();
    if (c == lxEnd) return c;
    if (depthAware) {
      if (c == lxLeftParen)
        ++depth;
      else if (c == lxRightParen)
        --depth;
      // depth is updated before this test, so searching for a right parenthesis stops at the one
      // that brings the depth back to 0.
      if (depth == 0 && c == code) return c;
    } else if (c == code) {
      return c;
    }
  }
}

int TParser::ToLexemOf(std::initializer_list<int> codes, bool stopAtUnmatchedParen) {
  int depth = 0;
  for (;;) {
    int c = GetNextCode();
    if (c == lxEnd) return c;
    if (c == lxLeftParen)
      ++depth;
    else if (c == lxRightParen) {
      --depth;
      // Lets a caller that starts inside parentheses stop at the one closing its own level.
      if (stopAtUnmatchedParen && depth < 0) return lxRightParen;
    }
    if (depth == 0 && std::find(codes.begin(), codes.end(), c) != codes.end()) return c;
  }
}

// ---- TSQLParser

TSQLParser::TSQLParser(std::string_view text) : TParser(text) { InitSQL(); }

TSQLParser::TSQLParser(TStream& stream, int64_t size, uint32_t codePage)
    : TParser(stream, size, codePage) {
  InitSQL();
}

// Replaces the tables set by the base constructor and fixes the decimal point, so SQL numbers do
// not depend on the regional settings.
void TSQLParser::InitSQL() {
  SymbolLexemList = SQLSymbolLexems.get();
  KeywordLexemList = SQLKeywordLexems.get();
  ClauseList = SQLClauseCodes.get();
  DecimalSeparator = '.';
}

// With these two as letters, names such as #tmp or $x are read as one identifier.
bool TSQLParser::IsAlpha(char c) const { return TParser::IsAlpha(c) || c == '#' || c == '$'; }

bool TSQLParser::IsStringQuote(char c) const { return c == '\''; }

bool TSQLParser::IsIdentQuote(char c) const { return c == '"'; }

bool TSQLParser::IsInlineComment(char c, int pos) { return c == '-' && GetChar(pos + 1) == '-'; }

bool TSQLParser::IsJoinLexem(int code) const {
  return code == lxFULL || code == lxINNER || code == lxJOIN || code == lxLEFT || code == lxOUTER ||
         code == lxRIGHT;
}

bool TSQLParser::IsSelectModifier(int code) { return code == lxALL || code == lxDISTINCT; }

// ---- clause functions

namespace {

std::unique_ptr<TSQLParser> OpenStatement(const std::string& SQL, const TSQLParserClass& ParserClass,
                                          bool OmitComments) {
  std::unique_ptr<TSQLParser> parser = ParserClass(SQL);
  parser->OmitComments = OmitComments;
  return parser;
}

// Reads to the SELECT of the statement (after a leading WITH clause).
bool ToSelect(TSQLParser& parser) {
  int code = parser.ToLexemOf({lxWITH, lxSELECT});
  // Skips the SELECTs in parentheses: in WITH x AS (SELECT 1) SELECT 2 the second one is found.
  if (code == lxWITH) code = parser.ToLexem(lxSELECT, true);
  return code == lxSELECT;
}

}  // namespace

// Scans from the SELECT and looks at clause keywords outside parentheses only, so subqueries do
// not interfere. Returns an empty string when the statement has no SELECT or the clause is missing
// or empty.
std::string GetClauseText(const std::string& SQL, const TSQLParserClass& ParserClass, bool OmitComments,
                          int ClauseCode, std::string_view MacroText) {
  std::unique_ptr<TSQLParser> parser = OpenStatement(SQL, ParserClass, OmitComments);
  if (!ToSelect(*parser)) return std::string();
  int start = 0;
  int depth = 0;
  int prevCode = parser->CurrentCode;
  std::string prevText = parser->CurrentText;
  for (;;) {
    int code = parser->GetNextCode();
    if (code == lxEnd) break;
    // A clause keyword directly after MacroText does not start the clause.
    bool afterMacro = prevText == MacroText && parser->IsNotStringCode(prevCode);
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    } else if (depth == 0) {
      if (code == ClauseCode) {
        // Skips the keyword and the one character after it. In SELECT a FROM t WHERE b, FROM ends
        // at 13, so start is 15.
        if (!afterMacro) start = parser->CurrPos() + 2;
      } else if (parser->IsClauseLexem(code)) {
        // Stepping back puts the position before the next clause, so the text ends with the
        // current one.
        parser->Back();
        break;
      }
    }
    prevCode = code;
    prevText = parser->CurrentText;
  }
  if (start <= 0) return std::string();
  int end = parser->CurrPos();  // 1-based, inclusive
  if (start - 1 >= static_cast<int>(SQL.size()) || end < start) return std::string();
  return SQL.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start + 1));
}

std::string GetFromClauseText(const std::string& SQL, const TSQLParserClass& ParserClass, bool OmitComments,
                              std::string_view MacroText) {
  return GetClauseText(SQL, ParserClass, OmitComments, lxFROM, MacroText);
}

std::string GetWhereClauseText(const std::string& SQL, const TSQLParserClass& ParserClass, bool OmitComments,
                               std::string_view MacroText) {
  return GetClauseText(SQL, ParserClass, OmitComments, lxWHERE, MacroText);
}

// Finds where a condition belongs and rewrites Condition into the exact text to insert. StartPos
// and EndPos enclose the existing condition, 1-based and inclusive; StartPos = EndPos + 1 means
// there is none to enclose. Both stay -1 when no SELECT is found.
void FindWherePosition(const std::string& SQL, std::string& Condition, const TSQLParserClass& ParserClass,
                       bool OmitComments, std::string_view MacroText, int& StartPos, int& EndPos) {
  StartPos = -1;
  EndPos = -1;
  std::unique_ptr<TSQLParser> parser = OpenStatement(SQL, ParserClass, OmitComments);
  if (!ToSelect(*parser)) return;
  int whereStart = 0;
  bool hasWhere = false;
  bool fromBegun = false;
  int depth = 0;
  int prevCode = parser->CurrentCode;
  std::string prevText = parser->CurrentText;
  int code;
  for (;;) {
    code = parser->GetNextCode();
    if (code == lxEnd) break;
    bool afterMacro = prevText == MacroText && parser->IsNotStringCode(prevCode);
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    } else if (depth == 0) {
      if (code == lxWHERE) {
        if (!afterMacro) {
          whereStart = parser->CurrPos() + 2;
          hasWhere = true;
        }
      } else if (code == lxFROM) {
        if (!afterMacro) fromBegun = true;
      } else if (fromBegun && parser->IsClauseLexem(code)) {
        break;
      }
    }
    prevCode = code;
    prevText = parser->CurrentText;
  }
  // A closing semicolon is left behind the insertion point, so the new condition goes in front of
  // it.
  EndPos = (code == lxEnd && prevCode == lxSemicolon) ? parser->PrevTokenPos() : parser->PrevPos();
  if (hasWhere) {
    StartPos = whereStart;
    // The line break comes first because a line comment would otherwise swallow the closing
    // parenthesis.
    if (prevCode == lxComment) {
      Condition = "\r\n) AND " + Condition + " ";
    } else if (StartPos > EndPos) {
      Condition = " " + Condition;
      StartPos = EndPos + 1;
    } else {
      Condition = ") AND " + Condition + " ";
    }
  } else {
    Condition = "\r\nWHERE " + Condition + " ";
    StartPos = EndPos + 1;
  }
}

std::string AddWhereCondition(const std::string& SQL, const std::string& Condition,
                              const TSQLParserClass& ParserClass, bool OmitComments, std::string_view MacroText) {
  std::string result = SQL;
  if (Trim(Condition).empty()) return result;
  std::string condition = Condition;
  int startPos, endPos;
  FindWherePosition(SQL, condition, ParserClass, OmitComments, MacroText, startPos, endPos);
  if (endPos < 0) return result;
  // Inserting at the end first keeps startPos valid for the opening parenthesis. SELECT a FROM t
  // WHERE b with the condition c becomes SELECT a FROM t WHERE (b) AND c.
  result.insert(static_cast<size_t>(endPos), condition);
  if (startPos <= endPos) result.insert(static_cast<size_t>(startPos - 1), "(");
  return result;
}

std::string SetWhereCondition(const std::string& SQL, const std::string& Condition,
                              const TSQLParserClass& ParserClass, bool OmitComments, std::string_view MacroText) {
  std::string result = SQL;
  // A blank condition returns the statement unchanged, so an existing WHERE is not removed.
  if (Trim(Condition).empty()) return result;
  std::string replacement = " " + Condition;
  // FindWherePosition rewrites its argument, so it gets a separate copy.
  std::string condition = Condition;
  int startPos, endPos;
  FindWherePosition(SQL, condition, ParserClass, OmitComments, MacroText, startPos, endPos);
  if (endPos < 0) return result;
  // With nothing to replace, the prepared text is used, which brings its own WHERE if the
  // statement has none. Otherwise the old condition is cut out and the new one put in its place.
  if (startPos > endPos)
    replacement = condition;
  else
    result.erase(static_cast<size_t>(startPos - 1), static_cast<size_t>(endPos - startPos + 1));
  result.insert(static_cast<size_t>(startPos - 1), replacement);
  return result;
}

}  // namespace ostrix
