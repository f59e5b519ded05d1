// The item-list dataset: record numbers, navigation, bookmarks, sorting by
// IndexFieldNames and cached updates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemDataListSupport.h"
#include "base/MemDataItems.h"

namespace ostrix {
namespace {

using testing::Append;
using testing::CurrentInt;
using testing::Ids;
using testing::Insert;
using testing::MakeList;
using testing::Range;
using testing::Row;
using testing::TListData;

// Each id equals the row's initial record number, so tests can tell from CurrentInt which row has
// moved where.
TObjectPtr<TListData> TenRows() {
  auto data = MakeList();
  for (int i = 1; i <= 10; ++i) Append(*data, {i, "row" + std::to_string(i)});
  return data;
}

// Every visible row's record number is its position.
void ExpectRecNosArePositions(TListData& data) {
  // SetToBegin stops before the first row, so the first GetNextRecord reaches row 1. EOF becomes
  // true on the step after the last row, which is why it is tested right after the move.
  data.SetToBegin();
  int position = 0;
  for (;;) {
    data.GetNextRecord(nullptr);
    if (data.GetEOF()) break;
    EXPECT_EQ(data.GetRecNo(), ++position) << "row id " << CurrentInt(data);
  }
  // Catches a count that disagrees with the number of rows walked.
  EXPECT_EQ(position, data.GetRecordCount());
}

TEST(MemDataItems, InsertBeforeRow3RenumbersTheShortSideAndShiftsTheOffset) {
  auto data = TenRows();
  EXPECT_EQ(data->GetRecordCount(), 10);
  EXPECT_EQ(data->RecordNoOffset, 0);
  // Insert puts the new row before the current one. A record number is Order + RecordNoOffset, so
  // just the two rows in front need new numbers: they become 0 and 1, the new row gets 2, and the
  // offset of 1 turns these into 1, 2 and 3.
  data->SetRecNo(3);
  ASSERT_EQ(CurrentInt(*data), 3);
  TItemHeader* row3 = data->GetCurrentItem();
  TItemHeader* row10 = data->LastItem;
  Insert(*data, {100, "new"});
  EXPECT_EQ(data->RecordNoOffset, 1);
  EXPECT_EQ(data->GetRecNo(), 3);
  EXPECT_EQ(CurrentInt(*data), 100);
  // Row 3 keeps its Order of 3, and the offset alone moves it to record 4.
  EXPECT_EQ(row3->Order + data->RecordNoOffset, 4);
  EXPECT_EQ(int32_t{row10->Order}, 10);  // the long side kept its numbers
  EXPECT_EQ(data->GetRecordCount(), 11);
  EXPECT_EQ(Ids(*data), (std::vector<int32_t>{1, 2, 100, 3, 4, 5, 6, 7, 8, 9, 10}));
  ExpectRecNosArePositions(*data);
}

TEST(MemDataItems, DeletingRow2LeavesRow3CurrentWithOffsetMinusOne) {
  auto data = TenRows();
  data->SetRecNo(2);
  // One row lies before the deleted one and eight after it, so row 1 is renumbered to 2 and the
  // offset drops to -1. Row 1 still reads as 2 - 1 = 1, and row 3 now reads as 3 - 1 = 2.
  data->DeleteRecord();
  EXPECT_EQ(CurrentInt(*data), 3);
  EXPECT_EQ(data->GetRecNo(), 2);
  EXPECT_EQ(data->RecordNoOffset, -1);
  EXPECT_EQ(data->GetRecordCount(), 9);
  ExpectRecNosArePositions(*data);

  auto other = TenRows();
  // Here seven rows come before and two after, so rows 9 and 10 are renumbered to 8 and 9 and the
  // offset stays 0.
  other->SetRecNo(8);
  other->DeleteRecord();  // near the end: the rows after it are renumbered
  EXPECT_EQ(other->RecordNoOffset, 0);
  EXPECT_EQ(CurrentInt(*other), 9);
  EXPECT_EQ(other->GetRecNo(), 8);
  ExpectRecNosArePositions(*other);
}

TEST(MemDataItems, ManyEditsKeepRecordNumbersConsistent) {
  auto data = TenRows();
  // The positions mix both ends and the middle, so that renumbering happens on either side and the
  // offset builds up over several edits.
  const int positions[] = {1, 5, 10, 2, 12, 7, 1, 3};
  int id = 1000;
  for (int p : positions) {
    // The check at the end of each round leaves the cursor past the last row, so each edit has to
    // position itself again.
    data->SetRecNo(p);
    if (data->GetRecNo() == p) Insert(*data, {++id, "x"});
    ExpectRecNosArePositions(*data);
  }
  for (int p : {1, 4, 0, 2}) {
    // The 0 in the list stands for the last row, whose number changes with each deletion.
    data->SetRecNo(p == 0 ? data->GetRecordCount() : p);
    ASSERT_NE(data->GetCurrentItem(), nullptr);
    data->DeleteRecord();
    ExpectRecNosArePositions(*data);
  }
}

TEST(MemDataItems, EmptyListAndEnds) {
  auto data = MakeList();
  // An empty list is at its beginning and its end at once.
  EXPECT_TRUE(data->GetBOF());
  EXPECT_TRUE(data->GetEOF());
  Insert(*data, {1, "a"});
  // The first row of an empty list starts the numbering at 1 with no offset.
  EXPECT_EQ(int32_t{data->GetCurrentItem()->Order}, 1);
  EXPECT_EQ(data->RecordNoOffset, 0);
  Append(*data, {2, "b"});
  data->SetToBegin();
  data->GetNextRecord(nullptr);
  data->GetNextRecord(nullptr);
  EXPECT_EQ(CurrentInt(*data), 2);
  data->GetNextRecord(nullptr);  // past the last row
  EXPECT_TRUE(data->GetEOF());
  EXPECT_EQ(data->GetCurrentItem(), nullptr);
  // Past the end there is no current item, yet stepping back from there lands on the last row.
  data->GetPriorRecord(nullptr);
  EXPECT_EQ(CurrentInt(*data), 2);
  // Deleting the last row makes the one before it current, so the second call removes row 1 and
  // empties the list.
  data->DeleteRecord();
  data->DeleteRecord();
  EXPECT_TRUE(data->GetBOF());
  EXPECT_TRUE(data->GetEOF());
  EXPECT_EQ(data->GetRecordCount(), 0);
}

TEST(MemDataItems, BookmarksFollowTheItemAndAfterReIterationTheRecordNumber) {
  auto data = TenRows();
  data->SetRecNo(5);
  TRecBookmark mark5, mark2;
  data->GetBookmark(&mark5);
  data->SetRecNo(2);
  data->GetBookmark(&mark2);
  // The bookmark keeps the record number at the time it was taken, next to the item and the
  // refresh iteration.
  EXPECT_EQ(mark5.Order, 5);
  EXPECT_TRUE(data->BookmarkValid(&mark5));
  EXPECT_EQ(data->CompareBookmarks(&mark2, &mark5), -1);
  EXPECT_EQ(data->CompareBookmarks(&mark5, &mark5), 0);

  // Same iteration: the item is found even after it moved.
  data->SetRecNo(1);
  // The insert shifts row 5 to record 6. Going by the stored number 5 would land on the row with
  // id 4.
  Insert(*data, {0, "first"});
  data->SetToBookmark(&mark5);
  EXPECT_EQ(CurrentInt(*data), 5);
  EXPECT_EQ(data->GetRecNo(), 6);

  // A new iteration (the data were refreshed): the record number decides.
  data->Close();
  data->Open();
  EXPECT_NE(data->RefreshIteration, mark5.RefreshIteration);
  // Reopening dropped the old rows. The new ids start at 11, so record 5 holds id 15, which cannot
  // be confused with the old row 5.
  for (int i = 11; i <= 20; ++i) Append(*data, {i, "again"});
  data->SetToBookmark(&mark5);
  EXPECT_EQ(data->GetRecNo(), 5);
  EXPECT_EQ(CurrentInt(*data), 15);
  EXPECT_TRUE(data->BookmarkValid(&mark5));

  // A bookmark whose item was deleted falls back to its record number.
  data->SetRecNo(3);
  TRecBookmark mark3;
  data->GetBookmark(&mark3);
  // The iteration is still the same here, but the item is gone. After deleting id 13, record 3 is
  // the row with id 14.
  data->DeleteRecord();
  data->SetToBookmark(&mark3);
  EXPECT_EQ(data->GetRecNo(), 3);
  EXPECT_EQ(CurrentInt(*data), 14);
  EXPECT_FALSE(data->BookmarkValid(nullptr));
}

TEST(MemDataItems, FilterFuncOmitsRowsAndEditsRecount) {
  auto data = TenRows();
  // The function receives a record buffer and returns true for rows to keep, here those with an
  // even id.
  data->FilterFunc = [&](uint8_t* rec) {
    int32_t v;
    uint16_t len;
    bool isNull;
    data->GetField(data->Fields->Items(0), rec, &v, len, false, isNull);
    return v % 2 == 0;
  };
  // The function was assigned after the rows were added, so FilterUpdated is called to apply it to
  // them and recount.
  data->FilterUpdated();
  EXPECT_EQ(data->GetRecordCount(), 5);
  EXPECT_EQ(Ids(*data), (std::vector<int32_t>{2, 4, 6, 8, 10}));
  ExpectRecNosArePositions(*data);
  // An edit that makes the row fail the filter: it stays but is not counted.
  data->SetRecNo(2);
  Row row(*data, {5, "odd"});
  data->UpdateRecord(row);
  EXPECT_EQ(data->GetRecordCount(), 4);
}

// ---------------------------------------------------------------------------
// Sorting

TObjectPtr<TListData> NamedRows() {
  // "Order Date" contains a space and "Date" is refused as a bare name, which the syntax test
  // below relies on. The mixed case of the names separates locale order from code order.
  auto data = MakeList({{"Id", dtInteger}, {"Name", dtString, 20}, {"Order Date", dtInteger}, {"Date", dtInteger}});
  const char* names[] = {"delta", "Alpha", "charlie", "Bravo", "echo"};
  int id = 0;
  for (const char* n : names) {
    ++id;
    Append(*data, {id, n, 10 - id, id});
  }
  return data;
}

TEST(MemDataSort, SortThenClearRestoresTheEarlierOrder) {
  auto data = NamedRows();
  data->SetIndexFieldNames("Name");
  EXPECT_EQ(Ids(*data), (std::vector<int32_t>{2, 4, 3, 1, 5}));  // Alpha Bravo charlie delta echo
  ExpectRecNosArePositions(*data);
  data->SetIndexFieldNames("Name DESC");
  EXPECT_EQ(Ids(*data), (std::vector<int32_t>{5, 1, 3, 4, 2}));
  data->SetIndexFieldNames("Name BIN");  // by code units: upper case first
  // The ids match the locale order above because the two capitalised names also come first
  // alphabetically.
  EXPECT_EQ(Ids(*data), (std::vector<int32_t>{2, 4, 3, 1, 5}));
  data->SetIndexFieldNames("Id DESC");
  // A row inserted while sorted goes to its place, and to the back when
  // the order is restored.
  data->SetRecNo(1);
  // The cursor is on the first row, but the sort decides the place: the new row lands beside the
  // other row with id 3.
  Insert(*data, {3, "inserted"});
  EXPECT_EQ(Ids(*data), (std::vector<int32_t>{5, 4, 3, 3, 2, 1}));
  data->SetIndexFieldNames("");
  EXPECT_EQ(Ids(*data), (std::vector<int32_t>{1, 2, 3, 4, 5, 3}));
  ExpectRecNosArePositions(*data);
}

TEST(MemDataSort, UpdateMovesTheRowToItsPlace) {
  auto data = NamedRows();
  data->SetIndexFieldNames("Id");
  data->SetRecNo(1);
  Row row(*data, {9, "moved", 0, 0});
  // The new id 9 is the highest, so the row moves from the front to the end and the others move up
  // by one.
  data->UpdateRecord(row);
  EXPECT_EQ(Ids(*data), (std::vector<int32_t>{2, 3, 4, 5, 9}));
  ExpectRecNosArePositions(*data);
}

TEST(MemDataSort, IndexFieldNamesSyntax) {
  auto data = NamedRows();
  data->SetIndexFieldNames("Name DESC CIS; [Order Date]");
  // Without a direction or sort type a column is ascending and case sensitive, as the second one
  // shows.
  ASSERT_EQ(data->SortColumns->Count(), 2);
  TSortColumn* c0 = data->SortColumns->Items(0);
  TSortColumn* c1 = data->SortColumns->Items(1);
  EXPECT_EQ(c0->FieldDesc->Name, "Name");
  EXPECT_TRUE(c0->Descending);
  EXPECT_EQ(c0->SortType, stCaseInsensitive);
  EXPECT_EQ(c1->FieldDesc->Name, "Order Date");
  EXPECT_FALSE(c1->Descending);
  EXPECT_EQ(c1->SortType, stCaseSensitive);
  // The options carry the case rule but not the direction, which stays in Descending.
  EXPECT_EQ(data->GetSortOptions(c0), soCaseInsensitive);

  struct Case {
    const char* text;
    int columns;
  };
  // Empty entries between separators are skipped, keywords may be in lower case, and quotes or
  // brackets allow the name Date that is rejected below when bare.
  for (const Case& c : {Case{",Name,,Id,", 2}, Case{"'Date'", 1}, Case{"[Date]", 1}, Case{"\"Name\" asc bin", 1},
                        Case{"   ", 0}}) {
    data->SetIndexFieldNames(c.text);
    EXPECT_EQ(data->SortColumns->Count(), c.columns) << c.text;
  }
  // A column takes at most one direction and one sort type, so both "DESC ASC" and "CIS BIN" fail.
  for (const char* bad : {"Name DESC ASC", "Name XYZ", "Name =", "(Name)", "Date", "Name CIS BIN"}) {
    try {
      data->SetIndexFieldNames(bad);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Invalid IndexFieldNames format!") << bad;
    }
  }
  // A well-formed list with an unknown field fails with a message naming that field instead of the
  // format error.
  try {
    data->SetIndexFieldNames("Id; Unknown");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Field Unknown not found");
  }
}

// ---------------------------------------------------------------------------
// Cached updates

constexpr TItemTypes kVisible = itUnmodified | itUpdated | itAppended;

TObjectPtr<TListData> CachedRows(int n) {
  auto data = MakeList();
  for (int i = 1; i <= n; ++i) Append(*data, {i, "row" + std::to_string(i)});
  // Caching is switched on after the rows are in, so they start as unmodified. Appended later,
  // they would count as pending inserts.
  data->CachedUpdates = true;
  // Deleted rows stay in the list until commit; leaving itDeleted out of the types hides them.
  data->SetFilterItemTypes(kVisible);
  return data;
}

// Copies the current record into a temporary row and reads field 1, the name, from it. GetField
// reports the length, which sets the size of the string.
std::string CurrentName(TMemData& data) {
  Row row(data);
  data.GetRecord(row);
  char text[32] = {};
  uint16_t len = 0;
  bool isNull = false;
  data.GetField(data.Fields->Items(1), row, text, len, false, isNull);
  return std::string(text, len);
}

// Reads the name from a given buffer, so handlers can look at OldCacheRecBuf and NewCacheRecBuf
// without moving the cursor.
std::string NameIn(TMemData& data, uint8_t* rec) {
  char text[32] = {};
  uint16_t len = 0;
  bool isNull = false;
  data.GetField(data.Fields->Items(1), rec, text, len, false, isNull);
  return std::string(text, len);
}

TEST(MemDataCache, UpdateTwiceApplyCommit) {
  auto data = CachedRows(3);
  data->SetRecNo(2);
  Row first(*data, {2, "first"});
  data->UpdateRecord(first);
  Row second(*data, {2, "second"});
  data->UpdateRecord(second);
  EXPECT_EQ(data->GetUpdateStatus(), isUpdated);
  EXPECT_TRUE(data->GetUpdatesPending());
  EXPECT_TRUE(data->HasPendingUpdatesOrDeletes());
  Row old(*data);
  // The old values are those from before the first update; the second one does not replace them
  // with "first".
  data->GetOldRecord(old);
  EXPECT_EQ(NameIn(*data, old), "row2");

  std::vector<std::string> seen;
  // Two updates of one row make a single cache entry, so the handler runs once, from the original
  // to the latest values, and that entry is the last of its kind.
  data->OnApplyRecord = [&](TUpdateRecKind kind, TUpdateRecAction& action, bool last) {
    EXPECT_EQ(kind, ukUpdate);
    EXPECT_TRUE(last);
    seen.push_back(NameIn(*data, data->OldCacheRecBuf) + "->" + NameIn(*data, data->NewCacheRecBuf));
    action = urApplied;
  };
  data->ApplyUpdates(ukfAll);
  EXPECT_EQ(seen, (std::vector<std::string>{"row2->second"}));
  EXPECT_EQ(data->GetUpdateResult(), urApplied);
  EXPECT_FALSE(data->GetUpdatesPending());
  // After a successful apply nothing is pending, but it is the commit that empties the cache and
  // drops the rollback record. The new values stay in the row.
  data->CommitUpdates();
  EXPECT_EQ(data->FirstCacheItem, nullptr);
  EXPECT_EQ(data->GetUpdateStatus(), isUnmodified);
  EXPECT_TRUE(data->GetCurrentItem()->Rollback == nullptr);
  EXPECT_EQ(CurrentName(*data), "second");
}

TEST(MemDataCache, InsertThenDeleteVanishes) {
  auto data = CachedRows(3);
  data->SetRecNo(2);
  Insert(*data, {50, "new"});
  EXPECT_EQ(data->GetUpdateStatus(), isAppended);
  EXPECT_EQ(data->GetRecordCount(), 4);
  // The row was still a pending insert, so deleting it removes it at once and leaves no cache
  // entry to apply.
  data->DeleteRecord();
  EXPECT_EQ(data->GetRecordCount(), 3);
  EXPECT_EQ(data->FirstCacheItem, nullptr);
  EXPECT_EQ(Ids(*data), Range(1, 3));
  ExpectRecNosArePositions(*data);
}

TEST(MemDataCache, DeleteOfAnUpdatedRowShowsItsOldValues) {
  auto data = CachedRows(3);
  data->SetRecNo(1);
  Row changed(*data, {1, "changed"});
  data->UpdateRecord(changed);
  data->DeleteRecord();
  EXPECT_EQ(data->GetRecordCount(), 2);
  EXPECT_EQ(Ids(*data), Range(2, 3));
  // With deleted items shown, the row is back at record 1 and carries the values from before its
  // update, "row1" and not "changed".
  data->SetFilterItemTypes(kVisible | itDeleted);
  data->SetRecNo(1);
  EXPECT_EQ(data->GetUpdateStatus(), isDeleted);
  EXPECT_EQ(CurrentName(*data), "row1");
}

TEST(MemDataCache, ApplyOnlyTheSelectedKinds) {
  auto data = CachedRows(2);
  data->SetRecNo(1);
  Row changed(*data, {1, "changed"});
  data->UpdateRecord(changed);
  Append(*data, {3, "appended"});
  std::vector<TUpdateRecKind> kinds;
  data->OnApplyRecord = [&](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
    kinds.push_back(kind);
    action = urApplied;
  };
  // The handler sees the insert alone. The update left out of this run reads as urFail and stays
  // pending.
  data->ApplyUpdates(ukfInsert);
  EXPECT_EQ(kinds, (std::vector<TUpdateRecKind>{ukInsert}));
  data->SetRecNo(1);
  EXPECT_EQ(data->GetUpdateResult(), urFail);
  EXPECT_TRUE(data->GetUpdatesPending());
}

// The handler learns which entry is the last of its kind, also after it has
// taken a later entry out of the cache.
TEST(MemDataCache, LastOfEachKindFollowsTheList) {
  auto data = CachedRows(5);
  const auto update = [&](int id, const std::string& name) {
    // The parameter is used as a record number, so once row 2 is deleted a call with 2 changes the
    // original row 3.
    data->SetRecNo(id);
    Row row(*data, {id, name});
    data->UpdateRecord(row);
  };
  update(1, "u1");
  data->SetRecNo(2);
  data->DeleteRecord();  // row 2
  update(2, "u3");       // row 3 is now the second visible row
  Append(*data, {6, "a6"});
  update(3, "u4");
  std::vector<std::string> calls;
  data->OnApplyRecord = [&](TUpdateRecKind kind, TUpdateRecAction& action, bool last) {
    calls.push_back(std::to_string(kind) + NameIn(*data, data->NewCacheRecBuf) + (last ? " last" : ""));
    action = urApplied;
  };
  data->ApplyUpdates(ukfAll);
  // Entries come in the order the rows were changed, and the leading digit is the kind: 0 update,
  // 1 insert, 2 delete. The single delete and the single insert are each last of their kind, while
  // the updates continue to u4.
  EXPECT_EQ(calls, (std::vector<std::string>{"0u1", "2row2 last", "0u3", "1a6 last", "0u4 last"}));

  // u1's handler reverts the pending update of u4: u3 becomes the last update.
  data = CachedRows(4);
  update(1, "u1");
  update(2, "u2");
  update(3, "u3");
  // The update leaves the cursor on the third row, so this is the item the handler reverts later.
  TItemHeader* third = data->GetCurrentItem();
  calls.clear();
  data->OnApplyRecord = [&](TUpdateRecKind kind, TUpdateRecAction& action, bool last) {
    const std::string name = NameIn(*data, data->NewCacheRecBuf);
    calls.push_back(std::to_string(kind) + name + (last ? " last" : ""));
    if (name == "u1") {
      // The handler moves the cursor and changes the cache while ApplyUpdates is walking it. The
      // third row's entry disappears, so u2 is announced as the last update and u3 is not handed
      // over.
      ASSERT_TRUE(data->GotoItem(third));
      data->RevertRecord();
    }
    action = urApplied;
  };
  data->ApplyUpdates(ukfAll);
  EXPECT_EQ(calls, (std::vector<std::string>{"0u1", "0u2 last"}));
  data->SetRecNo(3);
  EXPECT_EQ(CurrentName(*data), "row3");
  EXPECT_FALSE(data->GetUpdatesPending());
}

TEST(MemDataCache, SuspendedRunIsRetriedFromItsStart) {
  auto data = CachedRows(3);
  for (int i = 1; i <= 3; ++i) {
    data->SetRecNo(i);
    Row row(*data, {i, "u" + std::to_string(i)});
    data->UpdateRecord(row);
  }
  std::vector<std::string> calls;
  int round = 0;
  data->OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
    const std::string name = NameIn(*data, data->NewCacheRecBuf);
    calls.push_back(name);
    if (round == 0) {
      action = name == "u3" ? urRetry : urSuspended;
      // The round changes before the retry starts; otherwise u3 would ask for a retry again on
      // each pass.
      if (name == "u3") round = 1;
    } else {
      action = urApplied;
    }
  };
  data->ApplyUpdates(ukfAll);
  // The retry goes back to u1, the first of the suspended entries, and not just to u3.
  EXPECT_EQ(calls, (std::vector<std::string>{"u1", "u2", "u3", "u1", "u2", "u3"}));
  EXPECT_FALSE(data->GetUpdatesPending());
}

TEST(MemDataCache, RestoreAfterAFailedApplyHandsTheSameOldValuesAgain) {
  auto data = CachedRows(2);
  for (int i = 1; i <= 2; ++i) {
    data->SetRecNo(i);
    Row row(*data, {i, "new" + std::to_string(i)});
    data->UpdateRecord(row);
  }
  std::vector<std::string> olds;
  data->OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
    olds.push_back(NameIn(*data, data->OldCacheRecBuf));
    // The first row has already been applied when the second fails, which leaves the cache half
    // processed.
    if (olds.size() == 2) throw Exception("source refused");
    action = urApplied;
  };
  data->SetRecNo(2);
  TItemHeader* current = data->GetCurrentItem();
  EXPECT_THROW(data->ApplyUpdates(ukfAll), Exception);
  // An exception from the handler reaches the caller, but the cursor is back on its row and the
  // processing flag is cleared first.
  EXPECT_EQ(data->GetCurrentItem(), current);
  EXPECT_FALSE(data->InCacheProcessing);
  // RestoreUpdates sets the result of row 1 from applied back to none, so the next run hands over
  // both rows again.
  data->RestoreUpdates();
  data->SetRecNo(1);
  EXPECT_EQ(data->GetUpdateResult(), urNone);
  data->OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
    olds.push_back(NameIn(*data, data->OldCacheRecBuf));
    action = urApplied;
  };
  data->ApplyUpdates(ukfAll);
  // Both runs add to the same list: the first pair comes from the failed run, the second from the
  // repeat with unchanged old values.
  EXPECT_EQ(olds, (std::vector<std::string>{"row1", "row2", "row1", "row2"}));
}

