// The record set's staged fetch (keys first, rows by key in batches) and its
// encrypted fields, with the SQL generator's key statements and encrypting
// parameters, over statements that run in SQLite.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/MemDataBlob.h"
#include "framework/CREncryption.h"
#include "framework/DASQLGenerator.h"
#include "framework/LiteRecordSet.h"

namespace ostrix {
namespace {

using fwtest::ErrorMessage;
using fwtest::NewScriptConnection;
using fwtest::TLiteCommand;
using fwtest::TLiteRecordSet;
using fwtest::TScriptConnection;
using fwtest::TScriptExecution;
using fwtest::TScriptGeneratorService;

// The tag as the upper-case hexadecimal text in which encrypted values carry it. Callers compare
// it with the first 32 characters of a value, two for each of 16 bytes.
std::string TagHex() {
  std::string hex;
  // Room for two digits and the terminator that snprintf writes.
  char digits[3];
  for (uint8_t b : EncryptedDataTag) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    hex += digits;
  }
  return hex;
}

// Common ground for the tests that run real statements: SetUp opens SQLite on the connection, and
// helpers build record sets, run single commands and read items or buffers. The connection, the
// SQL generator and the record buffers belong to the fixture, so they outlive the record sets
// local to a test body.
class LiteTest : public ::testing::Test {
protected:
  void SetUp() override {
    fwtest::RegisterScriptTypeNames();
    connection->OpenSQLite();
  }
  void TearDown() override {
    // By now the test's record sets are gone. FreeRecBuf is static and needs none, but it releases
    // just the buffer memory: objects a buffer still owns must be freed by the test with
    // FreeComplexFields.
    for (uint8_t* buf : buffers) TData::FreeRecBuf(buf);
  }

  TObjectPtr<TLiteRecordSet> NewRecordSet(const std::string& sql) {
    TObjectPtr<TCRRecordSet> created = TLiteRecordSet::Class.Create();
    // Create returns the base type, so ownership is moved by hand into a pointer of the derived
    // type. The cast holds because the class asked is TLiteRecordSet itself.
    TObjectPtr<TLiteRecordSet> rs(static_cast<TLiteRecordSet*>(created.release()));
    rs->SetConnection(connection.get());
    rs->SetSQL(sql);
    return rs;
  }

  // Switches the staged fetch on, keyed by keys, FetchRows rows a batch.
  void EnableSmartFetch(TLiteRecordSet& rs, const std::string& keys = "ID", int fetchRows = 25) {
    // Call this before Open, which is where the keys are read.
    rs.SetProp(prKeyFields, Variant(keys));
    rs.SetProp(prFetchRows, Variant(fetchRows));
    // The record set gets a bare pointer, so the fixture keeps the generator alive. It holds one
    // at a time: a call for another record set replaces it, and the record set enabled last is the
    // one that may fetch.
    generator = TDASQLGenerator::Class.Create(TScriptGeneratorService::Class);
    generator->SetRecordSet(&rs);
    rs.SQLGenerator = generator.get();
    // The staged fetch starts from this state. Open moves it on to sfRowsByKeys, and Close brings
    // it back here.
    rs.SmartFetchState = sfDescribing;
  }

  // A command that runs one statement, its parameters typed and valued.
  void Run(const std::string& sql, const std::vector<std::pair<uint16_t, Variant>>& values,
           TCREncryptor* encryptor = nullptr, const std::vector<bool>& encrypted = {}) {
    TObjectPtr<TCRCommand> command = TLiteCommand::Class.Create();
    command->SetConnection(connection.get());
    command->SetSQL(sql);
    for (size_t i = 0; i < values.size(); ++i) {
      // Values are matched to parameters by position, not by name, so they must be listed in the
      // order of the markers.
      TParamDesc* param = command->Params.GetItem(static_cast<int>(i));
      // The type and the encryptor must be set before the value, because SetValue and SetObject
      // encrypt while they store, in a form chosen by the type. A value stored earlier would stay
      // plain.
      param->SetDataType(values[i].first);
      // The flags may be fewer than the values; parameters past their end are not encrypted.
      if (encryptor && i < encrypted.size() && encrypted[i])
        param->SetEncryptor(TCREncryptorUtils::GetEncryptValueFunc(encryptor));
      if (values[i].second.VType() == varObjectRef)
        param->SetObject(TSharedObject::FromVariant(values[i].second));
      else
        param->SetValue(values[i].second);
    }
    command->Execute();
  }

  // Collects the item headers in list order, so index 29 is the thirtieth row. Fetching can remove
  // rows, and a list taken before that must be collected again.
  std::vector<TItemHeader*> Items(TCRRecordSet& rs) {
    std::vector<TItemHeader*> items;
    for (TItemHeader* item = rs.FirstItem; item; item = item->Next) items.push_back(item);
    return items;
  }

  // Reads the record as it stands, without mapping and without starting a batch: a field that has
  // not been fetched yet comes back null.
  static Variant Value(TCRRecordSet& rs, uint8_t* record, const std::string& name) {
    Variant value;
    rs.GetFieldAsVariant(rs.FindField(name), record, value, false);
    return value;
  }
  static Variant ItemValue(TCRRecordSet& rs, TItemHeader* item, const std::string& name) {
    return Value(rs, rs.ItemRecord(item), name);
  }
  static std::string Text(const Variant& v) { return v.IsNull() || v.IsEmpty() ? "<null>" : v.AsString(); }

  // The fixture owns the returned buffer and frees it in TearDown, so a test must not free it.
  uint8_t* NewBuffer(TCRRecordSet& rs) {
    buffers.push_back(rs.AllocRecBuf());
    return buffers.back();
  }

  TObjectPtr<TScriptConnection> connection = NewScriptConnection();
  TObjectPtr<TDASQLGenerator> generator;
  std::vector<uint8_t*> buffers;
};

// ---------------------------------------------------------------------------
// Staged fetch

class SmartFetchTest : public LiteTest {
protected:
  void SetUp() override {
    LiteTest::SetUp();
    // Sixty rows with values derived from the key: row 7 is 'name7', X 7, G 1 and 'note7'. With X
    // equal to ID, a condition on X also tells which keys to expect.
    connection->Exec("CREATE TABLE t (ID INTEGER PRIMARY KEY, NAME TEXT, X INTEGER, G INTEGER, NOTE MEMO)");
    for (int i = 1; i <= 60; ++i)
      connection->Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", 'name" + std::to_string(i) + "', " +
                       std::to_string(i) + ", " + std::to_string(i % 3) + ", 'note" + std::to_string(i) + "')");
  }

  // Nulls become -1, which no key in these tables uses. The lookup with at throws if fewer
  // statements were logged than the test expects.
  std::vector<int64_t> LoggedValues(size_t entry) {
    std::vector<int64_t> values;
    for (const Variant& v : connection->Log.at(entry).Values) values.push_back(v.IsNull() ? -1 : v.AsInt64());
    return values;
  }
  // Both ends are included: Range(30, 54) has 25 values, one full batch of the default size.
  static std::vector<int64_t> Range(int64_t from, int64_t to) {
    std::vector<int64_t> values;
    for (int64_t v = from; v <= to; ++v) values.push_back(v);
    return values;
  }
  // The fetch state of each row in list order, so that one comparison covers the whole record set.
  std::vector<uint8_t> States(TCRRecordSet& rs) {
    std::vector<uint8_t> states;
    for (TItemHeader* item : Items(rs)) states.push_back(rs.GetRowFetchState(rs.ItemRecord(item)));
    return states;
  }
  // A null field asks for the complete row. With a field given, as one test below does, a batch
  // runs just when that field is not there yet.
  void Fetch(TCRRecordSet& rs, TItemHeader* item) { rs.EnsureRecordFetched(rs.ItemRecord(item), nullptr); }
};

