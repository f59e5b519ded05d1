// Saved queries as SQLite SQL: tokens of the Access text, a tree of the
// statement, and the SQLite text written from the tree.
#include "provider/AccessQueryTranslator.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "jet/JetFunctions.h"
#include "platform/Unicode.h"
#include "provider/AccessParser.h"
#include "provider/JetFunctionsSQLite.h"

namespace ostrix {

std::string AccessQueryIdentifier(const std::string& name) {
  std::string out = "`";
  for (char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  return out + '`';
}

std::string AccessQueryText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + '\'';
}

namespace {

// Why a text cannot be translated; becomes the translation's Error.
struct Refusal {
  std::string Why;
};

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpCaseAscii(c);
  return out;
}

// ---------------------------------------------------------------------------
// Tokens

enum class Tk { End, Word, Name, Text, Date, Number, Sym };

struct Token {
  Tk Kind = Tk::End;
  std::string Text;  // Name: without brackets; Text: the value; Date: between the "#"
  int Start = 0;     // 1-based span in the source
  int End = 0;
};

std::vector<Token> Tokenize(const std::string& sql) {
  TAccessQueryTextParser parser(sql);
  parser.UppercaseKeywords = false;
  std::vector<Token> tokens;
  std::string text;
  for (;;) {
    const int code = parser.GetNext(text);
    Token t;
    t.Start = parser.TokenStart();
    t.End = t.Start + parser.TokenLength();
    if (code == lxEnd) {
      tokens.push_back(t);
      return tokens;
    }
    if (code == lxBlank || code == lxComment) continue;
    if (code == lxString) {
      const char quote = text.empty() ? '\'' : text.front();
      if (text.size() < 2 || text.back() != quote) throw Refusal{"a text or date has no closing quote"};
      const std::string body = text.substr(1, text.size() - 2);
      if (quote == '#') {
        t.Kind = Tk::Date;
        t.Text = body;
      } else if (!tokens.empty() && tokens.back().Kind == Tk::Text && tokens.back().End == t.Start &&
                 sql[static_cast<size_t>(t.Start - 1)] == quote) {
        // A doubled quote inside a text: the two halves are one text.
        tokens.back().Text += quote + body;
        tokens.back().End = t.End;
        continue;
      } else {
        t.Kind = Tk::Text;
        t.Text = body;
      }
    } else if (code == lxIdent && !text.empty() && (text.front() == '[' || text.front() == '`')) {
      const char close = text.front() == '[' ? ']' : '`';
      if (text.size() < 2 || text.back() != close) throw Refusal{"a name has no closing bracket"};
      t.Kind = Tk::Name;
      t.Text = text.substr(1, text.size() - 2);
    } else if (code == lxNumber) {
      t.Kind = Tk::Number;
      t.Text = text;
    } else if (code == lxIdent || code >= 100) {
      // "@Name" is one name (a parameter named so in a PARAMETERS clause).
      if (!tokens.empty() && tokens.back().Kind == Tk::Sym && tokens.back().Text == "@" &&
          tokens.back().End == t.Start) {
        tokens.back().Kind = Tk::Word;
        tokens.back().Text += text;
        tokens.back().End = t.End;
        continue;
      }
      t.Kind = Tk::Word;
      t.Text = text;
    } else {
      t.Kind = Tk::Sym;
      t.Text = text;
      // Two-character operators arrive as two symbols.
      if (!tokens.empty() && tokens.back().Kind == Tk::Sym && tokens.back().End == t.Start) {
        const std::string both = tokens.back().Text + text;
        if (both == "<>" || both == "<=" || both == ">=") {
          tokens.back().Text = both;
          tokens.back().End = t.End;
          continue;
        }
      }
    }
    tokens.push_back(std::move(t));
  }
}

// ---------------------------------------------------------------------------
// The statement tree

struct Query;

enum class Ek { Number, Text, Date, Bool, Null, Name, Star, Unary, Binary, IsNull, Between, In, Like, Call, Subquery, Exists };

struct Expr {
  Ek Kind;
  std::string Text;                // literal, operator (upper case) or function name
  std::vector<std::string> Parts;  // Name: its parts
  std::string Display;             // Name: as Access wrote it
  int Start = 0;                   // Name: where the text writes it
  std::vector<std::unique_ptr<Expr>> Args;
  std::unique_ptr<Query> Sub;
  bool Negated = false;
  explicit Expr(Ek kind) : Kind(kind) {}
};
using ExprPtr = std::unique_ptr<Expr>;

struct Item {
  ExprPtr Value;
  std::string Alias;
};

struct Order {
  ExprPtr Value;
  bool Desc = false;
};

struct Source {
  enum { Table, Derived, Join } Kind = Table;
  std::vector<std::string> Parts;  // Table
  std::string Alias;
  std::unique_ptr<Query> Sub;  // Derived
  std::unique_ptr<Source> Left, Right;
  std::string JoinKind;  // "INNER", "LEFT", "RIGHT"
  ExprPtr On;
};

struct Select {
  bool Distinct = false;
  bool DistinctRow = false;
  std::string Top;
  bool Percent = false;
  std::vector<Item> Items;
  std::vector<std::unique_ptr<Source>> From;
  ExprPtr Where;
  std::vector<ExprPtr> GroupBy;
  ExprPtr Having;
  std::vector<Order> OrderBy;
};

struct Query {
  std::vector<std::unique_ptr<Select>> Parts;
  std::vector<bool> All;  // before part i + 1
  std::vector<Order> OrderBy;
};

// ---------------------------------------------------------------------------
// Parser

class Parser {
public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  std::unique_ptr<Query> ParseAll() {
    auto q = ParseQuery();
    if (Peek().Kind != Tk::End) Fail("the end of the statement");
    return q;
  }

