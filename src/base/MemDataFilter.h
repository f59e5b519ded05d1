// Filter expressions: the lexem lists and the lexer of filter texts, the
// nodes of a parsed condition, and the condition and filter classes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/CRParser.h"
#include "platform/ClassDesc.h"
#include "platform/Variant.h"

namespace ostrix {

class TData;
class TFieldDesc;

// Lexem lists of the filter and IndexFieldNames parsers, built by MemDataInitialize.
extern std::unique_ptr<TLexemList> FilterSymbolLexems;
extern std::unique_ptr<TLexemList> FilterKeywordLexems;
void CreateFilterLexems();
void FreeFilterLexems();

// Kinds of expression nodes.
enum TExpressionNodeType : uint8_t {
  ntEqual = 1,
  ntMore = 2,
  ntLess = 3,
  ntMoreEqual = 4,
  ntLessEqual = 5,
  ntNoEqual = 6,
  ntAnd = 7,
  ntOr = 8,
  ntNot = 9,
  ntField = 10,
  ntValue = 11,
  ntLike = 14,
  ntNotLike = 15,
  ntIn = 16,
  ntNotIn = 17,
  ntLower = 18,
  ntUpper = 19,
  ntBetween = 20,     // while parsing only
  ntNotBetween = 21,  // while parsing only
  ntYear = 22,
  ntMonth = 23,
  ntDay = 24,
  ntHour = 25,
  ntMinute = 26,
  ntSecond = 27,
  ntDate = 28,
  ntTime = 29,
  ntTrim = 30,
  ntTrimLeft = 31,
  ntTrimRight = 32,
  ntPlus = 33,
  ntMinus = 34,
  ntMul = 35,
  ntDiv = 36
};

// One node of a parsed condition. The condition owns every node it made
// (TCondition::Nodes); the links between nodes only use them.
class TExpressionNode : public TObject {
public:
  OSTRIX_CLASS(TExpressionNode, TObject, TClassDesc)
  uint8_t NodeType = 0;
  TExpressionNode* LeftOperand = nullptr;
  TExpressionNode* RightOperand = nullptr;
  TFieldDesc* FieldDesc = nullptr;
  Variant Value;  // constant, field name or IN list
  bool UsesCalcFields = false;
};

// The lexer of filter texts and IndexFieldNames: filter symbols and
// keywords; in bracket mode quotes are ordinary characters.
class TBoolParser : public TParser {
public:
  explicit TBoolParser(std::string_view text);
  bool IsStringQuote(char c) const override;
  void ToRightQuote(char quote) override;
  bool BracketMode = false;
};

// A parsed Boolean condition over the fields of a record set.
class TCondition : public TObject {
public:
  OSTRIX_CLASS(TCondition, TObject, TClassDesc)
  TCondition(TData* owner, std::string text);
  ~TCondition() override;

  [[noreturn]] virtual void RaiseError() = 0;
  virtual TFieldDesc* FindField(std::string_view name);
  virtual void Parse();
  virtual void FreeNodes();
  // A new empty node, owned by the condition until FreeNodes.
  TExpressionNode* NewNode();

  TData* Owner;
  TExpressionNode* Root = nullptr;
  std::vector<std::unique_ptr<TExpressionNode>> Nodes;
  TBoolParser* Parser = nullptr;  // the lexer while Parse runs
  int32_t Code = 0;
  std::string Lexem;
  std::string Text;
};

class TFilter : public TCondition {
public:
  OSTRIX_CLASS(TFilter, TCondition, TClassDesc)
  using TCondition::TCondition;
  [[noreturn]] void RaiseError() override;
};

}  // namespace ostrix
