// How the engine's view of a value is set beside what mdb-export prints for
// it: the differences of format that are no differences of value, and the
// columns and values that mdbtools cannot show.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jet/JetTable.h"
#include "tools/MdbTools.h"

namespace ostrix::testing {

inline bool IsNumber(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

inline bool HasNonBmp(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0xF0) return true;
  return false;
}

// The text with C1 control characters (U+0080 .. U+009F, which the code page
// 1252 gives for its unassigned bytes) as mdbtools prints them: "?".
inline std::string C1AsQuestionMarks(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      out += '?';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// mdbtools prints numbers with fewer digits, dates without milliseconds and
// unassigned code-page characters as "?".
inline bool SameField(const std::optional<std::string>& ours, const std::optional<std::string>& theirs) {
  if (ours == theirs) return true;
  if (!ours || !theirs) return false;
  if (C1AsQuestionMarks(*ours) == *theirs) return true;
  // mdbtools prints a GUID's text in hexadecimal when binary values are
  // (and drops one of its dashes).
  if (ours->size() == 38 && (*ours)[0] == '{') {
    std::string text;
    for (size_t i = 0; i + 1 < theirs->size(); i += 2) text += static_cast<char>(std::stoi(theirs->substr(i, 2), nullptr, 16));
    auto noDashes = [](std::string t) { return std::erase(t, '-'), t; };
    if (noDashes(text) == noDashes(*ours)) return true;
  }
  double a, b;
  if (IsNumber(*ours, a) && IsNumber(*theirs, b)) return std::fabs(a - b) <= 1e-6 * std::max({1.0, std::fabs(a), std::fabs(b)});
  if (ours->size() == 23 && theirs->size() == 19 && ours->compare(0, 19, *theirs) == 0 && (*ours)[19] == '.') return true;
  return false;
}

// Columns whose values mdbtools does not show correctly: their values are
// checked against the values the fixtures' README gives.
inline bool MdbtoolsIsWrongFor(const TJetColumn& c) {
  return c.IsCalculated || c.TypeCode == jdtLargeNumber || c.TypeCode == jdtDateTimeExtended ||
         c.TypeCode == jdtComplex || c.TypeCode == jdtUnsupported || c.TypeCode == jdtUnsupportedFixed;
}

inline bool MdbtoolsIsWrongForValue(const std::string& ours) {
  // Dates before 1900 and characters outside the Basic Multilingual Plane.
  if (ours.size() >= 19 && ours[4] == '-' && ours[7] == '-' && ours[13] == ':' && ours.compare(0, 4, "1900") < 0)
    return true;
  return HasNonBmp(ours);
}

// A table as we read it beside mdb-export's: the same column names (matched
// by name: mdbtools may order columns by number, not by definition) and the
// same number of rows; then every value, leaving out what mdbtools cannot
// show. Rows moved to overflow pages are listed by mdbtools where their data
// lies, by the engine where their header row is: when the rows differ in
// order they are compared as sorted sets. columnOf gives the column of one
// of our header's positions. Returns the number of values left out.
inline int ExpectSameAsMdbExport(CsvTable mine, CsvTable ref,
                                 const std::function<const TJetColumn&(size_t)>& columnOf) {
  int skipped = 0;
  EXPECT_EQ(std::set<std::string>(mine.Header.begin(), mine.Header.end()),
            std::set<std::string>(ref.Header.begin(), ref.Header.end()));
  EXPECT_EQ(mine.Rows.size(), ref.Rows.size());
  if (std::set<std::string>(mine.Header.begin(), mine.Header.end()) !=
          std::set<std::string>(ref.Header.begin(), ref.Header.end()) ||
      mine.Rows.size() != ref.Rows.size())
    return skipped;
  std::vector<size_t> at;
  for (const std::string& h : ref.Header)
    at.push_back(static_cast<size_t>(std::find(mine.Header.begin(), mine.Header.end(), h) - mine.Header.begin()));
  auto compare = [&](bool report) {
    int bad = 0;
    for (size_t r = 0; r < mine.Rows.size(); ++r) {
      for (size_t c = 0; c < ref.Header.size(); ++c) {
        const TJetColumn& column = columnOf(at[c]);
        const auto& a = mine.Rows[r][at[c]];
        const auto& b = ref.Rows[r][c];
        if (MdbtoolsIsWrongFor(column) || (a && MdbtoolsIsWrongForValue(*a))) {
          skipped += report;
          continue;
        }
        if (SameField(a, b)) continue;
        // An empty binary value: mdbtools prints nothing at all.
        if (!b && a && a->empty() && TJetDataType::IsBinary(column.TypeCode)) continue;
        ++bad;
        if (report)
          ADD_FAILURE() << "row " << r << " column " << column.Name << ": ours " << a.value_or("<null>")
                        << ", mdbtools " << b.value_or("<null>");
      }
    }
    return bad;
  };
  if (compare(false) > 0) {
    std::sort(mine.Rows.begin(), mine.Rows.end());
    std::sort(ref.Rows.begin(), ref.Rows.end());
  }
  compare(true);
  return skipped;
}

}  // namespace ostrix::testing