  std::unique_ptr<Query> ParseQuery() {
    auto q = std::make_unique<Query>();
    q->Parts.push_back(ParseSelect());
    while (IsWord("UNION")) {
      ++p_;
      bool all = false;
      if (IsWord("ALL")) {
        ++p_;
        all = true;
      }
      q->All.push_back(all);
      q->Parts.push_back(ParseSelect());
    }
    if (q->Parts.size() > 1) q->OrderBy = std::move(q->Parts.back()->OrderBy);
    return q;
  }

private:
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(p_ + ahead, t_.size() - 1)]; }
  bool IsWord(const char* w, size_t ahead = 0) const {
    return Peek(ahead).Kind == Tk::Word && SameTextAscii(Peek(ahead).Text, w);
  }
  bool IsSym(const char* s, size_t ahead = 0) const { return Peek(ahead).Kind == Tk::Sym && Peek(ahead).Text == s; }
  [[noreturn]] void Fail(const std::string& expected) const {
    const Token& t = Peek();
    std::string near = t.Kind == Tk::End ? "the end of the text" : "\"" + t.Text + "\"";
    throw Refusal{"its text cannot be read: " + expected + " expected at " + near};
  }
  void ExpectSym(const char* s) {
    if (!IsSym(s)) Fail(std::string("\"") + s + "\"");
    ++p_;
  }
  void ExpectWord(const char* w) {
    if (!IsWord(w)) Fail(w);
    ++p_;
  }
  // Clause words that end a list or an expression.
  bool AtClauseEnd() const {
    if (Peek().Kind == Tk::End || IsSym(")") || IsSym(";")) return true;
    for (const char* w : {"FROM", "WHERE", "GROUP", "HAVING", "ORDER", "UNION", "WITH"})
      if (IsWord(w)) return true;
    return false;
  }

  std::string NamePart() {
    const Token& t = Peek();
    if (t.Kind != Tk::Word && t.Kind != Tk::Name) Fail("a name");
    ++p_;
    return t.Text;
  }

  std::unique_ptr<Select> ParseSelect() {
    const Nesting nesting(*this);
    auto s = std::make_unique<Select>();
    if (IsWord("TABLE")) {  // a union part "TABLE name"
      ++p_;
      auto src = std::make_unique<Source>();
      src->Parts.push_back(NamePart());
      s->Items.push_back(Item{std::make_unique<Expr>(Ek::Star), ""});
      s->From.push_back(std::move(src));
      return s;
    }
    if (IsSym("(")) {  // a part in parentheses
      ++p_;
      auto inner = ParseSelect();
      ExpectSym(")");
      return inner;
    }
    ExpectWord("SELECT");
    for (;;) {
      if (IsWord("ALL")) {
        ++p_;
      } else if (IsWord("DISTINCT")) {
        ++p_;
        s->Distinct = true;
      } else if (IsWord("DISTINCTROW")) {
        ++p_;
        s->DistinctRow = true;
      } else if (IsWord("TOP")) {
        ++p_;
        if (Peek().Kind != Tk::Number) Fail("the row count of TOP");
        s->Top = Peek().Text;
        ++p_;
        if (IsWord("PERCENT")) {
          ++p_;
          s->Percent = true;
        }
      } else {
        break;
      }
    }
    if (!AtClauseEnd()) {
      do {
        Item item;
        if (IsSym("*")) {
          ++p_;
          item.Value = std::make_unique<Expr>(Ek::Star);
        } else {
          item.Value = ParseExpr();
        }
        if (IsWord("AS")) {
          ++p_;
          item.Alias = NamePart();
        }
        s->Items.push_back(std::move(item));
      } while (IsSym(",") && (++p_, true));
    }
    if (s->Items.empty()) throw Refusal{"it selects no columns"};
    if (IsWord("FROM")) {
      ++p_;
      do s->From.push_back(ParseJoined());
      while (IsSym(",") && (++p_, true));
    }
    if (IsWord("WHERE")) {
      ++p_;
      s->Where = ParseExpr();
    }
    if (IsWord("GROUP")) {
      ++p_;
      ExpectWord("BY");
      do s->GroupBy.push_back(ParseExpr());
      while (IsSym(",") && (++p_, true));
    }
    if (IsWord("HAVING")) {
      ++p_;
      s->Having = ParseExpr();
    }
    if (IsWord("ORDER")) {
      ++p_;
      ExpectWord("BY");
      do {
        Order o;
        o.Value = ParseExpr();
        if (IsWord("DESC")) {
          ++p_;
          o.Desc = true;
        } else if (IsWord("ASC")) {
          ++p_;
        }
        s->OrderBy.push_back(std::move(o));
      } while (IsSym(",") && (++p_, true));
    }
    if (IsWord("WITH") && IsWord("OWNERACCESS", 1)) p_ += 3;  // WITH OWNERACCESS OPTION
    if (IsSym(";")) ++p_;
    return s;
  }

  std::unique_ptr<Source> ParseJoined() {
    const Nesting nesting(*this);
    auto left = ParseSourcePrimary();
    for (;;) {
      std::string kind;
      if (IsWord("INNER")) kind = "INNER";
      else if (IsWord("LEFT")) kind = "LEFT";
      else if (IsWord("RIGHT")) kind = "RIGHT";
      else break;
      ++p_;
      if (IsWord("OUTER")) ++p_;
      ExpectWord("JOIN");
      auto join = std::make_unique<Source>();
      join->Kind = Source::Join;
      join->JoinKind = kind;
      join->Left = std::move(left);
      join->Right = ParseSourcePrimary();
      ExpectWord("ON");
      join->On = ParseExpr();
      left = std::move(join);
    }
    return left;
  }

  std::unique_ptr<Source> ParseSourcePrimary() {
    auto src = std::make_unique<Source>();
    if (IsSym("(")) {
      ++p_;
      if (IsWord("SELECT")) {
        src->Kind = Source::Derived;
        src->Sub = ParseQuery();
        ExpectSym(")");
      } else {
        auto inner = ParseJoined();
        ExpectSym(")");
        return inner;
      }
    } else if (Peek().Kind == Tk::Name && IsDerivedText(Peek().Text)) {
      // [SELECT ...]. AS alias: a derived table in Access's own form.
      src->Kind = Source::Derived;
      std::vector<Token> inner = Tokenize(Peek().Text);
      for (Token& t : inner) {  // where in the whole text (just after the "[")
        t.Start += Peek().Start;
        t.End += Peek().Start;
      }
      ++p_;
      Parser sub(std::move(inner));
      sub.depth_ = depth_;  // the nesting goes on inside the brackets
      src->Sub = sub.ParseAll();
      if (IsSym(".")) ++p_;
    } else {
      src->Parts.push_back(NamePart());
      while (IsSym(".") && (Peek(1).Kind == Tk::Word || Peek(1).Kind == Tk::Name)) {
        ++p_;
        src->Parts.push_back(NamePart());
      }
    }
    if (IsWord("AS")) {
      ++p_;
      src->Alias = NamePart();
    } else if ((Peek().Kind == Tk::Word || Peek().Kind == Tk::Name) && !AtClauseEnd() && !IsJoinWord()) {
      src->Alias = NamePart();
    }
    if (src->Kind == Source::Derived && src->Alias.empty()) throw Refusal{"a derived table has no name"};
    return src;
  }

  static bool IsDerivedText(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    // A bracketed SELECT alone is a name (a table called Select).
    return Upper(text.substr(i, 6)) == "SELECT" && i + 6 < text.size() && static_cast<unsigned char>(text[i + 6]) <= ' ';
  }

  bool IsJoinWord() const {
    for (const char* w : {"INNER", "LEFT", "RIGHT", "ON", "JOIN"})
      if (IsWord(w)) return true;
    return false;
  }

  // ---- expressions, lowest precedence first

  ExprPtr Binary(std::string op, ExprPtr a, ExprPtr b) {
    auto e = std::make_unique<Expr>(Ek::Binary);
    e->Text = std::move(op);
    e->Args.push_back(std::move(a));
    e->Args.push_back(std::move(b));
    return e;
  }

  ExprPtr ParseExpr() {
    const Nesting nesting(*this);
    ExprPtr left = ParseXor();
    if (IsWord("IMP") || IsWord("EQV")) throw Refusal{"the operator " + Upper(Peek().Text) + " is not supported"};
    return left;
  }

  ExprPtr ParseXor() {
    ExprPtr left = ParseOr();
    if (IsWord("XOR")) throw Refusal{"the operator XOR is not supported"};
    return left;
  }

  ExprPtr ParseOr() {
    ExprPtr left = ParseAnd();
    while (IsWord("OR")) {
      ++p_;
      left = Binary("OR", std::move(left), ParseAnd());
    }
    return left;
  }

  ExprPtr ParseAnd() {
    ExprPtr left = ParseNot();
    while (IsWord("AND")) {
      ++p_;
      left = Binary("AND", std::move(left), ParseNot());
    }
    return left;
  }

  ExprPtr ParseNot() {
    const Nesting nesting(*this);
    if (IsWord("NOT")) {
      ++p_;
      auto e = std::make_unique<Expr>(Ek::Unary);
      e->Text = "NOT";
      e->Args.push_back(ParseNot());
      return e;
    }
    return ParseCompare();
  }

  ExprPtr ParseCompare() {
    ExprPtr left = ParseBinary();
    for (;;) {
      const Token& t = Peek();
      if (t.Kind == Tk::Sym && (t.Text == "=" || t.Text == "<>" || t.Text == "<" || t.Text == ">" || t.Text == "<=" ||
                                t.Text == ">=")) {
        const std::string op = t.Text;
        ++p_;
        if (IsWord("ANY") || IsWord("ALL") || IsWord("SOME"))
          throw Refusal{Upper(Peek().Text) + " before a subquery is not supported"};
        left = Binary(op, std::move(left), ParseBinary());
        continue;
      }
      bool negated = false;
      size_t ahead = 0;
      if (IsWord("NOT") && (IsWord("LIKE", 1) || IsWord("BETWEEN", 1) || IsWord("IN", 1))) {
        negated = true;
        ahead = 1;
      }
      if (IsWord("LIKE", ahead)) {
        p_ += ahead + 1;
        auto e = std::make_unique<Expr>(Ek::Like);
        e->Negated = negated;
        e->Args.push_back(std::move(left));
        e->Args.push_back(ParseBinary());
        left = std::move(e);
        continue;
      }
      if (IsWord("BETWEEN", ahead)) {
        p_ += ahead + 1;
        auto e = std::make_unique<Expr>(Ek::Between);
        e->Negated = negated;
        e->Args.push_back(std::move(left));
        e->Args.push_back(ParseBinary());
        ExpectWord("AND");
        e->Args.push_back(ParseBinary());
        left = std::move(e);
        continue;
      }
      if (IsWord("IN", ahead)) {
        p_ += ahead + 1;
        auto e = std::make_unique<Expr>(Ek::In);
        e->Negated = negated;
        e->Args.push_back(std::move(left));
        ExpectSym("(");
        if (IsWord("SELECT")) {
          e->Sub = ParseQuery();
        } else {
          do e->Args.push_back(ParseExpr());
          while (IsSym(",") && (++p_, true));
        }
        ExpectSym(")");
        left = std::move(e);
        continue;
      }
      if (IsWord("IS")) {
        ++p_;
        auto e = std::make_unique<Expr>(Ek::IsNull);
        if (IsWord("NOT")) {
          ++p_;
          e->Negated = true;
        }
        ExpectWord("NULL");
        e->Args.push_back(std::move(left));
        left = std::move(e);
        continue;
      }
      return left;
    }
  }

  // The binary operators between comparison and negation, from the loosest
  // level to the tightest: &, then + and -, Mod, \\, * and /.
  static constexpr const char* kLevels[][2] = {{"&", nullptr}, {"+", "-"}, {"MOD", nullptr}, {"\\", nullptr}, {"*", "/"}};

  ExprPtr ParseBinary(size_t level = 0) {
    if (level == std::size(kLevels)) return ParseUnary();
    ExprPtr left = ParseBinary(level + 1);
    for (;;) {
      const char* op = nullptr;
      for (const char* o : kLevels[level])
        if (o && (IsSym(o) || IsWord(o))) op = o;
      if (!op) return left;
      ++p_;
      left = Binary(op, std::move(left), ParseBinary(level + 1));
    }
  }

  ExprPtr ParseUnary() {
    const Nesting nesting(*this);
    if (IsSym("-") || IsSym("+")) {
      const char* op = IsSym("-") ? "-" : "+";
      ++p_;
      auto e = std::make_unique<Expr>(Ek::Unary);
      e->Text = op;
      e->Args.push_back(ParseUnary());
      return e;
    }
    return ParsePow();
  }

  ExprPtr ParsePow() {
    ExprPtr left = ParsePrimary();
    while (IsSym("^")) {
      ++p_;
      ExprPtr right;
      if (IsSym("-") || IsSym("+")) {
        right = ParseUnary();
      } else {
        right = ParsePrimary();
      }
      left = Binary("^", std::move(left), std::move(right));
    }
    return left;
  }

  ExprPtr ParsePrimary() {
    const Token t = Peek();
    switch (t.Kind) {
      case Tk::Number: {
        ++p_;
        auto e = std::make_unique<Expr>(Ek::Number);
        e->Text = t.Text;
        return e;
      }
      case Tk::Text: {
        ++p_;
        auto e = std::make_unique<Expr>(Ek::Text);
        e->Text = t.Text;
        return e;
      }
      case Tk::Date: {
        ++p_;
        auto e = std::make_unique<Expr>(Ek::Date);
        e->Text = t.Text;
        return e;
      }
      case Tk::Sym:
        if (t.Text == "(") {
          ++p_;
          ExprPtr inner;
          if (IsWord("SELECT")) {
            inner = std::make_unique<Expr>(Ek::Subquery);
            inner->Sub = ParseQuery();
          } else {
            inner = ParseExpr();
          }
          ExpectSym(")");
          return inner;
        }
        Fail("a value");
      case Tk::Word: {
        const std::string u = Upper(t.Text);
        if (u == "TRUE" || u == "YES" || u == "ON" || u == "FALSE" || u == "NO" || u == "OFF") {
          ++p_;
          auto e = std::make_unique<Expr>(Ek::Bool);
          e->Text = (u == "TRUE" || u == "YES" || u == "ON") ? "-1" : "0";
          return e;
        }
        if (u == "NULL") {
          ++p_;
          return std::make_unique<Expr>(Ek::Null);
        }
        if (u == "EXISTS" && IsSym("(", 1)) {
          p_ += 2;
          auto e = std::make_unique<Expr>(Ek::Exists);
          e->Sub = ParseQuery();
          ExpectSym(")");
          return e;
        }
        if (IsSym("(", 1)) {
          p_ += 2;
          auto e = std::make_unique<Expr>(Ek::Call);
          e->Text = t.Text;
          if (!IsSym(")")) {
            do {
              if (IsSym("*")) {
                ++p_;
                e->Args.push_back(std::make_unique<Expr>(Ek::Star));
              } else {
                e->Args.push_back(ParseExpr());
              }
            } while (IsSym(",") && (++p_, true));
          }
          ExpectSym(")");
          return e;
        }
        return ParseName();
      }
      case Tk::Name:
        return ParseName();
      case Tk::End:
        break;
    }
    Fail("a value");
  }

  ExprPtr ParseName() {
    auto e = std::make_unique<Expr>(Ek::Name);
    e->Start = Peek().Start;
    auto part = [&]() {
      const Token& t = Peek();
      e->Display += t.Kind == Tk::Name ? "[" + t.Text + "]" : t.Text;
      e->Parts.push_back(NamePart());
    };
    part();
    while ((IsSym(".") || IsSym("!")) &&
           (Peek(1).Kind == Tk::Word || Peek(1).Kind == Tk::Name || (IsSym(".") && IsSym("*", 1)))) {
      e->Display += Peek().Text;
      ++p_;
      if (IsSym("*")) {
        ++p_;
        e->Parts.push_back("*");
        e->Display += "*";
        break;
      }
      part();
      // A form control's method: [Forms]![F]![Combo].Column(1).
      if (IsSym("(") && e->Display.find('!') != std::string::npos) ControlArguments(*e);
    }
    return e;
  }

  // The argument list of a control's method, kept as written in the name's
  // last part (such a name is never a column: a parameter Access asks for).
  void ControlArguments(Expr& e) {
    std::string written;
    int depth = 0;
    do {
      const Token& t = Peek();
      if (t.Kind == Tk::End) Fail("\")\"");
      if (t.Kind == Tk::Sym && t.Text == "(") ++depth;
      if (t.Kind == Tk::Sym && t.Text == ")") --depth;
      written += t.Kind == Tk::Name ? "[" + t.Text + "]" : t.Kind == Tk::Text ? "'" + t.Text + "'" : t.Text;
      ++p_;
    } while (depth > 0);
    e.Display += written;
    e.Parts.back() += written;
  }

  // Bounds the recursion a text can cause (a file is outside input).
  struct Nesting {
    explicit Nesting(Parser& parser) : parser_(parser) {
      if (++parser_.depth_ > kMaxDepth) throw Refusal{"its text nests too deeply"};
    }
    ~Nesting() { --parser_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

  private:
    Parser& parser_;
  };
  static constexpr int kMaxDepth = 200;

  std::vector<Token> t_;
  size_t p_ = 0;
  int depth_ = 0;
};