TEST(MemDataCache, CancelAndRevertPutRowsBack) {
  auto data = CachedRows(4);
  data->SetRecNo(1);
  Row changed(*data, {1, "changed"});
  data->UpdateRecord(changed);
  data->SetRecNo(3);
  data->DeleteRecord();
  Append(*data, {9, "appended"});
  // One row of each kind is pending: row 1 updated, row 3 deleted and row 9 appended.
  EXPECT_EQ(Ids(*data), (std::vector<int32_t>{1, 2, 4, 9}));
  int reverted = 0;
  data->OnAfterRevertRecord = [&] { ++reverted; };
  data->CancelUpdates();
  // The event fires once for each of the three reverted rows.
  EXPECT_EQ(reverted, 3);
  EXPECT_EQ(data->FirstCacheItem, nullptr);
  EXPECT_EQ(data->GetRecordCount(), 4);
  // The deleted row returns to its old place between 2 and 4, and the appended one is gone.
  EXPECT_EQ(Ids(*data), Range(1, 4));
  ExpectRecNosArePositions(*data);
  data->SetRecNo(1);
  EXPECT_EQ(CurrentName(*data), "row1");
  EXPECT_EQ(data->GetUpdateStatus(), isUnmodified);

  // RevertRecord undoes one row only.
  Row again(*data, {1, "again"});
  data->UpdateRecord(again);
  data->SetRecNo(2);
  Row other(*data, {2, "other"});
  data->UpdateRecord(other);
  // The cursor is on row 2, so its change is undone while the one on row 1 stays pending.
  data->RevertRecord();
  EXPECT_EQ(CurrentName(*data), "row2");
  data->SetRecNo(1);
  EXPECT_EQ(CurrentName(*data), "again");
  EXPECT_TRUE(data->GetUpdatesPending());
}

