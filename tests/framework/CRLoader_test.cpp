/*
 * Drives the batch row loader through a scripted connection and checks the INSERT it prepares, the
 * order in which values may arrive and what the parameters hold after a row is written. Make
 * returns an unprepared loader; a test then calls Prepare, passes values to PutColumnData by
 * zero-based column and one-based row, and ends with DoLoad and, in some cases, Finish. The first
 * value of a new row writes the row before it, and DoLoad writes the row still pending. Written
 * rows are checked either in connection->Log or, once OpenSQLite has been called, by reading the
 * table back with Query.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "framework/CRCommand.h"
#include "framework/CRLoader.h"
#include "framework/ScriptedProvider.h"

namespace ostrix {
namespace {

using fwtest::AssertionMessage;
using fwtest::ErrorMessage;
using fwtest::NewScriptConnection;
using fwtest::TScriptConnection;
using fwtest::TScriptLoader;

class LoaderTest : public ::testing::Test {
protected:
  // Leaves the loader unprepared so that a test can still change its properties or column types
  // before Prepare builds the statement. The fixture keeps ownership of the connection, which
  // outlives the loaders local to a test body.
  TObjectPtr<TCRLoader> Make(const std::string& table, std::vector<std::string> columns) {
    TObjectPtr<TCRLoader> loader = connection->GetLoaderClass().Create();
    loader->SetConnection(connection.get());
    loader->SetTransaction(connection->GetInternalTransaction());
    loader->TableName = table;
    for (const std::string& name : columns) {
      TCRLoaderColumn* column = loader->AddColumn();
      column->Name = name;
      column->SetDataType(dtString);
      column->Size = 20;
    }
    return loader;
  }
  // The cast is unchecked: pass it nothing but loaders that really are TScriptLoader, like those
  // Make gets from the script connection.
  TCRCommand& CommandOf(TCRLoader& loader) { return *static_cast<TScriptLoader&>(loader).Command; }

  // The rows of a SQLite query, each value as text ("NULL" for a null).
  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. If preparing
    // fails, SQLite leaves stmt null, the loop below ends at once and the result is empty.
    EXPECT_EQ(sqlite3_prepare_v2(connection->Db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // SQLite returns a null pointer for SQL NULL, and the text is valid just until the next
        // step, so it is copied at once.
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  TObjectPtr<TScriptConnection> connection = NewScriptConnection();
};

TEST_F(LoaderTest, InsertStatement) {
  auto loader = Make("T", {"A", "B"});
  loader->Prepare();
  EXPECT_EQ(CommandOf(*loader).FinalSQL, "INSERT INTO T(A,B) VALUES (?,?)");
  ASSERT_EQ(CommandOf(*loader).Params.Count(), 2);
  EXPECT_EQ(CommandOf(*loader).Params.GetItem(0)->DataType, dtString);
  EXPECT_EQ(CommandOf(*loader).Params.GetItem(0)->Size, 20);
  EXPECT_EQ(CommandOf(*loader).Params.GetItem(0)->ParamType, 1);
  EXPECT_TRUE(loader->IsPrepared());

  auto quoted = Make("my table", {"A", "b c", "order"});
  quoted->SetProp(prQuoteNames, Variant(true));
  quoted->Prepare();
  EXPECT_EQ(CommandOf(*quoted).FinalSQL, "INSERT INTO \"my table\"(\"A\",\"b c\",\"order\") VALUES (?,?,?)");
  Variant v;
  quoted->GetProp(prQuoteNames, v);
  EXPECT_TRUE(v.AsBoolean());
  quoted->GetProp(prNullParamsAfterFlush, v);
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_NE(AssertionMessage([&] { quoted->SetProp(prAutoCommit, Variant(true)); }), "");

  // A table name of nothing but blanks counts as undefined, and the error comes from Prepare, not
  // from setting the name.
  auto unnamed = Make("  ", {"A"});
  EXPECT_EQ(ErrorMessage([&] { unnamed->Prepare(); }), STableNameNotDefined);
}

TEST_F(LoaderTest, RowAndColumnNumbers) {
  auto loader = Make("T", {"A", "B"});
  EXPECT_EQ(ErrorMessage([&] { loader->PutColumnData(0, 1, Variant("x")); }), SPutColumnDataOutsideLoad);
  loader->Prepare();
  // Before the first value the only row accepted is 1: row 2 would skip one and row 0 is below the
  // range.
  EXPECT_EQ(ErrorMessage([&] { loader->PutColumnData(0, 2, Variant("x")); }), SInvalidRowNumber);
  EXPECT_EQ(ErrorMessage([&] { loader->PutColumnData(0, 0, Variant("x")); }), SInvalidRowNumber);
  // Columns count from 0, so with A and B the valid indexes are 0 and 1, and 2 is the first one
  // refused.
  EXPECT_EQ(ErrorMessage([&] { loader->PutColumnData(2, 1, Variant("x")); }), SInvalidColumnNumber);
  EXPECT_EQ(ErrorMessage([&] { loader->PutColumnData(-1, 1, Variant("x")); }), SInvalidColumnNumber);
  loader->PutColumnData(0, 1, Variant("a1"));
  loader->PutColumnData(1, 1, Variant("b1"));
  // With row 1 pending, a value must belong to row 1 or row 2; row 3 would leave a gap.
  EXPECT_EQ(ErrorMessage([&] { loader->PutColumnData(0, 3, Variant("x")); }), SInvalidRowNumber);
  EXPECT_TRUE(connection->Log.empty());  // a refused value writes nothing
  // Starting row 2 writes row 1, which is then closed: the next call shows that a value for row 1
  // is refused from here on.
  loader->PutColumnData(0, 2, Variant("a2"));
  EXPECT_EQ(ErrorMessage([&] { loader->PutColumnData(0, 1, Variant("x")); }), SInvalidRowNumber);
  loader->PutColumnData(1, 2, Variant("b2"));
  loader->DoLoad();
  loader->DoLoad();  // nothing left to write
  ASSERT_EQ(connection->Log.size(), 2u);  // each row once
  EXPECT_EQ(connection->Log[0].Values[0].AsString(), "a1");
  EXPECT_EQ(connection->Log[1].Values[1].AsString(), "b2");
  EXPECT_EQ(loader->LoadedRows, 2);
  loader->Finish();
  // Finish puts the loader back to its state before loading: no last row, a count of 0 and no
  // parameters.
  EXPECT_EQ(loader->LastRow, -1);
  EXPECT_EQ(loader->LoadedRows, 0);
  EXPECT_EQ(CommandOf(*loader).Params.Count(), 0);
}

TEST_F(LoaderTest, NullParamsAfterFlushBothWaysInSQLite) {
  connection->OpenSQLite();
  connection->Exec("CREATE TABLE T (A TEXT, B TEXT)");
  for (bool nullAfterFlush : {true, false}) {
    connection->Exec("DELETE FROM T");
    auto loader = Make("T", {"A", "B"});
    loader->SetProp(prNullParamsAfterFlush, Variant(nullAfterFlush));
    loader->Prepare();
    loader->PutColumnData(0, 1, Variant("1"));
    loader->PutColumnData(1, 1, Variant("x"));
    // Starting row 2 writes ("1", "x"). B gets no value for row 2, so the row takes what the flush
    // left in that parameter: null when the option is on, the old "x" when it is off.
    loader->PutColumnData(0, 2, Variant("2"));  // B left out
    loader->DoLoad();
    loader->Finish();
    const std::string b2 = nullAfterFlush ? "NULL" : "x";
    EXPECT_EQ(Query("SELECT A, B FROM T ORDER BY A"),
              (std::vector<std::vector<std::string>>{{"1", "x"}, {"2", b2}}))
        << nullAfterFlush;
  }
}

TEST_F(LoaderTest, NamesNeedingQuotesReachSQLite) {
  connection->OpenSQLite();
  connection->Exec("CREATE TABLE \"my \"\"t\"\"\" (\"a b\" TEXT, \"1st\" TEXT, \"order\" TEXT)");
  // The table is called my "t". Without prQuoteNames its name and the columns with a blank or a
  // leading digit are still quoted, and the inner quotes are doubled.
  auto loader = Make("my \"t\"", {"a b", "1st"});
  loader->Prepare();
  EXPECT_EQ(CommandOf(*loader).FinalSQL, "INSERT INTO \"my \"\"t\"\"\"(\"a b\",\"1st\") VALUES (?,?)");
  loader->PutColumnData(0, 1, Variant("v"));
  loader->PutColumnData(1, 1, Variant("w"));
  loader->DoLoad();
  // Unquoted, ORDER is an SQL keyword and the INSERT would be a syntax error; quoted, SQLite takes
  // it as a column name.
  auto keyword = Make("my \"t\"", {"order"});
  keyword->SetProp(prQuoteNames, Variant(true));
  keyword->Prepare();
  keyword->PutColumnData(0, 1, Variant("k"));
  keyword->DoLoad();
  // There is no ORDER BY, so the expected order rests on SQLite scanning the table in the order of
  // insertion.
  EXPECT_EQ(Query("SELECT \"a b\", \"1st\", \"order\" FROM \"my \"\"t\"\"\""),
            (std::vector<std::vector<std::string>>{{"v", "w", "NULL"}, {"NULL", "NULL", "k"}}));
}

TEST_F(LoaderTest, AFailedRowKeepsTheCountAndIsWrittenOnce) {
  auto loader = Make("T", {"A"});
  loader->Prepare();
  loader->PutColumnData(0, 1, Variant("1"));
  connection->FailAfter = 0;
  // The value for row 2 triggers the write of row 1, which fails. The error surfaces here, the
  // count stays 0, and row 1 keeps its values for the DoLoad below to write.
  EXPECT_THROW(loader->PutColumnData(0, 2, Variant("2")), ECRError);
  EXPECT_EQ(loader->LoadedRows, 0);
  connection->FailAfter = -1;
  loader->DoLoad();
  ASSERT_EQ(connection->Log.size(), 1u);
  EXPECT_EQ(connection->Log[0].Values[0].AsString(), "1");
}

TEST_F(LoaderTest, ObjectValuesAreHeldWhileTheParameterRefersToThem) {
  for (bool nullAfterFlush : {true, false}) {
    auto loader = Make("T", {"A"});
    loader->Columns.GetItem(0)->SetDataType(dtBlob);
    loader->SetProp(prNullParamsAfterFlush, Variant(nullAfterFlush));
    loader->Prepare();
    TSharedObjectRef<TBlob> blob(NewSharedObject<TBlob>(false));
    Variant value;
    blob->ToVariant(value);
    loader->PutColumnData(0, 1, value);
    // One reference is the test's own and one is the loader's. The variant holds none: it is still
    // alive at the end of the round, when the count is 1.
    EXPECT_EQ(blob->RefCount, 2);
    EXPECT_TRUE(loader->HasObjects);
    loader->PutColumnData(0, 1, value);  // replacing the value does not add a second hold
    EXPECT_EQ(blob->RefCount, 2);
    loader->DoLoad();
    // A parameter set to null after the flush drops its hold at once; otherwise the blob stays
    // held until Finish.
    EXPECT_EQ(blob->RefCount, nullAfterFlush ? 1 : 2);
    loader->Finish();
    EXPECT_EQ(blob->RefCount, 1);
  }
}

TEST(Loader, FillColumnFromAFieldDescriptor) {
  TObjectPtr<TCRLoader> loader = TScriptLoader::Class.Create();
  TFieldDesc numeric(nullptr);
  numeric.Name = "N";
  numeric.SetDataType(dtFmtBCD);
  numeric.Length = 10;
  numeric.Scale = 2;
  numeric.ActualFieldNo = 3;
  TCRLoaderColumn* a = loader->AddColumn();
  // For a numeric kind the descriptor's Length 10 becomes Precision and Size stays 0.
  loader->FillColumn(*a, numeric);
  EXPECT_EQ(a->FieldIndex, 3);
  EXPECT_EQ(a->Name, "N");
  EXPECT_EQ(a->DataType, dtFmtBCD);
  EXPECT_EQ(a->Precision, 10);
  EXPECT_EQ(a->Scale, 2);
  EXPECT_EQ(a->Size, 0);
  TFieldDesc text(nullptr);
  text.Name = "S";
  text.SetDataType(dtExtended);  // not among the numeric kinds here
  text.Length = 30;
  text.Size = 8;
  TCRLoaderColumn* b = loader->AddColumn();
  // For other types Length 30 becomes Size, the descriptor's Size 8 becomes DataSize, and
  // Precision stays 0.
  loader->FillColumn(*b, text);
  EXPECT_EQ(b->Size, 30);
  EXPECT_EQ(b->DataSize, 8);
  EXPECT_EQ(b->Precision, 0);
}

}  // namespace
}  // namespace ostrix