// ---------------------------------------------------------------------------
// Date literals

std::optional<std::string> DateLiteral(const std::string& text) {
  int y = 1899, mo = 12, d = 30, h = 0, mi = 0, s = 0;
  bool haveDate = false, haveTime = false;
  std::string pm;
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && text[i] == ' ') ++i;
  };
  auto number = [&](int& value, int& digits) {
    value = 0;
    digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 5) {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    return digits > 0;
  };
  skipBlanks();
  while (i < text.size()) {
    int a, da;
    if (!number(a, da)) {
      std::string word;
      while (i < text.size() && text[i] != ' ') word += UpCaseAscii(text[i++]);
      if (word == "AM" || word == "PM") {
        pm = word;
        skipBlanks();
        continue;
      }
      return std::nullopt;
    }
    if (i < text.size() && (text[i] == '/' || text[i] == '-')) {
      if (haveDate) return std::nullopt;
      const char sep = text[i++];
      int b, db, c, dc;
      if (!number(b, db) || i >= text.size() || text[i] != sep) return std::nullopt;
      ++i;
      if (!number(c, dc)) return std::nullopt;
      if (da == 4) {
        y = a, mo = b, d = c;
      } else {
        mo = a, d = b, y = c;
        if (dc <= 2) y += y < 30 ? 2000 : 1900;  // Access's two-digit-year window
      }
      haveDate = true;
    } else if (i < text.size() && text[i] == ':') {
      if (haveTime) return std::nullopt;
      ++i;
      h = a;
      int db;
      if (!number(mi, db)) return std::nullopt;
      if (i < text.size() && text[i] == ':') {
        ++i;
        if (!number(s, db)) return std::nullopt;
      }
      haveTime = true;
    } else {
      return std::nullopt;
    }
    skipBlanks();
  }
  if (!haveDate && !haveTime) return std::nullopt;
  if (!pm.empty()) {
    if (!haveTime || h < 1 || h > 12) return std::nullopt;
    if (pm == "AM" && h == 12) h = 0;
    if (pm == "PM" && h != 12) h += 12;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y < 100 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) ||
      h > 23 || mi > 59 || s > 59)
    return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return std::string(buf);
}

