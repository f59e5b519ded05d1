// Filter expressions: the lexer of filter texts, the expression tree and its
// parser, and the evaluation of a tree for one record.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/CRFunctions.h"
#include "base/MemData.h"
#include "base/MemDataFilter.h"
#include "platform/DateUtils.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/NumText.h"
#include "platform/ScopeExit.h"
#include "platform/Unicode.h"

// Turns a filter text into a tree of nodes and computes that tree for the record in FilterRecBuf.
// Parse puts a TBoolParser over the text and runs the recursive descent ConditionParser, whose
// levels go from OR down to single factors and share one current token, held in Code and Lexem.
// The nodes belong to the condition's Nodes list and link to each other with plain pointers; Root
// is set once the whole text has been accepted. EvaluateNode then walks the tree, with MatchLike
// and EvaluateFunction as its helpers. CreateFilterLexems has to run before a parser is
// constructed, because the parser takes raw pointers to the lists.
#define OSTRIX_UNIT "MemData"

namespace ostrix {

std::unique_ptr<TLexemList> FilterSymbolLexems;
std::unique_ptr<TLexemList> FilterKeywordLexems;

namespace {

// Symbol codes.
constexpr int fsEqual = 1;
constexpr int fsMore = 2;
constexpr int fsLess = 3;
constexpr int fsMoreEqual = 4;
constexpr int fsLessEqual = 5;
constexpr int fsNoEqual = 6;
constexpr int fsLeftParen = 7;
constexpr int fsRightParen = 9;
constexpr int fsMinus = 10;
constexpr int fsPlus = 11;
constexpr int fsMul = 12;
constexpr int fsDiv = 13;
constexpr int fsLeftBracket = 14;
constexpr int fsRightBracket = 15;
// Keyword codes.
constexpr int kwAnd = 16;
constexpr int kwFalse = 17;
constexpr int kwIs = 18;
constexpr int kwLike = 19;
constexpr int kwNot = 20;
constexpr int kwNull = 21;
constexpr int kwOr = 22;
constexpr int kwTrue = 23;
constexpr int kwIn = 24;
constexpr int kwBetween = 27;
constexpr int kwGetDate = 34;

struct LexemEntry {
  const char* text;
  int code;
};

// The numbers repeat the fs constants and have to change with them. Code 8 has no symbol because
// InList sets it itself.
constexpr LexemEntry kSymbols[] = {{"=", 1},  {">", 2},  {"<", 3},  {">=", 4}, {"<=", 5}, {"<>", 6},  {"(", 7},
                                   {")", 9},  {"-", 10}, {"+", 11}, {"*", 12}, {"/", 13}, {"[", 14}, {"]", 15}};

// The numbers must agree with the kw constants and, for function names, with the cases of
// FunctionNodeType: LOWER is 25, which becomes ntLower there.
constexpr LexemEntry kKeywords[] = {
    {"AND", 16},    {"FALSE", 17},  {"IS", 18},     {"LIKE", 19},  {"NOT", 20},      {"NULL", 21},
    {"OR", 22},     {"TRUE", 23},   {"IN", 24},     {"LOWER", 25}, {"UPPER", 26},    {"BETWEEN", 27},
    {"YEAR", 28},   {"MONTH", 29},  {"DAY", 30},    {"HOUR", 31},  {"MINUTE", 32},   {"SECOND", 33},
    {"GETDATE", 34}, {"DATE", 35},  {"TIME", 36},   {"TRIM", 37},  {"TRIMLEFT", 38}, {"TRIMRIGHT", 39}};

// Node kind of a function keyword; 0 for any other code.
uint8_t FunctionNodeType(int code) {
  switch (code) {
    case 25: return ntLower;
    case 26: return ntUpper;
    case 28: return ntYear;
    case 29: return ntMonth;
    case 30: return ntDay;
    case 31: return ntHour;
    case 32: return ntMinute;
    case 33: return ntSecond;
    case 35: return ntDate;
    case 36: return ntTime;
    case 37: return ntTrim;
    case 38: return ntTrimLeft;
    case 39: return ntTrimRight;
    // Factor reads 0 as "this token cannot start an operand" and refuses the filter.
    default: return 0;
  }
}

}  // namespace

// Replaces both lists, so no parser holding pointers to the old ones may still be in use. Each
// list is sorted after its last Add.
void CreateFilterLexems() {
  FreeFilterLexems();
  FilterSymbolLexems = std::make_unique<TLexemList>();
  for (const auto& e : kSymbols) FilterSymbolLexems->Add(e.text, e.code);
  FilterSymbolLexems->Sort();
  FilterKeywordLexems = std::make_unique<TLexemList>();
  for (const auto& e : kKeywords) FilterKeywordLexems->Add(e.text, e.code);
  FilterKeywordLexems->Sort();
}

void FreeFilterLexems() {
  FilterSymbolLexems.reset();
  FilterKeywordLexems.reset();
}

// ---------------------------------------------------------------------------
// TBoolParser

TBoolParser::TBoolParser(std::string_view text) : TParser(text) {
  // Borrowed pointers: both lists must already exist and must outlive the parser.
  SymbolLexemList = FilterSymbolLexems.get();
  KeywordLexemList = FilterKeywordLexems.get();
}

// Inside [ ] a quote is an ordinary character of the field name and must not start a string.
bool TBoolParser::IsStringQuote(char c) const { return !BracketMode && TParser::IsStringQuote(c); }

// Stops on the closing quote without passing it, or at the end of the text if there is none. In
// 'it''s' the doubled quote is stepped over as a pair, so the scan ends at the last quote.
void TBoolParser::ToRightQuote(char quote) {
  while (!IsEnd(Pos)) {
    const char c = GetChar(Pos);
    if (c == '\'' && !IsEnd(Pos + 1) && GetChar(Pos + 1) == '\'') {
      Pos += 2;  // an escaped quote
      continue;
    }
    if (c == quote) return;
    ++Pos;
  }
}

// ---------------------------------------------------------------------------
// TCondition and its parser

TCondition::TCondition(TData* owner, std::string text) : Owner(owner), Text(std::move(text)) {}

TCondition::~TCondition() = default;

TFieldDesc* TCondition::FindField(std::string_view name) { return Owner->FindField(name); }

// Nodes owns the node and callers get a plain pointer, which stays valid when the vector grows
// because the node itself does not move.
TExpressionNode* TCondition::NewNode() {
  Nodes.push_back(std::make_unique<TExpressionNode>());
  return Nodes.back().get();
}

// Root points into Nodes, so it is cleared along with them.
void TCondition::FreeNodes() {
  Root = nullptr;
  Nodes.clear();
}

void TFilter::RaiseError() { throw Exception("Illegal filter expression"); }

namespace {

// One method per precedence level. Each is entered with the current token being the first of its
// construct and returns with the first token it did not use. The condition's Parser must be set
// before construction, as it is dereferenced here.
class ConditionParser {
public:
  explicit ConditionParser(TCondition& condition) : c_(condition), p_(*condition.Parser) {}

