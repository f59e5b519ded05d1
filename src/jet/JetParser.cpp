// The expression lexer, parser and visitors.
#include "jet/JetParser.h"

#include <algorithm>
#include <cmath>

#include "jet/JetDatabase.h"
#include "platform/DateUtils.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"

namespace ostrix {

// Each TJetParser copies this pointer when it is constructed, so the list must be built before the
// first expression is parsed. A parser made earlier would keep the null pointer.
TLexemList* JetKeywordLexems = nullptr;

// The settings go in before any token is read. The decimal separator is fixed so that 1.5 reads
// alike under every regional setting.
TJetParser::TJetParser(std::string_view text) : TParser(text) {
  KeywordLexemList = JetKeywordLexems;
  DecimalSeparator = '.';
  OmitBlanks = true;
  OmitComments = true;
}

namespace {

// Token codes the parser gives to what it reads beyond the lexer's tokens.
constexpr int tkBracketName = -200;  // the text between [ and ]
constexpr int tkDateLiteral = -201;  // the text between # and #
// Symbol codes the lexer returns for an opening "[" and "#". Read replaces both with the codes
// above after taking the raw text up to the closing character, so the rest of the parser does not
// meet them.
constexpr int tkLeftBracket = 23;
constexpr int tkHash = 3;

bool IsFunctionCode(int code) { return code >= 7000 && code <= 7096; }
// Relies on jlxCREATE to jlxVIEW being consecutive (8003 to 8008). A further keyword needs a code
// inside this range, or ParsePrimary no longer accepts it as a column name.
bool IsWordCode(int code) { return code >= jlxCREATE && code <= jlxVIEW; }
bool IsComparison(int code) {
  return code == jlxEqual || code == jlxLess || code == jlxGreater || code == jlxNotEqual ||
         code == jlxGreaterOrEqual || code == jlxLessOrEqual;
}
// "+" and "-" are left out because ParseUnary takes them as signs before ParsePrimary runs.
// ParsePrimary uses this test for an operator standing where an operand belongs: "a = = b" raises
// the unary operation error with code 19.
bool IsBinaryOperator(int code) {
  return IsComparison(code) || code == jlxMultiply || code == jlxDivide || code == jlxAmpersand;
}

// Binary operators by how tightly they bind: comparisons 0, "&" 1, "+" and
// "-" 2, "*" and "/" 3; -1 for other tokens.
constexpr int kTightestLevel = 3;
// The result -1 equals no level, so any token that is not a binary operator ends the loops of
// ParseBinary.
int OperatorLevel(int code) {
  if (IsComparison(code)) return 0;
  if (code == jlxAmpersand) return 1;
  if (code == jlxPlus || code == jlxMinus) return 2;
  if (code == jlxMultiply || code == jlxDivide) return 3;
  return -1;
}

// Operators of Access that this expression language does not have.
bool IsUnsupportedOperator(int code, std::string_view text) {
  if (code == 24 || code == 26) return true;  // "\" integer division, "^" power
  // Only bare words are tested. The name in [And] arrives as tkBracketName and stays usable as a
  // column.
  if (code != lxIdent) return false;
  for (std::string_view word : {"AND", "OR", "XOR", "EQV", "IMP", "MOD", "LIKE", "IS", "IN", "BETWEEN"})
    if (SameTextAscii(text, word)) return true;
  return false;
}

// The constants of the language; false for any other word.
bool TryConstant(std::string_view word, Variant& value) {
  // Words match without regard to ASCII case, and value is left untouched when no constant
  // matches.
  for (std::string_view t : {"TRUE", "YES", "ON"})
    if (SameTextAscii(word, t)) {
      value = Variant(true);
      return true;
    }
  for (std::string_view f : {"FALSE", "NO", "OFF"})
    if (SameTextAscii(word, f)) {
      value = Variant(false);
      return true;
    }
  if (SameTextAscii(word, "NULL")) {
    value = Variant::Null();
    return true;
  }
  return false;
}

// Reads the digits at s[i..] (at least one, at most maxDigits) into value.
bool ReadNumber(std::string_view s, size_t& i, int maxDigits, int& value) {
  // Reading stops after maxDigits even if more digits follow; i then stands on the next digit and
  // the caller's test for a separator decides. With a limit of 2, "123:" yields 12 and fails on
  // the "3". The callers' limit of 4 digits also keeps value from overflowing. On failure i has
  // not moved.
  size_t start = i;
  value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && static_cast<int>(i - start) < maxDigits)
    value = value * 10 + (s[i++] - '0');
  return i > start;
}

void SkipBlanks(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// A date literal as Access writes them: m/d/yyyy (or m/d/yy) or yyyy-mm-dd,
// optionally followed by h:nn[:ss] [AM|PM]; or such a time alone (day 0).
bool TryParseDateLiteral(std::string_view s, TDateTime& result) {
  // The first number decides the form: followed by "/" or "-" it begins a date, otherwise i goes
  // back to mark and the same digits are read again as an hour.
  size_t i = 0;
  SkipBlanks(s, i);
  bool hasDate = false;
  double date = 0;
  size_t mark = i;
  int a, b, c;
  if (ReadNumber(s, i, 4, a) && i < s.size() && (s[i] == '/' || s[i] == '-')) {
    char sep = s[i++];
    // Counts the digits read before the separator: in "2024-03-05" i is 5 and mark 0, so 5 - 1 - 0
    // = 4 means the year comes first. The second separator must equal the first.
    bool yearFirst = i - 1 - mark == 4;
    if (!ReadNumber(s, i, 2, b) || i >= s.size() || s[i] != sep) return false;
    ++i;
    size_t third = i;
    if (!ReadNumber(s, i, yearFirst ? 2 : 4, c)) return false;
    int year, month, day;
    if (yearFirst) {
      year = a, month = b, day = c;
    } else if (sep == '-') {
      return false;
    } else {
      month = a, day = b, year = c;
      // The number of digits written counts, not the value: "1/2/29" gives 2029, "1/2/30" gives
      // 1930 and "1/2/5" gives 2005, while "1/2/0005" stays year 5.
      if (i - third <= 2) year += year < 30 ? 2000 : 1900;
    }
    if (!TryEncodeDate(year, month, day, date)) return false;
    hasDate = true;
    SkipBlanks(s, i);
  } else {
    i = mark;
  }
  double time = 0;
  bool hasTime = false;
  if (i < s.size()) {
    int hour, minute, second = 0;
    if (!ReadNumber(s, i, 2, hour) || i >= s.size() || s[i] != ':') return false;
    ++i;
    if (!ReadNumber(s, i, 2, minute)) return false;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!ReadNumber(s, i, 2, second)) return false;
    }
    SkipBlanks(s, i);
    // The length test comes first so that substr has two characters to compare. With a marker the
    // hour must be 1 to 12.
    if (i + 2 <= s.size() && (SameTextAscii(s.substr(i, 2), "AM") || SameTextAscii(s.substr(i, 2), "PM"))) {
      if (hour < 1 || hour > 12) return false;
      bool pm = SameTextAscii(s.substr(i, 2), "PM");
      // The remainder turns 12 into 0 before the half day is added: 12 AM is 0, 12 PM is 12 and 3
      // PM is 15.
      hour = hour % 12 + (pm ? 12 : 0);
      i += 2;
      SkipBlanks(s, i);
    }
    // Text left over after the time makes the whole literal invalid. TryEncodeTime judges the
    // values, since ReadNumber limits only the number of digits.
    if (i != s.size() || !TryEncodeTime(hour, minute, second, 0, time)) return false;
    hasTime = true;
  }
  // A literal of blanks only ends here. For the sum below, 1899-12-29 06:00 has date -1 and time
  // 0.25, which gives -1.25 and not -0.75.
  if (!hasDate && !hasTime) return false;
  // Before 1899-12-30 the time of day counts away from zero.
  result = date < 0 ? date - time : date + time;
  return true;
}