// ---------------------------------------------------------------------------
// Writing SQLite text

// What a piece of SQL gives, as far as the text tells: a number, a text, a
// date (as text), a truth value of SQLite (1 or 0), Null, or unknown.
enum class K { Unknown, Number, Text, Date, Bool, Null };

struct Out {
  std::string SQL;
  K Kind = K::Unknown;
};

struct ScopeTable {
  std::string Name;  // the name the statement calls it by (alias or table)
  std::string Table;  // the table or query ("" for a derived table)
  bool Known = false;
  std::vector<std::string> Columns;
  std::vector<std::string> Types;
  const void* From = nullptr;  // the FROM entry it comes from
  // Inside a parenthesised join on the right of another: SQLite shows its
  // columns outside, but not its row id.
  bool Nested = false;
  // The column that carries its row id out of such a join (it is then read
  // through a SELECT that adds it); empty: none.
  std::string RowIdColumn;
};

struct Scope {
  const Scope* Outer = nullptr;
  std::vector<ScopeTable> Tables;
  std::vector<std::pair<std::string, const Expr*>> Aliases;  // output aliases of this SELECT
  std::set<const Expr*> Expanding;
};

// One output column of a SELECT.
struct OutputColumn {
  std::string SQL;    // as the SELECT writes it
  std::string Value;  // its value (without a collation)
  std::string Alias;  // as the text writes it
  std::string Table;  // a column of a table: the table as the text names it (empty: not known)
  std::string Column; // ... and the column's name; empty for an expression
  std::string Name;   // the name Access gives it
  bool Unnamed = false;  // a "*" whose columns are not known: written as it is, without a name
};

K KindOfType(const std::string& declared) {
  const std::string t = Upper(declared);
  if (t == "BOOLEAN") return K::Bool;
  if (t.starts_with("VARCHAR") || t == "TEXT" || t == "GUID") return K::Text;
  // Date/Time columns are declared with their precision: DATETIME(3).
  if (t.starts_with("DATETIME") || t.starts_with("TIMESTAMP") || t == "DATE" || t == "TIME") return K::Date;
  for (const char* n : {"SMALLINT", "INTEGER", "BIGINT", "BYTE", "LONGWORD", "REAL", "FLOAT", "NUMERIC", "MONEY", "BCD",
                        "FMTBCD"})
    if (t.starts_with(n)) return K::Number;
  return K::Unknown;
}

bool IsNumeric(K k) { return k == K::Number; }

// Whether a comparison of operands of these kinds may compare two texts,
// which the file's collation then decides. Not where one is a number (SQLite
// compares numbers as numbers, and a number with a text by type), a date
// (a Date/Time column's own collation compares date texts as dates) or Null.
bool ComparesTexts(std::initializer_list<K> kinds) {
  for (K k : kinds)
    if (k == K::Number || k == K::Date || k == K::Null) return false;
  return true;
}

bool IsAggregateName(const std::string& upper) {
  for (const char* n : {"SUM", "AVG", "COUNT", "MIN", "MAX", "FIRST", "LAST", "STDEV", "STDEVP", "VAR", "VARP"})
    if (upper == n) return true;
  return false;
}

bool HasAggregate(const Expr& e) {
  if (e.Kind == Ek::Call && IsAggregateName(Upper(e.Text))) return true;
  for (const ExprPtr& a : e.Args)
    if (a && HasAggregate(*a)) return true;
  return false;
}

bool IsKnownFunction(const std::string& name) {
  if (!JetFunctions) return false;
  for (int32_t i = 0; i < JetFunctions->GetCount(); ++i)
    if (SameTextAscii(JetFunctions->GetItem(i).Name, name)) return true;
  return false;
}

// The formats of Format that saved queries use (JetFunctionsConvert.cpp).
bool IsKnownFormat(const std::string& format) {
  for (const char* f : {"yyyy", "mm", "mmm", "mmmm", "yyyy-mm", "Currency", "Percent", "0.00"})
    if (SameTextAscii(format, f)) return true;
  return false;
}

class Writer {
public:
  Writer(TAccessQueryCatalog& catalog, const std::set<std::string>& nullNames, TAccessQueryTranslation& out)
      : catalog_(catalog), nulls_(nullNames), out_(out) {}

  std::string QueryText(const Query& q, const Scope* outer, bool topLevel) {
    if (q.Parts.size() == 1) return SelectText(*q.Parts[0], outer, topLevel);
    std::string sql;
    for (size_t i = 0; i < q.Parts.size(); ++i) {
      const Select& part = *q.Parts[i];
      std::string text = SelectText(part, outer, topLevel && i == 0);
      if (!part.Top.empty() || !part.OrderBy.empty()) text = "SELECT * FROM (" + text + ")";
      if (i > 0) sql += q.All[i - 1] ? " UNION ALL " : " UNION ";
      sql += text;
    }
    if (!q.OrderBy.empty()) {
      sql += " ORDER BY ";
      for (size_t i = 0; i < q.OrderBy.size(); ++i) {
        const Expr& e = *q.OrderBy[i].Value;
        if (i > 0) sql += ", ";
        if (e.Kind == Ek::Name)
          sql += AccessQueryIdentifier(e.Parts.back());
        else if (e.Kind == Ek::Number)
          sql += e.Text;
        else
          throw Refusal{"the ORDER BY of a union query names no output column"};
        if (q.OrderBy[i].Desc) sql += " DESC";
      }
    }
    return sql;
  }

private:
  // ---- FROM

  ScopeTable& AddTable(Scope& scope, const std::string& name, const std::string& table, bool derived,
                       const std::string& derivedSQL) {
    ScopeTable st;
    st.Name = name;
    st.Table = table;
    if (derived) {
      try {
        st.Columns = catalog_.ResultColumns(derivedSQL);
        st.Types.assign(st.Columns.size(), std::string());
        st.Known = true;
      } catch (const std::exception&) {
      }
    } else {
      st.Known = catalog_.GetColumns(table, st.Columns, st.Types);
    }
    scope.Tables.push_back(std::move(st));
    return scope.Tables.back();
  }