TEST(MemDataCache, CommittedDeleteRemovesTheRow) {
  auto data = CachedRows(3);
  data->SetRecNo(2);
  data->DeleteRecord();
  data->OnApplyRecord = [&](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
    EXPECT_EQ(kind, ukDelete);
    action = urApplied;
  };
  // No ApplyUpdates comes before this call.
  data->CommitUpdates();
  EXPECT_EQ(data->FirstCacheItem, nullptr);
  // Deleted items are made visible to show that the row has really left the list and is not just
  // hidden.
  data->SetFilterItemTypes(kVisible | itDeleted);
  EXPECT_EQ(Ids(*data), (std::vector<int32_t>{1, 3}));
}

TEST(MemDataCache, BlobChangedInCachedModeKeepsOldContentsInTheRollback) {
  auto data = MakeList({{"Id", dtInteger}, {"Memo", dtMemo}});
  {
    Row row(*data, {1});
    data->GetBlob(data->Fields->Items(1), row)->SetAsString("old text");
    // The old text is committed in the blob before the record is added, so it is the starting
    // state for the later edit.
    data->GetBlob(data->Fields->Items(1), row)->Commit();
    data->AppendRecord(row);
  }
  // As in CachedRows, caching starts after the row is stored, so the row itself is not a pending
  // insert.
  data->CachedUpdates = true;
  data->SetFilterItemTypes(kVisible);
  data->SetRecNo(1);
  Row edit(*data);
  data->GetRecord(edit);
  TBlob* blob = data->GetBlob(data->Fields->Items(1), edit);
  // The text is changed through the blob of the fetched record, and PostRecord then stores that
  // record. The old contents must survive this for GetOldRecord and CancelUpdates.
  blob->SetAsString("new text");
  data->PostRecord(edit);
  Row current(*data);
  data->GetRecord(current);
  EXPECT_EQ(data->GetBlob(data->Fields->Items(1), current)->GetAsString(), "new text");
  Row old(*data);
  data->GetOldRecord(old);
  EXPECT_EQ(data->GetBlob(data->Fields->Items(1), old)->GetAsString(), "old text");
  data->CancelUpdates();
  // The record is fetched again after the cancel, since the buffer was filled while the new text
  // was in place.
  data->GetRecord(current);
  EXPECT_EQ(data->GetBlob(data->Fields->Items(1), current)->GetAsString(), "old text");
}

}  // namespace
}  // namespace ostrix