// The node starts without a parent; whoever puts it under another node sets the link.
std::unique_ptr<TJetExpression> NewNode(TJetExpressionKind kind) {
  return std::make_unique<TJetExpression>(kind, nullptr);
}

// Bounds that keep the recursive parser, the visitors and the destruction of
// a tree within a small stack whatever a file holds. Access's own
// expressions stay far below them.
constexpr int kMaxDepth = 200;
// A chain such as a + b + c deepens the tree to the left without deepening the parser's recursion,
// so kMaxDepth does not notice it. This limit does: 2000 operands, 1999 operators and the end
// token make 4000, hence a tree at most about 2000 operations deep.
constexpr int kMaxTokens = 4000;

std::unique_ptr<TJetExpression> NewLiteral(Variant value) {
  auto node = NewNode(jekLiteral);
  node->Value = std::move(value);
  return node;
}

// Both operands must exist, because their Parent links are written before they are moved in.
// Moving a unique_ptr leaves the node at its address, so those links stay valid.
std::unique_ptr<TJetExpression> NewOperation(int code, std::string text, std::unique_ptr<TJetExpression> left,
                                             std::unique_ptr<TJetExpression> right) {
  auto node = NewNode(jekOperation);
  node->Operator = code;
  node->Value = Variant(std::move(text));
  left->Parent = node.get();
  right->Parent = node.get();
  node->Left = std::move(left);
  node->Right = std::move(right);
  return node;
}