  // The FROM clause of s. The tables in carryRowIds are read through a
  // SELECT that adds their row id as a column.
  std::string FromText(const Select& s, Scope& scope, const std::set<const Source*>& carryRowIds) {
    std::string from;
    for (size_t i = 0; i < s.From.size(); ++i) {
      if (i > 0) from += ", ";
      // After a comma a RIGHT JOIN joins only its own list entry: SQLite
      // would join the entries before it too.
      const bool parens = i > 0 && HasRightJoin(*s.From[i]);
      from += SourceText(*s.From[i], scope, parens, parens, carryRowIds);
    }
    return from;
  }

  static bool HasRightJoin(const Source& src) {
    return src.Kind == Source::Join && (src.JoinKind == "RIGHT" || HasRightJoin(*src.Left) || HasRightJoin(*src.Right));
  }

  // A join's left side needs no parentheses (joins group from the left); its
  // right side does when it is a join itself, and the tables in there are
  // nested.
  std::string SourceText(const Source& src, Scope& scope, bool parens, bool nested,
                         const std::set<const Source*>& carryRowIds) {
    switch (src.Kind) {
      case Source::Table: {
        std::string table = src.Parts[0];
        for (size_t i = 1; i < src.Parts.size(); ++i) table += "." + src.Parts[i];
        if (src.Parts.size() > 1) {
          std::vector<std::string> names, types;
          if (!catalog_.GetColumns(table, names, types))
            throw Refusal{"it reads \"" + src.Parts.back() + "\" of another database (" + src.Parts[0] +
                          "), which is not supported"};
        }
        if (table.empty()) throw Refusal{"it reads a table without a name"};
        out_.Sources.push_back(table);
        const std::string name = src.Alias.empty() ? table : src.Alias;
        ScopeTable& st = AddTable(scope, name, table, false, std::string());
        st.From = &src;
        st.Nested = nested;
        if (carryRowIds.count(&src)) {
          st.RowIdColumn = "__rowid";
          for (int n = 1; std::any_of(st.Columns.begin(), st.Columns.end(),
                                      [&](const std::string& c) { return SameText(c, st.RowIdColumn); });
               ++n)
            st.RowIdColumn = "__rowid" + std::to_string(n);
          return "(SELECT *, " + RowIdName(st) + " AS " + AccessQueryIdentifier(st.RowIdColumn) + " FROM " +
                 AccessQueryIdentifier(table) + ") AS " + AccessQueryIdentifier(name);
        }
        std::string sql = AccessQueryIdentifier(table);
        if (!src.Alias.empty()) sql += " AS " + AccessQueryIdentifier(src.Alias);
        return sql;
      }
      case Source::Derived: {
        const std::string sub = QueryText(*src.Sub, scope.Outer, false);
        ScopeTable& st = AddTable(scope, src.Alias, std::string(), true, sub);
        st.From = &src;
        st.Nested = nested;
        return "(" + sub + ") AS " + AccessQueryIdentifier(src.Alias);
      }
      case Source::Join: {
        const bool rightParens = src.Right->Kind == Source::Join;
        // In this order: the condition reads the columns of both sides, which
        // enter the scope as their text is written.
        const std::string left = SourceText(*src.Left, scope, false, nested, carryRowIds);
        const std::string right = SourceText(*src.Right, scope, rightParens, nested || rightParens, carryRowIds);
        const std::string on = Cond(*src.On, scope);
        const std::string sql = left + " " + src.JoinKind + " JOIN " + right + " ON " + on;
        return parens ? "(" + sql + ")" : sql;
      }
    }
    return std::string();
  }

  static int CountTables(const Source& src) {
    if (src.Kind == Source::Join) return CountTables(*src.Left) + CountTables(*src.Right);
    return 1;
  }

  // ---- names

  const ScopeTable* FindTable(const Scope& scope, const std::string& name) const {
    for (const Scope* s = &scope; s; s = s->Outer)
      for (const ScopeTable& t : s->Tables)
        if (SameText(t.Name, name)) return &t;
    return nullptr;
  }

  // The table of scope (or an outer one) that has the column, and its type.
  const ScopeTable* FindColumn(const Scope& scope, const std::string& column, std::string* type) const {
    for (const Scope* s = &scope; s; s = s->Outer)
      for (const ScopeTable& t : s->Tables)
        for (size_t i = 0; i < t.Columns.size(); ++i)
          if (SameText(t.Columns[i], column)) {
            if (type) *type = t.Types[i];
            return &t;
          }
    return nullptr;
  }

  static bool SameText(const std::string& a, const std::string& b) { return SameTextAscii(a, b); }

  Out NameOut(const Expr& e, Scope& scope, bool asItem) {
    std::string dotted;
    for (size_t i = 0; i < e.Parts.size(); ++i) dotted += (i > 0 ? "." : "") + e.Parts[i];
    // The form the text writes first.
    if (const auto [at, added] = nameStarts_.emplace(dotted, e.Start); added || e.Start < at->second) {
      at->second = e.Start;
      out_.NameTexts[dotted] = e.Display;
    }
    if (nulls_.count(dotted)) return {"NULL", K::Null};
    // More parts than SQL's schema.table.column ("[Forms]![F]![Combo].[Text]"):
    // no column, so a parameter.
    if (e.Parts.size() > 3) throw Refusal{"no such column: " + dotted};
    std::string type;
    if (e.Parts.size() == 1) {
      const std::string& name = e.Parts[0];
      if (!FindColumn(scope, name, nullptr)) {
        for (const auto& [alias, value] : scope.Aliases) {
          if (!SameText(alias, name) || value == &e || scope.Expanding.count(value)) continue;
          scope.Expanding.insert(value);
          Out inner = Value(*value, scope);
          scope.Expanding.erase(value);
          return {"(" + inner.SQL + ")", inner.Kind};
        }
      }
      const bool known = FindColumn(scope, name, &type) != nullptr;
      return Typed(AccessQueryIdentifier(name), known ? KindOfType(type) : K::Unknown, asItem);
    }
    std::string sql;
    for (size_t i = 0; i < e.Parts.size(); ++i) {
      if (i > 0) sql += ".";
      sql += e.Parts[i] == "*" ? std::string("*") : AccessQueryIdentifier(e.Parts[i]);
    }
    K kind = K::Unknown;
    if (e.Parts.size() == 2) {
      if (const ScopeTable* t = FindTable(scope, e.Parts[0]))
        for (size_t i = 0; i < t->Columns.size(); ++i)
          if (SameText(t->Columns[i], e.Parts[1])) kind = KindOfType(t->Types[i]);
    }
    return Typed(sql, kind, asItem);
  }

  // A Yes/No column reads 1 or 0 in SQLite and -1 or 0 in Access: compared
  // or computed with, it is negated; as an output column it keeps its type.
  static Out Typed(const std::string& sql, K kind, bool asItem) {
    if (kind == K::Bool) return asItem ? Out{sql, K::Unknown} : Out{"(-" + sql + ")", K::Number};
    return {sql, kind};
  }

  // ---- expressions

  // As a value: a truth value of SQLite becomes Access's -1 or 0.
  Out Value(const Expr& e, Scope& scope, bool asItem = false) {
    Out o = Raw(e, scope, asItem);
    if (o.Kind == K::Bool) return {"(-" + o.SQL + ")", K::Number};
    return o;
  }

  // As a condition: any value SQLite takes for true or false.
  std::string Cond(const Expr& e, Scope& scope) { return Raw(e, scope, false).SQL; }

  // The COLLATE clause of texts compared or sorted as Access does.
  std::string Collate() {
    if (collation_.empty()) collation_ = " COLLATE " + catalog_.TextCollation();
    return collation_;
  }

