// Names a file may give its tables and columns that SQL text must quote:
// every word SQLite lists as a keyword (upper, lower and mixed case) and
// names with blanks, quotes, brackets, dots, a leading digit and letters
// outside ASCII.
#pragma once

#include <sqlite3.h>

#include <cctype>
#include <string>
#include <vector>

namespace ostrix::testing {

// The keywords of the linked SQLite in upper case.
inline std::vector<std::string> SQLiteKeywords() {
  std::vector<std::string> words;
  for (int i = 0; i < sqlite3_keyword_count(); ++i) {
    const char* text = nullptr;
    int length = 0;
    if (sqlite3_keyword_name(i, &text, &length) == SQLITE_OK) words.emplace_back(text, static_cast<size_t>(length));
  }
  return words;
}

// One case form of a word: 0 upper, 1 lower, 2 mixed (lower and upper in turn).
inline std::string CaseForm(const std::string& word, int form) {
  std::string out = word;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    const bool upper = form == 0 || (form == 2 && i % 2 == 1);
    out[i] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
  }
  return out;
}

// Names that hold characters an identifier cannot (UTF-8).
inline std::vector<std::string> SpecialNames() {
  return {"Unit Price", "a\"b", "it's", "[Bracketed]", "a]b", "x[1]", "a.b",   "1st",
          "Größe",      "Имя",  "a`b",  "x\"; DROP TABLE keep; --",   " lead", "trail "};
}

// Every keyword in one case form, then (form 0 only) the special names.
inline std::vector<std::string> AwkwardNames(int form) {
  std::vector<std::string> names;
  for (const std::string& word : SQLiteKeywords()) names.push_back(CaseForm(word, form));
  if (form == 0)
    for (const std::string& name : SpecialNames()) names.push_back(name);
  return names;
}

}  // namespace ostrix::testing
