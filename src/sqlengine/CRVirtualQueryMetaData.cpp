// The virtual metadata: binding its internal record set, catalog name
// patterns.
#include <algorithm>
#include <vector>

#include "base/CRFunctions.h"
#include "platform/Unicode.h"
#include "sqlengine/CRVirtualQueryConnection.h"
#include "sqlengine/CRVirtualQueryMetaData.h"

#define OSTRIX_UNIT "CRVirtualQuery"

namespace ostrix {

// ---------------------------------------------------------------------------
// TCRVirtualMetaData

void TCRVirtualMetaData::SetConnection(TCRConnection* connection) {
  RecordSet->Close();
  RecordSet->SetConnection(connection);
}

void TCRVirtualMetaData::SetTransaction(TCRTransaction* transaction) {
  RecordSet->Close();
  RecordSet->SetTransaction(transaction);
}

TData* TCRVirtualMetaData::GetMetaData(TCRConnection* connection, TCRTransaction* transaction,
                                       const std::string& kind, const TStrValueStringList& restrictions) {
  RecordSet->Close();
  SetConnection(connection);
  SetTransaction(transaction);
  return InternalGetMetaData(LowerCase(Trim(kind)), restrictions);
}

bool TCRVirtualMetaData::HasWildcards(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') return true;
    if (text[i] == '_' && (i == 0 || text[i - 1] != '\\')) return true;
  }
  return false;
}

std::string TCRVirtualMetaData::UnescapePattern(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c == '%') continue;
    if (c == '\\') {
      // A backslash stays only after a kept backslash or single quote.
      const bool keep = !result.empty() && (result.back() == '\\' || result.back() == '\'');
      if (!keep) continue;
    }
    result.push_back(c);
  }
  return result;
}

namespace {

// One element of a pattern: a character to meet, '_' (any one character) or
// '%' (any run of characters, none included).
struct PatternElement {
  enum Kind : uint8_t { Literal, AnyOne, AnyRun } kind;
  char c;
};

// The elements of a pattern: a backslash makes the character after it a
// literal (a backslash at the end stands for nothing).
std::vector<PatternElement> PatternElements(std::string_view pattern) {
  std::vector<PatternElement> elements;
  elements.reserve(pattern.size());
  for (size_t p = 0; p < pattern.size(); ++p) {
    const char c = pattern[p];
    if (c == '\\') {
      if (++p < pattern.size()) elements.push_back({PatternElement::Literal, pattern[p]});
    } else if (c == '%') {
      elements.push_back({PatternElement::AnyRun, c});
    } else if (c == '_') {
      elements.push_back({PatternElement::AnyOne, c});
    } else {
      elements.push_back({PatternElement::Literal, c});
    }
  }
  return elements;
}

// Walks the name once, keeping the set of pattern positions reached so far
// (name length times pattern length steps, never backtracking).
bool MatchFrom(std::string_view name, std::string_view pattern) {
  const std::vector<PatternElement> elements = PatternElements(pattern);
  const size_t m = elements.size();
  std::vector<uint8_t> reached(m + 1, 0), next(m + 1, 0);
  // A position before '%' also reaches the one after it.
  auto close = [&](std::vector<uint8_t>& set) {
    for (size_t i = 0; i < m; ++i)
      if (set[i] && elements[i].kind == PatternElement::AnyRun) set[i + 1] = 1;
  };
  reached[0] = 1;
  close(reached);
  for (const char ch : name) {
    std::fill(next.begin(), next.end(), uint8_t{0});
    bool any = false;
    for (size_t i = 0; i < m; ++i) {
      if (!reached[i]) continue;
      const PatternElement& e = elements[i];
      if (e.kind == PatternElement::AnyRun) {
        next[i] = 1;
      } else if (e.kind == PatternElement::AnyOne || e.c == ch) {
        next[i + 1] = 1;
      } else {
        continue;
      }
      any = true;
    }
    if (!any) return false;
    close(next);
    reached.swap(next);
  }
  return reached[m] != 0;
}

}  // namespace

bool TCRVirtualMetaData::MatchesPattern(std::string_view name, std::string_view pattern) {
  name = name.substr(0, 255);
  pattern = pattern.substr(0, 255);
  if (pattern == "%") return true;
  return MatchFrom(name, pattern);
}

}  // namespace ostrix