  void Next() { c_.Code = p_.GetNext(c_.Lexem); }
  [[noreturn]] void Error() {
    c_.RaiseError();
    AssertionFailed(OSTRIX_UNIT, __LINE__);  // RaiseError always raises
  }

  // The loop makes the operator group to the left: a OR b OR c becomes (a OR b) OR c. AND binds
  // tighter because its level is called for each operand.
  TExpressionNode* OrExpression() {
    TExpressionNode* left = AndExpression();
    while (c_.Code == kwOr) {
      Next();
      left = Binary(ntOr, left, AndExpression());
    }
    return left;
  }

private:
  TExpressionNode* Binary(uint8_t type, TExpressionNode* left, TExpressionNode* right) {
    TExpressionNode* node = c_.NewNode();
    node->NodeType = type;
    node->LeftOperand = left;
    node->RightOperand = right;
    return node;
  }

  TExpressionNode* Constant(Variant value) {
    TExpressionNode* node = c_.NewNode();
    node->NodeType = ntValue;
    node->Value = std::move(value);
    return node;
  }

  TExpressionNode* AndExpression() {
    TExpressionNode* left = Comparison();
    while (c_.Code == kwAnd) {
      Next();
      left = Binary(ntAnd, left, Comparison());
    }
    return left;
  }

