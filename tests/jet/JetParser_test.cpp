// The expression parser: tree shapes, precedence, literals and names, the
// errors of what the language lacks, and the normalizer.
#include "jet/JetParser.h"

#include <gtest/gtest.h>

#include "jet/JetDatabase.h"
#include "jet/JetTable.h"
#include "platform/DateUtils.h"

namespace ostrix {
namespace {

// The tree as text: operations in parentheses, calls as NAME(args),
// identifiers in brackets, texts in quotes, other literals as their kind and
// value.
std::string Render(const TJetExpression* n) {
  if (!n) return "<none>";
  switch (n->Kind) {
    // The arguments of a group are joined without a separator, so "()" gives "{}" and "(5)" gives
    // "{Integer:5}".
    case jekGroup: {
      std::string s = "{";
      for (const auto& a : n->Arguments) s += Render(a.get());
      return s + "}";
    }
    case jekIdentifier: return "[" + VarToStr(n->Value) + "]";
    case jekLiteral: {
      const Variant& v = n->Value;
      if (v.IsNull()) return "Null";
      // The quotes keep the text 'True' apart from the constant True. Quotes inside the value are
      // not doubled: 'it''s' in the source comes out as 'it's'.
      if (VarIsStr(v)) return "'" + VarToStr(v) + "'";
      // In this format "nn" stands for minutes, since "mm" is the month. A literal with a time
      // alone falls on day zero, so #12:15:30# prints the date 1899-12-30.
      if (v.VType() == varDate) return "#" + FormatDateTime("yyyy-mm-dd hh:nn:ss", v.AsDateTime()) + "#";
      if (v.VType() == varBoolean) return v.AsBoolean() ? "True" : "False";
      // The type prefix makes the chosen number type part of the expected text: 12 is an Integer,
      // while 3000000000 is above the signed 32-bit maximum of 2147483647 and is expected as a
      // Double.
      return VarTypeAsText(v.VType()) + ":" + VarToStr(v);
    }
    case jekOperation:
      // The operator is printed from its text in Value. The numeric code in Operator doesn't show,
      // so two trees that differ just in that code render alike.
      return "(" + Render(n->Left.get()) + " " + VarToStr(n->Value) + " " + Render(n->Right.get()) + ")";
    case jekFunction: {
      std::string s = VarToStr(n->Value) + "(";
      for (size_t i = 0; i < n->Arguments.size(); ++i) s += (i ? ", " : "") + Render(n->Arguments[i].get());
      return s + ")";
    }
    default: return "?";
  }
}

// Gives the message of the engine error, or an empty string if the text parses. An exception of
// another type isn't caught here and fails the test that called.
std::string ParseError(const std::string& text) {
  try {
    TJetTable::ParseExpression(text, nullptr);
  } catch (const EJetError& e) {
    return e.what();
  }
  return "";
}

// Every node's Parent is the node that holds it.
void CheckParents(const TJetExpression* n, const TJetExpression* parent) {
  // A failed ASSERT leaves just this call, not the whole walk, so the caller goes on with the
  // siblings and one run can report several wrong links.
  ASSERT_EQ(n->Parent, parent);
  if (n->Left) CheckParents(n->Left.get(), n);
  if (n->Right) CheckParents(n->Right.get(), n);
  for (const auto& a : n->Arguments) CheckParents(a.get(), n);
}

TEST(JetExpressionParser, TreesOfTheLanguage) {
  // A minus sign becomes a product with -1, and a plus sign leaves no node. The minus stays with
  // its operand: a * -b is a * (-1 * b), not (a * -1) * b.
  const std::pair<const char*, const char*> cases[] = {
      {"Now()", "NOW()"},
      {"now()", "NOW()"},
      {"Date", "[DATE]"},  // a function name without "(" names a column
      {"\"abc\"", "'abc'"},
      {"'abc'", "'abc'"},
      {"'it''s'", "'it's'"},
      {"\"say \"\"hi\"\"\"", "'say \"hi\"'"},
      {"12", "Integer:12"},
      {"1.5", "Double:1.5"},
      {"3000000000", "Double:3000000000"},
      {"[Unit Price]*2", "([Unit Price] * Integer:2)"},
      {"#2020-01-31#", "#2020-01-31 00:00:00#"},
      {"#1/31/2020 10:30 PM#", "#2020-01-31 22:30:00#"},
      {"#12:15:30#", "#1899-12-30 12:15:30#"},
      {"[a] & [b]", "([a] & [b])"},
      {"Left([Name], 3)", "LEFT([Name], Integer:3)"},
      {"Left([a] * 2, 3)", "LEFT(([a] * Integer:2), Integer:3)"},
      {"Left$(x, 1)", "LEFT$([x], Integer:1)"},
      {"NOT [x] = 1", "NOT(([x] = Integer:1))"},
      {"-5", "(Integer:-1 * Integer:5)"},
      {"+5", "Integer:5"},
      {"2 * +3", "(Integer:2 * Integer:3)"},
      {"6 / +2", "(Integer:6 / Integer:2)"},
      {"a * +b - c", "(([a] * [b]) - [c])"},
      {"a * -b", "([a] * (Integer:-1 * [b]))"},
      {"a <> b", "([a] <> [b])"},
      {"a<=b", "([a] <= [b])"},
      {"a >= b", "([a] >= [b])"},
      {"a < b", "([a] < [b])"},
      {"[Salary]>100000", "([Salary] > Integer:100000)"},
      // Usual precedence, left-associative.
      {"a - b - c", "(([a] - [b]) - [c])"},
      {"a / b / c", "(([a] / [b]) / [c])"},
      {"a * b + c", "(([a] * [b]) + [c])"},
      {"a + b * c", "([a] + ([b] * [c]))"},
      {"a * b - c * d", "(([a] * [b]) - ([c] * [d]))"},
      {"-a + b", "((Integer:-1 * [a]) + [b])"},
      {"a + b = c", "(([a] + [b]) = [c])"},
      {"a & b + c", "([a] & ([b] + [c]))"},
      {"a = b & c", "([a] = ([b] & [c]))"},
      {"(a + b) * c", "({([a] + [b])} * [c])"},
      {"[LastName] & \", \" & [FirstName]", "(([LastName] & ', ') & [FirstName])"},
      {"([Salary]*[MonthlySalary]/[DecimalTest])*34.12342134",
       "({(([Salary] * [MonthlySalary]) / [DecimalTest])} * Double:34.12342134)"},
      // Constants are no column names; in brackets they are.
      {"True", "True"},
      {"yes", "True"},
      {"Off", "False"},
      {"Null", "Null"},
      {"[True]", "[True]"},
      {"a.b", "[a.b]"},
      {"[a].[b c]", "[a.b c]"},
      {"Table", "[TABLE]"},
      {"(5)", "{Integer:5}"},
      {"()", "{}"},
      {"=Date()", "DATE()"},
      {"  ", "<none>"},
      {"", "<none>"},
  };
  for (const auto& [text, tree] : cases) {
    SCOPED_TRACE(text);
    auto root = TJetTable::ParseExpression(text, nullptr);
    // Render returns a std::string, so this compares characters although the expected side is a
    // plain char pointer.
    EXPECT_EQ(Render(root.get()), tree);
    // Blank input has no root, and CheckParents reads its node without a null check. A root has no
    // parent, hence the null.
    if (root) CheckParents(root.get(), nullptr);
  }
}

TEST(JetExpressionParser, WhatTheLanguageLacksIsAnError) {
  // Messages quote a word as it was typed, "Foo" or "or", though a tree shows function names in
  // upper case. One leading "=" is allowed, as in "=Date()", so it takes "==1" to reach the unary
  // error.
  const std::pair<const char*, const char*> cases[] = {
      {"Foo(1)", "Unknown function \"Foo\""},
      {"[My Col](1)", "Unknown function \"My Col\""},
      {"*5", "Illegal unary operation 10"},
      {"==1", "Illegal unary operation 19"},
      {"< 1", "Illegal unary operation 18"},
      {"a = <> b", "Illegal unary operation 8000"},
      {"a + * b", "Illegal unary operation 10"},
      {"a +", "Missing operand after \"+\" in expression"},
      {"NOT", "Missing operand after \"NOT\" in expression"},
      {"Left(a, )", "Unexpected \")\" in expression"},
      {"a b", "Unexpected \"b\" in expression"},
      {"1 2", "Unexpected \"2\" in expression"},
      {"[a] [b]", "Unexpected \"[b]\" in expression"},
      {"a And b", "The operator \"And\" is not supported in expressions"},
      {"a or b", "The operator \"or\" is not supported in expressions"},
      {"a Mod 2", "The operator \"Mod\" is not supported in expressions"},
      {"a Like 'x*'", "The operator \"Like\" is not supported in expressions"},
      {"a \\ 2", "The operator \"\\\" is not supported in expressions"},
      {"a ^ 2", "The operator \"^\" is not supported in expressions"},
      {"a ! b", "Unexpected \"!\" in expression"},
      {"a ;", "Unexpected \";\" in expression"},
      {"(a", "Missing \")\" in expression"},
      {"Left(a, 1", "Missing \")\" in expression"},
      {"a)", "Unexpected \")\" in expression"},
      {"[a", "Missing \"]\" in expression"},
      {"[]", "Empty column name in expression"},
      {"#2020-01-31", "Missing \"#\" in expression"},
      {"#2020-13-01#", "Invalid date literal \"#2020-13-01#\" in expression"},
      {"#31/1/2020#", "Invalid date literal \"#31/1/2020#\" in expression"},
      {"'abc", "Missing closing quote in expression"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(ParseError(text), message) << text;
  // Stack-hungry input from a file is refused, not followed.
  EXPECT_EQ(ParseError(std::string(300, '(') + "1" + std::string(300, ')')), "Expression is too complex");
  // A row of signs nests as deeply as parentheses do, because every minus takes the rest of the
  // text as its operand.
  EXPECT_EQ(ParseError(std::string(300, '-') + "1"), "Expression is too complex");
  // This text has no nesting, but sums group to the left: 1+1+1 is ((1 + 1) + 1). With 3000
  // additions the tree would be 3000 levels deep, and a recursive walk such as Render would go
  // down as far.
  std::string chain = "1";
  for (int i = 0; i < 3000; ++i) chain += "+1";
  EXPECT_EQ(ParseError(chain), "Expression is too complex");
  // For a control character some error is required, but its wording is left open.
  EXPECT_NE(ParseError("a \x01"), "");
}

TEST(JetExpressionParser, CollectsColumnNamesOnce) {
  std::vector<std::string> names;
  // Names are collected in upper case in the order they first appear, so [a] and [A] give one "A".
  // Len is a call and adds nothing, while Date without parentheses counts as a column.
  auto root = TJetTable::ParseExpression("[a] + [A] * Len([Unit Price]) + b.c - Date", &names);
  ASSERT_TRUE(root);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "UNIT PRICE", "B.C", "DATE"}));
  // Emptied so that the next check sees nothing but what the second parse adds.
  names.clear();
  TJetTable::ParseExpression("True & 'x' & Now()", &names);
  EXPECT_TRUE(names.empty());
}

TEST(JetExpressionNormalizer, RegroupsOnlyBareSumsUnderProducts) {
  // Parsed trees are already grouped: the normalizer leaves them as they are.
  for (const char* text : {"a * b + c", "a + b * c", "(a + b) * c", "-a + b", "a / (b - c)"}) {
    auto root = TJetExpressionParser::Parse(text);
    std::string before = Render(root.get());
    // Visit gets the owning pointer itself and not a copy of the node, so the tree has to be read
    // from that pointer again afterwards. The parentheses in these texts are group nodes, which
    // keep a sum apart from its product.
    TJetExpressionNormalizer().Visit(root);
    EXPECT_EQ(Render(root.get()), before) << text;
  }
  // A hand-built (a + b) * c without a group becomes a + (b * c), and
  // a * (b + c) becomes (a * b) + c.
  auto id = [](const char* name) {
    auto n = std::make_unique<TJetExpression>(jekIdentifier, nullptr);
    n->Value = Variant(name);
    return n;
  };
  auto op = [](int code, const char* text, std::unique_ptr<TJetExpression> l, std::unique_ptr<TJetExpression> r) {
    auto n = std::make_unique<TJetExpression>(jekOperation, nullptr);
    n->Operator = code;
    n->Value = Variant(text);
    // The parent links must be set before the moves below, which leave l and r null. The address
    // stays valid after the return, because moving a unique_ptr doesn't move the node.
    l->Parent = n.get();
    r->Parent = n.get();
    n->Left = std::move(l);
    n->Right = std::move(r);
    return n;
  };
  // Regrouping changes the result, which is why parentheses need a group node: with 1, 2 and 3, (1
  // + 2) * 3 is 9 but 1 + (2 * 3) is 7.
  auto left = op(jlxMultiply, "*", op(jlxPlus, "+", id("a"), id("b")), id("c"));
  TJetExpressionNormalizer().Visit(left);
  EXPECT_EQ(Render(left.get()), "([a] + ([b] * [c]))");
  // Regrouping hands operands to new owners, so the Parent links have to follow them.
  CheckParents(left.get(), nullptr);
  auto right = op(jlxDivide, "/", id("a"), op(jlxMinus, "-", id("b"), id("c")));
  TJetExpressionNormalizer().Visit(right);
  EXPECT_EQ(Render(right.get()), "(([a] / [b]) - [c])");
  CheckParents(right.get(), nullptr);
  // A node of an unknown kind is refused.
  auto bad = std::make_unique<TJetExpression>(static_cast<TJetExpressionKind>(3), nullptr);
  EXPECT_THROW(TJetExpressionNormalizer().Visit(bad), EJetError);
}

TEST(JetParser, KeywordsAndFunctionIds) {
  // Keywords match in any case. The "$" belongs to the function name: if the word ended before it,
  // the code after LEFT$ would not be NOT.
  TJetParser lexer("create Left$ NOT view x");
  EXPECT_EQ(lexer.GetNextCode(), jlxCREATE);
  EXPECT_EQ(lexer.GetNextCode(), 7029);  // LEFT$
  EXPECT_EQ(lexer.GetNextCode(), jlxNOT);
  EXPECT_EQ(lexer.GetNextCode(), jlxVIEW);
  EXPECT_EQ(lexer.GetNextCode(), lxIdent);
  EXPECT_EQ(lexer.GetNextCode(), lxEnd);
  TJetParser numbers("1.5 /* note */ 2");
  EXPECT_EQ(numbers.GetNextCode(), lxNumber);
  // CurrentText belongs to the token read last, so it is checked before the next GetNextCode
  // replaces it.
  EXPECT_EQ(numbers.CurrentText, "1.5");
  EXPECT_EQ(numbers.GetNextCode(), lxNumber);
  EXPECT_EQ(numbers.CurrentText, "2");
}

}  // namespace
}  // namespace ostrix