TEST_F(SmartFetchTest, OpenReadsKeysOnlyAndBatchesCompleteRowsAroundTheOneRead) {
  auto rs = NewRecordSet("SELECT ID, NAME, X, NOTE FROM t");
  EnableSmartFetch(*rs);
  rs->Open();
  // The log has one entry although SetUp inserted sixty rows: statements run through Exec do not
  // appear in it.
  ASSERT_EQ(connection->Log.size(), 1u);
  EXPECT_EQ(connection->Log[0].SQL, "SELECT ID FROM t");
  EXPECT_EQ(rs->RecordCount, 60);
  EXPECT_EQ(rs->SmartFetchState, sfRowsByKeys);
  std::vector<TItemHeader*> items = Items(*rs);
  ASSERT_EQ(items.size(), 60u);
  EXPECT_EQ(States(*rs), std::vector<uint8_t>(60, TCRRecordSet::rfKeysOnly));
  EXPECT_EQ(ItemValue(*rs, items[29], "ID").AsInt64(), 30);
  // The row exists with its key, but NAME reads as null until a batch completes the row.
  EXPECT_TRUE(ItemValue(*rs, items[29], "NAME").IsNull());

  // Row 30: rows 30 to 54 in one statement, forward first.
  Fetch(*rs, items[29]);
  ASSERT_EQ(connection->Log.size(), 2u);
  const std::string& batch = connection->Log[1].SQL;
  // rfind with position 0 tests for a prefix. The middle of the 25 conditions is left unchecked
  // here, and the number of logged values below covers it.
  EXPECT_EQ(batch.rfind("SELECT ID, NAME, X, NOTE FROM t\r\nWHERE  ((ID=?) OR (ID=?) OR ", 0), 0u) << batch;
  EXPECT_EQ(batch.substr(batch.size() - 11), "OR (ID=?)) ");
  EXPECT_EQ(LoggedValues(1), Range(30, 54));
  for (int i = 0; i < 60; ++i) {
    // Rows 30 to 54 are the items 29 to 53, because items count from 0.
    const bool complete = i >= 29 && i <= 53;
    EXPECT_EQ(rs->GetRowFetchState(rs->ItemRecord(items[static_cast<size_t>(i)])),
              complete ? TCRRecordSet::rfComplete : TCRRecordSet::rfKeysOnly)
        << i;
    if (complete) {
      EXPECT_EQ(Text(ItemValue(*rs, items[static_cast<size_t>(i)], "NAME")), "name" + std::to_string(i + 1));
      EXPECT_EQ(Text(ItemValue(*rs, items[static_cast<size_t>(i)], "NOTE")), "note" + std::to_string(i + 1));
    }
  }
  // One parameter for each key of the batch; the user's statement has none of its own.
  EXPECT_EQ(rs->GetCommand()->Params.Count(), 25);

  // Row 1: the rows of the last batch go back to their keys first.
  Fetch(*rs, items[0]);
  // Nothing precedes row 1, so the batch runs forward from it and completes rows 1 to 25.
  EXPECT_EQ(LoggedValues(2), Range(1, 25));
  std::vector<uint8_t> expected(60, TCRRecordSet::rfKeysOnly);
  for (int i = 0; i < 25; ++i) expected[static_cast<size_t>(i)] = TCRRecordSet::rfComplete;
  EXPECT_EQ(States(*rs), expected);
  EXPECT_EQ(rs->GetCommand()->Params.Count(), 25) << "the key parameters of a batch go before the next one";

  // The last row extends backward.
  Fetch(*rs, items[59]);
  // No row follows row 60, so the 25 places are filled backward: 60 - 25 + 1 = 36.
  EXPECT_EQ(LoggedValues(3), Range(36, 60));
  EXPECT_EQ(Text(ItemValue(*rs, items[35], "NOTE")), "note36");
}

TEST_F(SmartFetchTest, KeepingOldBatchesAndBatchesOfOneRow) {
  auto rs = NewRecordSet("SELECT ID, NAME FROM t");
  // With one row a batch, each fetch sends the key of the row read and no neighbour.
  EnableSmartFetch(*rs, "ID", 1);
  // With this property off, a new batch does not return the rows of earlier ones to their keys:
  // row 5 is still complete after row 10 was fetched.
  rs->SetProp(prRecordSetFlag87, Variant(false));
  rs->Open();
  std::vector<TItemHeader*> items = Items(*rs);
  Fetch(*rs, items[4]);
  Fetch(*rs, items[9]);
  EXPECT_EQ(LoggedValues(1), std::vector<int64_t>{5});
  EXPECT_EQ(LoggedValues(2), std::vector<int64_t>{10});
  EXPECT_EQ(rs->GetRowFetchState(rs->ItemRecord(items[4])), TCRRecordSet::rfComplete);
  // A complete row starts no batch.
  Fetch(*rs, items[4]);
  // Three statements: the keys at Open and the two batches. Reading row 5 again added none.
  EXPECT_EQ(connection->Log.size(), 3u);
  // A field fetched with the keys needs no batch either.
  rs->EnsureRecordFetched(rs->ItemRecord(items[6]), rs->FindField("NAME"));
  EXPECT_EQ(connection->Log.size(), 4u) << "NAME came only with the full row";
}

TEST_F(SmartFetchTest, RowsGoneSinceTheOpenAreRemovedOrRefused) {
  auto rs = NewRecordSet("SELECT ID, NAME FROM t");
  EnableSmartFetch(*rs);
  std::vector<std::string> calls;
  // The hooks write to one list, so the check below also proves their order: the change is
  // reported after the batch has ended.
  rs->BeforeBatchHook = [&] { calls.push_back("before"); };
  rs->AfterBatchHook = [&] { calls.push_back("after"); };
  rs->DataChangedHook = [&] { calls.push_back("changed"); };
  rs->Open();
  // Deleted after the keys were read: the record set still lists rows 30 and 31, and the batch
  // will ask for both.
  connection->Exec("DELETE FROM t WHERE ID IN (30, 31)");
  std::vector<TItemHeader*> items = Items(*rs);
  Fetch(*rs, items[29]);
  // The read row vanished; its successor came with the same batch.
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "after", "changed"}));
  // The batch asks for 25 keys and gets 23 rows back; the two keys without a row are removed from
  // the record set, 60 - 2 = 58.
  EXPECT_EQ(rs->RecordCount, 58);
  // The headers of the removed rows must not be used any more, so the list is taken afresh.
  items = Items(*rs);
  ASSERT_EQ(items.size(), 58u);
  EXPECT_EQ(ItemValue(*rs, items[28], "ID").AsInt64(), 29);
  EXPECT_EQ(ItemValue(*rs, items[29], "ID").AsInt64(), 32);
  EXPECT_EQ(Text(ItemValue(*rs, items[29], "NAME")), "name32");
  // EXPECT_EQ takes its arguments by reference, which cannot bind to a packed member, so the value
  // is copied first. It is 30 because the rows after the gap were renumbered, counting from 1.
  const int32_t order = items[29]->Order;  // a packed member
  EXPECT_EQ(order, 30);

  // With fields fetched along with the keys, the read of a vanished row fails.
  auto withPass = NewRecordSet("SELECT ID, NAME, X FROM t");
  EnableSmartFetch(*withPass);
  // This property names the fields to read along with the keys. NAME can then be shown without a
  // batch, while X still needs one.
  withPass->SetProp(prRecordSetOption86, Variant("NAME"));
  withPass->Open();
  EXPECT_EQ(connection->Log.back().SQL, "SELECT ID, NAME FROM t");
  items = Items(*withPass);
  EXPECT_EQ(Text(ItemValue(*withPass, items[0], "NAME")), "name1");
  connection->Exec("DELETE FROM t WHERE ID = 1");
  // Here the row may already have been shown through NAME, and the missing row is reported as an
  // error instead of being removed.
  EXPECT_EQ(ErrorMessage([&] { Fetch(*withPass, items[0]); }), "Record is not found");
}

