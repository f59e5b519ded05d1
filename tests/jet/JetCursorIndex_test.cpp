// The index cursor: searches with every operator in both directions over the
// indexes of the real files, compared with a scan of the same table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetIndex.h"
#include "jet/JetIndexPageCache.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using testing::FixturePath;

// One row of the table as the scan saw it, the reference the cursor is measured against. Key holds
// the bytes the index's own encoder makes from the indexed columns, so rows can be compared in
// index order.
struct ScannedRow {
  TJetRowId RowId;
  std::unique_ptr<TJetRow> Values;
  TBytes Key;
};

// Judges by the first byte alone, so in a key of several columns only the first column counts. An
// empty key is not null.
bool IsNullKey(const TBytes& key, bool ascending) { return !key.empty() && key[0] == (ascending ? 0x00 : 0xFF); }

// Here c is the row's key compared with the search key. A descending column stores its keys in
// reverse, so a greater value has a smaller key: with jsoGreater and ascending false, c = -1
// passes and c = 1 does not.
bool KeyPasses(uint8_t op, int c, bool ascending) {
  switch (op) {
    case jsoEqual: return c == 0;
    case jsoGreater: return ascending ? c > 0 : c < 0;
    case jsoLess: return ascending ? c < 0 : c > 0;
    case jsoGreaterOrEqual: return ascending ? c >= 0 : c <= 0;
    case jsoLessOrEqual: return ascending ? c <= 0 : c >= 0;
    case jsoNotEqual: return c != 0;
    default: return false;
  }
}

// Both entries get the same row id, so only the key bytes can decide, and they are ordered by the
// index's own comparison.
int CompareBytes(const TBytes& a, const TBytes& b) {
  return TJetEntry(a, TJetRowId::Make(0, 0)).CompareKeys(TJetEntry(b, TJetRowId::Make(0, 0)));
}

// The constructor does not take ExtendedTicks, so it is carried over separately; without that the
// copy could differ from the row it was probed from.
TJetValue CopyValue(const TJetValue& v, uint8_t op) {
  TJetValue copy(v.DataType, v.Value, op);
  copy.ExtendedTicks = v.ExtendedTicks;
  return copy;
}

// Tallies which paths the searches really took. The test demands minimum numbers at its end, so a
// path that is no longer exercised shows up as a failure.
struct SearchCounts {
  int32_t searches = 0, found = 0, backward = 0, rowTests = 0, crossed = 0;
};

