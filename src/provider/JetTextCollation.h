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
// AccessGeneral); SQLite's own NOCASE keeps its meaning. "Access" names the
// collation of the file's own sort order, whichever that is, so that a
// program can compare an expression as the file's texts compare without
// knowing the file (Trim(City) = 'berlin' COLLATE Access).
//
// Date/Time and Date/Time Extended columns are declared with "AccessDate":
// their values reach SQL as texts "yyyy-mm-dd hh:nn:ss[.fff]" (seven
// fraction digits for Date/Time Extended), and under it texts compare by one
// key: a text that names a date-time (ReadDateText: "2024-05-01",
// "2024-05-01 10:00", "2024-05-01T10:00:30.5", "10:30") as that date-time's
// text "yyyy-mm-dd hh:nn:ss.fffffff", any other text as itself, byte by
// byte. The order is total and chronological from year 1 to 9999, and a
// text such as "1995-01" still stands before the dates of January 1995.
//
// Replication ID columns are declared with "AccessGuid": their values reach
// SQL as texts "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", and under it a text
// of that form, which the column takes with digits of either case, compares
// as the GUID's text as the column reads it back (its digits in upper case),
// any other text as itself, byte by byte. So the text a row's GUID was
// written with, in whichever case, finds the row, and the column's own
// values compare and sort as before.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "jet/JetByteBuffer.h"

struct sqlite3;

namespace ostrix {

class TJetColumn;

// The collation name of a sort-key table (JetSortTableGeneralLegacy,
// JetSortTableGeneral, JetSortTable97); EJetError "Unsupported sort order"
// for another.
const char* JetTextCollationName(int32_t sortTable);
// The collation a text, Date/Time, Date/Time Extended or Replication ID
// column is declared with; empty for a column of another type.
std::string JetColumnCollation(const TJetColumn& column);
// Registers the collation of a sort-key table on an open database (UTF-8
// texts, compared without a copy), under its own name, or under
// JetFileCollationAlias when asAlias; SQLite's result code.
int RegisterJetTextCollation(sqlite3* db, int32_t sortTable, bool asAlias = false);

// The name that stands for the file's own text collation.
inline constexpr const char* JetFileCollationAlias = "Access";
// The collation Date/Time and Date/Time Extended columns are declared with.
inline constexpr const char* JetDateCollationName = "AccessDate";
// Registers JetDateCollationName on an open database; SQLite's result code.
int RegisterJetDateCollation(sqlite3* db);
// -1, 0 or 1: two UTF-8 texts compared under JetDateCollationName.
int JetCompareDateTexts(std::string_view a, std::string_view b);

// The collation Replication ID columns are declared with.
inline constexpr const char* JetGuidCollationName = "AccessGuid";
// Registers JetGuidCollationName on an open database; SQLite's result code.
int RegisterJetGuidCollation(sqlite3* db);
// -1, 0 or 1: two UTF-8 texts compared under JetGuidCollationName.
int JetCompareGuidTexts(std::string_view a, std::string_view b);

// Whether a comparison of the column's values under the named collation is
// the comparison the column is declared with (so that its index serves):
// the column's own collation, or the alias of the file's collation
// (fileSortTable; -1 when the file has none) on a text column of that sort
// order. The case of the name's letters does not count, as in SQLite.
bool JetCollationIsColumns(const TJetColumn& column, std::string_view name, int32_t fileSortTable);

// A comparison of a Short Text column's values with a text under the
// column's collation, "value > text", ">=", "<" or "<=" (the search
// operators 2 to 5), as SQLite makes it: a null value never passes. A
// cursor that tests such a term itself, so that SQLite need not, asks
// first what the key of the value's index entry tells (KeyVerdict) and
// reads the value only where the key cannot tell.
//
// What a key tells: its inline codes and the end-of-text byte after them
// are those of the value's first 255 code units, however the later
// sections were written (marks that the file may place otherwise). A key
// whose inline codes differ from those of the text at a byte the text's
// bound holds, or that go on past them, sorts as its value does; a key
// whose inline codes are the text's, and that holds nothing after them
// (no marks, kana or punctuation), holds the least value with those
// letters (below a text longer than a key only where the text's code units
// past the key's sort after an empty text: blanks and units the order
// passes over leave the value undecided); any other key with the text's
// inline codes may hold a value on either side.
class TJetTextRangeTest {
public:
  enum TVerdict : uint8_t { Passes, Fails, Undecided };

  // Sort table of the column; Text in UTF-8 (decoded as Utf8ToUtf16
  // decodes it, as the collation does).
  TJetTextRangeTest(int32_t sortTable, uint8_t operation, std::string text);

  // Whether a value passes (UTF-8, as SQLite holds it).
  bool Matches(std::string_view value) const;
  // Makes KeyVerdict answer for the keys of an index whose first column
  // is the column (ascending or descending); until then, and in the 97
  // order, it answers Undecided.
  void UseKeys(bool ascending);
  // What an entry's key (starting with the column's start flag) tells of
  // its value, a Short Text value of at most the 255 code units a key
  // holds. A key that holds no text (a null) fails.
  TVerdict KeyVerdict(std::span<const uint8_t> key) const;

private:
  int32_t sortTable_;
  uint8_t operation_;
  std::string text_;
  // The start flag and the leading inline codes of the text's key
  // (WriteTextSortKeyBound), whether they are all its inline codes, and
  // the end-of-text byte as the keys hold it.
  bool keys_ = false;
  bool ascending_ = true;
  TBytes bound_;
  bool whole_ = false;
  uint8_t endOfText_ = 0;
  // Where a value whose key holds the text's inline codes and nothing after
  // them lies: below the text, equal to it, or not told by the key (a text
  // longer than a key whose later units may compare as nothing).
  enum TBareValue : uint8_t { Below, Equal, Unknown };
  TBareValue bareValue_ = Below;
  // Whether the key holds nothing after its inline codes from At (its
  // end-of-text byte) on but the end of the text.
  bool IsBareAt(std::span<const uint8_t> key, size_t at) const;
};

// Reads count decimal digits of text from at; false when there are fewer or
// another character stands among them.
bool JetReadDigits(std::string_view text, size_t at, size_t count, int& value);

}  // namespace ostrix