  std::string Collated(const Out& a, const Out& b) {
    return ComparesTexts({a.Kind, b.Kind}) ? a.SQL + Collate() : a.SQL;
  }

  void Concatenated(const Expr& e, Scope& scope, std::vector<std::string>& parts) {
    if (e.Kind == Ek::Binary && e.Text == "&") {
      Concatenated(*e.Args[0], scope, parts);
      Concatenated(*e.Args[1], scope, parts);
      return;
    }
    parts.push_back(Value(e, scope).SQL);
  }

  Out Raw(const Expr& e, Scope& scope, bool asItem) {
    switch (e.Kind) {
      case Ek::Number: return {e.Text, K::Number};
      case Ek::Text: return {AccessQueryText(e.Text), K::Text};
      case Ek::Date: {
        const std::optional<std::string> date = DateLiteral(e.Text);
        if (!date) throw Refusal{"the date #" + e.Text + "# cannot be read"};
        return {AccessQueryText(*date), K::Date};
      }
      case Ek::Bool: return {e.Text, K::Number};
      case Ek::Null: return {"NULL", K::Null};
      case Ek::Name: return NameOut(e, scope, asItem);
      case Ek::Star: return {"*", K::Unknown};
      case Ek::Unary: {
        if (e.Text == "NOT") {
          Out a = Raw(*e.Args[0], scope, false);
          if (a.Kind == K::Bool) return {"(NOT " + a.SQL + ")", K::Bool};
          return {"(~" + a.SQL + ")", K::Number};  // Access's Not of a number is bitwise
        }
        Out a = Value(*e.Args[0], scope);
        if (e.Text == "+") return a;
        return {"(-" + a.SQL + ")", IsNumeric(a.Kind) ? K::Number : K::Unknown};
      }
      case Ek::Binary: return BinaryOut(e, scope);
      case Ek::IsNull:
        return {"(" + Value(*e.Args[0], scope).SQL + (e.Negated ? " IS NOT NULL)" : " IS NULL)"), K::Bool};
      case Ek::Between: {
        Out v = Value(*e.Args[0], scope), lo = Value(*e.Args[1], scope), hi = Value(*e.Args[2], scope);
        const bool texts = ComparesTexts({v.Kind, lo.Kind, hi.Kind});
        return {"(" + (texts ? v.SQL + Collate() : v.SQL) + (e.Negated ? " NOT" : "") + " BETWEEN " + lo.SQL +
                    " AND " + hi.SQL + ")",
                K::Bool};
      }
      case Ek::In: {
        Out v = Value(*e.Args[0], scope);
        std::string list;
        // A list of numbers or dates (or a subquery) compares no texts.
        bool texts = false;
        if (e.Sub) {
          list = QueryText(*e.Sub, &scope, false);
        } else {
          for (size_t i = 1; i < e.Args.size(); ++i) {
            const Out item = Value(*e.Args[i], scope);
            texts = texts || ComparesTexts({item.Kind});
            list += (i > 1 ? ", " : "") + item.SQL;
          }
        }
        texts = texts && ComparesTexts({v.Kind});
        return {"(" + v.SQL + (texts ? Collate() : std::string()) + (e.Negated ? " NOT IN (" : " IN (") + list + "))",
                K::Bool};
      }
      case Ek::Like: {
        const std::string call =
            "jet_like(" + Value(*e.Args[0], scope).SQL + ", " + Value(*e.Args[1], scope).SQL + ")";
        return {e.Negated ? "(NOT " + call + ")" : call, K::Bool};
      }
      case Ek::Call: return CallOut(e, scope);
      case Ek::Subquery: return {"(" + QueryText(*e.Sub, &scope, false) + ")", K::Unknown};
      case Ek::Exists: return {"(EXISTS (" + QueryText(*e.Sub, &scope, false) + "))", K::Bool};
    }
    return {};
  }

  Out BinaryOut(const Expr& e, Scope& scope) {
    const std::string& op = e.Text;
    if (op == "AND" || op == "OR")
      return {"(" + Cond(*e.Args[0], scope) + " " + op + " " + Cond(*e.Args[1], scope) + ")", K::Bool};
    if (op == "&") {
      std::vector<std::string> parts;
      Concatenated(e, scope, parts);
      std::string sql = "jet_concat(";
      for (size_t i = 0; i < parts.size(); ++i) sql += (i > 0 ? ", " : "") + parts[i];
      return {sql + ")", K::Text};
    }
    Out a = Value(*e.Args[0], scope), b = Value(*e.Args[1], scope);
    if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=")
      return {"(" + Collated(a, b) + " " + op + " " + b.SQL + ")", K::Bool};
    const bool numbers = IsNumeric(a.Kind) && IsNumeric(b.Kind);
    if (op == "+") {
      if (numbers) return {"(" + a.SQL + " + " + b.SQL + ")", K::Number};
      return {"jet_add(" + a.SQL + ", " + b.SQL + ")", K::Unknown};
    }
    if (op == "-") {
      if (numbers) return {"(" + a.SQL + " - " + b.SQL + ")", K::Number};
      return {"jet_subtract(" + a.SQL + ", " + b.SQL + ")", K::Unknown};
    }
    if (op == "*") return {"(" + a.SQL + " * " + b.SQL + ")", K::Number};
    if (op == "/") return {"jet_divide(" + a.SQL + ", " + b.SQL + ")", K::Number};
    if (op == "\\") return {"jet_intdiv(" + a.SQL + ", " + b.SQL + ")", K::Number};
    if (op == "MOD") return {"jet_mod(" + a.SQL + ", " + b.SQL + ")", K::Number};
    if (op == "^") return {"jet_power(" + a.SQL + ", " + b.SQL + ")", K::Number};
    throw Refusal{"the operator " + op + " is not supported"};
  }

  Out CallOut(const Expr& e, Scope& scope) {
    const std::string name = Upper(e.Text);
    auto args = [&](size_t from) {
      std::string sql;
      for (size_t i = from; i < e.Args.size(); ++i) {
        if (i > from) sql += ", ";
        sql += e.Args[i]->Kind == Ek::Star ? std::string("*") : Value(*e.Args[i], scope).SQL;
      }
      return sql;
    };
    if (name == "IIF") {
      if (e.Args.size() != 3) throw Refusal{"IIf needs three arguments"};
      return {"iif(" + Cond(*e.Args[0], scope) + ", " + Value(*e.Args[1], scope).SQL + ", " +
                  Value(*e.Args[2], scope).SQL + ")",
              K::Unknown};
    }
    if (name == "SUM" || name == "AVG" || name == "COUNT" || name == "MIN" || name == "MAX") {
      const K kind = (name == "MIN" || name == "MAX") ? K::Unknown : K::Number;
      return {Upper(name) == "COUNT" ? "count(" + args(0) + ")" : LowerCaseAscii(name) + "(" + args(0) + ")", kind};
    }
    if ((name == "FORMAT" || name == "FORMAT$") && e.Args.size() >= 2 && e.Args[1]->Kind == Ek::Text &&
        !IsKnownFormat(e.Args[1]->Text))
      throw Refusal{"unknown function \"Format\" with format \"" + e.Args[1]->Text + "\""};
    if (!IsAggregateName(name) && !IsKnownFunction(name)) throw Refusal{"unknown function \"" + e.Text + "\""};
    // A truth value of a built-in function is SQLite's 1 or 0: as a value
    // it becomes Access's -1 or 0, as a Yes/No column does.
    return {AccessQueryIdentifier(e.Text) + "(" + args(0) + ")", IsJetTruthFunction(name) ? K::Bool : K::Unknown};
  }

  static std::string LowerCaseAscii(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }

  // ---- SELECT