// Runs one pattern through the cursor and compares the rows it yields with
// the rows of the scan that satisfy the condition.
void CheckSearch(TJetIndexCursor& cursor, const std::vector<ScannedRow>& rows, TJetColumnSet& pattern,
                 const std::string& where, SearchCounts& counts) {
  TJetIndex& index = *cursor.Index;
  TJetIndexData& data = *index.IndexData;
  // The key decides when every column has the same operator and direction.
  const uint8_t op = pattern.GetValue(0)->SearchOperator;
  bool keyPath = true;
  for (int32_t i = 0; i < index.GetColumnCount(); ++i) {
    // The pattern must hold a value for each index column, as the result is dereferenced
    // unchecked. A first column with jsoGreater beside a second with jsoEqual clears keyPath,
    // since one comparison of whole keys cannot express both.
    TJetValue* v = pattern.FindValue(index.GetColumn(i)->Name);
    if (v->SearchOperator != op || index.IsColumnAscending(i) != index.IsColumnAscending(0)) keyPath = false;
  }
  const bool ascending = index.IsColumnAscending(0);
  TJetValue* first = pattern.FindValue(index.GetColumn(0)->Name);
  const bool firstIsBound = first->DataType == jvtMinValue || first->DataType == jvtMaxValue;
  TBytes searchKey = keyPath ? data.CreateEntryKey(&pattern) : TBytes();
  bool nullGiven = false;
  for (int32_t i = 0; i < pattern.GetCount(); ++i) {
    TJetValue& pv = *pattern.GetValue(i);
    // Open bounds are built with a null Variant, so they are ruled out by type before IsNull is
    // asked. Only a real null value in the pattern counts.
    if (pv.DataType != jvtMinValue && pv.DataType != jvtMaxValue && pv.IsNull()) nullGiven = true;
  }
  // A multiset, so that a row yielded twice by the cursor makes the two sides differ instead of
  // vanishing.
  std::multiset<std::pair<int32_t, int32_t>> expected;
  for (const ScannedRow& row : rows) {
    bool pass;
    if (keyPath) {
      pass = KeyPasses(op, CompareBytes(row.Key, searchKey), ascending);
      // A null first column satisfies no ordering against a real value, yet its key bytes still
      // compare: an ascending null key that sorts below the search key would pass jsoLess. With an
      // open bound in the first column such rows stay in.
      if (op != jsoEqual && !firstIsBound && IsNullKey(row.Key, ascending)) pass = false;
      // A null given as a search value matches nothing, whatever the operator, so a probe taken
      // from a row with a null column expects an empty result.
      if (nullGiven) pass = false;
      // For a single numeric column the values say the same.
      uint8_t type = index.GetColumn(0)->TypeCode;
      // A second opinion that does not depend on the key encoding: the column value is matched
      // directly and must agree with the verdict reached from the bytes.
      if (index.GetColumnCount() == 1 && (type == jdtInteger || type == jdtLongInteger || type == jdtDouble ||
                                          type == jdtDateTime || type == jdtCurrency)) {
        bool byValue = row.Values->FindValue(index.GetColumn(0)->Name)
                           ->Matches(*first, *index.GetColumn(0)->DataType, jmmExact);
        EXPECT_EQ(byValue, pass) << where;
      }
    } else {
      pass = true;
      for (int32_t i = 0; i < pattern.GetCount(); ++i) {
        TJetValue& pv = *pattern.GetValue(i);
        // An open column sets no condition. In the mixed pattern all columns after the first are
        // open, so the first column's operator alone decides.
        if (pv.DataType == jvtMinValue || pv.DataType == jvtMaxValue) continue;
        pass = pass && cursor.Table->MatchValue(cursor.GetMatchMode(), pattern.GetName(i), pv,
                                                *row.Values->FindValue(pattern.GetName(i)));
      }
    }
    if (pass) expected.insert({row.RowId.Page, row.RowId.Row});
  }
  std::multiset<std::pair<int32_t, int32_t>> got;
  std::vector<TJetEntry> order;
  std::set<int32_t> pages;
  for (bool ok = cursor.FindFirstRowByPattern(&pattern); ok; ok = cursor.FindNextRow(&pattern)) {
    TJetRowId id = cursor.CurrentRowId();
    got.insert({id.Page, id.Row});
    order.push_back(cursor.Current.Entry);
    pages.insert(cursor.Current.Page->PageNumber);
    // Stops a walk that goes round in circles: with 10 rows in the scan, an 11th result leaves
    // this function.
    ASSERT_LE(got.size(), rows.size()) << where;
  }
  ++counts.searches;
  if (!got.empty()) ++counts.found;
  // One row shows no direction, so only walks with at least two rows are counted.
  if (cursor.Backward && got.size() > 1) ++counts.backward;
  if (!cursor.SearchKey) ++counts.rowTests;
  if (pages.size() > 1) ++counts.crossed;
  EXPECT_EQ(got, expected) << where;
  // In index order, the walk's direction; <= walking down visits the equal
  // keys first.
  for (size_t i = 1; i < order.size(); ++i) {
    // The comparison is strict and takes the whole entry, so rows with equal keys must also come
    // in a definite order, and a repeated entry fails.
    int c = order[i - 1].Compare(order[i]);
    EXPECT_TRUE(cursor.Backward ? c > 0 : c < 0) << where;
  }
  // After the end the cursor stays at the bound.
  EXPECT_FALSE(cursor.FindNextRow(&pattern)) << where;
}