void AddArgument(TJetExpression& node, std::unique_ptr<TJetExpression> argument) {
  argument->Parent = &node;
  node.Arguments.push_back(std::move(argument));
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpCaseAscii(c);
  return out;
}

}  // namespace

// ---- parser ----

TJetExpressionParser::TJetExpressionParser(std::string_view text, std::vector<std::string>* identifierList)
    : lexer_(text), identifiers_(identifierList) {}

// The tree must use up the whole text: in "a b" the first name is parsed and "b" is then reported
// as unexpected. Names found before an error stay in identifierList.
std::unique_ptr<TJetExpression> TJetExpressionParser::Parse(std::string_view text,
                                                            std::vector<std::string>* identifierList) {
  TJetExpressionParser parser(text, identifierList);
  if (parser.Peek().Code == lxEnd) return nullptr;
  std::unique_ptr<TJetExpression> root = parser.ParseNot();
  Token rest = parser.Next();
  if (rest.Code != lxEnd) parser.Unexpected(rest);
  root->Parent = nullptr;
  return root;
}

// Counts one level for as long as the guarded call runs, also when an exception unwinds it. If the
// constructor itself throws, depth_ stays raised, but the parser object is local to Parse and ends
// with that exception.
struct TJetExpressionParser::DepthGuard {
  explicit DepthGuard(int& depth) : depth_(depth) {
    if (++depth_ > kMaxDepth) throw EJetError("Expression is too complex");
  }
  ~DepthGuard() { --depth_; }
  int& depth_;
};

// Read works directly on the lexer's position, so it must run only when no peeked token is
// waiting; Next and Peek see to that. Other exceptions of the lexer are turned into EJetError, so
// callers have one type to catch for a bad expression.
TJetExpressionParser::Token TJetExpressionParser::Read() {
  if (++tokens_ > kMaxTokens) throw EJetError("Expression is too complex");
  Token t;
  try {
    t.Code = lexer_.GetNextCode();
  } catch (const EJetError&) {
    throw;
  } catch (const Exception& e) {
    throw EJetError(e.Message);
  }
  t.Text = lexer_.CurrentText;
  switch (t.Code) {
    case jlxLess:
      // Pos already stands behind the "<", and no blanks are skipped here. "a <= b" is therefore
      // one comparison, while in "a < = b" the "=" arrives as its own token and fails as an
      // operand.
      if (lexer_.GetChar(lexer_.Pos) == '>') {
        ++lexer_.Pos;
        return Token{jlxNotEqual, "<>"};
      }
      if (lexer_.GetChar(lexer_.Pos) == '=') {
        ++lexer_.Pos;
        return Token{jlxLessOrEqual, "<="};
      }
      break;
    case jlxGreater:
      if (lexer_.GetChar(lexer_.Pos) == '=') {
        ++lexer_.Pos;
        return Token{jlxGreaterOrEqual, ">="};
      }
      break;
    case tkLeftBracket:
      t.Code = tkBracketName;
      // The characters are taken raw, so blanks, operators and keywords may be part of the name.
      t.Text = ReadDelimited(']');
      if (t.Text.empty()) throw EJetError("Empty column name in expression");
      break;
    case tkHash:
      t.Code = tkDateLiteral;
      t.Text = ReadDelimited('#');
      break;
    case lxString: {
      // A quote written twice inside a text stands for itself.
      char quote = lexer_.GetChar(lexer_.TokenStart() - 1);
      // The lexer ends a text at the first matching quote. If the same quote follows at once, the
      // next piece is read as another text and joined with one quote: 'it''s' comes as "it" and
      // "s" and becomes it's. The closing position is tested for each piece, so an unclosed last
      // piece is caught too.
      for (;;) {
        int close = lexer_.TokenStart() + lexer_.TokenLength();
        if (lexer_.IsEnd(close)) throw EJetError("Missing closing quote in expression");
        if (lexer_.GetChar(lexer_.Pos) != quote) break;
        lexer_.GetNextCode();
        t.Text += quote;
        t.Text += lexer_.CurrentText;
      }
      break;
    }
    default: break;
  }
  return t;
}

