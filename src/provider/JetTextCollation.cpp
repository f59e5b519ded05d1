#include "provider/JetTextCollation.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "jet/JetErrors.h"
#include "jet/JetSortKeys.h"
#include "jet/JetTable.h"
#include "platform/CodePages.h"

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

}  // namespace

const char* JetTextCollationName(int32_t sortTable) { return CollationOf(sortTable).Name; }

std::string JetColumnCollation(const TJetColumn& column) {
  if (!TJetDataType::IsTextual(column.TypeCode)) return std::string();
  return JetTextCollationName(column.SortTable);
}

int RegisterJetTextCollation(sqlite3* db, int32_t sortTable) {
  const TTextCollation& c = CollationOf(sortTable);
  return sqlite3_create_collation_v2(db, c.Name, SQLITE_UTF8, const_cast<TTextCollation*>(&c), CompareTexts, nullptr);
}

}  // namespace ostrix