TEST(JetIndexCursor, EveryOperatorAgreesWithTheScan) {
  SearchCounts counts;
  const std::vector<std::string> prefixes = {"indexTest",      "compIndexTest", "bigIndexTest",
                                             "binIdxTestV2010", "indexCursorTest", "testIndexCodes"};
  for (const auto& rel : testing::AllFixtures()) {
    // Drops the folder before the first slash, leaving the bare file name for the prefix test
    // below. Without a slash, npos + 1 is 0 and the whole name is kept.
    std::string file = rel.substr(rel.find('/') + 1);
    if (std::none_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return file.rfind(p, 0) == 0; }))
      continue;
    TJetDatabase db;
    db.Open(FixturePath(rel), true, false);
    for (const TJetCatalogObject& o : db.GetCatalogObjects()) {
      if (o.Type != JetObjectTable || o.IsSystem()) continue;
      TJetTable* table = db.GetTable(o.Name);
      for (const auto& index : table->Indexes) {
        TJetIndexData& data = *index->IndexData;
        const std::string where = rel + " " + o.Name + " " + index->Name;
        std::vector<ScannedRow> rows;
        auto scan = TJetCursor::CreateScan(table);
        while (scan->MoveToNextRow()) {
          ScannedRow r;
          r.RowId = scan->CurPos;
          r.Values = scan->GetCurrentRowValues(nullptr);
          TJetColumnSet keyValues;
          for (int32_t i = 0; i < index->GetColumnCount(); ++i)
            keyValues.AddShared(index->GetColumn(i)->Name, r.Values->FindValue(index->GetColumn(i)->Name));
          // A row is left out only if all its indexed columns are null and the index ignores
          // nulls; a row with one null and one value is still expected in the index.
          bool allNull = true;
          for (int32_t i = 0; i < keyValues.GetCount(); ++i) allNull = allNull && keyValues.GetValue(i)->IsNull();
          if (allNull && data.IgnoresNulls()) continue;  // not in the index
          r.Key = data.CreateEntryKey(&keyValues);
          rows.push_back(std::move(r));
        }
        // Also protects the probes below, where rows.size() - 1 would wrap round for an empty
        // table.
        if (rows.empty()) continue;
        // One cursor serves all searches on this index, so each search also shows that nothing is
        // left over from the one before it.
        TJetIndexCursor cursor(table, index.get());
        // Probe rows: spread over the table, plus the first and last.
        std::vector<size_t> probes = {0, rows.size() - 1, rows.size() / 2};
        // With 12 rows the step is 2 and the start 1, giving 1, 3, 5, 7, 9 and 11. With fewer than
        // 5 rows the step is held at 1, as 0 would never end. Probes that occur twice only repeat
        // a search.
        for (size_t step = std::max<size_t>(1, rows.size() / 5), i = step / 2; i < rows.size(); i += step)
          probes.push_back(i);
        const int32_t n = index->GetColumnCount();
        for (size_t probe : probes) {
          const TJetRow& values = *rows[probe].Values;
          auto& v = const_cast<TJetRow&>(values);
          // Relies on the operators having consecutive values from jsoEqual to jsoNotEqual.
          for (uint8_t op = jsoEqual; op <= jsoNotEqual; ++op) {
            // Every column with the operator.
            TJetColumnSet all;
            for (int32_t i = 0; i < n; ++i)
              all.AddValue(index->GetColumn(i)->Name, CopyValue(*v.FindValue(index->GetColumn(i)->Name), op));
            CheckSearch(cursor, rows, all, where + " all op " + std::to_string(op), counts);
            if (n < 2 || op == jsoEqual || op == jsoNotEqual) continue;
            // The first column with the operator, the others open.
            TJetColumnSet firstOnly;
            // The open columns must put the search key on the correct side of all rows that share
            // the first value. For > 5 in an ascending index the key is (5, max), so (5, 1) is
            // passed over and (6, 1) found; for <= 5 the same key takes (5, 1) in. The operators
            // >= and < need (5, min).
            bool upper = op == jsoGreater || op == jsoLessOrEqual;
            firstOnly.AddValue(index->GetColumn(0)->Name, CopyValue(*v.FindValue(index->GetColumn(0)->Name), op));
            // A descending first column reverses the key order, so the choice between the two
            // bounds is turned round as well.
            for (int32_t i = 1; i < n; ++i)
              firstOnly.AddValue(index->GetColumn(i)->Name,
                                 TJetValue(upper == index->IsColumnAscending(0) ? jvtMaxValue : jvtMinValue,
                                           Variant::Null(), op));
            CheckSearch(cursor, rows, firstOnly, where + " first op " + std::to_string(op), counts);
            // Mixed operators: every row is tested.
            TJetColumnSet mixed;
            mixed.AddValue(index->GetColumn(0)->Name, CopyValue(*v.FindValue(index->GetColumn(0)->Name), op));
            // jsoEqual and jsoNotEqual were skipped above, so op always differs from the jsoEqual
            // given here and the expected rows come from the column tests.
            for (int32_t i = 1; i < n; ++i)
              mixed.AddValue(index->GetColumn(i)->Name, TJetValue(jvtMinValue, Variant::Null(), jsoEqual));
            CheckSearch(cursor, rows, mixed, where + " mixed op " + std::to_string(op), counts);
          }
        }
        // An ASSERT in CheckSearch leaves only that function, so the test itself stops here, after
        // the first index with a failure.
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  // These floors keep the test from passing on nothing, for instance when no file name matches the
  // prefixes.
  EXPECT_GT(counts.searches, 1000);
  EXPECT_GT(counts.backward, 100);
  EXPECT_GT(counts.rowTests, 20);
  EXPECT_GT(counts.crossed, 50);
  std::printf("searches %d found %d backward %d row tests %d across pages %d\n", counts.searches, counts.found,
              counts.backward, counts.rowTests, counts.crossed);
}

}  // namespace
}  // namespace ostrix