TEST_F(SmartFetchTest, ParametersBeforeAndAfterTheKeyConditionBindToTheirMarkers) {
  // The key condition goes into the WHERE clause, so its markers land between :lo and the two
  // parameters of HAVING. Binding by the old positions would give keys to the wrong markers.
  const std::string sql =
      "SELECT ID, NAME, X FROM t WHERE X > :lo GROUP BY ID, NAME, X HAVING X < :hi AND X <> :skip";
  // Runs before Open, since the statement that reads the keys needs these parameters as well.
  auto setParams = [](TCRRecordSet& rs) {
    TCRCommand* command = rs.GetCommand();
    for (auto [name, value] : {std::pair{"lo", 5}, std::pair{"hi", 40}, std::pair{"skip", 20}}) {
      TParamDesc* param = command->Params.FindParam(name);
      param->SetDataType(dtInteger);
      param->SetValue(Variant(value));
    }
  };
  // An ordinary record set that fetches everything at once supplies the rows the staged one must
  // reproduce.
  auto plain = NewRecordSet(sql);
  setParams(*plain);
  plain->SetProp(prFetchAll, Variant(true));
  plain->Open();
  std::vector<std::string> expected;
  for (TItemHeader* item : Items(*plain))
    expected.push_back(Text(ItemValue(*plain, item, "ID")) + ":" + Text(ItemValue(*plain, item, "NAME")));
  // X runs from 6 to 39, which is 34 values, and 20 is left out: 33 rows.
  ASSERT_EQ(expected.size(), 33u);

  auto rs = NewRecordSet(sql);
  setParams(*rs);
  EnableSmartFetch(*rs, "ID", 25);
  rs->Open();
  std::vector<std::string> got;
  // Each row is fetched before it is read, but a new batch starts just when a row that is not
  // complete comes up. The values are copied at once because a later batch returns earlier rows to
  // their keys.
  for (TItemHeader* item : Items(*rs)) {
    Fetch(*rs, item);
    got.push_back(Text(ItemValue(*rs, item, "ID")) + ":" + Text(ItemValue(*rs, item, "NAME")));
  }
  EXPECT_EQ(got, expected);

  // The second batch (the first one's rows returned to their keys, it
  // reaches back over them): the user's parameter, 25 keys, the user's two.
  const TScriptExecution& last = connection->Log.back();
  std::vector<int64_t> values = LoggedValues(connection->Log.size() - 1);
  // One user parameter, 25 keys and two more user parameters. Of the 33 rows just 8 were left for
  // the second batch, and reaching back filled it up to 25.
  ASSERT_EQ(values.size(), 28u) << last.SQL;
  EXPECT_EQ(values.front(), 5);
  EXPECT_EQ(std::vector<int64_t>(values.end() - 2, values.end()), (std::vector<int64_t>{40, 20}));
  TCRCommand* command = rs->GetCommand();
  ASSERT_EQ(command->Params.Count(), command->ParamsInfo.Count());
  for (int i = 0; i < command->ParamsInfo.Count(); ++i) {
    const TDAParamInfo* item = command->ParamsInfo.GetItem(i);
    // The entry for marker i must point to parameter i, in the order of the markers in the
    // statement.
    EXPECT_EQ(item->ParamRef, command->Params.GetItem(i)) << i;
    // StartPosition counts from 1, hence the - 1 for the string index; EndPosition is one past the
    // marker.
    EXPECT_EQ(command->FinalSQL[static_cast<size_t>(item->StartPosition - 1)], '?') << i;
    EXPECT_EQ(item->EndPosition, item->StartPosition + 1);
  }

  // Closing gives the command its statement and its parameters back.
  rs->Close();
  // While the staged fetch runs, the command works with generated statements. Close must bring
  // back the user's text and drop the key parameters, or the next Open would start from a
  // generated statement.
  EXPECT_EQ(command->SQL, sql);
  EXPECT_EQ(command->Params.Count(), 3);
  EXPECT_EQ(rs->SmartFetchState, sfDescribing);
  rs->Open();
  EXPECT_EQ(rs->RecordCount, 33);
  // Reopening goes through both stages again: the rows are back to their keys, and the fetch below
  // completes the first one, ID 6.
  rs->Reopen();
  EXPECT_EQ(rs->RecordCount, 33);
  EXPECT_EQ(rs->SmartFetchState, sfRowsByKeys);
  Fetch(*rs, rs->FirstItem);
  EXPECT_EQ(Text(ItemValue(*rs, rs->FirstItem, "NAME")), "name6");
}

TEST_F(SmartFetchTest, StatementsThatWouldLoseRowsAreRefusedAtOpen) {
  struct Case {
    std::string sql;
    std::string message;
  };
  // A batch is the user's statement with a key condition added. An outer LIMIT, OFFSET or TOP
  // would apply again to the rows of each batch and lose some, so Open refuses it. A statement
  // that is no SELECT is refused as well.
  const std::vector<Case> cases = {
      {"SELECT ID, NAME FROM t LIMIT 10",
       "Smart fetch cannot be used with a statement that limits its rows (LIMIT)"},
      {"SELECT ID, NAME FROM t WHERE X > 3 ORDER BY X LIMIT 5 OFFSET 2",
       "Smart fetch cannot be used with a statement that limits its rows (LIMIT)"},
      {"SELECT TOP 5 ID, NAME FROM t", "Smart fetch cannot be used with a statement that limits its rows (TOP)"},
      {"DELETE FROM t", "Only SELECT statement is allowed"},
  };
  for (const Case& c : cases) {
    if (c.message.empty()) continue;
    auto rs = NewRecordSet(c.sql);
    EnableSmartFetch(*rs);
    EXPECT_EQ(ErrorMessage([&] { rs->Open(); }), c.message) << c.sql;
    // A refused Open must leave nothing behind: the command has the user's text again, ready for
    // another attempt.
    EXPECT_EQ(rs->GetCommand()->SQL, c.sql) << "the user's statement comes back";
    EXPECT_TRUE(rs->UserSQL.empty());
  }
  // A LIMIT inside a sub-query cuts no batch.
  auto inner = NewRecordSet("SELECT ID, NAME FROM t WHERE ID IN (SELECT ID FROM t ORDER BY ID LIMIT 3)");
  EnableSmartFetch(*inner);
  // The inner LIMIT picks the same three keys in the key statement and in each batch, so it does
  // no harm and the statement is accepted.
  inner->Open();
  EXPECT_EQ(inner->RecordCount, 3);
}

