// Small helpers the Access provider's tests share: fixture names by
// generation, the message of a failing action, condition texts, and the path
// of a command-line tool.
#pragma once

#include <exception>
#include <string>

#include "tools/MdbTools.h"

namespace ostrix::providertest {

// The generations whose fixture files follow one naming pattern.
inline const char* const kGenerations[] = {"V1997", "V2000", "V2003", "V2007", "V2010"};

// The fixture of a generation, e.g. Fixture("V2003", "indexTest") is
// "V2003/indexTestV2003.mdb".
inline std::string Fixture(const std::string& generation, const std::string& stem) {
  return generation + "/" + stem + generation + (generation < "V2007" ? ".mdb" : ".accdb");
}

// The message of the exception the action raises; empty when it raises none.
template <class Body>
std::string MessageOf(Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

// Every occurrence of from replaced by to.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The condition with its marked columns ("{name}") as plain names, or as
// "+name", which SQLite tests itself (no index, no term handed to the table).
inline std::string Condition(const std::string& marked, bool plus) {
  std::string out;
  for (size_t i = 0; i < marked.size(); ++i) {
    if (marked[i] != '{') {
      out += marked[i];
      continue;
    }
    const size_t end = marked.find('}', i);
    out += (plus ? "+" : "") + marked.substr(i + 1, end - i - 1);
    i = end;
  }
  return out;
}

using testing::ToolPath;

}  // namespace ostrix::providertest