  // Takes at most one comparison. In a = b = c the second "=" is left as the current token, and
  // the caller then refuses it. Without an operator the operand itself is returned, so a Boolean
  // field can be a whole condition.
  TExpressionNode* Comparison() {
    TExpressionNode* left = Additive();
    const int code = c_.Code;
    switch (code) {
      case fsEqual:
      case fsMore:
      case fsLess:
      case fsMoreEqual:
      case fsLessEqual:
      case fsNoEqual:
        Next();
        // The symbol code is used directly as the node type, so codes 1 to 6 must stay equal to
        // ntEqual, ntMore and the other comparison kinds.
        return Binary(static_cast<uint8_t>(code), left, Additive());
      case kwIs: {
        Next();
        // IS NULL has no node kind of its own: it becomes = with a null constant, and IS NOT NULL
        // becomes <> with one.
        uint8_t type = ntEqual;
        if (c_.Code == kwNot) {
          type = ntNoEqual;
          Next();
        }
        if (c_.Code != kwNull) Error();
        Next();
        return Binary(type, left, Constant(Null()));
      }
      case kwLike:
        Next();
        return Binary(ntLike, left, Additive());
      case kwIn:
        Next();
        return Binary(ntIn, left, InList());
      case kwBetween:
        Next();
        return Between(left, false);
      case kwNot:
        Next();
        if (c_.Code == kwLike) {
          Next();
          return Binary(ntNotLike, left, Additive());
        }
        if (c_.Code == kwIn) {
          Next();
          return Binary(ntNotIn, left, InList());
        }
        if (c_.Code == kwBetween) {
          Next();
          return Between(left, true);
        }
        Error();
      default:
        return left;
    }
  }

  // Bounds checked with this must begin with a minus, a number or a string, so a field name or a
  // parenthesis is refused there.
  bool IsBoundStart() const { return c_.Code == fsMinus || c_.Code == lxNumber || c_.Code == lxString; }

  // Builds ordinary comparisons: x BETWEEN 2 AND 5 gives x >= 2 AND x <= 5, and the NOT form gives
  // x < 2 OR x > 5. The value node is shared by both comparisons, which is possible because Nodes,
  // not the parent, owns it. A null value fails both forms, since every one of these comparisons
  // is False for null.
  TExpressionNode* Between(TExpressionNode* value, bool negated) {
    if (negated && !IsBoundStart()) Error();
    TExpressionNode* low = Additive();
    // Additive does not consume AND, so the separator is still the current token here and is not
    // taken for a logical AND.
    if (c_.Code != kwAnd) Error();
    Next();
    if (!IsBoundStart()) Error();
    TExpressionNode* high = Additive();
    if (negated) return Binary(ntOr, Binary(ntLess, value, low), Binary(ntMore, value, high));
    return Binary(ntAnd, Binary(ntMoreEqual, value, low), Binary(ntLessEqual, value, high));
  }

  // Groups to the left, which matters for minus: 10 - 4 - 3 is (10 - 4) - 3 = 3.
  TExpressionNode* Additive() {
    TExpressionNode* left = Multiplicative();
    while (c_.Code == fsPlus || c_.Code == fsMinus) {
      const uint8_t type = c_.Code == fsPlus ? ntPlus : ntMinus;
      Next();
      left = Binary(type, left, Multiplicative());
    }
    return left;
  }

  TExpressionNode* Multiplicative() {
    TExpressionNode* left = Factor();
    while (c_.Code == fsMul || c_.Code == fsDiv) {
      const uint8_t type = c_.Code == fsMul ? ntMul : ntDiv;
      Next();
      left = Binary(type, left, Factor());
    }
    return left;
  }

  // The lexem comes without its outer quotes. They are put back so that DequoteString can reduce
  // doubled quotes: it''s becomes it's.
  static std::string StringText(const std::string& lexem) { return DequoteString("'" + lexem + "'", '\''); }

  TExpressionNode* FieldNode(const std::string& name) {
    TFieldDesc* field = c_.FindField(name);
    // Unknown names are reported while parsing, so a field node in the tree has a descriptor.
    if (!field) throw Exception(Format("Field %s not found", {name}));
    TExpressionNode* node = c_.NewNode();
    node->NodeType = ntField;
    node->FieldDesc = field;
    node->Value = Variant(name);
    return node;
  }

