#include "provider/JetTextCollation.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "base/MemDataTypes.h"
#include "convert/DateTimeText.h"
#include "jet/JetErrors.h"
#include "jet/JetSortKeys.h"
#include "jet/JetTable.h"
#include "platform/CodePages.h"
#include "platform/DateUtils.h"
#include "platform/Unicode.h"

namespace ostrix {

namespace {

struct TTextCollation {
  int32_t SortTable;
  const char* Name;
};

constexpr TTextCollation kCollations[] = {{JetSortTableGeneralLegacy, "AccessGeneralLegacy"},
                                          {JetSortTableGeneral, "AccessGeneral"},
                                          {JetSortTable97, "Access97"}};

const TTextCollation& CollationOf(int32_t sortTable) {
  for (const TTextCollation& c : kCollations)
    if (c.SortTable == sortTable) return c;
  throw EJetError("Unsupported sort order");
}

// SQLite's comparison of two UTF-8 texts. A comparison cannot fail but by
// a lack of memory, which counts as equal (no exception crosses SQLite).
int CompareTexts(void* userData, int lengthA, const void* a, int lengthB, const void* b) noexcept {
  // The same bytes are the same text (GROUP BY and DISTINCT meet them often).
  if (lengthA == lengthB && (lengthA <= 0 || std::memcmp(a, b, static_cast<size_t>(lengthA)) == 0)) return 0;
  try {
    return JetCompareUtf8Texts(static_cast<const TTextCollation*>(userData)->SortTable,
                               std::string_view(static_cast<const char*>(a), static_cast<size_t>(std::max(lengthA, 0))),
                               std::string_view(static_cast<const char*>(b), static_cast<size_t>(std::max(lengthB, 0))));
  } catch (...) {
    return 0;
  }
}

// "yyyy-mm-dd", optionally followed by a blank or 'T' and "hh:nn", ":ss" and
// a fraction of 1 to 9 digits (cut to microseconds): the texts a program
// most often writes, and every text a Date/Time column gives, read without
// allocating. False for any other text (the general reading may still read
// it).
bool ReadIsoDateTime(std::string_view text, TDateTime& date, int64_t& microseconds) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !JetReadDigits(text, 0, 4, year) ||
      !JetReadDigits(text, 5, 2, month) || !JetReadDigits(text, 8, 2, day) || !TryEncodeDate(year, month, day, date))
    return false;
  microseconds = 0;
  if (text.size() == 10) return true;
  if ((text[10] != ' ' && text[10] != 'T') || text.size() < 16 || text[13] != ':' || !JetReadDigits(text, 11, 2, hour) ||
      !JetReadDigits(text, 14, 2, minute))
    return false;
  size_t at = 16;
  if (at < text.size()) {
    if (text[at] != ':' || !JetReadDigits(text, at + 1, 2, second)) return false;
    at += 3;
  }
  int64_t fraction = 0;
  if (at < text.size()) {
    if (text[at] != '.' || text.size() - at < 2 || text.size() - at > 10) return false;
    int64_t scale = 100000;
    for (size_t i = at + 1; i < text.size(); ++i, scale /= 10) {
      if (text[i] < '0' || text[i] > '9') return false;
      fraction += (text[i] - '0') * scale;
    }
  }
  TDateTime time;
  if (!TryEncodeTime(hour, minute, second, 0, time)) return false;
  microseconds = ((int64_t{hour} * 60 + minute) * 60 + second) * 1000000 + fraction;
  return true;
}

constexpr int64_t kMicrosecondsPerDay = int64_t{86400} * 1000000;

