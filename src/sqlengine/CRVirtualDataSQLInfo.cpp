// Identifier quoting of virtual-table declarations.
#include <array>

#include "base/CRParser.h"
#include "platform/Unicode.h"
#include "sqlengine/CRVirtualData.h"

namespace ostrix {

namespace {

// Decides whether an identifier can stand bare in a declaration and quotes it if not.
// QuoteIfNeeded strips existing quotes, tests the bare name against the reserved words and the
// permitted characters, then takes the first pair in the table whose characters do not occur in
// the name. DoubleQuoted is the fallback that works for any name, because it doubles inner quotes.
struct QuotePair {
  char Left;
  char Right;
};
// In the order they are tried.
constexpr std::array<QuotePair, 4> kQuotePairs{{{'[', ']'}, {'"', '"'}, {'`', '`'}, {'\'', '\''}}};

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool TVirtualSQLInfo::FirstCharNeedsQuote(char c) const { return !IsLetter(c); }

// Digits, '$' and '_' are accepted only after the first character: "a_1" stays bare, "_a" and "1a"
// do not.
bool TVirtualSQLInfo::CharNeedsQuote(char c) const {
  return !(IsLetter(c) || (c >= '0' && c <= '9') || c == '$' || c == '_');
}

bool TVirtualSQLInfo::IsQuoted(std::string_view name) const {
  // A lone quote character cannot both open and close a name.
  if (name.size() <= 1) return false;
  for (const QuotePair& pair : kQuotePairs)
    if (name.front() == pair.Left && name.back() == pair.Right) return true;
  return false;
}

std::string TVirtualSQLInfo::UnQuote(std::string_view name) const {
  if (IsQuoted(name)) return std::string(name.substr(1, name.size() - 2));
  return std::string(name);
}

std::string TVirtualSQLInfo::Quote(std::string_view name, char left, char right) const {
  if (IsQuoted(name)) return std::string(name);
  std::string result;
  result.reserve(name.size() + 2);
  result.push_back(left);
  result.append(name);
  result.push_back(right);
  return result;
}

bool TVirtualSQLInfo::QuotesNeeded(std::string_view name) const {
  if (name.empty()) return false;
  if (FirstCharNeedsQuote(name[0])) return true;
  for (size_t i = 1; i < name.size(); ++i)
    if (CharNeedsQuote(name[i])) return true;
  return false;
}

std::string TVirtualSQLInfo::QuoteIfNeeded(std::string_view name) const {
  std::string bare = UnQuote(name);
  // Without a word list no name counts as reserved.
  const bool reserved = reservedWords_ && reservedWords_->FindLexem(bare) >= 0;
  if (!reserved && !QuotesNeeded(bare)) return bare;
  for (const QuotePair& pair : kQuotePairs) {
    // For a]b the bracket pair is skipped and the result is "a]b" in double quotes.
    if (bare.find(pair.Left) == std::string::npos && bare.find(pair.Right) == std::string::npos) {
      std::string result;
      result.reserve(bare.size() + 2);
      result.push_back(pair.Left);
      result += bare;
      result.push_back(pair.Right);
      return result;
    }
  }
  // Every pair occurs in the name.
  return DoubleQuoted(bare);
}

std::string DoubleQuoted(std::string_view name) {
  std::string result = "\"";
  for (char c : name) {
    // The name a"b becomes "a""b".
    if (c == '"') result.push_back('"');
    result.push_back(c);
  }
  result.push_back('"');
  return result;
}

}  // namespace ostrix