  std::string SelectText(const Select& s, const Scope* outer, bool topLevel) {
    Scope scope;
    scope.Outer = outer;
    const size_t sources = out_.Sources.size();
    std::string from = FromText(s, scope, {});
    int tables = 0;
    for (const std::unique_ptr<Source>& src : s.From) tables += CountTables(*src);
    bool aggregates = false;
    for (const Item& item : s.Items) aggregates = aggregates || HasAggregate(*item.Value);
    bool distinct = s.Distinct;
    std::string rowIds;
    if (s.DistinctRow && !distinct && s.GroupBy.empty() && !aggregates && tables > 1) {
      // Distinct rows of the tables whose columns are output: one row per
      // combination of their rows.
      std::vector<const ScopeTable*> keyed;
      switch (DistinctRowTables(s, scope, keyed)) {
        case RowKeys::None: break;
        case RowKeys::Distinct: distinct = true; break;
        case RowKeys::RowIds: {
          std::set<const void*> keys;
          std::set<const Source*> carry;
          for (const ScopeTable* t : keyed) {
            keys.insert(t->From);
            if (t->Nested) carry.insert(static_cast<const Source*>(t->From));
          }
          if (!carry.empty()) {
            // Written again, the nested ones carrying their row ids out.
            out_.Sources.resize(sources);
            scope.Tables.clear();
            from = FromText(s, scope, carry);
          }
          for (const ScopeTable& t : scope.Tables) {
            if (!keys.count(t.From)) continue;
            rowIds += (rowIds.empty() ? "" : ", ") + AccessQueryIdentifier(t.Name) + "." +
                      (t.RowIdColumn.empty() ? RowIdName(t) : AccessQueryIdentifier(t.RowIdColumn));
          }
          break;
        }
      }
    }
    for (const Item& item : s.Items)
      if (!item.Alias.empty()) scope.Aliases.emplace_back(item.Alias, item.Value.get());

    const std::vector<OutputColumn> outputs = OutputColumns(s, scope);
    std::string items;
    std::vector<std::string> columns;
    bool columnsKnown = true;
    for (const OutputColumn& o : outputs) {
      if (!items.empty()) items += ", ";
      items += o.SQL;
      if (o.Unnamed) {
        columnsKnown = false;
        continue;
      }
      items += " AS " + AccessQueryIdentifier(o.Name);
      columns.push_back(o.Name);
    }
    if (topLevel) out_.Columns = columnsKnown ? columns : std::vector<std::string>();

    std::string tail;
    if (s.Where) tail += " WHERE " + Cond(*s.Where, scope);
    // Access groups and sorts texts without regard to case.
    std::string groupBy;
    for (size_t i = 0; i < s.GroupBy.size(); ++i) groupBy += (i > 0 ? ", " : "") + SortKey(*s.GroupBy[i], scope);
    if (groupBy.empty()) groupBy = rowIds;
    if (!groupBy.empty()) tail += " GROUP BY " + groupBy;
    if (s.Having) tail += " HAVING " + Cond(*s.Having, scope);
    std::string order;
    for (size_t i = 0; i < s.OrderBy.size(); ++i)
      order += (i > 0 ? ", " : "") + SortKey(*s.OrderBy[i].Value, scope) + (s.OrderBy[i].Desc ? " DESC" : "");

    const std::string head = std::string("SELECT ") + (distinct ? "DISTINCT " : "");
    const std::string fromText = from.empty() ? std::string() : " FROM " + from;
    const std::string base = head + items + fromText + tail;
    if (s.Top.empty()) return order.empty() ? base : base + " ORDER BY " + order;

    const std::string rank = AccessQueryIdentifier("__top_rank");
    const std::string count = AccessQueryIdentifier("__top_count");
    const std::string counted = s.Percent ? ", COUNT(*) OVER () AS " + count : std::string();
    std::string ranked;
    std::vector<std::string> names;
    if (order.empty()) {
      if (!s.Percent) return base + " LIMIT " + s.Top;
      names = catalog_.ResultColumns("SELECT * FROM (" + base + ")");
      ranked = "SELECT *, ROW_NUMBER() OVER () AS " + rank + counted + " FROM (" + base + ")";
    } else if (distinct) {
      // The rank counts distinct rows: it is taken over the output.
      std::string keys;
      for (size_t i = 0; i < s.OrderBy.size(); ++i) {
        keys += (i > 0 ? ", " : "") + OutputKey(*s.OrderBy[i].Value, outputs, scope);
        if (s.OrderBy[i].Desc) keys += " DESC";
      }
      names = catalog_.ResultColumns("SELECT * FROM (" + base + ")");
      ranked = "SELECT *, RANK() OVER (ORDER BY " + keys + ") AS " + rank + counted + " FROM (" + base + ")";
    } else {
      names = catalog_.ResultColumns("SELECT * FROM (" + base + ")");
      ranked = head + items + ", RANK() OVER (ORDER BY " + order + ") AS " + rank + counted + fromText + tail;
    }
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) list += (i > 0 ? ", " : "") + AccessQueryIdentifier(names[i]);
    // Ties at the boundary come along, as in Access.
    const std::string keep =
        s.Percent ? "(" + rank + " - 1) * 100.0 < " + count + " * " + s.Top : rank + " <= " + s.Top;
    return "SELECT " + list + " FROM (" + ranked + ") WHERE " + keep + " ORDER BY " + rank;
  }

  std::string SortKey(const Expr& e, Scope& scope) {
    const Out o = Value(e, scope);
    return ComparesTexts({o.Kind}) ? o.SQL + Collate() : o.SQL;
  }

  // An ORDER BY term of a DISTINCT TOP query as the output column it names:
  // an output alias, the same expression, or the same column of a table,
  // query or derived table, named with or without its table.
  std::string OutputKey(const Expr& key, const std::vector<OutputColumn>& outputs, Scope& scope) {
    if (key.Kind == Ek::Name && key.Parts.size() == 1)
      for (const OutputColumn& o : outputs)
        if (!o.Alias.empty() && SameText(o.Alias, key.Parts.back())) return AccessQueryIdentifier(o.Name);
    const std::string text = Value(key, scope).SQL;
    std::string sameColumn;
    bool star = false;
    for (const OutputColumn& o : outputs) {
      if (o.Unnamed) {
        star = true;
        continue;
      }
      if (o.Value == text) return AccessQueryIdentifier(o.Name);
      if (sameColumn.empty() && key.Kind == Ek::Name && !o.Column.empty() && SameText(o.Column, key.Parts.back()) &&
          (key.Parts.size() == 1 || o.Table.empty() || SameText(o.Table, key.Parts[key.Parts.size() - 2])))
        sameColumn = o.Name;
    }
    if (!sameColumn.empty()) return AccessQueryIdentifier(sameColumn);
    // A column of a "*" whose columns are not known.
    if (star && key.Kind == Ek::Name) return AccessQueryIdentifier(key.Parts.back());
    throw Refusal{"an ORDER BY term of its DISTINCT TOP select is not an output column"};
  }

  // The output columns of s, each with the name Access gives it; a "*" (or
  // "table.*") stands for the columns of its tables.
  std::vector<OutputColumn> OutputColumns(const Select& s, Scope& scope) {
    std::vector<OutputColumn> outputs;
    for (const Item& item : s.Items) {
      const Expr& v = *item.Value;
      if (v.Kind == Ek::Star || (v.Kind == Ek::Name && v.Parts.back() == "*")) {
        StarColumns(v, scope, outputs);
        continue;
      }
      OutputColumn o;
      const Out value = Value(v, scope, true);
      o.Value = value.SQL;
      // An expression that may give a text carries the file's collation out
      // of the view, so that a statement comparing the view's column compares
      // as Access does (a table's column carries its own).
      o.SQL = v.Kind != Ek::Name && ComparesTexts({value.Kind}) ? value.SQL + Collate() : value.SQL;
      o.Alias = item.Alias;
      if (v.Kind == Ek::Name && value.Kind != K::Null) {  // a column, not a parameter read as Null
        o.Column = v.Parts.back();
        if (v.Parts.size() > 1) {
          o.Table = v.Parts[v.Parts.size() - 2];
        } else if (const ScopeTable* t = FindColumn(scope, o.Column, nullptr)) {
          o.Table = t->Name;
        }
      }
      outputs.push_back(std::move(o));
    }
    NameOutputColumns(outputs);
    return outputs;
  }

  // The columns of "*" or "table.*", read through the names the statement
  // gives their tables. Where a table's columns are not known the "*" stays
  // as it is, and its columns have no name here.
  void StarColumns(const Expr& star, Scope& scope, std::vector<OutputColumn>& outputs) {
    std::vector<const ScopeTable*> tables;
    bool known = star.Kind == Ek::Star || star.Parts.size() == 2;
    size_t columns = 0;
    for (const ScopeTable& t : scope.Tables)
      if (star.Kind == Ek::Star || (star.Parts.size() == 2 && SameText(t.Name, star.Parts[0]))) {
        tables.push_back(&t);
        known = known && t.Known;
        columns += t.Columns.size();
      }
    if (!known || columns == 0) {
      OutputColumn o;
      o.SQL = Raw(star, scope, true).SQL;
      o.Unnamed = true;
      outputs.push_back(std::move(o));
      return;
    }
    for (const ScopeTable* t : tables)
      for (const std::string& c : t->Columns) {
        OutputColumn o;
        o.SQL = o.Value = AccessQueryIdentifier(t->Name) + "." + AccessQueryIdentifier(c);
        o.Table = t->Name;
        o.Column = c;
        outputs.push_back(std::move(o));
      }
  }

  // Access's names of output columns: the alias; else a column's own name,
  // or "table.column" where columns of two tables, or a column and an alias,
  // would share that name; "Expr" and 1000 plus the position for an
  // expression and for each but the last of the same column of the same
  // table output more than once.
  static void NameOutputColumns(std::vector<OutputColumn>& outputs) {
    auto expr = [](size_t i) { return "Expr" + std::to_string(1000 + i); };
    // The columns named by their own names, by their upper-case names.
    std::map<std::string, std::vector<size_t>> byColumn;
    std::set<std::string> aliases;
    for (size_t i = 0; i < outputs.size(); ++i) {
      OutputColumn& o = outputs[i];
      if (o.Unnamed) continue;
      if (!o.Alias.empty()) aliases.insert(Upper(o.Name = o.Alias));
      else if (o.Column.empty()) o.Name = expr(i);
      else byColumn[Upper(o.Column)].push_back(i);
    }
    for (const auto& [column, same] : byColumn)
      for (size_t i : same) {
        OutputColumn& o = outputs[i];
        bool shared = !o.Table.empty() && aliases.count(column) > 0, repeated = false;
        for (size_t j : same) {
          const OutputColumn& p = outputs[j];
          const bool sameTable = SameText(p.Table, o.Table);
          if (!sameTable && !o.Table.empty() && !p.Table.empty()) shared = true;
          if (sameTable && j > i) repeated = true;
        }
        o.Name = repeated ? expr(i) : shared ? o.Table + "." + o.Column : o.Column;
      }
    // A name the rules still give twice (two aliases alike, or a name that
    // "table.column" repeats): an alias keeps it first, then the earlier
    // column; the others are named by their position, so that every name is
    // one column's.
    std::set<std::string> all, used;
    std::set<size_t> keeping;  // the first alias of each name
    for (size_t i = 0; i < outputs.size(); ++i) {
      const OutputColumn& o = outputs[i];
      all.insert(Upper(o.Name));
      if (!o.Unnamed && !o.Alias.empty() && used.insert(Upper(o.Name)).second) keeping.insert(i);
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
      OutputColumn& o = outputs[i];
      if (o.Unnamed || keeping.count(i) || used.insert(Upper(o.Name)).second) continue;
      std::string name = expr(i);
      for (int k = 1; all.count(Upper(name)); ++k) name = expr(i) + "_" + std::to_string(k);
      o.Name = name;
      all.insert(Upper(name));
      used.insert(Upper(name));
    }
  }

  enum class RowKeys { None, Distinct, RowIds };

  // Which rows DISTINCTROW keeps apart: those of the tables whose columns
  // the SELECT outputs (keyed). None when they are all its tables (Access
  // then ignores DISTINCTROW); Distinct when one of them has no row id (a
  // query or a derived table): its rows are told apart by the output.
  RowKeys DistinctRowTables(const Select& s, const Scope& scope, std::vector<const ScopeTable*>& keyed) {
    std::vector<const ScopeTable*>& used = keyed;
    auto use = [&](const ScopeTable* t) {
      if (t && std::find(used.begin(), used.end(), t) == used.end()) used.push_back(t);
    };
    bool star = false, unknown = false;
    std::function<void(const Expr&)> visit = [&](const Expr& e) {
      if (e.Kind == Ek::Star) star = true;
      if (e.Kind == Ek::Name) {
        if (e.Parts.size() == 2) {
          const ScopeTable* t = nullptr;
          for (const ScopeTable& st : scope.Tables)
            if (SameText(st.Name, e.Parts[0])) t = &st;
          if (t) use(t);
          else unknown = true;
        } else if (e.Parts.size() == 1) {
          const ScopeTable* t = nullptr;
          for (const ScopeTable& st : scope.Tables)
            for (const std::string& c : st.Columns)
              if (!t && SameText(c, e.Parts[0])) t = &st;
          if (t) use(t);
          else if (!nulls_.count(e.Parts[0])) unknown = true;
        }
      }
      for (const ExprPtr& a : e.Args)
        if (a) visit(*a);
    };
    for (const Item& item : s.Items) visit(*item.Value);
    if (star || (!unknown && used.size() == scope.Tables.size())) return RowKeys::None;
    if (unknown) {
      // Which tables a name reads is not known: all of them.
      used.clear();
      for (const ScopeTable& st : scope.Tables) used.push_back(&st);
    }
    for (const ScopeTable* t : used)
      if (t->Table.empty() || !catalog_.HasRowId(t->Table) || RowIdName(*t).empty()) return RowKeys::Distinct;
    return RowKeys::RowIds;
  }

  // A name of the table's row id that is no column of it; empty when all are.
  static std::string RowIdName(const ScopeTable& t) {
    for (const char* name : {"rowid", "_rowid_", "oid"})
      if (std::none_of(t.Columns.begin(), t.Columns.end(), [&](const std::string& c) { return SameText(c, name); }))
        return name;
    return std::string();
  }

  TAccessQueryCatalog& catalog_;
  const std::set<std::string>& nulls_;
  TAccessQueryTranslation& out_;
  std::string collation_;  // Collate()
  std::map<std::string, int> nameStarts_;  // where the text writes each name of NameTexts first
};

}  // namespace

TAccessQueryTranslation TranslateAccessQuery(const std::string& accessSQL, TAccessQueryCatalog& catalog,
                                             const std::set<std::string>& nullNames) {
  TAccessQueryTranslation result;
  try {
    Parser parser(Tokenize(accessSQL));
    std::unique_ptr<Query> query = parser.ParseAll();
    Writer writer(catalog, nullNames, result);
    result.SQL = writer.QueryText(*query, nullptr, true);
  } catch (const Refusal& refusal) {
    result.SQL.clear();
    result.Error = refusal.Why;
  } catch (const std::exception& e) {
    // The catalog's: a statement the translator asked about did not prepare.
    result.SQL.clear();
    result.Error = e.what();
  }
  return result;
}

std::string AccessQueryDottedName(const std::string& name) {
  std::string dotted;
  bool bracketed = false;
  for (char c : name) {
    if (bracketed) {
      if (c == ']') bracketed = false;
      else dotted += c;
    } else if (c == '[') {
      bracketed = true;
    } else {
      dotted += c == '!' ? '.' : c;
    }
  }
  return dotted;
}

}  // namespace ostrix
