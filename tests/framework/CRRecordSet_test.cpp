/*
 * Drives a record set against a scripted connection and checks what it fetches, keeps and reports.
 * A test sets rows and properties, opens the set, reads IDs through a record buffer, then looks at
 * the counters, item list and block list the set exposes. IDs run from 1, so an ID read back also
 * tells the row's position in the result. The block tests lean on one sum: 60 rows at 25 a block
 * arrive as 25, 25 and 10. Later tests use a two-table join to check how the updating table, key
 * fields and data fields are resolved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/CRCommand.h"
#include "framework/CRFieldDesc.h"
#include "framework/CRRecordSet.h"
#include "framework/ScriptedProvider.h"

namespace ostrix {
namespace {

using fwtest::AssertionMessage;
using fwtest::ErrorMessage;
using fwtest::NewScriptConnection;
using fwtest::NewScriptRecordSet;
using fwtest::TScriptColumn;
using fwtest::TScriptConnection;
using fwtest::TScriptRecordSet;

// IDs start at 1 to match the Order numbers the record set gives its items. Pass the same withMemo
// here as to NumberedColumns, or rows and columns differ in width.
std::vector<std::vector<Variant>> NumberedRows(int count, bool withMemo = false) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 1; i <= count; ++i) {
    std::vector<Variant> row{Variant(int32_t(i)), Variant("row " + std::to_string(i))};
    if (withMemo) row.emplace_back("memo " + std::to_string(i));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The memo column comes last, so ID stays field 0, the one ReadIds reads, with or without it.
std::vector<TScriptColumn> NumberedColumns(bool withMemo = false) {
  std::vector<TScriptColumn> columns{{"ID", dtInteger, 0}, {"NAME", dtExtString, 20, fwtest::sdbText}};
  if (withMemo) columns.push_back({"NOTE", dtMemo, 0, fwtest::sdbText});
  return columns;
}

class RecordSetTest : public ::testing::Test {
protected:
  // Rows and block size are in place before the caller opens the set; Open itself already fetches
  // the first block. The SQL text stays the same even when a memo column is added, as the columns
  // come from the script.
  TObjectPtr<TScriptRecordSet> Make(int rows, bool withMemo = false, int fetchRows = 25) {
    TObjectPtr<TScriptRecordSet> rs = NewScriptRecordSet(connection.get(), "SELECT ID, NAME FROM t",
                                                         NumberedColumns(withMemo));
    rs->Rows = NumberedRows(rows, withMemo);
    rs->SetProp(prFetchRows, Variant(fetchRows));
    return rs;
  }

  // Reads the rest of the rows: their IDs.
  static std::vector<int> ReadIds(TCRRecordSet& rs, int limit = 1 << 30) {
    std::vector<int> ids;
    // The owner frees the buffer even when GetNextRecord throws, which the cancel test provokes.
    std::unique_ptr<uint8_t, void (*)(uint8_t*)> buf(rs.AllocRecBuf(), &TData::FreeRecBuf);
    // The limit is tested before moving on, so a call with limit 26 stops on row 26 and does not
    // touch row 27. The next call then goes on with row 27.
    while (limit-- > 0) {
      rs.GetNextRecord(buf.get());
      // The end is known only after the move; at that point the buffer holds no new row, so it
      // must not be read.
      if (rs.GetEOF()) break;
      Variant v;
      rs.GetFieldAsVariant(rs.Fields->Items(0), buf.get(), v, false);
      ids.push_back(v.AsInteger());
    }
    return ids;
  }

  // Walks the Next links, so it counts the blocks held now, not the fetches made.
  static int BlockCount(TCRRecordSet& rs) {
    int n = 0;
    for (TBlockHeader* b = rs.BlockManager->FirstBlock; b; b = b->Next) ++n;
    return n;
  }

  // Google Test builds a new fixture for each test, so a connection property or failure script
  // cannot leak into another test. Within one test the record sets made by Make share it.
  TObjectPtr<TScriptConnection> connection = NewScriptConnection();
};

// Both ends are included: Range(27, 60) has 34 values. With from above to it is empty.
std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// Walks the normal forward mode through its three fetches: RecordCount grows 25, 50, 60, and the
// earlier blocks stay in memory.
TEST_F(RecordSetTest, ForwardFetchInBlocks) {
  auto rs = Make(60);
  rs->Open();
  EXPECT_EQ(rs->FetchBlockCalls, 1);
  EXPECT_EQ(rs->RecordCount, 25);
  EXPECT_FALSE(rs->EndOfDataSeen);
  EXPECT_EQ(rs->GetCommand()->SQL, "SELECT ID, NAME FROM t");
  ASSERT_EQ(rs->Fields->Count(), 2);
  EXPECT_EQ(rs->Fields->Items(0)->ClassName(), "TCRFieldDesc");

  // Row 26 is the first one outside the opening block, so reading it costs exactly one more fetch.
  EXPECT_EQ(ReadIds(*rs, 26), Range(1, 26));
  EXPECT_EQ(rs->FetchBlockCalls, 2);
  EXPECT_EQ(rs->RecordCount, 50);
  EXPECT_EQ(ReadIds(*rs), Range(27, 60));
  EXPECT_EQ(rs->FetchBlockCalls, 3);
  // The third block brings 10 rows of a possible 25, and the end is known without a fourth fetch.
  EXPECT_TRUE(rs->EndOfDataSeen);
  EXPECT_EQ(rs->RecordCount, 60);
  EXPECT_EQ(BlockCount(*rs), 3);
  std::vector<int> orders;
  for (TItemHeader* item = rs->FirstItem; item; item = item->Next) orders.push_back(int32_t{item->Order});
  EXPECT_EQ(orders, Range(1, 60));
  EXPECT_TRUE(rs->IsFetchCompleted());
  // The last block gave its unused items to the free list.
  int freeItems = 0;
  for (TItemHeader* item = rs->BlockManager->FirstFree; item; item = item->Next) ++freeItems;
  // A block has room for 25 items and the last one used 10, which leaves 15.
  EXPECT_EQ(freeItems, 15);
  rs->Close();
  EXPECT_FALSE(rs->EndOfDataSeen);
}

TEST_F(RecordSetTest, UniDirectionalReusesOneBlock) {
  auto rs = Make(60);
  rs->SetProp(prUniDirectional, Variant(true));
  // Uni-directional mode is already on, so this request does not take effect: the property reads
  // back false.
  rs->SetProp(prFetchAll, Variant(true));
  Variant fetchAll;
  rs->GetProp(prFetchAll, fetchAll);
  EXPECT_FALSE(fetchAll.AsBoolean());
  rs->Open();
  EXPECT_EQ(ReadIds(*rs, 26), Range(1, 26));
  // The second fetch overwrote rows 1 to 25 in the same block. It now starts at 26, which is also
  // the current row.
  EXPECT_EQ(int32_t{rs->FirstItem->Order}, 26);
  EXPECT_EQ(rs->CurrentItem, rs->FirstItem);
  EXPECT_EQ(BlockCount(*rs), 1);
  // Stepping back from the first held row cannot bring back row 25: the set lands before the first
  // row with no current item.
  rs->GetPriorRecord(nullptr);
  EXPECT_TRUE(rs->Bof);
  EXPECT_EQ(rs->CurrentItem, nullptr);
  EXPECT_EQ(ReadIds(*rs), Range(26, 60));  // from the first row the block still holds
  EXPECT_EQ(BlockCount(*rs), 1);
  // RecordCount counts the rows fetched so far, not those held: it says 60 while the block holds
  // only 51 to 60.
  EXPECT_EQ(rs->RecordCount, 60);
  EXPECT_EQ(int32_t{rs->FirstItem->Order}, 51);
  EXPECT_EQ(int32_t{rs->LastItem->Order}, 60);
  EXPECT_EQ(ErrorMessage([&] { rs->SetProp(prIndexFieldNames, Variant("ID")); }),
            SIndexFieldNamesWithUniDirectional);
}

TEST_F(RecordSetTest, UniDirectionalBlocksEndingExactlyAtTheLastRow) {
  // 50 rows: the third fetch comes back empty and frees the reused block.
  auto rs = Make(50, true);
  rs->SetProp(prUniDirectional, Variant(true));
  rs->LazyEnd = true;
  rs->Open();
  // 50 rows fill two blocks of 25 exactly, so no short block announces the end.
  EXPECT_EQ(ReadIds(*rs).size(), 50u);
  EXPECT_TRUE(rs->GetEOF());
  EXPECT_EQ(rs->FirstItem, nullptr);
}

TEST_F(RecordSetTest, EmptyResultResetsTheDataset) {
  auto rs = Make(0);
  rs->GetCommand();
  rs->Open();
  // An empty result still counts as open; Bof and Eof are then both true.
  EXPECT_TRUE(rs->Active);
  EXPECT_TRUE(rs->Bof);
  EXPECT_TRUE(rs->Eof);
  EXPECT_EQ(rs->RecordCount, 0);
  // No block is kept for a result without rows.
  EXPECT_EQ(rs->BlockManager->FirstBlock, nullptr);
  EXPECT_TRUE(ReadIds(*rs).empty());
}

TEST_F(RecordSetTest, CancelBeforeTheNextFetch) {
  auto rs = Make(60);
  rs->Open();
  // Open has already brought in 25 of the 60 rows, so reading to the end still needs fetches, and
  // these raise the error.
  rs->CancelFetch();
  EXPECT_EQ(ErrorMessage([&] { ReadIds(*rs); }), SFetchCanceled);
  // Executing again clears the request.
  rs->Close();
  rs->Open();
  EXPECT_EQ(ReadIds(*rs).size(), 60u);
}

TEST_F(RecordSetTest, FailuresAtOpenAndMidFetch) {
  // Both modes run the same three failures; they differ in what survives a failed later fetch.
  for (bool uni : {false, true}) {
    // At open: the first block fails; nothing stays behind.
    auto failing = Make(60, true);
    failing->SetProp(prUniDirectional, Variant(uni));
    // Row 10 lies in the first block, so Open itself has to fail and undo its work, cursor
    // included.
    failing->FailAtRow = 10;
    EXPECT_THROW(failing->Open(), ECRError);
    EXPECT_FALSE(failing->Active);
    EXPECT_EQ(failing->BlockManager->FirstBlock, nullptr);
    EXPECT_EQ(failing->ScriptCommand().CursorState, csInactive);

    // The statement itself fails.
    auto rejected = Make(5);
    connection->FailSQL = "SELECT ID, NAME FROM t";
    EXPECT_THROW(rejected->Open(), ECRError);
    // The connection is shared by the sets made below, which use the same SQL text; left in place,
    // the rejection would stop their Open too.
    connection->FailSQL.clear();
    EXPECT_FALSE(rejected->Active);

    // Mid-fetch: the rows fetched before stay readable (forward) or are all
    // gone (uni-directional); no freed item stays reachable.
    auto rs = Make(60, true);
    rs->SetProp(prUniDirectional, Variant(uni));
    // Row 30 lies in the second block, rows 26 to 50, so Open succeeds and the failure comes while
    // reading.
    rs->FailAtRow = 30;
    rs->Open();
    // Declared outside the throwing block so that the IDs read before the error can still be
    // checked; ReadIds would lose them with its return value.
    std::vector<int> ids;
    EXPECT_THROW(
        {
          uint8_t* buf = rs->AllocRecBuf();
          struct Free {
            uint8_t* b;
            // Runs while the exception unwinds, so the buffer is freed on that path as well.
            ~Free() { TData::FreeRecBuf(b); }
          } f{buf};
          for (;;) {
            rs->GetNextRecord(buf);
            if (rs->GetEOF()) break;
            Variant v;
            rs->GetFieldAsVariant(rs->Fields->Items(0), buf, v, false);
            ids.push_back(v.AsInteger());
          }
        },
        ECRError);
    // Rows 26 to 29 come before the failing row but are not delivered: a failed block yields none
    // of its rows.
    EXPECT_EQ(ids, Range(1, 25));
    EXPECT_TRUE(rs->Eof);
    int reachable = 0;
    for (TItemHeader* item = rs->FirstItem; item; item = item->Next) {
      EXPECT_TRUE(rs->IsItemInUse(item));
      ++reachable;
    }
    // Forward mode keeps the first block with its 25 rows. Uni-directional mode had given that
    // same block to the failed fetch, so nothing is left.
    EXPECT_EQ(reachable, uni ? 0 : 25) << uni;
    if (!uni) {
      rs->SetToBegin();
      rs->FailAtRow = -1;
      // The limit of 25 keeps the read inside the rows already held, so no further fetch is
      // attempted.
      EXPECT_EQ(ReadIds(*rs, 25), Range(1, 25));
    }
    rs->Close();
  }
}

TEST_F(RecordSetTest, ClonesFetchThroughTheirParent) {
  auto rs = Make(60, true);
  rs->Open();
  TObjectPtr<TCRRecordSet> clone = TScriptRecordSet::Class.Create();
  clone->ShareData(rs.get());
  // Only 25 rows were there when the clone joined. Its reading pulls in the other 35, and both
  // sets then count 60.
  EXPECT_EQ(ReadIds(*clone), Range(1, 60));
  EXPECT_EQ(rs->RecordCount, 60);
  EXPECT_EQ(clone->RecordCount, 60);
  EXPECT_NE(rs->ChildrenLock, nullptr);
  // The parent has its own position: it still starts at row 1 after the clone has read to the end.
  EXPECT_EQ(ReadIds(*rs), Range(1, 60));
  // The clone lets go of the shared data before the parent closes.
  clone.reset();
  rs->Close();
}

TEST_F(RecordSetTest, ReopenExecutesAgain) {
  auto rs = Make(30);
  rs->Open();
  ReadIds(*rs);
  // Taken after the first execution, so the difference below counts Reopen alone.
  const size_t executions = connection->Log.size();
  rs->Rows = NumberedRows(3);
  rs->Reopen();
  EXPECT_EQ(connection->Log.size(), executions + 1);
  EXPECT_EQ(ReadIds(*rs), Range(1, 3));
  // The new count is 3, not 33: Reopen drops the old rows instead of adding to them.
  EXPECT_EQ(rs->RecordCount, 3);
}

TEST_F(RecordSetTest, SortingFetchesEverything) {
  auto rs = Make(60);
  rs->Open();
  // Sorting needs all rows, so setting the order on the open set fetches the remaining 35 at once.
  // Reading afterwards starts at the top of the new order.
  rs->SetProp(prIndexFieldNames, Variant("ID DESC"));
  EXPECT_EQ(rs->RecordCount, 60);
  std::vector<int> ids = ReadIds(*rs);
  ASSERT_EQ(ids.size(), 60u);
  EXPECT_EQ(ids.front(), 60);
  EXPECT_EQ(ids.back(), 1);
}

TEST_F(RecordSetTest, UniDirectionalDelete) {
  auto rs = Make(30);
  rs->SetProp(prUniDirectional, Variant(true));
  rs->SetProp(prFetchRows, Variant(10));
  rs->Open();
  int deletes = 0;
  rs->OnDelete = [&] { ++deletes; };
  // Reads one row only, to make row 1 the current one for the delete.
  EXPECT_EQ(ReadIds(*rs, 1), Range(1, 1));
  rs->DeleteRecord();  // with rows after it: removed
  EXPECT_EQ(deletes, 1);
  // Deleting row 1 made row 2 current, so the next move lands on row 3. Eight reads then end on
  // row 10, the last of the first block.
  EXPECT_EQ(ReadIds(*rs, 8), Range(3, 10));
  rs->DeleteRecord();  // the block's last row: the next block comes
  EXPECT_EQ(deletes, 2);
  ASSERT_NE(rs->CurrentItem, nullptr);
  EXPECT_EQ(rs->CurrentItem, rs->FirstItem);
  uint8_t* buf = rs->AllocRecBuf();
  // GetRecord copies the current row without moving. ReadIds would step first and return 12
  // instead of 11.
  rs->GetRecord(buf);
  Variant id;
  rs->GetFieldAsVariant(rs->Fields->Items(0), buf, id, false);
  TData::FreeRecBuf(buf);
  EXPECT_EQ(id.AsInteger(), 11);
}

TEST_F(RecordSetTest, PropertyIds) {
  auto rs = Make(5);
  // Uni-directional mode is switched on first and stays on for the rest of the list, which affects
  // the later values.
  const std::vector<TPropId> ids = {prUniDirectional, prFetchRows,         prFetchAll,        prRecordSetFlag14,
                                    prRecordSetFlag15, prIndexFieldNames,  prReadOnly,        prLockFetchAll,
                                    prRecordSetFlag37, prRecordSetFlag38,  prRecordSetOption39, prRecordSetOption41,
                                    prEncryptedFields, prRecordSetFlag81,  prRecordSetFlag82, prKeyFields,
                                    prUpdatingTable,   prRecordSetOption86, prRecordSetFlag87, prRecordSetFlag91};
  ASSERT_EQ(ids.size(), 20u);
  for (TPropId id : ids) {
    Variant value;
    // 300 is chosen because it does not fit in a byte, which shows which property is cut and which
    // is not.
    if (id == prFetchRows || id == prRecordSetOption39)
      value = int32_t(300);
    else if (id == prIndexFieldNames || id == prEncryptedFields || id == prKeyFields || id == prUpdatingTable ||
             id == prRecordSetOption86)
      value = std::string(id == prIndexFieldNames ? "" : "A");
    else
      value = true;
    // The index field list gets an empty text here, since a field name is refused in
    // uni-directional mode.
    EXPECT_TRUE(rs->SetProp(id, value)) << id;
  }
  EXPECT_EQ(rs->FetchRows, 300);
  // Only the low byte is stored: 300 - 256 = 44, the value GetProp returns further down.
  EXPECT_EQ(rs->RecordSetOption39, 300 & 0xFF);
  EXPECT_EQ(rs->EncryptedFields, "A");
  EXPECT_EQ(rs->KeyPassFieldNames, "A");
  EXPECT_TRUE(rs->TrackChangedFields);
  EXPECT_FALSE(rs->FetchAllRows);  // locked, and uni-directional
  Variant v;
  for (TPropId id : {prFetchAll, prReadOnly, prRecordSetFlag37, prRecordSetFlag38, prRecordSetOption39,
                     prRecordSetFlag81, prRecordSetFlag82, prKeyFields, prRecordSetFlag91})
    EXPECT_TRUE(rs->GetProp(id, v)) << id;
  rs->GetProp(prRecordSetOption39, v);
  EXPECT_EQ(v.AsInteger(), 44);
  rs->GetProp(prKeyFields, v);
  EXPECT_EQ(v.AsString(), "A");
  // These four can be set but not read: asking for them trips an assertion.
  for (TPropId id : {prUpdatingTable, prUniDirectional, prFetchRows, prEncryptedFields})
    EXPECT_NE(AssertionMessage([&] { rs->GetProp(id, v); }), "") << id;
  // A property the record set does not handle trips an assertion too, rather than returning false.
  EXPECT_NE(AssertionMessage([&] { rs->SetProp(prAutoCommit, Variant(true)); }), "");
}

TEST_F(RecordSetTest, FetchRowsOutsideSixteenBitsIsRefused) {
  auto rs = Make(5);
  // Cut to 16 bits, 65536 and 131072 would both become 0 and -1 would become 65535. The check must
  // therefore see the full 64-bit value, and the message must quote it unchanged.
  for (int64_t bad : {int64_t(0), int64_t(-1), int64_t(65536), int64_t(131072)}) {
    EXPECT_EQ(ErrorMessage([&] { rs->SetProp(prFetchRows, Variant(bad)); }),
              "FetchRows must be between 1 and 65535, not " + std::to_string(bad));
    // A refused value leaves the earlier setting alone.
    EXPECT_EQ(rs->FetchRows, 25);
  }
  rs->SetProp(prFetchRows, Variant(65535));
  EXPECT_EQ(rs->FetchRows, 65535);
  // The same value keeps the fetch buffer; another frees it.
  rs->FetchBuffer = static_cast<uint8_t*>(Marshal::AllocHGlobal(8));
  // The set now owns the buffer stored above; the change to 1 row below frees it, so the test does
  // not.
  rs->FetchBufferSize = 8;
  rs->SetProp(prFetchRows, Variant(65535));
  EXPECT_NE(rs->FetchBuffer, nullptr);
  rs->SetProp(prFetchRows, Variant(1));
  EXPECT_EQ(rs->FetchBuffer, nullptr);
  EXPECT_EQ(rs->FetchBufferSize, 0);
  rs->Open();
  EXPECT_EQ(ReadIds(*rs), Range(1, 5));
  // The end is known with the fifth row; there is no sixth, empty fetch.
  EXPECT_EQ(rs->FetchBlockCalls, 5);  // one row a block
}

TEST_F(RecordSetTest, FetchAllAndItsLock) {
  auto rs = Make(60);
  rs->SetProp(prLockFetchAll, Variant(true));
  rs->SetProp(prFetchAll, Variant(true));
  EXPECT_FALSE(rs->FetchAllRows);
  rs->SetProp(prLockFetchAll, Variant(false));
  // The write under the lock was ignored without an error, so the property is written again once
  // unlocked.
  rs->SetProp(prFetchAll, Variant(true));
  rs->Open();
  EXPECT_EQ(rs->RecordCount, 60);
  // Fetching everything still goes block by block: 25, 25 and 10, all inside Open.
  EXPECT_EQ(rs->FetchBlockCalls, 3);
  // A record set for internal use fetches everything.
  auto internal = Make(0);
  connection->InitInternalRecordSet(internal.get());
  EXPECT_TRUE(internal->FetchAllRows);
  EXPECT_TRUE(internal->RecordSetFlag14);
  EXPECT_FALSE(internal->RecordSetFlag15);
}

TEST_F(RecordSetTest, ChangedBits) {
  auto rs = Make(1);
  rs->SetProp(prRecordSetFlag91, Variant(true));
  rs->Open();
  // The changed bits lie behind the data and one further byte per field.
  EXPECT_EQ(rs->ChangedBitsOffset, rs->DataSize + rs->Fields->Count());
  EXPECT_GE(rs->RecordSize, rs->ChangedBitsOffset + 1);
  EXPECT_EQ(rs->RecordSize % 2, 0);
  uint8_t* buf = rs->AllocRecBuf();
  rs->InitRecord(buf);
  TFieldDesc* id = rs->Fields->Items(0);
  TFieldDesc* name = rs->Fields->Items(1);
  EXPECT_FALSE(rs->GetChanged(id, buf));
  // Writing a field sets its changed bit as a side effect; the other field's bit stays clear.
  rs->PutFieldAsVariant(name, buf, Variant("x"), false);
  EXPECT_TRUE(rs->GetChanged(name, buf));
  EXPECT_FALSE(rs->GetChanged(id, buf));
  rs->SetChanged(name, buf, false);
  EXPECT_FALSE(rs->GetChanged(name, buf));
  rs->SetChanged(id, buf, true);
  // The ID bit is set just before this to show that InitRecord clears the bits again.
  rs->InitRecord(buf);
  EXPECT_FALSE(rs->GetChanged(id, buf));
  // Values held outside the record must be freed first, while the buffer still has the references
  // to them.
  rs->FreeComplexFields(buf, true);
  TData::FreeRecBuf(buf);

  // Without the option there are no changed bits.
  auto plain = Make(1);
  plain->Open();
  // Without the bits a record ends where they would begin, rounded up to an even size: 27 would
  // give 28, and 28 stays 28.
  EXPECT_EQ(plain->RecordSize, rs->ChangedBitsOffset + (rs->ChangedBitsOffset & 1));
  uint8_t* pbuf = plain->AllocRecBuf();
  plain->InitRecord(pbuf);
  // With no room reserved for the bits, this call has no effect and the field keeps reading as
  // unchanged.
  plain->SetChanged(plain->Fields->Items(0), pbuf, true);
  EXPECT_FALSE(plain->GetChanged(plain->Fields->Items(0), pbuf));
  plain->FreeComplexFields(pbuf, true);
  TData::FreeRecBuf(pbuf);
}

TEST_F(RecordSetTest, ConvertEOLAndSortTypeComeFromTheConnection) {
  auto rs = Make(1);
  EXPECT_FALSE(rs->NeedConvertEOL());
  // Set after the record set was made: the answer is looked up on the connection at the time of
  // asking, not copied at creation.
  connection->SetProp(prConvertEOL, Variant(true));
  EXPECT_TRUE(rs->NeedConvertEOL());
  connection->SetProp(prDefaultSortType, Variant(2));
  TSortColumn column;
  rs->InitSortColumn(&column);
  EXPECT_EQ(column.SortType, 2);
  EXPECT_FALSE(column.Descending);
}

// ---------------------------------------------------------------------------
// Keys, updating table and field lists

class KeysTest : public RecordSetTest {
protected:
  // Builds one row over two tables. ID is the identity column of orders and RO is read-only, so
  // the field lists below have something to leave out; customers has no identity column.
  TObjectPtr<TScriptRecordSet> MakeJoin() {
    auto rs = NewScriptRecordSet(connection.get(), "SELECT o.ID, o.NAME, c.CITY FROM orders o, customers c",
                                 {{"ID", dtInteger, 0, fwtest::sdbInt, "orders", true},
                                  {"NAME", dtString, 20, fwtest::sdbText, "orders"},
                                  {"RO", dtString, 20, fwtest::sdbText, "orders", false, true},
                                  {"CITY", dtString, 20, fwtest::sdbText, "customers"}});
    rs->Rows = {{Variant(1), Variant("a"), Variant("r"), Variant("x")}};
    return rs;
  }
};

TEST_F(KeysTest, UpdatingTableResolution) {
  auto rs = MakeJoin();
  rs->Open();
  ASSERT_EQ(rs->TablesInfo->Count(), 2);
  // Never set: the first table, no identity field.
  EXPECT_EQ(rs->GetUpdatingTableInfo(), rs->TablesInfo->GetItem(0));
  EXPECT_EQ(rs->IdentityField, nullptr);

  // Both the alias and the table name are accepted, and case does not matter, as ORDERS below
  // shows. Choosing a table also sets IdentityField, here to null since customers has none.
  rs->SetProp(prUpdatingTable, Variant("c"));  // an alias
  EXPECT_EQ(rs->GetUpdatingTableInfo()->TableName, "customers");
  EXPECT_EQ(rs->IdentityField, nullptr);
  rs->SetProp(prUpdatingTable, Variant("ORDERS"));
  EXPECT_EQ(rs->UpdatingTableIndex, 0);
  ASSERT_NE(rs->IdentityField, nullptr);
  EXPECT_EQ(rs->IdentityField->Name, "ID");
  // An empty name means the first table, index 0.
  rs->SetProp(prUpdatingTable, Variant(""));
  EXPECT_EQ(rs->UpdatingTableIndex, 0);
  EXPECT_EQ(ErrorMessage([&] { rs->SetProp(prUpdatingTable, Variant("nowhere")); }),
            "Wrong UpdatingTable value - table nowhere is unknown");
  // After an unknown name no table is chosen; the earlier choice is not kept.
  EXPECT_EQ(rs->GetUpdatingTableInfo(), nullptr);
}

TEST_F(KeysTest, UpdatingTableSetBeforeOpenOrWithoutTables) {
  auto rs = MakeJoin();
  // Naming the table before the tables are known does not select one, even once the set is open.
  rs->SetProp(prUpdatingTable, Variant("orders"));
  rs->Open();
  EXPECT_EQ(rs->GetUpdatingTableInfo(), nullptr);

  auto bare = NewScriptRecordSet(connection.get(), "SELECT 1", {{"X", dtInteger}});
  bare->Rows = {{Variant(1)}};
  bare->Open();
  EXPECT_EQ(bare->TablesInfo->Count(), 0);
  EXPECT_EQ(bare->GetUpdatingTableInfo(), nullptr);
  // The query names no table, so the given name is added to the list as an entry of its own and
  // UpdatingTableAdded records that.
  bare->SetProp(prUpdatingTable, Variant("target"));
  ASSERT_EQ(bare->TablesInfo->Count(), 1);
  EXPECT_TRUE(bare->UpdatingTableAdded);
  EXPECT_EQ(bare->GetUpdatingTableInfo()->TableName, "target");
  bare->Close();
  bare->UnPrepare();
  // The added entry goes away with the prepared state.
  EXPECT_EQ(bare->TablesInfo->Count(), 0);
}

TEST_F(KeysTest, KeyFieldsAndTheirCache) {
  auto rs = MakeJoin();
  rs->Open();
  TFieldDescArray keys;
  // Names are separated by semicolons; blanks around them and case are ignored, and the result
  // keeps the order of the list.
  rs->SetProp(prKeyFields, Variant(" NAME ; city"));
  rs->GetKeyFieldDescs(keys);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]->Name, "NAME");
  EXPECT_EQ(keys[1]->Name, "CITY");
  // A second request returns the cached list; a new list empties the cache.
  rs->KeyFieldList = "ID";
  // The field was written directly, past SetProp, so the cache still answers with the two old
  // keys.
  rs->GetKeyFieldDescs(keys);
  EXPECT_EQ(keys.size(), 2u);
  rs->SetProp(prKeyFields, Variant("ID"));
  rs->GetKeyFieldDescs(keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(ErrorMessage([&] {
              rs->SetProp(prKeyFields, Variant("ID;missing"));
              rs->GetKeyFieldDescs(keys);
            }),
            "Field missing not found");

  // Without a list: the identity field, else the provider's key source.
  rs->SetProp(prKeyFields, Variant(""));
  rs->SetProp(prUpdatingTable, Variant("orders"));
  rs->GetKeyFieldDescs(keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], rs->IdentityField);
  rs->SetProp(prUpdatingTable, Variant("customers"));
  rs->GetKeyFieldDescs(keys);
  // customers has no identity field and no key source is installed yet, so there are no keys.
  EXPECT_TRUE(keys.empty());
  // NOPE matches no field and is skipped quietly, whereas an unknown name in the explicit key list
  // raises an error.
  rs->KeyFieldsSource = [](const std::string& table) { return table == "customers" ? "CITY;NOPE" : ""; };
  rs->SetProp(prUpdatingTable, Variant("customers"));
  rs->GetKeyFieldDescs(keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]->Name, "CITY");
}

TEST_F(KeysTest, DataFieldsOfTheUpdatingTable) {
  auto rs = MakeJoin();
  rs->Open();
  rs->SetProp(prUpdatingTable, Variant("orders"));
  auto names = [](const TFieldDescArray& fields) {
    std::vector<std::string> result;
    for (TCRFieldDesc* f : fields) result.push_back(f->Name);
    return result;
  };
  TFieldDescArray data;
  rs->GetDataFieldDescs(data);
  EXPECT_EQ(names(data), std::vector<std::string>{"NAME"});  // not the identity, not read-only
  // The flag lifts the limit to the updating table, so CITY joins in; ID and RO stay out.
  rs->GetDataFieldDescs(data, true);
  EXPECT_EQ(names(data), (std::vector<std::string>{"NAME", "CITY"}));
  TKeyAndDataFields both;
  rs->GetKeyAndDataFieldDescs(both);
  EXPECT_EQ(names(both.KeyFields), std::vector<std::string>{"ID"});
  EXPECT_EQ(names(both.DataFields), std::vector<std::string>{"NAME"});
  // Describing the fields again forgets the cached lists.
  rs->Close();
  rs->UnPrepare();
  rs->Open();
  rs->GetDataFieldDescs(data);
  // A descriptor left over from the earlier description would not be found in Fields and would
  // give a negative index.
  for (TCRFieldDesc* f : data) EXPECT_GE(rs->Fields->IndexOf(f), 0);
}

}  // namespace
}  // namespace ostrix