  TExpressionNode* Factor() {
    const int code = c_.Code;
    switch (code) {
      case lxString: {
        // The text must be taken before Next, which overwrites Lexem.
        TExpressionNode* node = Constant(Variant(StringText(c_.Lexem)));
        Next();
        return node;
      }
      case lxNumber: {
        int64_t i;
        // A number that fits an Int64 stays an integer; others, such as one with a fraction, go
        // through StrToFloat.
        Variant value = TryStrToInt64(c_.Lexem, i) ? Variant(i) : Variant(StrToFloat(c_.Lexem));
        Next();
        return Constant(std::move(value));
      }
      case lxIdent: {
        // Copied because the Next calls below replace Lexem. Dotted parts are joined again, so
        // T.Code is looked up as one name.
        std::string name = c_.Lexem;
        Next();
        while (c_.Code == lxSymbol && c_.Lexem == ".") {
          Next();
          if (c_.Code != lxIdent) Error();
          name += "." + c_.Lexem;
          Next();
        }
        return FieldNode(name);
      }
      case fsLeftParen: {
        Next();
        TExpressionNode* node = OrExpression();
        if (c_.Code != fsRightParen) Error();
        Next();
        return node;
      }
      case fsLeftBracket:
        return FieldNode(BracketedName());
      case kwTrue:
      case kwFalse:
      case kwNull: {
        Variant value = code == kwTrue ? Variant(true) : (code == kwFalse ? Variant(false) : Null());
        Next();
        return Constant(std::move(value));
      }
      case kwGetDate:
        Next();
        // Read once at parse time: the records are compared with the moment of parsing, not of
        // evaluation, until the text is parsed again.
        return Constant(VarFromDateTime(Now()));
      // NOT takes just the next factor, so NOT a LIKE 'x%' arrives as (NOT a) LIKE 'x%'.
      // EvaluateNode recognises that shape and negates the match instead of the operand. To negate
      // other comparisons, parentheses are needed: NOT (a = 1).
      case kwNot: {
        Next();
        TExpressionNode* node = c_.NewNode();
        node->NodeType = ntNot;
        node->LeftOperand = Factor();
        return node;
      }
      // A leading minus becomes a multiplication, so -5 is the tree -1 * 5. Two minus signs in a
      // row are refused, while a plus may be followed by a minus.
      case fsMinus: {
        Next();
        if (c_.Code != lxIdent && c_.Code != lxNumber && c_.Code != fsLeftParen && c_.Code != fsPlus) Error();
        TExpressionNode* minusOne = Constant(Variant(int64_t{-1}));
        return Binary(ntMul, minusOne, Factor());
      }
      case fsPlus:
        Next();
        if (c_.Code != lxIdent && c_.Code != lxNumber && c_.Code != fsLeftParen && c_.Code != fsPlus &&
            c_.Code != fsMinus)
          Error();
        return Factor();
      default:
        break;
    }
    const uint8_t function = FunctionNodeType(code);
    if (function == 0) Error();
    Next();
    if (c_.Code != fsLeftParen) Error();
    Next();
    // The argument must start with a name or a string. Function names are keywords, so nested
    // calls such as LOWER(TRIM(x)) are refused, as is a name in brackets.
    if (c_.Code != lxIdent && c_.Code != lxString) Error();
    TExpressionNode* argument = Factor();
    if (c_.Code != fsRightParen) Error();
    Next();
    TExpressionNode* functionNode = c_.NewNode();
    functionNode->NodeType = function;
    // The argument node is returned, not the function node. The function hangs on its LeftOperand,
    // which a field or value node does not otherwise use; EvaluateNode treats a set LeftOperand
    // there as a function to apply.
    argument->LeftOperand = functionNode;
    return argument;
  }

  // After "[": every token up to "]" (or the end), blanks included.
  std::string BracketedName() {
    std::string name;
    // The lexer modes must change before the next token is read, so that [Order Date] keeps its
    // blank and the case of any keyword in it.
    p_.OmitBlanks = false;
    p_.BracketMode = true;
    p_.UppercaseKeywords = false;
    // Puts the modes back even if the text ends inside the brackets or the lexer raises.
    struct Restore {
      TBoolParser& p;
      ~Restore() {
        p.OmitBlanks = true;
        p.BracketMode = false;
        p.UppercaseKeywords = true;
      }
    } restore{p_};
    Next();
    while (c_.Code != lxEnd && c_.Code != fsRightBracket) {
      name += c_.Lexem;
      Next();
    }
    if (c_.Code == fsRightBracket) {
      // The modes must be back before this Next, because it already reads the token after "]".
      p_.OmitBlanks = true;
      p_.BracketMode = false;
      p_.UppercaseKeywords = true;
      Next();
    }
    return name;
  }