namespace ostrix {
namespace {

// Catalog lookups of version 4 and later files go through the catalog's
// indexes and find names without regard to case; version 3 scans.
TEST(JetCatalogIndex, TablesAreFoundThroughTheCatalogIndex) {
  int32_t looked = 0;
  for (const auto& rel : testing::AllFixtures()) {
    TJetDatabase db;
    db.Open(testing::FixturePath(rel), true, false);
    const bool v3 = db.GetFormat().EngineType == jtJet3;
    // The cast gives null for any other kind of finder, which is what version 3 must have.
    auto* finder = dynamic_cast<TJetDefaultTableFinder*>(db.TableFinder.get());
    ASSERT_EQ(finder == nullptr, v3) << rel;
    if (v3) continue;
    ASSERT_NE(finder->IdIndex, nullptr) << rel;
    for (const TJetCatalogObject& o : db.GetCatalogObjects()) {
      std::string lower = o.Name, upper = o.Name;
      // The step through unsigned char is needed because tolower and toupper are undefined for
      // negative char values other than EOF.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (const std::string& name : {o.Name, lower, upper}) {
        EXPECT_EQ(db.TableFinder->FindObjectId(db.TablesParentId, name), o.Id) << rel << " " << name;
        ++looked;
      }
      if (o.Type != JetObjectTable) continue;
      TJetTable* table = db.GetTable(upper);
      // Pointers are compared: both spellings must lead to the very same table object, which then
      // carries the catalog's spelling of the name, not the caller's.
      EXPECT_EQ(table, db.GetTable(lower)) << rel;
      EXPECT_EQ(table->Name, o.Name) << rel;
      EXPECT_EQ(table->DefinitionPage, o.Id) << rel;
      // By id, through the Id index.
      TJetColumnSet names;
      names.Add("Name");
      std::unique_ptr<TJetRow> row = db.TableFinder->GetObjectRowById(o.Id, &names);
      ASSERT_TRUE(row != nullptr) << rel;
      EXPECT_EQ(row->GetAsString("Name"), o.Name) << rel;
    }
    // The three lookups report a miss differently: FindObjectId gives 0, GetObjectRowById gives
    // null and GetTable throws.
    EXPECT_EQ(db.TableFinder->FindObjectId(db.TablesParentId, "NoSuchTable"), 0) << rel;
    EXPECT_EQ(db.TableFinder->GetObjectRowById(0x7FFFFF, nullptr), nullptr) << rel;
    try {
      db.GetTable("NoSuchTable");
      ADD_FAILURE() << rel;
    } catch (const EJetError& e) {
      EXPECT_STREQ(e.what(), "Table \"NoSuchTable\" is not found in the system catalog");
    }
  }
  // Each object is looked up under three spellings, so this asks for more than 1000 catalog
  // objects.
  EXPECT_GT(looked, 3000);
}

TEST(JetCatalogIndex, Version3CatalogIsScannedWithoutRegardToCase) {
  TJetDatabase db;
  db.Open(testing::FixturePath("V1997/testV1997.mdb"), true, false);
  EXPECT_TRUE(db.UseCatalogScan);
  EXPECT_NE(dynamic_cast<TJetFallbackTableFinder*>(db.TableFinder.get()), nullptr);
  EXPECT_EQ(db.GetTable("TABLE1"), db.GetTable("table1"));
}

}  // namespace
}  // namespace ostrix

namespace ostrix {
namespace {

// Overwrites four bytes in place, lowest byte first, whatever the host's byte order: -7 becomes F9
// FF FF FF. The mode "r+b" keeps the rest of the file and fails if the file does not exist.
void PatchInt(const std::string& path, int64_t offset, int32_t value) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, static_cast<long>(offset), SEEK_SET);
  uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                  static_cast<uint8_t>(value >> 24)};
  std::fwrite(b, 1, 4, f);
  std::fclose(f);
}

