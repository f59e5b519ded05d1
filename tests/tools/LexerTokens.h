// The tokens a lexer reads from a text, for tables of expected tokens.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/CRParser.h"

namespace ostrix::testing {

// Code and text of each token, up to and including the end (code lxEnd).
using Tokens = std::vector<std::pair<int, std::string>>;

inline Tokens ScanTokens(TParser& parser) {
  Tokens tokens;
  std::string text;
  int code;
  do {
    code = parser.GetNext(text);
    tokens.emplace_back(code, text);
  } while (code != lxEnd);
  return tokens;
}

// The tokens of a text read by a lexer of class P.
template <class P>
Tokens ScanTokens(std::string_view text) {
  P parser(text);
  return ScanTokens(parser);
}

}  // namespace ostrix::testing