  // After IN or NOT IN; the current token must be "(".
  TExpressionNode* InList() {
    if (c_.Code != fsLeftParen) Error();
    c_.Code = 8;  // an IN list whose "(" has been read
    std::vector<Variant> values;
    {
      // Inside the list a comma separates values, so the lexer uses a point for decimals whatever
      // the current setting: (1,2) is two values, not one fraction. The inner block restores the
      // separator before the token after ")" is read.
      const char savedSeparator = p_.DecimalSeparator;
      struct Restore {
        TBoolParser& p;
        char separator;
        ~Restore() { p.DecimalSeparator = separator; }
      } restore{p_, savedSeparator};
      p_.DecimalSeparator = '.';
      Next();
      while (c_.Code != fsRightParen) {
        // Commas are skipped wherever they stand.
        if (c_.Code == lxSymbol && c_.Lexem == ",") {
          Next();
          continue;
        }
        // Signs are handled here because the list holds ready values, not expression nodes. Before
        // a string the sign becomes part of the text.
        std::string sign;
        if (c_.Code == fsMinus || c_.Code == fsPlus) {
          sign = c_.Lexem;
          Next();
        }
        if (c_.Code == lxNumber) {
          const std::string text = sign + c_.Lexem;
          int64_t i;
          if (TryStrToInt64(text, i)) {
            values.emplace_back(i);
          } else {
            // StrToFloat expects the separator of the format settings. If that is a comma, the
            // lexem 1.5 is changed to 1,5 first.
            std::string local = text;
            for (char& ch : local)
              if (ch == '.') ch = DefaultFormatSettings().DecimalSeparator;
            values.emplace_back(StrToFloat(local));
          }
        } else if (c_.Code == lxString) {
          values.emplace_back(sign + StringText(c_.Lexem));
        } else {
          // Also ends the loop when the text stops before ")", since the end token is neither a
          // number nor a string.
          Error();
        }
        Next();
      }
      if (values.empty()) Error();
    }
    Next();  // past ")", with the usual decimal separator
    Variant list = VarArrayCreate({0, static_cast<int64_t>(values.size()) - 1}, varVariant);
    for (size_t i = 0; i < values.size(); ++i) VarArrayPut(list, values[i], static_cast<int64_t>(i));
    return Constant(std::move(list));
  }