// Hands out the peeked token first, so that no token is lost or read twice.
TJetExpressionParser::Token TJetExpressionParser::Next() {
  if (hasPeeked_) {
    hasPeeked_ = false;
    return std::move(peeked_);
  }
  return Read();
}

// Looks one token ahead. The reference points into peeked_ and holds only until that token is
// taken and another one peeked, so callers copy the code they need.
const TJetExpressionParser::Token& TJetExpressionParser::Peek() {
  if (!hasPeeked_) {
    peeked_ = Read();
    hasPeeked_ = true;
  }
  return peeked_;
}

// Expects Pos just behind the opening character and leaves it just behind the closing one. There
// is no escape, so a name in brackets cannot contain "]".
std::string TJetExpressionParser::ReadDelimited(char close) {
  int start = lexer_.Pos;
  int p = start;
  while (!lexer_.IsEnd(p) && lexer_.GetChar(p) != close) ++p;
  if (lexer_.IsEnd(p)) throw EJetError("Missing \"%s\" in expression", {std::string(1, close)});
  std::string text;
  text.reserve(static_cast<size_t>(p - start));
  for (int i = start; i < p; ++i) text += lexer_.GetChar(i);
  lexer_.Pos = p + 1;
  return text;
}

// The delimiters that Read removed are put back for the message; a text is shown in double quotes
// whichever quote it was written with.
void TJetExpressionParser::Unexpected(const Token& token) {
  if (token.Code == lxEnd) throw EJetError("Unexpected end of expression");
  if (IsUnsupportedOperator(token.Code, token.Text))
    throw EJetError("The operator \"%s\" is not supported in expressions", {token.Text});
  std::string text = token.Code == tkBracketName ? "[" + token.Text + "]"
                     : token.Code == tkDateLiteral ? "#" + token.Text + "#"
                     : token.Code == lxString ? "\"" + token.Text + "\""
                                              : token.Text;
  throw EJetError("Unexpected \"%s\" in expression", {text});
}

// Tests only the tokens that close an expression or an argument. Any other wrong token is left to
// ParsePrimary, which names it.
void TJetExpressionParser::RequireOperand(const Token& op) {
  int code = Peek().Code;
  if (code == lxEnd || code == lxRightParen || code == jlxComma)
    throw EJetError("Missing operand after \"%s\" in expression", {op.Text});
}

// Entry point for the whole text, the content of parentheses, each call argument and the operand
// of NOT.
std::unique_ptr<TJetExpression> TJetExpressionParser::ParseNot() {
  // NOT itself is read where an operand stands (ParsePrimary) and takes the
  // whole comparison after it.
  DepthGuard guard(depth_);
  return ParseBinary(0);
}

// Operands come from the next tighter level, so "a + b * c" gets b * c as the right operand of
// "+". The loop makes the tree so far the left operand of the next operator, so "a - b - c"
// becomes (a - b) - c.
std::unique_ptr<TJetExpression> TJetExpressionParser::ParseBinary(int level) {
  if (level > kTightestLevel) return ParseUnary();
  auto left = ParseBinary(level + 1);
  while (OperatorLevel(Peek().Code) == level) {
    Token op = Next();
    RequireOperand(op);
    auto right = ParseBinary(level + 1);
    left = NewOperation(op.Code, op.Text, std::move(left), std::move(right));
  }
  return left;
}

std::unique_ptr<TJetExpression> TJetExpressionParser::ParseUnary() {
  DepthGuard guard(depth_);
  int code = Peek().Code;
  if (code == jlxMinus) {
    // A negation is a multiplication by -1.
    Token op = Next();
    RequireOperand(op);
    // The sign takes only the next unary operand: "-a * b" becomes (-1 * a) * b. Even "-5" is
    // therefore an operation node and not a literal.
    return NewOperation(jlxMultiply, "*", NewLiteral(Variant(-1)), ParseUnary());
  }
  if (code == jlxPlus) {
    // A unary plus leaves its operand as it is.
    Token op = Next();
    RequireOperand(op);
    return ParseUnary();
  }
  return ParsePrimary();
}