TEST_F(SmartFetchTest, ResultColumnsMustMatchTheRecordSetsFields) {
  auto rs = NewRecordSet("SELECT ID, NAME FROM t");
  EnableSmartFetch(*rs);
  // The hook swaps the generated key statement. This one has a column with the right name ID, but
  // it is the text column NAME and so does not match the integer field.
  rs->KeySQLHook = [](std::string& sql) { sql = "SELECT NAME AS ID FROM t"; };
  EXPECT_EQ(ErrorMessage([&] { rs->Open(); }),
            "Fields of received result set do not correspond to fields of source dataset");
  // With no column called ID the key cannot be found at all, which is reported differently from a
  // column that does not match.
  rs->KeySQLHook = [](std::string& sql) { sql = "SELECT ID AS OTHER FROM t"; };
  EXPECT_EQ(ErrorMessage([&] { rs->Open(); }), "Key fields not found");
  auto noKeys = NewRecordSet("SELECT ID, NAME FROM t");
  EnableSmartFetch(*noKeys, "");
  EXPECT_EQ(ErrorMessage([&] { noKeys->Open(); }), "Key fields not found");
}

TEST_F(SmartFetchTest, MatchingByPositionWantsEveryDataFieldDescribedAlike) {
  auto rs = NewRecordSet("SELECT ID, NAME FROM t");
  rs->Open();
  // Copies a field as a result column would describe it. The number 7 + index differs from the
  // field's own, so a successful match shows: index 1 must take over 8.
  auto copyOf = [&](int index) {
    TObjectPtr<TFieldDesc> f = rs->CreateFieldDesc();
    f->Assign(*rs->Fields->Items(index));
    f->ActualName = rs->Fields->Items(index)->ActualName;
    f->ActualFieldNo = 7 + index;
    // Ownership passes from the framework's pointer to the unique_ptr that the result list takes.
    return std::unique_ptr<TFieldDesc>(f.release());
  };
  TFieldDescs result;
  result.Add(copyOf(0));
  const std::string mismatch = "Fields of received result set do not correspond to fields of source dataset";
  // The result describes just ID, while the record set has two data fields. A shorter result is
  // refused instead of leaving NAME unmatched.
  EXPECT_EQ(ErrorMessage([&] { rs->MatchResultFieldsByPosition(result, *rs->Fields); }), mismatch)
      << "NAME is a data field without a result column";
  result.Add(copyOf(1));
  rs->MatchResultFieldsByPosition(result, *rs->Fields);
  EXPECT_EQ(rs->Fields->Items(1)->ActualFieldNo, 8);
  // A length that differs is enough to refuse the match. It is put back below, so that the name is
  // the one difference in the last case.
  static_cast<TCRFieldDesc*>(result.Items(1))->DBLength = 10;
  EXPECT_EQ(ErrorMessage([&] { rs->MatchResultFieldsByPosition(result, *rs->Fields); }), mismatch);
  static_cast<TCRFieldDesc*>(result.Items(1))->DBLength = static_cast<TCRFieldDesc*>(rs->Fields->Items(1))->DBLength;
  result.Items(1)->ActualName = "name";
  EXPECT_EQ(ErrorMessage([&] { rs->MatchResultFieldsByPosition(result, *rs->Fields); }), mismatch)
      << "names compare exactly";
  TFieldDescs empty;
  // Matching by name against no columns fails on the missing key.
  EXPECT_EQ(ErrorMessage([&] { rs->MatchResultFieldsByName(empty, *rs->Fields); }), "Key fields not found");
}

TEST_F(SmartFetchTest, RowSlotsCountEveryReferenceOfASharedRow) {
  auto rs = NewRecordSet("SELECT ID, NAME, NOTE FROM t");
  EnableSmartFetch(*rs, "ID", 10);
  rs->Open();
  std::vector<TItemHeader*> items = Items(*rs);
  Fetch(*rs, items[0]);
  uint8_t* record = rs->ItemRecord(items[0]);
  // A slot holds the reference count of a fetched row. Rows that have none answer -1.
  const int32_t slot = rs->GetRowSlot(record);
  ASSERT_GE(slot, 0);
  // The one reference is the row's own in the record set.
  EXPECT_EQ(rs->RowSlotRefs(slot), 1u);
  // Far more references than a byte counts.
  for (int i = 0; i < 300; ++i) rs->AddRefRecord(record);
  // The row's own reference and the 300 added, well past the 255 a byte can hold.
  EXPECT_EQ(rs->RowSlotRefs(slot), 301u);
  for (int i = 0; i < 300; ++i) rs->ReleaseRecord(record, true, true);
  // The count goes back to 1 and never reaches 0, so the row keeps its values, as the read of NOTE
  // shows.
  EXPECT_EQ(rs->RowSlotRefs(slot), 1u);
  EXPECT_EQ(Text(ItemValue(*rs, items[0], "NOTE")), "note1");
}

TEST_F(SmartFetchTest, ABufferSharesAFetchedRowUntilItIsReleased) {
  for (const bool keepShared : {false, true}) {
    SCOPED_TRACE(keepShared ? "keep shared" : "take over");
    auto rs = NewRecordSet("SELECT ID, NAME, NOTE FROM t");
    EnableSmartFetch(*rs, "ID", 10);
    rs->Open();
    std::vector<TItemHeader*> items = Items(*rs);
    uint8_t* buffer = NewBuffer(*rs);
    // Copies the row into the buffer while both still have just the key.
    rs->BlockManager->GetRecord(items[0], buffer);
    // Fetching through the buffer completes the buffer and the row in the record set together.
    // They share one slot, hence the same number and two references.
    rs->EnsureRecordFetched(buffer, nullptr);
    uint8_t* record = rs->ItemRecord(items[0]);
    const int32_t slot = rs->GetRowSlot(record);
    EXPECT_EQ(rs->GetRowSlot(buffer), slot);
    EXPECT_EQ(rs->RowSlotRefs(slot), 2u);
    EXPECT_EQ(Text(Value(*rs, buffer, "NOTE")), "note1");

    // A batch elsewhere returns the row: the buffer still holds it.
    Fetch(*rs, items[40]);
    // The record set has let go of the row, but the buffer still refers to its values. The state
    // between is rfDropped, with one reference left, and neither side may free the values yet.
    EXPECT_EQ(rs->GetRowFetchState(record), TCRRecordSet::rfDropped);
    EXPECT_EQ(rs->RowSlotRefs(slot), 1u);
    // The second row came in the same batch, but no buffer holds it, so it goes straight back to
    // its key.
    EXPECT_EQ(rs->GetRowFetchState(rs->ItemRecord(items[1])), TCRRecordSet::rfKeysOnly);

    // The last reference goes, and keepShared decides who ends up with the values: the row when it
    // is true, the buffer when it is false. In both cases the slot is given up on both sides.
    rs->ReleaseRecord(buffer, keepShared, true);
    EXPECT_EQ(rs->RowSlotRefs(slot), 0u);
    EXPECT_EQ(rs->GetRowSlot(buffer), -1);
    EXPECT_EQ(rs->GetRowSlot(record), -1);
    if (keepShared) {
      // The row keeps its values; the buffer no longer owns any.
      EXPECT_EQ(rs->GetRowFetchState(record), TCRRecordSet::rfComplete);
      EXPECT_EQ(Text(ItemValue(*rs, items[0], "NOTE")), "note1");
    } else {
      // The buffer keeps the values; the row is back to its keys.
      EXPECT_EQ(rs->GetRowFetchState(record), TCRRecordSet::rfKeysOnly);
      EXPECT_EQ(Text(Value(*rs, buffer, "NOTE")), "note1");
      // The buffer alone owns the memo now. It must be freed here, because TearDown releases just
      // the memory of the buffer.
      rs->FreeComplexFields(buffer, true);
      // The row can be fetched again after its values were taken over.
      Fetch(*rs, items[0]);
      EXPECT_EQ(Text(ItemValue(*rs, items[0], "NOTE")), "note1");
    }
  }
}