// Walks the whole index of compIndexTest's Table1 (three leaf pages) forwards and backwards;
// returns the error, or "" when the walk ends.
std::string WalkError(const std::string& path) {
  try {
    TJetDatabase db;
    db.Open(path, true, false);
    TJetTable* table = db.GetTable("Table1");
    TJetIndex* index = table->Indexes.front().get();
    // Each operator is paired with a bound that all entries satisfy: in an ascending column
    // jsoNotEqual gets the minimum and jsoLess the maximum.
    for (uint8_t op : {jsoNotEqual, jsoLess}) {
      TJetIndexCursor cursor(table, index);
      TJetColumnSet pattern;
      for (int32_t i = 0; i < index->GetColumnCount(); ++i)
        pattern.AddValue(index->GetColumn(i)->Name,
                         TJetValue(index->IsColumnAscending(i) == (op == jsoLess) ? jvtMaxValue : jvtMinValue,
                                   Variant::Null(), op));
      int32_t n = 0;
      // The limit turns a ring of pages into the result "endless" instead of a hanging test. No
      // damage case expects that text, so it counts as a failure.
      for (bool ok = cursor.FindFirstRowByPattern(&pattern); ok; ok = cursor.FindNextRow(&pattern))
        if (++n > 100000) return "endless";
    }
  } catch (const EJetError& e) {
    return e.what();
  }
  return "";
}

// Where the damage goes: the page numbers of the leaves in chain order, with the page size needed
// to turn them into file offsets.
struct Leaves {
  int32_t pageSize = 0, tdefPage = 0, rootOffset = 0;
  std::vector<int32_t> pages;
};

// Follows the next links from the first entry's leaf until the cache gives no page. The loop has
// no limit, so it is meant for an undamaged file.
Leaves LeavesOf(const std::string& path) {
  TJetDatabase db;
  db.Open(path, true, false);
  TJetTable* table = db.GetTable("Table1");
  TJetIndexData& data = *table->Indexes.front()->IndexData;
  Leaves leaves;
  leaves.pageSize = db.GetFormat().PageSize;
  leaves.tdefPage = table->DefinitionPage;
  for (std::shared_ptr<TJetDataPage> page = data.FindPosition(JetFirstEntry).Page; page != nullptr;
       page = data.PageCache->GetPage(page->NextPage))
    leaves.pages.push_back(page->PageNumber);
  return leaves;
}

TEST(JetIndexCursor, DamagedLeafChainsAreRefused) {
  const std::string rel = "V1997/compIndexTestV1997.mdb";
  {
    testing::TempCopy copy(rel);
    // The undamaged copy must walk without error, so that the messages below can be put down to
    // the patches. Three leaves are needed for a first, a middle and a last one.
    EXPECT_EQ(WalkError(copy.Path()), "");
    Leaves l = LeavesOf(copy.Path());
    ASSERT_GE(l.pages.size(), 3u);
  }
  const Leaves l = LeavesOf(testing::FixturePath(rel));
  const TJetFormat format(jtJet3);
  // Widens the page number before multiplying. With a page size of 2048, page 5 and offset 8 give
  // 10248.
  auto at = [&](int32_t page, int32_t offset) { return static_cast<int64_t>(page) * l.pageSize + offset; };
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int32_t>> patches;
    const char* message;
  };
  const int32_t first = l.pages.front(), second = l.pages[1], last = l.pages.back();
  ASSERT_NE(second, last);
  // The last leaf has no right neighbour in the tree, hence the 0 in the first two messages. In
  // the ring both patched links agree with each other, so only the comparison with the tree can
  // expose it.
  const std::vector<Case> cases = {
      // A leaf in the middle is reached by the chain; the first and the last
      // one also by the walk down the tree, which checks their links first.
      {"next link back to the first leaf",
       {{at(last, format.IndexNextPageOffset), first}},
       "is not its neighbour 0 in the tree"},
      {"a ring of leaves",
       {{at(last, format.IndexNextPageOffset), first}, {at(first, format.IndexPrevPageOffset), last}},
       "is not its neighbour 0 in the tree"},
      {"next link to the table definition",
       {{at(second, format.IndexNextPageOffset), l.tdefPage}},
       "Unexpected page type 2"},
      {"the first leaf's next link skips a leaf",
       {{at(first, format.IndexNextPageOffset), last}},
       "is not its neighbour"},
      {"next link past the file", {{at(first, format.IndexNextPageOffset), 0x00FFFFFF}}, "invalid next page"},
      {"previous link past the file", {{at(second, format.IndexPrevPageOffset), -7}}, "invalid previous page"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so patches do not add up and the fixture stays as it is.
    testing::TempCopy copy(rel);
    for (auto [offset, value] : c.patches) PatchInt(copy.Path(), offset, value);
    std::string error = WalkError(copy.Path());
    // Looks for part of the message only. A walk that ends without an error returns "", which
    // contains none of the texts and fails too.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace ostrix
