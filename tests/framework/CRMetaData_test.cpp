/*
 * Checks how the metadata object turns a kind name and restrictions into a result set, which
 * fields the results have, and the helpers that build WHERE conditions and read type lists. Get
 * sends a request through GetMetaData and Rows turns the returned data into text, so most checks
 * compare whole tables of strings. The metadata object works with two sides: RecordSet, the source
 * it reads from, and Data, the result it fills, each with its own helper and buffer. One metadata
 * object serves a whole test, so a result is read before the next request is made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/CRMetaData.h"
#include "framework/CRRecordSet.h"
#include "framework/ScriptedProvider.h"

namespace ostrix {
namespace {

using fwtest::ErrorMessage;
using fwtest::NewScriptConnection;
using fwtest::TScriptConnection;
using fwtest::TScriptMetaData;
using fwtest::TScriptRecordSet;

// The rows of a result, each field as text ("<null>" for a null).
std::vector<std::vector<std::string>> Rows(TData& data) {
  std::vector<std::vector<std::string>> rows;
  TDataHelper helper(&data);
  // The helper needs its record buffer before NextRecord can fill it. SetToBegin then rewinds the
  // data, so a result can be read from its first record whatever was done with it before.
  helper.AllocBuffer();
  data.SetToBegin();
  while (helper.NextRecord()) {
    std::vector<std::string> row;
    // GetFieldValue counts fields from 1, while Fields->Items counts from 0.
    for (int i = 1; i <= data.Fields->Count(); ++i) {
      Variant v;
      helper.GetFieldValue(i, v);
      row.push_back(v.IsNull() ? "<null>" : v.AsString());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

class MetaDataTest : public ::testing::Test {
protected:
  // An unchecked cast, which holds because the class comes from the script connection's
  // GetMetaDataClass.
  TScriptMetaData& Meta() { return static_cast<TScriptMetaData&>(*meta); }
  TData* Get(const std::string& kind, std::initializer_list<std::pair<const char*, const char*>> pairs = {}) {
    TStrValueStringList restrictions;
    for (const auto& [k, v] : pairs) restrictions.Add(k, v);
    return meta->GetMetaData(connection.get(), connection->GetInternalTransaction(), kind, restrictions);
  }

  TObjectPtr<TScriptConnection> connection = NewScriptConnection();
  // Declared after connection because it is created from it; members are destroyed in reverse
  // order, so the connection also outlives it.
  TObjectPtr<TCRMetaData> meta = connection->GetMetaDataClass().Create();
};

TEST_F(MetaDataTest, InternalRecordSet) {
  ASSERT_NE(meta->RecordSet, nullptr);
  EXPECT_EQ(meta->RecordSet->ClassName(), "TScriptRecordSet");
  EXPECT_FALSE(meta->RecordSet->MapRules->Enabled);
  EXPECT_TRUE(meta->RecordSet->FetchAllRows);
  EXPECT_FALSE(meta->RecordSet->RecordSetFlag15);
  EXPECT_FALSE(meta->Data->AutoInitFields);
  EXPECT_EQ(meta->Operator, "=");
}

TEST_F(MetaDataTest, KindsListInOrder) {
  const std::vector<std::vector<std::string>> kinds = {
      {"Columns"},     {"ConstraintColumns"},   {"Constraints"}, {"IndexColumns"},  {"Indexes"},
      {"MetaDataKinds"}, {"ProcedureParameters"}, {"Procedures"},  {"Restrictions"}, {"Tables"}};
  EXPECT_EQ(Rows(*Get("")), kinds);
  // Blanks around the kind and the case of its letters do not matter: this request and the
  // lower-case one below reach the same list.
  EXPECT_EQ(Rows(*Get(" MetaDataKinds ")), kinds);
  TData* data = Get("metadatakinds");
  ASSERT_EQ(data->Fields->Count(), 1);
  EXPECT_EQ(data->Fields->Items(0)->Name, "METADATA_NAME");
  EXPECT_EQ(data->Fields->Items(0)->Length, 50);
  std::vector<std::string> names;
  meta->GetMetaDataKindsNames(names);
  EXPECT_EQ(names.size(), 10u);
}

TEST_F(MetaDataTest, DispatchByKind) {
  Meta().TableNames = {"a", "b"};
  TData* tables = Get(" Tables ");
  // The counter shows that the request reached the provider's table method exactly once.
  EXPECT_EQ(Meta().GetTablesCalls, 1);
  // The scripted provider supplies a name and a type; the first two of the four fields, catalog
  // and schema, stay null.
  EXPECT_EQ(Rows(*tables), (std::vector<std::vector<std::string>>{{"<null>", "<null>", "a", "table"},
                                                                    {"<null>", "<null>", "b", "table"}}));
  // Being on the kinds list does not mean that a kind can be served: constraintcolumns is listed
  // in the test above and is refused here.
  for (const char* kind : {"views", "databases", "datatypes", "users", "roles", "userdefinedtypes", "packages",
                           "constraintcolumns"})
    EXPECT_EQ(ErrorMessage([&] { Get(kind); }), SUnsupportedMetaDataKind) << kind;
  // This kind is known and dispatched, but it ends in a method the scripted provider does not
  // implement, hence a different error from the one for unsupported kinds.
  EXPECT_THROW(Get("columns"), EAbstractError);  // the provider's
}

TEST_F(MetaDataTest, Restrictions) {
  std::vector<std::vector<std::string>> all = Rows(*Get("Restrictions"));
  ASSERT_EQ(all.size(), 35u);
  // Each row pairs a kind with the name of one restriction it accepts, grouped in the order of the
  // kinds list.
  EXPECT_EQ(all.front(), (std::vector<std::string>{"Columns", "TABLE_CATALOG"}));
  EXPECT_EQ(all.back(), (std::vector<std::string>{"Tables", "TABLE_TYPE"}));
  int restrictionRows = 0, kindsRows = 0;
  for (const auto& row : all) {
    // The comparison gives 0 or 1, so the sum counts the rows. Restrictions accepts one
    // restriction itself, and MetaDataKinds has none and so no row.
    restrictionRows += row[0] == "Restrictions";
    kindsRows += row[0] == "MetaDataKinds";
  }
  EXPECT_EQ(restrictionRows, 1);
  EXPECT_EQ(kindsRows, 0);

  const std::vector<std::vector<std::string>> tables = {{"tables", "TABLE_CATALOG"},
                                                        {"tables", "TABLE_SCHEMA"},
                                                        {"tables", "TABLE_NAME"},
                                                        {"tables", "TABLE_TYPE"}};
  // With a filter the first column shows the requested name trimmed and in lower case, so " Tables
  // " comes back as "tables", while the unfiltered list spells it "Tables".
  EXPECT_EQ(Rows(*Get("restrictions", {{"METAINFO_NAME", " Tables "}})), tables);
  // The kind's own restriction name filters as well.
  EXPECT_EQ(Rows(*Get("restrictions", {{"METADATA_NAME", "Tables"}})), tables);
  EXPECT_EQ(Rows(*Get("restrictions", {{"METADATA_NAME", "Restrictions"}})),
            (std::vector<std::vector<std::string>>{{"restrictions", "METADATA_NAME"}}));
  // A kind without entries in the list gives no rows and no error.
  EXPECT_TRUE(Rows(*Get("restrictions", {{"METAINFO_NAME", "views"}})).empty());
}

TEST_F(MetaDataTest, ResultFieldsOfTheKinds) {
  meta->CreateColumnsFields();
  TData& data = *meta->Data;
  ASSERT_EQ(data.Fields->Count(), 11);
  const char* names[] = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "POSITION", "DATA_TYPE",
                         "DATA_LENGTH",  "DATA_PRECISION", "DATA_SCALE", "NULLABLE",   "DEFAULT_VALUE"};
  const uint16_t types[] = {dtString,  dtString,  dtString,  dtString,  dtInteger, dtString,
                            dtInteger, dtInteger, dtInteger, dtInteger, dtMemo};
  for (int i = 0; i < 11; ++i) {
    TFieldDesc* f = data.Fields->Items(i);
    EXPECT_EQ(f->Name, names[i]);
    EXPECT_EQ(f->ActualName, names[i]);
    EXPECT_EQ(f->DataType, types[i]);
    // FieldNo counts from 1, so the field at index 0 has number 1.
    EXPECT_EQ(f->FieldNo, i + 1);
  }
  EXPECT_EQ(data.Fields->Items(0)->Length, 100);
  EXPECT_EQ(data.Fields->Items(5)->Length, 50);
  // Fields do not overlap: every value fits before the next field.
  for (int i = 0; i + 1 < 11; ++i)
    EXPECT_LE(data.Fields->Items(i)->Offset + data.Fields->Items(i)->Size, data.Fields->Items(i + 1)->Offset);

  // A row with a memo value written and read back.
  data.Open();
  meta->DataHelper->AllocBuffer();
  // Starts a record with null fields, so those not set below stay null, as the check of column 0
  // shows. The field numbers passed to SetFieldValue count from 1.
  meta->DataHelper->InitRecord();
  meta->DataHelper->SetFieldValue(3, Variant("T"));
  meta->DataHelper->SetFieldValue(5, Variant(int32_t(2)));
  meta->DataHelper->SetFieldValue(11, Variant("'x'"));
  meta->DataHelper->AppendRecord();
  auto rows = Rows(data);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "T");
  EXPECT_EQ(rows[0][4], "2");
  EXPECT_EQ(rows[0][10], "'x'");
  EXPECT_EQ(rows[0][0], "<null>");

  for (auto create : {&TCRMetaData::CreateProceduresFields, &TCRMetaData::CreateProcedureParametersFields,
                      &TCRMetaData::CreateIndexesFields, &TCRMetaData::CreateIndexColumnsFields,
                      &TCRMetaData::CreateConstraintsFields, &TCRMetaData::CreateConstraintColumnsFields,
                      &TCRMetaData::CreateDatabasesFields, &TCRMetaData::CreateTablesFields}) {
    // The data is closed before its fields are replaced by those of the next kind.
    data.Close();
    (meta.get()->*create)();
    EXPECT_GT(data.Fields->Count(), 0);
  }
  // Four fields, not a running total, show that each Create call replaces the fields of the one
  // before.
  EXPECT_EQ(data.Fields->Count(), 4);  // the tables kind, last
}

TEST_F(MetaDataTest, WhereConditionsAndTypes) {
  std::string where;
  // The value becomes a quoted literal with its inner quote doubled: O'Neil is written 'O''Neil'.
  meta->AddWhereCondition(where, "TABLE_NAME", "O'Neil", false);
  EXPECT_EQ(where, "TABLE_NAME = 'O''Neil'");
  meta->AddWhereCondition(where, "TYPE", "", false);
  EXPECT_EQ(where, "TABLE_NAME = 'O''Neil'");
  meta->AddWhereCondition(where, "TYPE", "", true);
  EXPECT_EQ(where, "TABLE_NAME = 'O''Neil' AND TYPE IS NULL");
  std::string quoted;
  meta->Operator = "LIKE";
  // The current Operator is used for the condition, and the double quotes around the value are
  // removed before it becomes a literal.
  meta->AddWhereCondition(quoted, "N", "\"A b\"", false);
  EXPECT_EQ(quoted, "N LIKE 'A b'");

  std::vector<bool> flags;
  // The result has one flag for each known type, in their order. Letter case and the blank after
  // the comma are ignored, so "table, VIEW" sets the first two and leaves SYSTEM TABLE false.
  TCRMetaData::ParseTypes("table, VIEW", {"TABLE", "VIEW", "SYSTEM TABLE"}, flags);
  EXPECT_EQ(flags, (std::vector<bool>{true, true, false}));
  TCRMetaData::ParseTypes("", {"TABLE", "VIEW"}, flags);
  EXPECT_EQ(flags, (std::vector<bool>{true, true}));
  // A name that matches no known type sets no flag and raises no error.
  TCRMetaData::ParseTypes("other", {"TABLE", "VIEW"}, flags);
  EXPECT_EQ(flags, (std::vector<bool>{false, false}));
}

TEST_F(MetaDataTest, CopyRecordFromTheInternalRecordSet) {
  auto& rs = static_cast<TScriptRecordSet&>(*meta->RecordSet);
  rs.Columns = {{"N", dtString, 10, fwtest::sdbText}, {"T", dtString, 10, fwtest::sdbText}};
  rs.Rows = {{Variant("t1"), Variant("table")}, {Variant("v1"), Variant("view")}};
  // The scripted rows stand in for a catalog query: the internal record set gets the connection
  // and a statement as any record set would.
  rs.SetConnection(connection.get());
  rs.SetSQL("SELECT name, type FROM catalog");
  rs.Open();
  meta->CreateTablesFields();
  meta->Data->Open();
  meta->DataHelper->AllocBuffer();
  meta->RecordSetHelper->AllocBuffer();
  while (meta->RecordSetHelper->NextRecord()) {
    meta->DataHelper->InitRecord();
    // Source fields 1 and 2 go to result fields 3 and 4, the table name and type. InitRecord
    // before each copy keeps fields 1 and 2 null instead of carrying over old values.
    meta->CopyRecord({1, 2}, {3, 4});
    meta->DataHelper->AppendRecord();
  }
  EXPECT_EQ(Rows(*meta->Data), (std::vector<std::vector<std::string>>{{"<null>", "<null>", "t1", "table"},
                                                                        {"<null>", "<null>", "v1", "view"}}));
  // Asking again closes the previous result and the internal record set.
  Get("metadatakinds");
  EXPECT_FALSE(rs.Active);
}

TEST(DataHelper, NextRecordOnAnEmptyDataset) {
  TObjectPtr<TMemData> data = CreateObject<TMemData>();
  data->Open();
  TDataHelper helper(data.get());
  helper.AllocBuffer();
  // With no fields and no records, reading ends at once with false instead of failing.
  EXPECT_FALSE(helper.NextRecord());
}

}  // namespace
}  // namespace ostrix