std::unique_ptr<TJetExpression> TJetExpressionParser::ParsePrimary() {
  Token t = Next();
  switch (t.Code) {
    case lxNumber: {
      int32_t i;
      // A number that fits 32 bits stays an integer; "1.5" and "2147483648" go on to the
      // floating-point branch. The sign is not part of the token, so "-2147483648" is -1 times a
      // floating-point value.
      if (TryStrToInt(t.Text, i)) return NewLiteral(Variant(i));
      TFormatSettings fs = DefaultFormatSettings();
      fs.DecimalSeparator = '.';
      return NewLiteral(Variant(StrToFloat(t.Text, fs)));
    }
    case lxString: return NewLiteral(Variant(std::move(t.Text)));
    case tkDateLiteral: {
      TDateTime dt;
      if (!TryParseDateLiteral(t.Text, dt)) throw EJetError("Invalid date literal \"#%s#\" in expression", {t.Text});
      return NewLiteral(Variant::FromDateTime(dt));
    }
    case tkBracketName: return ParseIdentifier(std::move(t.Text));
    case lxLeftParen: {
      auto group = NewNode(jekGroup);
      // "()" gives a group without arguments, so code that reads a group must not count on
      // Arguments[0].
      if (Peek().Code == lxRightParen) {
        Next();
        return group;
      }
      AddArgument(*group, ParseNot());
      Token close = Next();
      if (close.Code == lxEnd) throw EJetError("Missing \")\" in expression");
      if (close.Code != lxRightParen) Unexpected(close);
      return group;
    }
    case lxIdent: {
      if (IsUnsupportedOperator(t.Code, t.Text)) Unexpected(t);
      Variant constant;
      // One token of lookahead tells a constant from a name: "Yes" alone is a constant, "Yes.x" is
      // a column, and "Yes(" goes to ParseIdentifier, which reports an unknown function.
      int next = Peek().Code;
      if (next != jlxDot && next != lxLeftParen && TryConstant(t.Text, constant)) return NewLiteral(std::move(constant));
      return ParseIdentifier(std::move(t.Text));
    }
    // The operand is read with ParseNot, so "NOT a = b" means NOT (a = b), and "a = NOT b = c"
    // means a = NOT (b = c).
    case jlxNOT: {
      auto node = NewNode(jekFunction);
      node->Operator = jlxNOT;
      node->Value = Variant(t.Text);
      RequireOperand(t);
      AddArgument(*node, ParseNot());
      return node;
    }
    default: break;
  }
  if (IsFunctionCode(t.Code)) {
    // A function name without "(" is a column of that name.
    if (Peek().Code == lxLeftParen) return ParseCall(t);
    return ParseIdentifier(std::move(t.Text));
  }
  if (IsWordCode(t.Code)) return ParseIdentifier(std::move(t.Text));
  if (IsBinaryOperator(t.Code)) throw EJetError("Illegal unary operation %d", {t.Code});
  Unexpected(t);
}

// After a dot keywords and function names count as plain name parts, and brackets are dropped:
// "t.[b c]" becomes the name "t.b c".
std::unique_ptr<TJetExpression> TJetExpressionParser::ParseIdentifier(std::string name) {
  // "a.b" names a column as one word.
  while (Peek().Code == jlxDot) {
    Next();
    Token part = Next();
    if (part.Code != lxIdent && part.Code != tkBracketName && !IsFunctionCode(part.Code) && !IsWordCode(part.Code) &&
        part.Code != jlxNOT)
      Unexpected(part);
    name += '.';
    name += part.Text;
  }
  // Names with a function code followed by "(" went to ParseCall, so a parenthesis here follows a
  // word that is no built-in function.
  if (Peek().Code == lxLeftParen) throw EJetError("Unknown function \"%s\"", {name});
  if (identifiers_) {
    // Only the list gets the upper-case form, in order of first use; the node keeps the spelling
    // of the text.
    std::string upper = Upper(name);
    if (std::find(identifiers_->begin(), identifiers_->end(), upper) == identifiers_->end())
      identifiers_->push_back(std::move(upper));
  }
  auto node = NewNode(jekIdentifier);
  node->Value = Variant(std::move(name));
  return node;
}