TEST_F(SmartFetchTest, WithoutSmartFetchRecordsHaveNoExtraAreas) {
  auto plain = NewRecordSet("SELECT ID, NAME FROM t");
  plain->Open();
  auto smart = NewRecordSet("SELECT ID, NAME FROM t");
  EnableSmartFetch(*smart);
  smart->Open();
  // Without encrypted fields and staged fetch the record ends at EncryptedBitsOffset, rounded up
  // to an even size: an offset of 13 would give 14, and 14 stays 14.
  EXPECT_EQ(plain->RecordSize, plain->EncryptedBitsOffset + (plain->EncryptedBitsOffset & 1));
  EXPECT_GT(smart->RecordSize, plain->RecordSize);
  TItemHeader* item = plain->FirstItem;
  ASSERT_NE(item, nullptr);
  // The state functions also work on records without the extra areas: the row counts as complete,
  // with no slot and no owner item.
  EXPECT_EQ(plain->GetRowFetchState(plain->ItemRecord(item)), TCRRecordSet::rfComplete);
  EXPECT_EQ(plain->GetRowSlot(plain->ItemRecord(item)), -1);
  EXPECT_EQ(plain->GetOwnerItem(plain->ItemRecord(item)), nullptr);
}

TEST_F(SmartFetchTest, SelectListNamesReachTheKeyAndBatchStatements) {
  auto rs = NewRecordSet("SELECT ID, NAME AS LABEL, X FROM t WHERE X <= 3");
  // Has the select list read, so that the field LABEL learns its real column NAME and its table.
  rs->ReadColumnsInfo = true;
  EnableSmartFetch(*rs);
  // The field is named by its alias, the name it has in the record set, not by its column.
  rs->SetProp(prRecordSetOption86, Variant("LABEL"));
  rs->Open();
  auto* label = static_cast<TCRFieldDesc*>(rs->FindField("LABEL"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->ActualName, "NAME");
  EXPECT_EQ(label->TableInfo, rs->TablesInfo->GetItem(0));
  EXPECT_TRUE(label->FetchedWithKeys);
  EXPECT_TRUE(label->AvailableWithKeys);
  // The key statement repeats the column together with its alias, so the result can be matched to
  // the field LABEL. The user's condition stays in place.
  EXPECT_EQ(connection->Log.back().SQL, "SELECT ID, NAME AS LABEL FROM t WHERE X <= 3");
  std::vector<TItemHeader*> items = Items(*rs);
  ASSERT_EQ(items.size(), 3u);
  // Readable before any batch, because it came with the keys.
  EXPECT_EQ(Text(ItemValue(*rs, items[2], "LABEL")), "name3");
  Fetch(*rs, items[2]);
  // X was not in the key statement, so this value proves that the batch ran.
  EXPECT_EQ(ItemValue(*rs, items[2], "X").AsInt64(), 3);
  EXPECT_EQ(Text(ItemValue(*rs, items[2], "LABEL")), "name3");
}

// ---------------------------------------------------------------------------
// The generator's statements

class KeyStatementTest : public SmartFetchTest {};

TEST_F(KeyStatementTest, KeyFieldsStatementReplacesTheOuterSelectList) {
  struct Case {
    std::string sql;
    std::string extra;
    std::string expected;
  };
  // The outer select list is replaced by the key and the extra fields. DISTINCT is dropped, the
  // list inside WITH is left alone, a qualified column stays as it was written (t.ID), and the
  // FROM of a sub-query in the list is not taken for the outer one. The text from the outer FROM
  // on is kept, the comment included.
  const std::vector<Case> cases = {
      {"SELECT ID, NAME FROM t WHERE X > 1", "", "SELECT ID FROM t WHERE X > 1"},
      {"select distinct ID, NAME from t", "NAME", "select ID, NAME from t"},
      {"WITH w AS (SELECT ID FROM t) SELECT t.ID, NAME FROM t, w WHERE t.ID = w.ID", "",
       "WITH w AS (SELECT ID FROM t) SELECT t.ID FROM t, w WHERE t.ID = w.ID"},
      {"SELECT ID, (SELECT MAX(X) FROM t) AS M, NAME FROM t /* c */ ORDER BY ID", "NAME",
       "SELECT ID, NAME FROM t /* c */ ORDER BY ID"},
  };
  for (const Case& c : cases) {
    auto rs = NewRecordSet(c.sql);
    rs->SetProp(prKeyFields, Variant("ID"));
    // Opened the ordinary way, just to get the fields that the generator looks the names up in.
    rs->Open();
    auto gen = TDASQLGenerator::Class.Create(TScriptGeneratorService::Class);
    gen->SetRecordSet(rs.get());
    TFieldDescArray extra;
    // Turns the list of names into field descriptors, the form in which the generator takes the
    // extra fields.
    rs->FieldsFromNames(extra, c.extra, true);
    EXPECT_EQ(gen->GenerateKeyFieldsSQL(extra), c.expected) << c.sql;
  }
  auto noFrom = NewRecordSet("SELECT 1 AS ID");
  noFrom->SetProp(prKeyFields, Variant("ID"));
  noFrom->Open();
  auto gen = TDASQLGenerator::Class.Create(TScriptGeneratorService::Class);
  gen->SetRecordSet(noFrom.get());
  EXPECT_EQ(gen->GenerateKeyFieldsSQL({}), "");
  noFrom->SetProp(prKeyFields, Variant(""));
  EXPECT_EQ(ErrorMessage([&] { gen->GenerateKeyFieldsSQL({}); }), "Key fields not found");
}

TEST_F(KeyStatementTest, SelectByKeysWithTwoKeysAndNulls) {
  connection->Exec("CREATE TABLE p (A INTEGER, B INTEGER, V TEXT)");
  // The first row has a null in its second key, which is the case this test is about.
  connection->Exec("INSERT INTO p VALUES (1, NULL, 'x'), (2, 7, 'y')");
  auto rs = NewRecordSet("SELECT A, B, V FROM p WHERE V <> :v");
  TParamDesc* v = rs->GetCommand()->Params.GetItem(0);
  v->SetDataType(dtString);
  v->SetValue(Variant("z"));
  // Two key fields, separated by a semicolon; a row is then found by both together.
  EnableSmartFetch(*rs, "A;B");
  rs->Open();
  std::vector<TItemHeader*> items = Items(*rs);
  ASSERT_EQ(items.size(), 2u);
  Fetch(*rs, items[0]);
  const TScriptExecution& batch = connection->Log.back();
  // Each row gives one group joined by AND, and the groups are joined by OR. A null key becomes IS
  // NULL, because B = NULL is never true, and it takes no parameter. The user's condition is put
  // in parentheses, so that its own operators cannot mix with the added ones.
  EXPECT_EQ(batch.SQL, "SELECT A, B, V FROM p WHERE (V <> ?) AND  (((A=?) AND (B IS NULL)) OR ((A=?) AND (B=?))) ");
  std::vector<std::string> values;
  for (const Variant& value : batch.Values) values.push_back(Text(value));
  // The user's value comes first, then one key for the first row and two for the second.
  EXPECT_EQ(values, (std::vector<std::string>{"z", "1", "2", "7"}));
  TCRCommand* command = rs->GetCommand();
  std::vector<std::string> names;
  for (int i = 0; i < command->ParamsInfo.Count(); ++i) names.push_back(command->ParamsInfo.GetItem(i)->ParamName);
  // Key parameters are named after the row's place in the batch and the field. There is no P_0_B,
  // since that key was null.
  EXPECT_EQ(names, (std::vector<std::string>{"v", "P_0_A", "P_1_A", "P_1_B"}));
  EXPECT_EQ(Text(ItemValue(*rs, items[0], "V")), "x");
  EXPECT_EQ(Text(ItemValue(*rs, items[1], "V")), "y");
}

// ---------------------------------------------------------------------------
// Encrypted fields

class EncryptedFieldTest : public LiteTest {
protected:
  void SetUp() override {
    LiteTest::SetUp();
    // The encryptor belongs to the fixture. Record sets and parameters use it by pointer, so a
    // change to its settings reaches those already made.
    encryptor = CreateObject<TCREncryptor>();
    encryptor->SetPassword("secret");
  }
  TObjectPtr<TCREncryptor> encryptor;
};

TEST_F(EncryptedFieldTest, StoredValuesAreTagFirstHexAndDecryptOnFetch) {
  connection->Exec("CREATE TABLE e (ID INTEGER, S TEXT, W WTEXT, M MEMO, B BLOB)");
  TBlob* memo = NewSharedObject<TBlob>(false);
  memo->SetAsString("memo text");
  TBlob* bytes = NewSharedObject<TBlob>(false);
  // Contains a zero byte and values above 127, so treating the data as text would show.
  const std::vector<uint8_t> binary = {0, 1, 2, 250, 251};
  bytes->SetAsBytes(binary);
  Run("INSERT INTO e VALUES (:id, :s, :w, :m, :b)",
      {{dtInteger, Variant(1)},
       {dtString, Variant("hello")},
       {dtWideString, Variant(std::u16string(u"wide \u00e9"))},
       {dtMemo, Variant::ObjectRef(memo)},
       {dtBlob, Variant::ObjectRef(bytes)}},
      encryptor.get(), {false, true, true, true, true});
  // Gives up the test's own references; the command that used the blobs has already run.
  memo->Release();
  bytes->Release();
  // Run without an encryptor, so the text is stored as it is, next to the encrypted row.
  Run("INSERT INTO e VALUES (2, :s, NULL, NULL, NULL)", {{dtString, Variant("plain")}});
  Run("INSERT INTO e VALUES (3, NULL, NULL, NULL, NULL)", {});

  // As another reader sees it: upper-case hex text of 2 x (24 + D) digits,
  // the tag first (Blowfish, SHA-1: B 8, H 20; 5 bytes give D 40).
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(connection->Db, "SELECT S FROM e WHERE ID = 1", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // Copied before sqlite3_finalize, which frees the text.
  const std::string stored = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  // 2 * (24 + 40) = 128 characters for a text of five.
  EXPECT_EQ(stored.size(), 2u * (24 + 40));
  EXPECT_EQ(stored.substr(0, 32), TagHex());
  EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  auto rs = NewRecordSet("SELECT ID, S, W, M, B FROM e ORDER BY ID");
  rs->Encryptor = encryptor.get();
  // The names match without regard to letter case, blanks around them are ignored, and both
  // semicolon and comma separate them.
  rs->SetProp(prEncryptedFields, Variant("s; W ,m;B"));
  rs->SetProp(prFetchAll, Variant(true));
  rs->Open();
  std::vector<TItemHeader*> items = Items(*rs);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(Text(ItemValue(*rs, items[0], "S")), "hello");
  EXPECT_EQ(ItemValue(*rs, items[0], "W").AsUnicodeString(), u"wide \u00e9");
  EXPECT_EQ(Text(ItemValue(*rs, items[0], "M")), "memo text");
  // Compared as bytes, since the value has a zero byte in it.
  EXPECT_EQ(rs->GetBlob(rs->FindField("B"), rs->ItemRecord(items[0]))->GetAsBytes(), binary);
  for (const char* name : {"S", "W", "M", "B"})
    EXPECT_TRUE(rs->GetEncryptionBit(rs->FindField(name), rs->ItemRecord(items[0]))) << name;
  // The bit is kept for each field of each record; ID is not in the list, so its bit stays clear.
  EXPECT_FALSE(rs->GetEncryptionBit(rs->FindField("ID"), rs->ItemRecord(items[0])));
  // A value without the tag stays as stored, its bit clear; so does a null.
  EXPECT_EQ(Text(ItemValue(*rs, items[1], "S")), "plain");
  EXPECT_FALSE(rs->GetEncryptionBit(rs->FindField("S"), rs->ItemRecord(items[1])));
  EXPECT_TRUE(ItemValue(*rs, items[2], "S").IsNull());
  EXPECT_FALSE(rs->GetEncryptionBit(rs->FindField("S"), rs->ItemRecord(items[2])));
  // Setting a value counts as encrypted, setting null does not.
  rs->SetNull(rs->FindField("S"), rs->ItemRecord(items[2]), false);
  // The bit follows the null flag in both directions, whatever was read from the database: this
  // value came as null with its bit clear.
  EXPECT_TRUE(rs->GetEncryptionBit(rs->FindField("S"), rs->ItemRecord(items[2])));
  rs->SetNull(rs->FindField("S"), rs->ItemRecord(items[2]), true);
  EXPECT_FALSE(rs->GetEncryptionBit(rs->FindField("S"), rs->ItemRecord(items[2])));
}

TEST_F(EncryptedFieldTest, DigestFailuresAndRefusedTypes) {
  connection->Exec("CREATE TABLE e (ID INTEGER, S TEXT, BY BYTES)");
  Run("INSERT INTO e VALUES (1, :s, NULL)", {{dtString, Variant("value")}}, encryptor.get(), {true});
  // A second encryptor whose password differs, so its key does not fit the stored value.
  auto other = CreateObject<TCREncryptor>();
  other->SetPassword("another");
  auto wrongKey = NewRecordSet("SELECT ID, S FROM e");
  wrongKey->Encryptor = other.get();
  wrongKey->SetProp(prEncryptedFields, Variant("S"));
  EXPECT_NE(ErrorMessage([&] { wrongKey->Open(); }), "");

  // A stored digest that does not match: an error, or null with ihSkipData.
  connection->Exec(
      "UPDATE e SET S = substr(S, 1, length(S) - 2) || CASE WHEN substr(S, -2) = '00' THEN '01' ELSE '00' END");
  // The UPDATE above replaces the last two hexadecimal digits by 00, or by 01 if they were 00
  // already, so the last stored byte is certain to differ.
  auto rs = NewRecordSet("SELECT ID, S FROM e");
  rs->Encryptor = encryptor.get();
  rs->SetProp(prEncryptedFields, Variant("S"));
  EXPECT_NE(ErrorMessage([&] { rs->Open(); }), "");
  // The record set refers to the same encryptor, so the new setting applies when it is opened
  // again. The row then stays in the result, with S null.
  encryptor->InvalidHashAction = ihSkipData;
  rs->Close();
  rs->Open();
  ASSERT_NE(rs->FirstItem, nullptr);
  EXPECT_TRUE(ItemValue(*rs, rs->FirstItem, "S").IsNull());

  // A field whose type cannot hold an envelope is refused by its type name.
  auto bytes = NewRecordSet("SELECT ID, BY FROM e");
  bytes->Encryptor = encryptor.get();
  bytes->SetProp(prEncryptedFields, Variant("BY"));
  // The message gives the name of the database type of the field, here the one registered for BY;
  // the number column below gives SINT.
  EXPECT_EQ(ErrorMessage([&] { bytes->Open(); }), "Data type can't be encrypted: STEXT");
  auto number = NewRecordSet("SELECT ID FROM e");
  number->Encryptor = encryptor.get();
  number->SetProp(prEncryptedFields, Variant("ID"));
  EXPECT_EQ(ErrorMessage([&] { number->Open(); }), "Data type can't be encrypted: SINT");
  // Without an encryptor the list changes nothing.
  auto none = NewRecordSet("SELECT ID FROM e");
  none->SetProp(prEncryptedFields, Variant("ID"));
  // ID could not be encrypted, as the case above shows, but with no encryptor set the list is not
  // acted upon and the record set opens.
  none->Open();
  EXPECT_EQ(ItemValue(*none, none->FirstItem, "ID").AsInt64(), 1);
}

TEST_F(EncryptedFieldTest, EncryptedKeysNeedDecryptedKeysAndHeaderlessValues) {
  connection->Exec("CREATE TABLE k (CODE TEXT, V INTEGER)");
  // The rows are stored without a header. The loop below changes the setting for each case, but
  // not the stored rows.
  encryptor->DataHeader = ehNone;
  for (int i = 1; i <= 5; ++i)
    Run("INSERT INTO k VALUES (:c, :v)", {{dtString, Variant("c" + std::to_string(i))}, {dtInteger, Variant(i)}},
        encryptor.get(), {true, false});

  struct Case {
    TCREncDataHeader header;
    std::string keyPass;
    bool accepted;
  };
  // A batch finds its rows by comparing CODE with a parameter, so the parameter must equal the
  // stored, encrypted text. Both conditions in the message must hold: no header, and the key field
  // listed among those fetched with the keys.
  for (const Case& c : {Case{ehTagAndHash, "CODE", false}, Case{ehNone, "", false}, Case{ehNone, "CODE", true}}) {
    SCOPED_TRACE(std::to_string(c.header) + " " + c.keyPass);
    encryptor->DataHeader = c.header;
    auto rs = NewRecordSet("SELECT CODE, V FROM k");
    rs->Encryptor = encryptor.get();
    rs->SetProp(prEncryptedFields, Variant("CODE"));
    rs->SetProp(prRecordSetOption86, Variant(c.keyPass));
    // Five rows at two a batch, so the accepted case needs several batches and not just one that
    // happens to work.
    EnableSmartFetch(*rs, "CODE", 2);
    if (!c.accepted) {
      EXPECT_EQ(ErrorMessage([&] { rs->Open(); }),
                "Smart fetch cannot select rows by the encrypted key field CODE: its values must be encrypted "
                "without header and fetched with the keys");
      // Open has failed, so there are no rows to look at in this case.
      continue;
    }
    rs->Open();
    std::vector<TItemHeader*> items = Items(*rs);
    ASSERT_EQ(items.size(), 5u);
    for (size_t i = 0; i < items.size(); ++i) {
      // Rows that an earlier batch has completed start no new one.
      rs->EnsureRecordFetched(rs->ItemRecord(items[i]), nullptr);
      EXPECT_EQ(Text(ItemValue(*rs, items[i], "CODE")), "c" + std::to_string(i + 1));
      EXPECT_EQ(ItemValue(*rs, items[i], "V").AsInt64(), static_cast<int64_t>(i + 1));
    }
    // A row whose encrypted key found nothing would be missing here.
    EXPECT_EQ(rs->RecordCount, 5);
  }
}

// ---------------------------------------------------------------------------
// Encrypting parameters

class EncryptingParamTest : public EncryptedFieldTest {
protected:
  // A parameter whose later values are encrypted as they are set; Value then holds the encrypted
  // form, not the text given.
  TObjectPtr<TParamDesc> NewParam(uint16_t dataType) {
    TObjectPtr<TParamDesc> param = TParamDesc::Class.Create();
    param->SetDataType(dataType);
    param->SetEncryptor(TCREncryptorUtils::GetEncryptValueFunc(encryptor.get()));
    return param;
  }
  // Takes its argument by value because DecryptValue works in place. Size goes in as the length of
  // the hexadecimal text and comes back as the length of the plain text, which is shorter, so the
  // string is cut to it.
  std::string Decrypt(std::string hex) {
    uint32_t size = static_cast<uint32_t>(hex.size());
    uint8_t status = 0;
    encryptor->DecryptValue(hex.data(), dtString, size, status);
    EXPECT_EQ(status, dsDecrypted);
    return hex.substr(0, size);
  }
};

TEST_F(EncryptingParamTest, ValuesAreStoredEncryptedByType) {
  auto text = NewParam(dtString);
  text->SetValue(Variant("abc"));
  // The encrypted value of a text parameter is text again, so the parameter is sent like any other
  // string.
  ASSERT_EQ(text->Value.VType(), varString);
  EXPECT_EQ(text->Value.AsString().substr(0, 32), TagHex());
  EXPECT_EQ(Decrypt(text->Value.AsString()), "abc");
  EXPECT_FALSE(text->GetIsNull());
  // A number given to a text parameter is encrypted as its text.
  text->SetValue(Variant(42));
  EXPECT_EQ(Decrypt(text->Value.AsString()), "42");

  auto wide = NewParam(dtExtWideString);
  wide->SetValue(Variant(std::u16string(u"w\u00e9")));
  // Either kind of wide string variant is accepted, so the test does not depend on which one the
  // parameter stores.
  EXPECT_TRUE(wide->Value.VType() == varUString || wide->Value.VType() == varOleStr);
  const std::string tag = TagHex();
  // The tag consists of plain digits and letters, so widening it character by character gives the
  // expected text.
  EXPECT_EQ(wide->Value.AsUnicodeString().substr(0, 32), std::u16string(tag.begin(), tag.end()));
  auto bytes = NewParam(dtVarBytes);
  bytes->SetValue(ByteArrayVariant("\x01\x02", 2));
  // Binary parameters hold the encrypted value as bytes, not as hexadecimal text.
  EXPECT_EQ(bytes->Value.VType(), varByteArray);
  EXPECT_EQ(bytes->DataType, dtVarBytes) << "the type stays";

  // A memo given a plain value stores the envelope's bytes; a memo blob is
  // held as its hexadecimal text.
  auto memo = NewParam(dtMemo);
  memo->SetValue(Variant("memo"));
  EXPECT_EQ(memo->Value.VType(), varByteArray);
  TBlob* blob = NewSharedObject<TBlob>(false);
  blob->SetAsString("memo");
  // Storing an object encrypts into a new blob, which the parameter holds. The blob passed in may
  // be in use elsewhere and keeps its plain text.
  memo->SetObject(blob);
  auto* held = dynamic_cast<TBlob*>(memo->GetObject());
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, blob);
  EXPECT_EQ(held->GetAsString().substr(0, 32), TagHex());
  EXPECT_EQ(Decrypt(held->GetAsString()), "memo");
  EXPECT_EQ(blob->GetAsString(), "memo") << "the blob given is not changed";
  // Gives up the reference that the test itself created.
  blob->Release();

  // Null stays null; a value array given whole stays plain, items set one by
  // one are encrypted.
  auto nulls = NewParam(dtString);
  nulls->SetValue(Variant::Null());
  EXPECT_TRUE(nulls->GetIsNull());
  // Null is not encrypted: the database must still see a null, not the encrypted form of one.
  EXPECT_TRUE(nulls->Value.IsNull());
  auto array = NewParam(dtString);
  array->SetValueArray({Variant("a"), Variant("b")});
  EXPECT_EQ(array->GetItemAsVariant(0).AsString(), "a");
  // Items count from 0, so this replaces the second one by its encrypted form, while the first
  // stays plain.
  array->SetItemValue(1, Variant("b"));
  EXPECT_EQ(Decrypt(array->GetItemAsVariant(1).AsString()), "b");
}

TEST_F(EncryptingParamTest, TypesWithoutAnEncryptedFormAreRefused) {
  for (const uint16_t type : {dtBytesByRef, dtInteger, dtFloat, dtDateTime}) {
    TObjectPtr<TParamDesc> param = TParamDesc::Class.Create();
    param->SetDataType(type);
    // Set before the encryptor, so it is stored plainly; it is the value that must survive the
    // refusal below.
    param->SetValue(Variant(7));
    param->SetEncryptor(TCREncryptorUtils::GetEncryptValueFunc(encryptor.get()));
    // The refusal comes when a value is set, not when the encryptor is attached, and before the
    // old value is touched. The message has the number of the type.
    EXPECT_EQ(ErrorMessage([&] { param->SetValue(Variant(1)); }),
              "Data type can't be encrypted: " + std::to_string(type));
    EXPECT_EQ(param->Value.AsInt64(), 7) << "the value stays as it was";
    // A null needs no encryption.
    param->SetValue(Variant::Null());
    EXPECT_TRUE(param->GetIsNull());
  }
  auto text = NewParam(dtString);
  TBlob* blob = NewSharedObject<TBlob>(false);
  // A plain text parameter has no encrypted form for an object, although the same parameter would
  // accept a string.
  EXPECT_EQ(ErrorMessage([&] { text->SetObject(blob); }), "Data type can't be encrypted: 1");
  EXPECT_EQ(text->GetObject(), nullptr);
  EXPECT_TRUE(text->GetIsNull());
  blob->Release();
}

// ---------------------------------------------------------------------------
// Field descriptors and the select list

TEST(EncryptedFieldDesc, SetEncryptedDependsOnTheFieldsTable) {
  TCRTablesInfo tables(TCRTableInfo::Class);
  TCRTableInfo* own = tables.Add();
  TCRTableInfo* other = tables.Add();
  struct Case {
    TFieldDescKind kind;
    TCRTableInfo* fieldTable;
    bool encrypted;
    bool readOnly;
    bool required;
  };
  // An encrypted data field from another table, or from none, becomes read-only; one from the own
  // table stays writable. A field that is not encrypted loses Required if it belongs to another
  // table. Calculated fields are left as they are.
  const std::vector<Case> cases = {
      {fdkData, own, true, false, true},      {fdkData, other, true, true, true},
      {fdkData, nullptr, true, true, true},   {fdkData, own, false, false, true},
      {fdkData, other, false, false, false},  {fdkCalculated, other, true, false, true},
  };
  for (const Case& c : cases) {
    TCRFieldDesc field(nullptr);
    field.FieldDescKind = c.kind;
    field.TableInfo = c.fieldTable;
    // Plain data fields start as read-only, so the expected false proves that SetEncrypted clears
    // the flag and does not merely leave it.
    field.ReadOnly = !c.encrypted && c.kind == fdkData;  // not encrypted clears it
    field.Required = true;
    field.SetEncrypted(c.encrypted, own);
    EXPECT_EQ(field.ReadOnly, c.readOnly);
    EXPECT_EQ(field.Required, c.required);
  }
}

TEST_F(LiteTest, ColumnsInfoGivesFieldsTheirTablesAndExpressions) {
  connection->Exec("CREATE TABLE a (X INTEGER, Y INTEGER)");
  connection->Exec("CREATE TABLE b (Z INTEGER)");
  connection->Exec("INSERT INTO a VALUES (1, 2)");
  connection->Exec("INSERT INTO b VALUES (3)");
  // X has an alias and a table alias, Z has no table in front, and q.Y is qualified: three ways to
  // name a column.
  auto rs = NewRecordSet("SELECT q.X AS N, Z, q.Y FROM a q, b");
  rs->ReadColumnsInfo = true;
  rs->Open();
  // One field named after its alias, one unqualified, one qualified.
  auto* n = static_cast<TCRFieldDesc*>(rs->FindField("N"));
  auto* z = static_cast<TCRFieldDesc*>(rs->FindField("Z"));
  ASSERT_TRUE(n && z);
  for (TCRFieldDesc* field : {n, z}) {
    // Wipes what Open found out, so that the values checked below can come from ApplyColumnsInfo
    // alone.
    field->TableInfo = nullptr;
    field->ActualName = field->Name;
  }
  TCRColumnsInfo columns;
  rs->GetCommand()->GetSQLInfo()->ParseColumnsInfo(rs->GetCommand()->FinalSQL, columns);
  for (int i = 0; i < columns.Count(); ++i) {
    TCRColumnInfo* column = columns.GetItem(i);
    // The parsed columns are completed by hand before they are applied: a missing alias becomes
    // the column's name, expressions go to upper case, and columns of q point to table 0.
    if (column->Alias.empty()) column->Alias = column->Name;
    column->Expression = UpperCase(column->Expression);
    if (column->Table == "q") column->TableIndex = 0;
  }
  // Applied as a reading with a single table, so the unqualified Z is given table 0 although the
  // statement lists two tables.
  rs->ApplyColumnsInfo(columns, false, 1);
  EXPECT_EQ(n->TableInfo, rs->TablesInfo->GetItem(0));
  EXPECT_EQ(n->ActualName, "X");
  EXPECT_EQ(n->DefaultExpr, "") << "a column is no expression";
  EXPECT_EQ(z->TableInfo, rs->TablesInfo->GetItem(0)) << "an unqualified column of a single-table reading";
  // Read as several tables, an unqualified column stays without a table.
  z->TableInfo = nullptr;
  n->ActualName = "N";
  rs->ApplyColumnsInfo(columns, true, -1);
  EXPECT_EQ(z->TableInfo, nullptr);
}

}  // namespace
}  // namespace ostrix