  TCondition& c_;
  TBoolParser& p_;
};

}  // namespace

// Replaces the previous tree. A blank text leaves Root null, which IsFiltered takes as no filter
// text. If parsing raises, Root is null as well, because it is assigned last.
void TCondition::Parse() {
  FreeNodes();
  // The cast keeps bytes above 127 from being negative, which would make them count as blanks.
  const bool blank = std::all_of(Text.begin(), Text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
  if (blank) return;
  TBoolParser parser(Text);
  Parser = &parser;
  // The parser is a local object, so the pointer to it must be dropped on every way out,
  // exceptions included.
  ScopeExit detach([this] { Parser = nullptr; });
  ConditionParser p(*this);
  p.Next();
  TExpressionNode* root = p.OrExpression();
  // Scans the flat node list instead of walking the tree. One calculated field anywhere marks the
  // root.
  for (const auto& node : Nodes)
    if (node->NodeType == ntField && node->FieldDesc && IsCalculatedKind(node->FieldDesc->FieldDescKind))
      root->UsesCalcFields = true;
  // Text left over: the expression is refused as a whole.
  if (Code != lxEnd) RaiseError();
  Root = root;
}

// ---------------------------------------------------------------------------
// Evaluation

bool TData::IsFiltered() { return CachedUpdates || FilterFunc || FilterMDFunc || (Filter && Filter->Root); }

// needsCalc is set to true when a calculated field is read and is not reset here, so the caller
// must initialise it.
void TData::EvaluateFilter(TExpressionNode* node, Variant& result, bool& needsCalc) {
  EvaluateNode(node, result, needsCalc);
}

// The whole text must match, byte by byte and with regard to case; callers fold case beforehand. %
// and * stand for any run of bytes, even an empty one, and _ for exactly one.
bool TData::MatchLike(std::string_view text, std::string_view pattern) {
  struct Matcher {
    std::string_view s, p;
    bool Match(size_t si, size_t pi, bool afterBackslash) const {
      while (pi < p.size()) {
        const char c = p[pi];
        if (c == '%' || c == '*') {
          ++pi;
          // A wildcard at the end accepts whatever is left of the text.
          if (pi == p.size()) return true;
          // Tries each possible length of the run. For "abc" and a%c, the rest "bc" fails against
          // c, then the rest "c" matches. The bound includes s.size() so that an empty rest is
          // tried too.
          for (size_t k = si; k <= s.size(); ++k)
            if (Match(k, pi, false)) return true;
          return false;
        }
        if (si >= s.size()) return false;
        char literal;
        if (c == '\\') {
          // A backslash escapes just the wildcards and itself; before any other character, or at
          // the end of the pattern, it stands for itself.
          const bool escape = pi + 1 < p.size() &&
                              (p[pi + 1] == '%' || p[pi + 1] == '*' || p[pi + 1] == '\\' || p[pi + 1] == '_');
          if (escape) {
            literal = p[pi + 1];
            // Remembers that a literal backslash was just matched: a _ right after it is then
            // compared as an underscore, not used as a wildcard.
            afterBackslash = literal == '\\';
            pi += 2;
          } else {
            literal = '\\';
            afterBackslash = true;
            pi += 1;
          }
          if (s[si] != literal) return false;
          ++si;
          continue;
        }
        if (c == '_' && !afterBackslash) {
          ++si;
          ++pi;
          continue;
        }
        afterBackslash = false;
        if (s[si] != c) return false;
        ++si;
        ++pi;
      }
      return si == s.size();
    }
  };
  return Matcher{text, pattern}.Match(0, 0, false);
}

// Both callers pass non-null values only. Strings are parsed as a date or time; other values are
// read as a date-time.
Variant TData::EvaluateFunction(uint8_t kind, const Variant& value) {
  auto dateOf = [&value]() { return VarIsStr(value) ? StrToDate(VarToStr(value)) : value.AsDateTime(); };
  auto timeOf = [&value]() { return VarIsStr(value) ? StrToTime(VarToStr(value)) : value.AsDateTime(); };
  switch (kind) {
    case ntLower:
      return Variant(LowerCase(std::string_view(VarToStr(value))));
    case ntUpper:
      return Variant(UpperCase(std::string_view(VarToStr(value))));
    case ntYear:
    case ntMonth:
    case ntDay: {
      int y, m, d;
      DecodeDate(dateOf(), y, m, d);
      return Variant(static_cast<int16_t>(kind == ntYear ? y : (kind == ntMonth ? m : d)));
    }
    case ntHour:
    case ntMinute:
    case ntSecond: {
      int h, n, s, ms;
      DecodeTime(timeOf(), h, n, s, ms);
      return Variant(static_cast<int16_t>(kind == ntHour ? h : (kind == ntMinute ? n : s)));
    }
    case ntDate:
      // The whole part of a date-time is the day and the fraction is the time: 45000.75 gives the
      // date 45000, and ntTime gives 0.75, which is 18:00.
      return VarFromDateTime(VarIsStr(value) ? StrToDate(VarToStr(value)) : std::trunc(value.AsDateTime()));
    case ntTime: {
      if (VarIsStr(value)) return VarFromDateTime(StrToTime(VarToStr(value)));
      const double dt = value.AsDateTime();
      return VarFromDateTime(dt - std::trunc(dt));
    }
    case ntTrim:
    case ntTrimLeft:
    case ntTrimRight: {
      std::u16string w = VarToWideStr(value);
      // Works on the range [b, e), with one end left alone for the one-sided kinds. Everything up
      // to the blank is cut, so tabs and line breaks go too; a text of blanks alone ends with b
      // equal to e and gives an empty string.
      size_t b = 0, e = w.size();
      if (kind != ntTrimRight)
        while (b < e && w[b] <= u' ') ++b;
      if (kind != ntTrimLeft)
        while (e > b && w[e - 1] <= u' ') --e;
      return Variant(std::u16string_view(w).substr(b, e - b));
    }
    default:
      AssertionFailed(OSTRIX_UNIT, __LINE__);
  }
}

namespace {

bool IsCalcField(const TFieldDesc* field) {
  return field && IsCalculatedKind(field->FieldDescKind);
}

bool IsDateField(const TExpressionNode* node) {
  return node && node->NodeType == ntField && node->FieldDesc &&
         (node->FieldDesc->DataType == dtDate || node->FieldDesc->DataType == dtTime ||
          node->FieldDesc->DataType == dtDateTime);
}

// Limited to fields and values, because in other nodes LeftOperand is a real operand.
bool CarriesFunction(const TExpressionNode* node) {
  return node && (node->NodeType == ntField || node->NodeType == ntValue) && node->LeftOperand;
}

void UpperCaseString(Variant& v) {
  if (VarIsStr(v)) v = Variant(UpperCase(std::string_view(VarToStr(v))));
}

}  // namespace

void TData::EvaluateNode(TExpressionNode* node, Variant& result, bool& needsCalc) {
  OSTRIX_ASSERT(node != nullptr);
  // The default for the early returns below, which count on False being in place.
  result = Variant(false);
  const uint8_t type = node->NodeType;

  // The record comes from FilterRecBuf, so that must point to it before evaluation starts.
  auto readField = [&](TExpressionNode* n, Variant& v) {
    GetMappedFieldAsVariant(n->FieldDesc, FilterRecBuf, v, false, false);
    if (IsCalcField(n->FieldDesc)) needsCalc = true;
  };

  switch (type) {
    case ntEqual:
    case ntMore:
    case ntLess:
    case ntMoreEqual:
    case ntLessEqual:
    case ntNoEqual:
    case ntLike:
    case ntNotLike:
    case ntIn:
    case ntNotIn:
    case ntPlus:
    case ntMinus:
    case ntMul:
    case ntDiv: {
      TExpressionNode* leftNode = node->LeftOperand;
      bool negateMatch = false;
      // The NOT is taken off the operand here and applied to the outcome at the end.
      if ((type == ntLike || type == ntNotLike) && leftNode && leftNode->NodeType == ntNot) {
        leftNode = leftNode->LeftOperand;
        negateMatch = true;
      }
      TExpressionNode* rightNode = node->RightOperand;
      auto operand = [&](TExpressionNode* n, Variant& v) {
        v.Clear();
        if (!n) return;
        switch (n->NodeType) {
          case ntField:
            readField(n, v);
            break;
          case ntValue:
            v = n->Value;
            break;
          case ntNot:
          case ntPlus:
          case ntMinus:
          case ntMul:
          case ntDiv:
            EvaluateNode(n, v, needsCalc);
            break;
          default:
            break;  // comparisons and AND / OR give an empty value here
        }
      };
      Variant l, r;
      operand(leftNode, l);
      operand(rightNode, r);
      // A text compared with a date field becomes a date, so that the two are compared as dates
      // and not as strings. IN lists are arrays and are not converted here.
      if (IsDateField(leftNode) && VarIsStr(r)) r = VarFromDateTime(r.AsDateTime());
      if (IsDateField(rightNode) && VarIsStr(l)) l = VarFromDateTime(l.AsDateTime());
      if (FilterCaseInsensitive) {
        UpperCaseString(l);
        if (VarIsArray(r)) {
          const int64_t lo = VarArrayLowBound(r), hi = VarArrayHighBound(r);
          for (int64_t i = lo; i <= hi; ++i) {
            // The element is changed outside the array, so it has to be written back.
            Variant e = VarArrayGet(r, i);
            if (VarIsStr(e)) {
              UpperCaseString(e);
              VarArrayPut(r, e, i);
            }
          }
        } else {
          UpperCaseString(r);
        }
      }
      // A null operand skips its function and stays null.
      if (CarriesFunction(leftNode) && !l.IsNull()) l = EvaluateFunction(leftNode->LeftOperand->NodeType, l);
      if (CarriesFunction(rightNode) && !r.IsNull()) r = EvaluateFunction(rightNode->LeftOperand->NodeType, r);

      // Relies on the numbering: within this group of cases, the four arithmetic kinds must be the
      // ones from ntPlus up.
      if (type >= ntPlus) {
        // Arithmetic over a null operand gives null, which no comparison
        // accepts.
        if (type != ntDiv) {
          result = VarOp(l, r, type == ntPlus ? opAdd : (type == ntMinus ? opSubtract : opMultiply));
        } else if (l.IsNull() || r.IsNull() || VarCompareValue(r, Variant(0)) != vrEqual) {
          result = l / r;
        } else {
          const TVariantRelationship sign = VarCompareValue(l, Variant(0));
          if (sign == vrEqual)
            result = Variant(std::numeric_limits<float>::quiet_NaN());
          else
            result = Variant(sign == vrGreaterThan ? std::numeric_limits<double>::infinity()
                                                   : -std::numeric_limits<double>::infinity());
        }
        return;
      }
      if (type == ntMore || type == ntLess || type == ntMoreEqual || type == ntLessEqual) {
        // Ordering against null is False, so NOT (x > 5) is True for a null x.
        if (l.IsNull() || r.IsNull()) return;  // False
        const TVariantRelationship rel = VarCompareValue(l, r);
        bool ok = false;
        switch (type) {
          case ntMore: ok = rel == vrGreaterThan; break;
          case ntLess: ok = rel == vrLessThan; break;
          case ntMoreEqual: ok = rel == vrGreaterThan || rel == vrEqual; break;
          default: ok = rel == vrLessThan || rel == vrEqual; break;
        }
        result = Variant(ok);
        return;
      }
      // =, <>, LIKE, NOT LIKE, IN, NOT IN
      std::vector<Variant> candidates;
      // The six remaining operators share one search for a matching candidate; outside IN there is
      // just one. Nulls are not turned away here, because IS NULL is parsed as an equality.
      if (type == ntIn || type == ntNotIn) {
        if (VarIsArray(r)) {
          const int64_t lo = VarArrayLowBound(r), hi = VarArrayHighBound(r);
          for (int64_t i = lo; i <= hi; ++i) candidates.push_back(VarArrayGet(r, i));
        }
      } else {
        candidates.push_back(r);
      }
      const bool booleanField =
          leftNode && leftNode->NodeType == ntField && leftNode->FieldDesc && leftNode->FieldDesc->DataType == dtBoolean;
      bool outcome = false;
      for (const Variant& c : candidates) {
        // Text on the left makes even = a pattern match: Name = 'A%' accepts "Adam". If only the
        // right side is text, = compares values while the other operators compare as text: for a
        // field holding 5, Code = '5' goes to VarCompareValue, but Code <> '5' to MatchLike.
        bool textMatch = (VarIsStr(l) && c.VType() != varDate) || (VarIsStr(c) && type != ntEqual);
        // With this option wildcards work in LIKE and NOT LIKE alone.
        if (FilterNoPatternMatch && type != ntLike && type != ntNotLike) textMatch = false;
        bool match;
        if (textMatch) {
          match = MatchLike(VarToStr(l), VarToStr(c));
        } else if (booleanField) {
          // Both sides are read as Booleans, so a number can be compared with a Boolean field.
          // Nulls are kept out of that conversion.
          match = (l.IsNull() || c.IsNull()) ? VarCompareValue(l, c) == vrEqual : l.AsBoolean() == c.AsBoolean();
        } else if (l.VType() == varDate && c.VType() == varDate) {
          match = SameDateTime(l.AsDateTime(), c.AsDateTime());
        } else {
          match = VarCompareValue(l, c) == vrEqual;
        }
        if (match) {
          outcome = true;
          break;
        }
      }
      // Negated once, after the search: NOT IN holds when no candidate matched. A NOT in front of
      // the left operand turns the outcome again, so NOT a NOT LIKE 'x' equals a LIKE 'x'.
      if (type == ntNoEqual || type == ntNotLike || type == ntNotIn) outcome = !outcome;
      if (negateMatch) outcome = !outcome;
      result = Variant(outcome);
      return;
    }
    case ntAnd:
    case ntOr: {
      Variant v;
      EvaluateNode(node->LeftOperand, v, needsCalc);
      const bool left = v.AsBoolean();
      // The right side is skipped once the left one decides the result, so calculated fields there
      // do not set needsCalc.
      if (type == ntOr && left) {
        result = Variant(true);
        return;
      }
      if (type == ntAnd && !left) return;
      EvaluateNode(node->RightOperand, v, needsCalc);
      result = Variant(v.AsBoolean());
      return;
    }
    case ntNot: {
      Variant v;
      EvaluateNode(node->LeftOperand, v, needsCalc);
      result = Variant(!v.AsBoolean());
      return;
    }
    case ntField:
    case ntValue: {
      Variant v;
      if (type == ntField)
        readField(node, v);
      else
        v = node->Value;
      const bool function = node->LeftOperand != nullptr;
      if (function && !v.IsNull()) v = EvaluateFunction(node->LeftOperand->NodeType, v);
      // As a condition, a plain null field or constant counts as False. A null calculated field,
      // or a null carrying a function, is passed on as null.
      if (v.IsNull() && !function && !(type == ntField && IsCalcField(node->FieldDesc))) return;  // False
      result = std::move(v);
      return;
    }
    default:
      AssertionFailed(OSTRIX_UNIT, __LINE__);
  }
}

}  // namespace ostrix
