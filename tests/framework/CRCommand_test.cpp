/*
 * Exercises a database command layer and its parameters against a scripted connection, so the
 * results can be checked without a real server. Tests build a command on such a connection and
 * give it SQL text, which is parsed into processed text, marker positions and a parameter list.
 * Parameter objects are also tested alone, with single values, arrays and reference-counted blobs.
 * The batch tests join both halves: an array bound to an INSERT is executed, then the connection's
 * log and its transaction's call list show what reached the provider.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/CRCommand.h"
#include "framework/CRConnection.h"
#include "framework/CRParams.h"
#include "framework/CRSQLInfo.h"
#include "framework/ScriptedProvider.h"

namespace ostrix {
namespace {

using fwtest::AssertionMessage;
using fwtest::ErrorMessage;
using fwtest::NewScriptConnection;
using fwtest::TScriptCommand;
using fwtest::TScriptConnection;

// Takes a raw connection pointer. Callers declare the connection before the command, so reverse
// destruction order releases their handle on the command first.
TObjectPtr<TCRCommand> NewCommand(TCRConnection* connection) {
  TObjectPtr<TCRCommand> command = TScriptCommand::Class.Create();
  command->SetConnection(connection);
  return command;
}

// One expected or found parameter marker. Positions count from 1 in the processed text and the end
// is exclusive, so a single "?" at position 27 is 27 to 28. The defaulted comparison lets whole
// vectors go to EXPECT_EQ.
struct Marker {
  std::string name;
  int start, end;
  bool operator==(const Marker&) const = default;
};

// Flattens ParamsInfo for comparison and checks on the way that marker i refers to parameter i
// under the same name. This holds where parsing built both lists; it doesn't suit a command whose
// parameter check is off, where names may differ and a marker may have no parameter.
std::vector<Marker> Markers(TCRCommand& command) {
  std::vector<Marker> result;
  for (int i = 0; i < command.ParamsInfo.Count(); ++i) {
    const TDAParamInfo* info = command.ParamsInfo.GetItem(i);
    result.push_back({info->ParamName, info->StartPosition, info->EndPosition});
    EXPECT_EQ(info->ParamRef, command.Params.GetItem(i));
    EXPECT_EQ(command.Params.GetItem(i)->Name, info->ParamName);
  }
  return result;
}

// Drives SetSQL through a table of texts. An unnamed "?" is named "p" plus its zero-based place
// among the markers, counting named ones too: in "f(?, :x, ?)" the names are p0, x and p2. A colon
// in "::" or ":=", or inside quotes or a comment, starts no marker, while a quoted name directly
// after the colon loses its quotes.
TEST(Command, ParameterMarkersAndClassification) {
  TObjectPtr<TScriptConnection> connection = NewScriptConnection();
  struct Case {
    std::string sql;
    std::string processed;
    std::vector<Marker> markers;
    uint8_t sqlType;
  } cases[] = {
      {"SELECT * FROM t WHERE a = :a AND b = ?", "SELECT * FROM t WHERE a = ? AND b = ?", {{"a", 27, 28}, {"p1", 37, 38}},
       stQuery},
      {"x::int", "x::int", {}, stOther},
      {"SELECT :\"q\"", "SELECT ?", {{"q", 8, 9}}, stQuery},
      {"SELECT :@v", "SELECT ?", {{"@v", 8, 9}}, stQuery},
      {"SELECT :1abc", "SELECT ?", {{"1abc", 8, 9}}, stQuery},
      {"SELECT :1 abc", "SELECT ? abc", {{"1", 8, 9}}, stQuery},
      {"SELECT * FROM t ORDER BY :order", "SELECT * FROM t ORDER BY ?", {{"ORDER", 26, 27}}, stQuery},
      {"INSERT INTO t VALUES (:a,:b)", "INSERT INTO t VALUES (?,?)", {{"a", 23, 24}, {"b", 25, 26}}, stInsert},
      {"UPDATE t SET a = ?", "UPDATE t SET a = ?", {{"p0", 18, 19}}, stUpdate},
      {"DELETE FROM t WHERE a=?", "DELETE FROM t WHERE a=?", {{"p0", 23, 24}}, stDelete},
      {"WITH x AS (SELECT ?) SELECT * FROM x", "WITH x AS (SELECT ?) SELECT * FROM x", {{"p0", 19, 20}}, stQuery},
      {"SELECT ':a', \":b\" FROM t WHERE c = :c -- :d\n", "SELECT ':a', \":b\" FROM t WHERE c = ? -- :d\n",
       {{"c", 36, 37}}, stQuery},
      {"SELECT f(?, :x, ?)", "SELECT f(?, ?, ?)", {{"p0", 10, 11}, {"x", 13, 14}, {"p2", 16, 17}}, stQuery},
      {"SELECT a:=1", "SELECT a:=1", {}, stQuery},
      {"PRAGMA x = ?", "PRAGMA x = ?", {{"p0", 12, 13}}, stOther},
      {"SELECT 1", "SELECT 1", {}, stUnknown},  // no marker: classified on demand
  };
  for (const Case& c : cases) {
    TObjectPtr<TCRCommand> command = NewCommand(connection.get());
    command->SetSQL(c.sql);
    // FinalSQL is the text after replacement, and the marker positions index into it. In "(:a,:b)"
    // the second marker is at 25 because ":a" has already shrunk to "?".
    EXPECT_EQ(command->FinalSQL, c.processed) << c.sql;
    EXPECT_EQ(Markers(*command), c.markers) << c.sql;
    EXPECT_EQ(command->Params.Count(), static_cast<int>(c.markers.size())) << c.sql;
    EXPECT_EQ(command->SQLType, c.sqlType) << c.sql;
    // The text as assigned must survive parsing, since a later change of the parameter check
    // parses it again.
    EXPECT_EQ(command->SQL, c.sql);
  }
}

TEST(Command, RenamePrefixWithoutParameterList) {
  TObjectPtr<TScriptConnection> connection = NewScriptConnection();
  TObjectPtr<TCRCommand> command = NewCommand(connection.get());
  // With a null list, the parser just rewrites the text: each marker becomes the prefix plus its
  // name, and the unnamed second one becomes @p1. The command's own ParamsInfo must stay empty.
  EXPECT_EQ(command->ParseSQL("SELECT :a, ?", nullptr, "@"), "SELECT @a, @p1");
  EXPECT_EQ(command->ParamsInfo.Count(), 0);
}

TEST(Command, SQLAsIsKeepsTheText) {
  TObjectPtr<TScriptConnection> connection = NewScriptConnection();
  TObjectPtr<TCRCommand> command = NewCommand(connection.get());
  // The property has to be set before the text, because SetSQL does the parsing.
  command->SetProp(prSQLAsIs, Variant(true));
  command->SetSQL("SELECT :a");
  EXPECT_EQ(command->FinalSQL, "SELECT :a");
  EXPECT_EQ(command->Params.Count(), 0);
}

// Classification looks at the structure of the statement, not just its first word. INTO counts
// before or after FROM, a FROM inside a nested SELECT doesn't count for the outer one, a WITH text
// takes the type of its main statement, and leading blanks and comments are skipped.
TEST(Command, DetectSQLTypeOf) {
  TObjectPtr<TScriptConnection> connection = NewScriptConnection();
  TObjectPtr<TCRCommand> command = NewCommand(connection.get());
  struct Case {
    const char* sql;
    uint8_t type;
  } cases[] = {
      {"SELECT 1", stSelectNoFrom},
      {"SELECT a INTO b FROM c", stSelectInto},
      {"SELECT a FROM c INTO b", stSelectInto},
      {"WITH x AS (SELECT 1) SELECT * FROM x", stQuery},
      {"SELECT a FROM t", stQuery},
      {"SELECT (SELECT 1 FROM y) AS z", stSelectNoFrom},
      {"  -- comment\n insert into t values (1)", stInsert},
      {"UPDATE t SET a = 1", stUpdate},
      {"DELETE FROM t", stDelete},
      {"PRAGMA x", stOther},
  };
  for (const Case& c : cases) EXPECT_EQ(command->DetectSQLTypeOf(c.sql), c.type) << c.sql;

  // A text without markers is classified when a batch asks.
  command->SetSQL("INSERT INTO t VALUES (1)");
  // This check must come before IsValidBatchSQL, which classifies the text as a side effect and
  // stores the result in SQLType.
  EXPECT_EQ(command->SQLType, stUnknown);
  EXPECT_TRUE(command->IsValidBatchSQL());
  EXPECT_EQ(command->SQLType, stInsert);
}

TEST(Command, PositionalBindingWithParamCheckOff) {
  TObjectPtr<TScriptConnection> connection = NewScriptConnection();
  TObjectPtr<TCRCommand> command = NewCommand(connection.get());
  command->SetSQL("SELECT :a, :b");
  // These pointers stay usable after the second SetSQL because, with the check off, the parameter
  // list is kept and not rebuilt.
  TParamDesc* a = command->Params.GetItem(0);
  TParamDesc* b = command->Params.GetItem(1);
  command->SetProp(prParamCheck, Variant(false));
  command->SetSQL("SELECT ?, :x, ?");
  EXPECT_EQ(command->FinalSQL, "SELECT ?, ?, ?");
  ASSERT_EQ(command->Params.Count(), 2);  // the list stays
  ASSERT_EQ(command->ParamsInfo.Count(), 3);
  // Markers bind by position and ignore names: the first "?" takes a, and ":x" takes b although
  // its own name remains x.
  EXPECT_EQ(command->ParamsInfo.GetItem(0)->ParamRef, a);
  EXPECT_EQ(command->ParamsInfo.GetItem(1)->ParamRef, b);
  EXPECT_EQ(command->ParamsInfo.GetItem(1)->ParamName, "x");
  EXPECT_EQ(command->ParamsInfo.GetItem(2)->ParamRef, nullptr);  // surplus marker
  // Switching the check back on parses the text again into new parameters.
  command->SetProp(prParamCheck, Variant(true));
  // Setting the property was enough to rebuild the list from the stored text; SetSQL wasn't called
  // again.
  ASSERT_EQ(command->Params.Count(), 3);
  EXPECT_EQ(command->Params.GetItem(1)->Name, "x");
}

TEST(Command, PropertyIds) {
  TObjectPtr<TCRCommand> command = TScriptCommand::Class.Create();
  for (TPropId id : {prAutoCommit, prParamCheck, prSQLAsIs, prQuoteNames, prEnableBCD, prEnableFMTBCD})
    EXPECT_TRUE(command->SetProp(id, Variant(true)));
  command->SetProp(prBatchIters, Variant(int32_t(7)));
  command->SetProp(prBatchOffset, Variant(int32_t(3)));
  EXPECT_EQ(command->BatchIters, 7);
  EXPECT_EQ(command->BatchOffset, 3);
  // Being accepted by SetProp doesn't mean the value can be read back. Option 29 returns true
  // afterwards, but option 92 still reads false and option 89 still reads 0.
  for (TPropId id : {prCommandOption29, prCommandOption31, prBatchProcessed, prCommandOption89, prCommandOption92})
    EXPECT_TRUE(command->SetProp(id, Variant(int32_t(1))));
  Variant v;
  command->GetProp(prCommandOption29, v);
  EXPECT_TRUE(v.AsBoolean());
  for (TPropId id : {prCommandOption32, prCommandOption40, prCommandOption92}) {
    command->GetProp(id, v);
    EXPECT_FALSE(v.AsBoolean());
  }
  command->GetProp(prCommandOption89, v);
  EXPECT_EQ(v.AsInteger(), 0);
  command->GetProp(prQuoteNames, v);
  EXPECT_TRUE(v.AsBoolean());
  // An id the command doesn't handle raises an assertion in either direction, and prAutoCommit can
  // be set but not read. Calling rfind with position 0 tests for a prefix, so the line number that
  // follows may change freely.
  EXPECT_EQ(AssertionMessage([&] { command->SetProp(prFetchRows, Variant(1)); }).rfind("11 (CRAccess, line ", 0), 0u);
  EXPECT_EQ(AssertionMessage([&] { command->GetProp(prAutoCommit, v); }).rfind("5 (CRAccess, line ", 0), 0u);
}

TEST(Command, SQLInfoOfTheConnectionOrItsOwn) {
  TObjectPtr<TScriptConnection> connection = NewScriptConnection();
  TObjectPtr<TCRCommand> bound = NewCommand(connection.get());
  EXPECT_EQ(bound->GetSQLInfo(), connection->GetSQLInfo());
  TObjectPtr<TCRCommand> loose = TScriptCommand::Class.Create();
  // A command without a connection supplies its own info object and must return the same one on
  // later calls, so callers can compare or keep the pointer.
  TSQLInfo* own = loose->GetSQLInfo();
  EXPECT_NE(own, connection->GetSQLInfo());
  EXPECT_EQ(loose->GetSQLInfo(), own);
}

// ---------------------------------------------------------------------------
// Parameter values

TEST(ParamDesc, SingleValuesAndItemRange) {
  TObjectPtr<TParamDesc> p = TParamDesc::Class.Create();
  EXPECT_TRUE(p->GetIsNull());
  // A parameter that isn't an array acts as an array of one: item 0 is the Value field itself, and
  // any other index is a range error.
  EXPECT_EQ(p->GetItemPtr(0), &p->Value);
  EXPECT_EQ(ErrorMessage([&] { p->GetItemPtr(1); }), SArrayIndexOutOfRange);
  EXPECT_EQ(ErrorMessage([&] { p->GetItemPtr(-1); }), SArrayIndexOutOfRange);
  EXPECT_THROW(p->GetItemPtr(1), ERangeError);
  p->SetValue(Variant(int32_t(5)));
  EXPECT_FALSE(p->GetIsNull());
  EXPECT_FALSE(p->GetNull(0));
  p->SetIsNull(false);  // marking a held value not null keeps it
  EXPECT_EQ(p->GetValue().AsInteger(), 5);
  p->SetIsNull(true);
  EXPECT_TRUE(p->GetValue().IsNull());
  // Writing item 0 of a single value changes the parameter's own null state, in both directions.
  p->SetItemValue(0, Variant("x"));
  EXPECT_FALSE(p->GetIsNull());
  p->SetItemValue(0, Variant::Null());
  EXPECT_TRUE(p->GetIsNull());

  TObjectPtr<TParamDesc> copy = TParamDesc::Class.Create();
  p->SetName("n");
  p->SetDataType(dtInteger);
  p->SetSize(4);
  p->SetParamType(1);
  p->SetParamFlag(true);
  copy->Assign(*p);
  EXPECT_EQ(copy->Name, "n");
  EXPECT_EQ(copy->DataType, dtInteger);
  EXPECT_EQ(copy->Size, 4);
  EXPECT_EQ(copy->ParamType, 1);
  EXPECT_TRUE(copy->GetParamFlag());
  EXPECT_TRUE(copy->GetValue().IsEmpty());  // not the value
}

TEST(ParamDesc, ValueArrays) {
  TObjectPtr<TParamDesc> p = TParamDesc::Class.Create();
  p->SetDataType(dtInteger);
  // Setting the size turns the value into an array reference with null items. Valid indexes are
  // then 0 to 2, so 3 is refused.
  p->SetArraySize(3);
  EXPECT_EQ(p->GetValue().VType(), varVariantArrayRef);
  EXPECT_EQ(ErrorMessage([&] { p->GetItemPtr(3); }), SArrayIndexOutOfRange);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(p->GetNull(i));
  p->SetItemValue(1, Variant(int32_t(42)));
  EXPECT_FALSE(p->GetNull(1));
  EXPECT_EQ(p->GetItemAsVariant(1).AsInteger(), 42);
  p->SetNull(1, true);
  EXPECT_TRUE(p->GetNull(1));

  // A value of type varVariantArrayRef adopts a copy of the array.
  std::vector<Variant> values{Variant(1), Variant(2), Variant::Null(), Variant(4)};
  p->SetValue(Variant::ByRefPointer(varVariantArrayRef, &values));
  // The size follows the adopted vector, so the earlier 3 becomes 4.
  EXPECT_EQ(p->GetArraySize(), 4);
  values[0] = Variant(100);
  EXPECT_EQ(p->GetItemAsVariant(0).AsInteger(), 1);
  EXPECT_TRUE(p->GetNull(2));
  // An array as a whole isn't null even when one of its items is; test items with GetNull.
  EXPECT_FALSE(p->GetIsNull());
  // Changing the type or the size makes new empty items.
  p->SetSize(8);
  EXPECT_TRUE(p->GetNull(0));
  p->Clear();
  EXPECT_EQ(p->GetArraySize(), 1);
  // Clear drops the array and goes back to single-value storage, where item 0 is the Value field
  // again.
  EXPECT_EQ(p->GetItemPtr(0), &p->Value);
}

TEST(ParamDesc, BlobItemsHoldTheirReferences) {
  TObjectPtr<TParamDesc> p = TParamDesc::Class.Create();
  p->SetDataType(dtMemo);
  p->SetArraySize(2);
  p->AllocItemObjects();
  // A borrowed pointer to the blob in item 0. It is still usable after SetNull, which empties that
  // blob in place, but isn't used once FreeItemObjects has run.
  auto* first = dynamic_cast<TBlob*>(p->GetItemObject(0));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(p->GetNull(0));  // an empty blob is null
  first->SetAsString("abc");
  EXPECT_FALSE(p->GetNull(0));
  p->SetNull(0, true);  // clears the blob
  EXPECT_TRUE(first->IsNull());

  TSharedObjectRef<TBlob> outside(NewSharedObject<TBlob>(false));
  p->SetItemObject(1, outside.get());
  // One reference belongs to the local holder and one to the item. The counts below swing between
  // 2 and 1 as the item takes and drops its share.
  EXPECT_EQ(outside->RefCount, 2);
  EXPECT_EQ(p->GetItemObject(1), outside.get());
  p->SetItemValue(1, Variant::Null());  // the item's reference goes with its object
  EXPECT_EQ(outside->RefCount, 1);
  p->SetItemObject(1, outside.get());
  EXPECT_EQ(outside->RefCount, 2);
  p->FreeItemObjects();
  EXPECT_EQ(outside->RefCount, 1);
  EXPECT_TRUE(p->GetItemAsVariant(1).IsNull());

  // A single value: the parameter's own blob, and objects it is given.
  TObjectPtr<TParamDesc> single = TParamDesc::Class.Create();
  single->SetDataType(dtWideMemo);
  single->AllocItemObjects();
  ASSERT_NE(single->ParamObject, nullptr);
  EXPECT_TRUE(single->ParamObject->IsUnicode);
  EXPECT_EQ(single->GetObject(), single->ParamObject);
  // SetObject leaves the count at 1, so the caller must keep the blob alive for as long as the
  // parameter may use it. SetItemObject on the same parameter does take a reference.
  single->SetObject(outside.get());  // held without a reference
  EXPECT_EQ(outside->RefCount, 1);
  EXPECT_EQ(single->GetObject(), outside.get());
  single->SetItemObject(0, outside.get());  // held with one
  EXPECT_EQ(outside->RefCount, 2);
  single->SetValue(Variant(int32_t(1)));
  EXPECT_EQ(outside->RefCount, 1);
  single->SetItemObject(0, outside.get());
  // Destroying the parameter must also give back the reference its item held.
  single.reset();
  EXPECT_EQ(outside->RefCount, 1);
}

TEST(ParamDescs, IndexOfNameIgnoresCase) {
  TParamDescs params;
  for (const char* name : {"Alpha", "beta"}) {
    auto p = std::make_unique<TParamDesc>();
    p->SetName(name);
    // The list takes ownership of the parameter, and insertion order gives the index that
    // IndexOfName returns.
    params.Add(std::move(p));
  }
  EXPECT_EQ(params.IndexOfName("ALPHA"), 0);
  EXPECT_EQ(params.IndexOfName("Beta"), 1);
  EXPECT_EQ(params.IndexOfName("gamma"), -1);
  EXPECT_EQ(params.FindParam("BETA"), params.GetItem(1));
  EXPECT_EQ(params.FindParam("x"), nullptr);
}

// ---------------------------------------------------------------------------
// Batches

std::string SavepointName(const TCRCommand* command) {
  // Rebuilds the savepoint name expected from the command: a 13-character prefix and its address
  // as 16 zero-padded uppercase hex digits. With the terminator that is 30 bytes, which fits the
  // buffer.
  char name[40];
  std::snprintf(name, sizeof name, "SAVEPOINT_BU_%016llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(command)));
  return name;
}

// Prepares an INSERT with one parameter holding the values 1 to rows, so rows is also the limit
// for offset plus iterations in a batch.
TObjectPtr<TCRCommand> BatchCommand(TScriptConnection* connection, int rows) {
  TObjectPtr<TCRCommand> command = NewCommand(connection);
  command->SetSQL("INSERT INTO t VALUES (:a)");
  std::vector<Variant> values;
  for (int i = 0; i < rows; ++i) values.emplace_back(int32_t(i + 1));
  command->Params.GetItem(0)->SetValueArray(values);
  return command;
}

TEST(Command, BatchRefusals) {
  TObjectPtr<TScriptConnection> connection = NewScriptConnection();
  TObjectPtr<TCRCommand> select = NewCommand(connection.get());
  select->SetSQL("SELECT :a");
  EXPECT_EQ(ErrorMessage([&] { select->ExecuteBatch(1, 0); }), SNotAllowableBulkSQL);
  TObjectPtr<TCRCommand> insert = BatchCommand(connection.get(), 4);
  // Offset 2 plus 3 iterations needs 5 values and only 4 are bound. The later call with 2 and 2
  // ends exactly at 4 and is accepted.
  EXPECT_EQ(ErrorMessage([&] { insert->ExecuteBatch(3, 2); }), SInvalidBatchParamsCount);
  // Both refusals must happen before anything reaches the provider: no statement logged and no
  // transaction started.
  EXPECT_TRUE(connection->Log.empty());
  EXPECT_TRUE(connection->Transaction().Calls.empty());
  insert->ExecuteBatch(2, 2);
  ASSERT_EQ(connection->Log.size(), 1u);
  EXPECT_EQ(connection->Log[0].SQL, "INSERT INTO t VALUES (?)");
  EXPECT_EQ(connection->Log[0].BatchIters, 2);
  EXPECT_EQ(connection->Log[0].BatchOffset, 2);
  // The full array is passed along with the offset; it isn't cut down to the two rows in use.
  EXPECT_EQ(connection->Log[0].Values.size(), 4u);
}

// Covers the four combinations of an already active transaction and a failing statement. Without a
// transaction the batch opens its own and commits it or rolls it back. Inside the caller's
// transaction it uses a savepoint, so a failure undoes the batch alone, and the savepoint is
// released in both outcomes.
TEST(Command, BatchTransactionAndSavepointCalls) {
  struct Case {
    bool active;
    bool fail;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const Case& c : cases) {
    TObjectPtr<TScriptConnection> connection = NewScriptConnection();
    TObjectPtr<TCRCommand> command = BatchCommand(connection.get(), 3);
    std::vector<bool> done;
    command->OnBatchDone = [&](bool success) { done.push_back(success); };
    auto& transaction = connection->Transaction();
    if (c.active) transaction.StartTransaction();
    // Removes the StartTransaction made by the test itself, so the list holds just the calls made
    // by the batch.
    transaction.Calls.clear();
    // Failure is keyed on the processed text, with "?" in place of ":a", because that is what the
    // connection receives.
    if (c.fail) connection->FailSQL = "INSERT INTO t VALUES (?)";
    if (c.fail)
      EXPECT_THROW(command->ExecuteBatch(3, 0), ECRError);
    else
      command->ExecuteBatch(3, 0);
    const std::string savepoint = SavepointName(command.get());
    ASSERT_EQ(savepoint.size(), 13u + 16u);
    std::vector<std::string> expected;
    if (!c.active && !c.fail) expected = {"StartTransaction", "Commit"};
    if (!c.active && c.fail) expected = {"StartTransaction", "Rollback"};
    if (c.active && !c.fail) expected = {"Savepoint " + savepoint, "ReleaseSavepoint " + savepoint};
    if (c.active && c.fail)
      expected = {"Savepoint " + savepoint, "RollbackToSavepoint " + savepoint, "ReleaseSavepoint " + savepoint};
    EXPECT_EQ(transaction.Calls, expected) << c.active << c.fail;
    // The batch must leave the transaction state as it found it, even after an error.
    EXPECT_EQ(transaction.Active, c.active);
    // The callback runs exactly once per batch, on failure too, with the outcome as its argument.
    EXPECT_EQ(done, std::vector<bool>{!c.fail});
  }
}

}  // namespace
}  // namespace ostrix