// The caller has already peeked the "(". The number of arguments is not checked here. After a
// comma another argument must follow, so "f(1,)" fails on the ")".
std::unique_ptr<TJetExpression> TJetExpressionParser::ParseCall(const Token& name) {
  auto node = NewNode(jekFunction);
  node->Operator = name.Code;
  node->Value = Variant(name.Text);
  Next();  // "("
  if (Peek().Code == lxRightParen) {
    Next();
    return node;
  }
  for (;;) {
    AddArgument(*node, ParseNot());
    Token t = Next();
    if (t.Code == jlxComma) continue;
    if (t.Code == lxRightParen) break;
    if (t.Code == lxEnd) throw EJetError("Missing \")\" in expression");
    Unexpected(t);
  }
  return node;
}

// ---- visitors ----

void TJetExpressionVisitor::Visit(std::unique_ptr<TJetExpression>& node) {
  // Kind is a plain byte, so a hand-built tree can hold a value outside the enumeration; the
  // default branch catches it.
  if (!node) throw EJetError("Invalid expression");
  switch (node->Kind) {
    case jekGroup1:
    case jekGroup: VisitGroup(node); return;
    case jekIdentifier: VisitIdentifier(node); return;
    case jekLiteral: VisitLiteral(node); return;
    case jekOperation: VisitOperation(node); return;
    case jekFunction: VisitFunction(node); return;
    default: throw EJetError("Invalid expression");
  }
}

void TJetExpressionVisitor::VisitGroup(std::unique_ptr<TJetExpression>& node) {
  for (auto& argument : node->Arguments) {
    Visit(argument);
    // The visit may have put another node into this slot, so the link is set again afterwards.
    argument->Parent = node.get();
  }
}

void TJetExpressionVisitor::VisitIdentifier(std::unique_ptr<TJetExpression>&) {}

void TJetExpressionVisitor::VisitLiteral(std::unique_ptr<TJetExpression>&) {}

void TJetExpressionVisitor::VisitOperation(std::unique_ptr<TJetExpression>& node) {
  if (!node->Left || !node->Right) throw EJetError("Missing operand of \"%s\" in expression", {VarToStr(node->Value)});
  Visit(node->Left);
  node->Left->Parent = node.get();
  Visit(node->Right);
  node->Right->Parent = node.get();
}

// The call is virtual: a visitor that overrides VisitGroup also receives function calls unless it
// overrides this method too.
void TJetExpressionVisitor::VisitFunction(std::unique_ptr<TJetExpression>& node) { VisitGroup(node); }

namespace {

// The bare sum in node's left (or right) operand takes node's place; node
// keeps the sum's near operand: (a + b) * c -> a + (b * c) and
// a * (b + c) -> (a * b) + c.
void Rotate(std::unique_ptr<TJetExpression>& node, bool sumOnLeft) {
  // Read before anything moves, because node is empty between the last two moves.
  TJetExpression* parent = node->Parent;
  std::unique_ptr<TJetExpression>& slot = sumOnLeft ? node->Left : node->Right;
  std::unique_ptr<TJetExpression> sum = std::move(slot);
  // slot and near refer to members of the two nodes on the heap, not to the local pointers, so
  // they stay valid while ownership changes. For (a + b) * c, near is the slot of b: b moves under
  // "*", "*" moves into the slot b left, and "+" takes the caller's slot.
  std::unique_ptr<TJetExpression>& near = sumOnLeft ? sum->Right : sum->Left;
  slot = std::move(near);
  slot->Parent = node.get();
  near = std::move(node);
  near->Parent = sum.get();
  sum->Parent = parent;
  node = std::move(sum);
}

}  // namespace

void TJetExpressionNormalizer::VisitOperation(std::unique_ptr<TJetExpression>& node) {
  // Operands are visited first, so the test below sees them already regrouped.
  TJetExpressionVisitor::VisitOperation(node);
  if (node->Operator != jlxMultiply && node->Operator != jlxDivide) return;
  auto isSum = [](const std::unique_ptr<TJetExpression>& n) {
    // Parentheses in the text produce a jekGroup node, which is no bare sum, so the grouping the
    // user wrote is kept.
    return n && n->Kind == jekOperation && (n->Operator == jlxPlus || n->Operator == jlxMinus);
  };
  if (isSum(node->Left))
    Rotate(node, true);
  else if (isSum(node->Right))
    Rotate(node, false);
}

}  // namespace ostrix
