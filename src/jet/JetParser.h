// Access expressions (a column's DefaultValue, a calculated column's
// Expression): the lexer TJetParser, its keyword list JetKeywordLexems, the
// expression tree TJetExpression, the parser that builds it and the visitors
// that walk it.
//
// The language: numbers, texts in ' or ", date literals between # (m/d/yyyy
// or yyyy-mm-dd, optional time), column names (bare words or the exact text
// between [ and ], "a.b" joined), the constants True, False, Yes, No, On, Off
// and Null, the built-in functions with their arguments in parentheses, NOT,
// parentheses, and the operators * / (tightest), + -, &, then = <> < > <= >=,
// all left-associative, with unary - and + binding tightest of all. Anything
// else (And, Or, Mod, Like, two operands side by side, a stray character)
// raises EJetError naming it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/CRParser.h"
#include "platform/Variant.h"

namespace ostrix {

// Token codes of the expression language beyond the framework's symbol codes
// (lxLeftParen 8, lxRightParen 9, "*" 10, "+" 11, "," 12, "-" 13, "." 14,
// "/" 15, "<" 18, "=" 19, ">" 20, "&" 6).
constexpr int jlxAmpersand = 6;
constexpr int jlxMultiply = 10;
constexpr int jlxPlus = 11;
constexpr int jlxComma = 12;
constexpr int jlxMinus = 13;
constexpr int jlxDot = 14;
constexpr int jlxDivide = 15;
constexpr int jlxLess = 18;
constexpr int jlxEqual = 19;
constexpr int jlxGreater = 20;
constexpr int jlxNotEqual = 8000;
constexpr int jlxGreaterOrEqual = 8001;
constexpr int jlxLessOrEqual = 8002;
// The words of the keyword list that are no functions (the SQL bridge looks
// at the first word of a statement with them).
constexpr int jlxCREATE = 8003;
constexpr int jlxALTER = 8004;
constexpr int jlxDROP = 8005;
constexpr int jlxVIRTUAL = 8006;
constexpr int jlxTABLE = 8007;
constexpr int jlxVIEW = 8008;
// The word NOT (a one-argument function in the tree).
constexpr int jlxNOT = 130;

// The keyword list of the lexer: the six words above and every built-in
// function name with its id (JetFunctions.cpp builds it at start-up).
extern TLexemList* JetKeywordLexems;

// The framework lexer set up for Access expressions: keywords from
// JetKeywordLexems, "." as decimal separator, blanks and comments omitted.
class TJetParser : public TParser {
public:
  explicit TJetParser(std::string_view text);
};

enum TJetExpressionKind : uint8_t {
  jekGroup1 = 1,  // treated as a group; never produced by the parser
  jekGroup = 2,
  jekIdentifier = 4,
  jekLiteral = 5,
  jekOperation = 6,
  jekFunction = 7,
};

// One node of an expression tree. A node owns its operands and arguments.
class TJetExpression {
public:
  TJetExpression(TJetExpressionKind kind, TJetExpression* parent) : Parent(parent), Kind(kind) {}
  TJetExpression(const TJetExpression&) = delete;
  TJetExpression& operator=(const TJetExpression&) = delete;

  TJetExpression* Parent;
  uint8_t Kind;
  // Operation: the operator's token code; function call: its function id.
  int32_t Operator = 0;
  // The identifier's name, the literal's value, the operator's text or the
  // function's name.
  Variant Value;
  // What the last evaluation computed.
  Variant Result = Variant::Null();
  std::unique_ptr<TJetExpression> Left;
  std::unique_ptr<TJetExpression> Right;
  // The single expression of a group; the arguments of a function call.
  std::vector<std::unique_ptr<TJetExpression>> Arguments;
};

// Reads an expression text into a tree.
class TJetExpressionParser {
public:
  // The tree of Text; nullptr when the text holds no expression (empty or
  // blanks only). When IdentifierList is given, the name of every column the
  // expression uses is added to it, upper-cased (ASCII), once.
  static std::unique_ptr<TJetExpression> Parse(std::string_view text,
                                               std::vector<std::string>* identifierList = nullptr);

private:
  TJetExpressionParser(std::string_view text, std::vector<std::string>* identifierList);
  struct Token {
    int Code = 0;
    std::string Text;
  };
  // The next token, with two-character comparisons, bracketed names, date
  // literals and texts with doubled quotes read whole.
  Token Next();
  Token Read();
  const Token& Peek();
  // A whole expression: NOT binds loosest, then the binary levels.
  std::unique_ptr<TJetExpression> ParseNot();
  // The binary operators of one level (0 loosest), left-associative.
  std::unique_ptr<TJetExpression> ParseBinary(int level);
  std::unique_ptr<TJetExpression> ParseUnary();
  std::unique_ptr<TJetExpression> ParsePrimary();
  std::unique_ptr<TJetExpression> ParseIdentifier(std::string name);
  std::unique_ptr<TJetExpression> ParseCall(const Token& name);
  // Raises "Missing operand" when nothing follows the operator just read.
  void RequireOperand(const Token& op);
  std::string ReadDelimited(char close);
  [[noreturn]] void Unexpected(const Token& token);
  struct DepthGuard;

  TJetParser lexer_;
  std::vector<std::string>* identifiers_;
  Token peeked_;
  bool hasPeeked_ = false;
  int tokens_ = 0;
  int depth_ = 0;
};

// Walks a tree. Each operation gets the slot that owns the node and may put
// another node there (which then takes the visited node's place).
class TJetExpressionVisitor {
public:
  virtual ~TJetExpressionVisitor() = default;
  // Dispatches by kind; "Invalid expression" for an unknown kind.
  void Visit(std::unique_ptr<TJetExpression>& node);

protected:
  virtual void VisitGroup(std::unique_ptr<TJetExpression>& node);
  virtual void VisitIdentifier(std::unique_ptr<TJetExpression>& node);
  virtual void VisitLiteral(std::unique_ptr<TJetExpression>& node);
  virtual void VisitOperation(std::unique_ptr<TJetExpression>& node);
  virtual void VisitFunction(std::unique_ptr<TJetExpression>& node);
};

// Regroups a tree so that "*" and "/" bind tighter than "+" and "-": an
// operation "*" or "/" whose left (else right) operand is a bare "+" or "-"
// operation trades places with it. Trees of TJetExpressionParser already have
// that grouping and pass unchanged.
class TJetExpressionNormalizer : public TJetExpressionVisitor {
protected:
  void VisitOperation(std::unique_ptr<TJetExpression>& node) override;
};

}  // namespace ostrix
