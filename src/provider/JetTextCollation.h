// The text collations of Access files in SQL: Short Text and Long Text
// columns of a file's tables are declared with the collation of their sort
// order, so that SQL compares, sorts and groups their texts as the file's
// indexes do (JetCompareTexts): without regard to letter case, accents after
// the base letters, trailing blanks dropped.
//
// One collation per sort-key table, registered on a database for the sort
// orders its file's columns use:
//   "AccessGeneral"        the General order of Access 2000 and later files
//                          (version 1 of the sort order);
//   "AccessGeneralLegacy"  the legacy General order (version 0, and a
//                          language-1033 order of an unknown version);
//   "Access97"             the order of Access 97 (version 3) files and the
//                          version -1 order.
// A program may name them like any collation (ORDER BY x COLLATE
// AccessGeneral); SQLite's own NOCASE keeps its meaning.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace ostrix {

class TJetColumn;

// The collation name of a sort-key table (JetSortTableGeneralLegacy,
// JetSortTableGeneral, JetSortTable97); EJetError "Unsupported sort order"
// for another.
const char* JetTextCollationName(int32_t sortTable);
// The collation a text column is declared with; empty for a column that is
// not Short Text or Long Text.
std::string JetColumnCollation(const TJetColumn& column);
// Registers the collation of a sort-key table on an open database (UTF-8
// texts, compared without a copy); SQLite's result code.
int RegisterJetTextCollation(sqlite3* db, int32_t sortTable);

}  // namespace ostrix