// "yyyy-mm-dd hh:nn:ss" naming a date-time of the calendar: the text of a
// value in whole seconds. Two such texts are in the order of their bytes.
bool IsWholeSecondText(std::string_view t) {
  int year, month, day, hour, minute, second;
  return t.size() == 19 && t[4] == '-' && t[7] == '-' && t[10] == ' ' && t[13] == ':' && t[16] == ':' &&
         JetReadDigits(t, 0, 4, year) && JetReadDigits(t, 5, 2, month) && JetReadDigits(t, 8, 2, day) &&
         JetReadDigits(t, 11, 2, hour) && JetReadDigits(t, 14, 2, minute) && JetReadDigits(t, 17, 2, second) &&
         year >= 1 && day >= 1 && day <= DaysInAMonth(year, month) && hour < 24 && minute < 60 && second < 60;
}

// SQLite's comparison of two texts of a Date/Time column's comparisons.
int CompareDateTexts(void* /*userData*/, int lengthA, const void* a, int lengthB, const void* b) noexcept {
  const std::string_view textA(static_cast<const char*>(a), lengthA > 0 ? static_cast<size_t>(lengthA) : 0);
  const std::string_view textB(static_cast<const char*>(b), lengthB > 0 ? static_cast<size_t>(lengthB) : 0);
  if (textA == textB) return 0;
  if (IsWholeSecondText(textA) && IsWholeSecondText(textB)) return std::memcmp(textA.data(), textB.data(), 19) < 0 ? -1 : 1;
  int64_t momentA = 0, momentB = 0;
  bool dateA = false, dateB = false;
  try {
    dateA = JetDateTextMoment(textA, momentA);
    dateB = JetDateTextMoment(textB, momentB);
  } catch (...) {
    // Only a lack of memory: such a text counts as no date.
  }
  if (dateA && dateB) return momentA < momentB ? -1 : momentA > momentB ? 1 : 0;
  if (dateA != dateB) return dateA ? -1 : 1;
  const int c = std::memcmp(textA.data(), textB.data(), std::min(textA.size(), textB.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return textA.size() < textB.size() ? -1 : 1;
}

}  // namespace

bool JetReadDigits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

const char* JetTextCollationName(int32_t sortTable) { return CollationOf(sortTable).Name; }

std::string JetColumnCollation(const TJetColumn& column) {
  if (column.TypeCode == jdtDateTime) return JetDateCollationName;
  if (!TJetDataType::IsTextual(column.TypeCode)) return std::string();
  return JetTextCollationName(column.SortTable);
}

int RegisterJetTextCollation(sqlite3* db, int32_t sortTable, bool asAlias) {
  const TTextCollation& c = CollationOf(sortTable);
  return sqlite3_create_collation_v2(db, asAlias ? JetFileCollationAlias : c.Name, SQLITE_UTF8,
                                     const_cast<TTextCollation*>(&c), CompareTexts, nullptr);
}

int RegisterJetDateCollation(sqlite3* db) {
  return sqlite3_create_collation_v2(db, JetDateCollationName, SQLITE_UTF8, nullptr, CompareDateTexts, nullptr);
}

bool JetCollationIsColumns(const TJetColumn& column, std::string_view name, int32_t fileSortTable) {
  const std::string own = JetColumnCollation(column);
  if (own.empty()) return false;
  if (SameTextAscii(own, name)) return true;
  return TJetDataType::IsTextual(column.TypeCode) && column.SortTable == fileSortTable &&
         SameTextAscii(name, JetFileCollationAlias);
}

bool JetDateTextMoment(std::string_view text, int64_t& moment) {
  TDateTime value;
  int64_t time;
  if (!ReadIsoDateTime(text, value, time)) {
    int32_t fraction = 0;
    if (!TryDateTimeText(text, value, fraction)) return false;
    // Whole days, and the time of day (kept apart from the sign of the days
    // before 1899-12-30).
    const double days = std::trunc(value);
    time = std::llround(std::fabs(value - days) * 86400000.0) * 1000 + fraction;
    value = days;
  }
  if (!(std::fabs(value) < 4000000)) return false;  // no date-time of the calendar
  moment = static_cast<int64_t>(value) * kMicrosecondsPerDay + time;
  return true;
}

}  // namespace ostrix
