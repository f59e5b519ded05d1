// Default values and calculated columns of real tables.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>

#include "jet/JetCalculator.h"
#include "jet/JetCursor.h"
#include "jet/JetDataPage.h"
#include "jet/JetDatabase.h"
#include "jet/JetFormat.h"
#include "jet/JetTable.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "JetTestTools.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

// The row's values as the write path hands them over: one entry per column
// at its ValueIndex, named by column name; calculated columns start Null.
std::unique_ptr<TJetColumnSet> PlainValues(TJetTable& table, TJetRow& row) {
  auto values = std::make_unique<TJetColumnSet>();
  for (int32_t i = 0; i < table.Columns->GetCount(); ++i) {
    TJetColumn* c = table.Columns->GetItem(i);
    EXPECT_EQ(c->ValueIndex, i);
    int32_t at = values->Add(c->Name);
    if (!c->IsCalculated) *values->GetValue(at) = *row.FindValue(c->Name);
  }
  return values;
}

// Every stored calculated value of calcFieldTestV2010's Table1, recomputed
// from the row's plain columns, equals the stored one once in its result
// type (BigNumTest, which Access computed in decimal arithmetic, within
// 1e-12 relative).
void CheckCalculatedColumns(TJetTable& table) {
  int rows = 0, compared = 0;
  auto scan = TJetCursor::CreateScan(&table);
  while (scan->MoveToNextRow()) {
    std::unique_ptr<TJetRow> stored = scan->GetCurrentRowValues(nullptr);
    std::unique_ptr<TJetColumnSet> values = PlainValues(table, *stored);
    table.ComputeCalculatedColumns(*values);
    ++rows;
    for (int32_t i = 0; i < table.CalculatedColumns->GetCount(); ++i) {
      TJetColumn* c = table.CalculatedColumns->GetItem(i);
      SCOPED_TRACE(c->Name + " of row " + stored->GetAsString("ID"));
      const TJetValue& ours = *values->GetValue(c->ValueIndex);
      const TJetValue& theirs = *stored->FindValue(c->Name);
      ASSERT_FALSE(theirs.IsNull());
      ASSERT_FALSE(ours.IsNull());
      EXPECT_EQ(ours.DataType, c->TypeCode);
      ++compared;
      if (c->Name == "BigNumTest") {
        double a = BcdToDouble(VarToBcd(ours.Value)), b = BcdToDouble(VarToBcd(theirs.Value));
        EXPECT_LE(std::fabs(a - b), 1e-12 * std::fabs(b)) << a << " " << b;
        continue;
      }
      // Same kind of value, equal by value.
      EXPECT_EQ(VarType(ours.Value), VarType(theirs.Value)) << VarToStr(ours.Value);
      EXPECT_EQ(VarCompareValue(ours.Value, theirs.Value), vrEqual)
          << "ours " << VarToStr(ours.Value) << ", stored " << VarToStr(theirs.Value);
      if (c->TypeCode != jdtDecimal && c->TypeCode != jdtYesNo && c->TypeCode != jdtLongText) {
        TBytes a, b;
        c->WriteValue(a, ours, 0);
        c->WriteValue(b, theirs, 0);
        EXPECT_EQ(a, b);
      }
    }
  }
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(compared, 4 * 11);
}

TEST(JetTableExpressions, CalculatedColumnsRecomputeTheStoredValues) {
  TJetDatabase db;
  db.Open(testing::FixturePath("V2010/calcFieldTestV2010.accdb"), true, false);
  TJetTable* table = db.GetTable("Table1");
  ASSERT_EQ(table->CalculatedColumns->GetCount(), 11);
  CheckCalculatedColumns(*table);
  // The expressions are parsed once, with the columns each one uses.
  TJetColumn* allNames = table->GetColumnByName("AllNames");
  EXPECT_EQ(allNames->ExpressionColumnNames, (std::vector<std::string>{"LASTNAME", "FIRSTNAME", "LASTFIRST"}));
  // Dependencies order the computation, whatever the list's order: BigNumTest
  // reads MonthlySalary and DecimalTest, AllNames and LastFirstLen read
  // LastFirst.
  auto position = [&](const char* name) {
    for (int32_t i = 0; i < table->CalculatedColumns->GetCount(); ++i)
      if (table->CalculatedColumns->GetItem(i)->Name == name) return i;
    return -1;
  };
  EXPECT_LT(position("LastFirst"), position("LastFirstLen"));
  EXPECT_LT(position("LastFirst"), position("AllNames"));
  EXPECT_LT(position("MonthlySalary"), position("BigNumTest"));
  EXPECT_LT(position("DecimalTest"), position("FloatTest"));
}

TEST(JetTableExpressions, DependencyOrderWhateverTheListOrder) {
  TJetDatabase db;
  db.Open(testing::FixturePath("V2010/calcFieldTestV2010.accdb"), true, false);
  TJetTable* table = db.GetTable("Table1");
  // The calculated columns listed last to first.
  auto reversed = std::make_unique<TJetColumns>();
  for (int32_t i = table->CalculatedColumns->GetCount() - 1; i >= 0; --i)
    reversed->Add(table->CalculatedColumns->GetItem(i));
  table->CalculatedColumns = std::move(reversed);
  CheckCalculatedColumns(*table);
}

TEST(JetTableExpressions, DefaultValues) {
  TJetDatabase db;
  db.Open(testing::FixturePath("V2010/calcFieldTestV2010.accdb"), true, false);
  TJetTable* table = db.GetTable("Table1");
  {  // "0" on a decimal column: the integer 0.
    TJetValue v;
    table->GetColumnByName("Popularity")->ApplyDefaultValue(v);
    EXPECT_EQ(v.DataType, jdtLongInteger);
    EXPECT_EQ(VarCompareValue(v.Value, Variant(0)), vrEqual);
  }
  {  // A column without a default keeps its Null.
    TJetValue v;
    table->GetColumnByName("City")->ApplyDefaultValue(v);
    EXPECT_TRUE(v.IsNull());
  }
  // Defaults written by hand: a text, =Date(), a column name (Null without a
  // row), an empty text.
  TJetFormat format(jtJet4);
  struct Case {
    const char* text;
    uint8_t type;
    Variant value;  // Null: the value stays Null
  };
  const Case cases[] = {{"\"abc\"", jdtShortText, Variant("abc")},
                        {"=Date()", jdtDateTime, Variant::FromDateTime(Date())},
                        {"[City]", 0, Variant::Null()},
                        {"", 0, Variant::Null()},
                        {"=1.5 * 2", jdtDouble, Variant(3.0)},
                        {"No", jdtLongInteger, Variant(false)},
                        // Date texts read as a write reads them.
                        {"=DateValue(\"96-07-04 10:30\")", jdtDateTime, Variant::FromDateTime(EncodeDate(1996, 7, 4))},
                        {"=DateAdd(\"h\", 1, \"1996-07-04T10:30:00\")", jdtDateTime,
                         Variant::FromDateTime(EncodeDate(1996, 7, 4) + EncodeTime(11, 30, 0, 0))},
                        {"=TimeValue(\"1996-07-04 10:30 PM\")", jdtDateTime,
                         Variant::FromDateTime(EncodeTime(22, 30, 0, 0))}};
  for (const Case& c : cases) {
    TJetColumn column(table, format, jdtShortText);
    column.Name = "Synthetic";
    column.DefaultValue = Variant(c.text);
    TJetValue v;
    column.ApplyDefaultValue(v);
    EXPECT_EQ(v.DataType, c.type) << c.text;
    EXPECT_EQ(VarCompareValue(v.Value, c.value), vrEqual) << c.text << " gave " << VarToStr(v.Value);
  }
  // A default the language cannot read fails each time it is applied.
  TJetColumn broken(table, format, jdtShortText);
  broken.DefaultValue = Variant("[a] And [b]");
  TJetValue v;
  EXPECT_THROW(broken.ApplyDefaultValue(v), EJetError);
  EXPECT_THROW(broken.ApplyDefaultValue(v), EJetError);
}

TEST(JetTableExpressions, FixtureDefaults) {
  {  // "No" on a Yes/No column.
    TJetDatabase db;
    db.Open(testing::FixturePath("V2007/odbcLinkerTestV2007.accdb"), true, false);
    TJetColumn* backEnd = db.GetTable("Lokal")->GetColumnByName("BackEnd");
    ASSERT_EQ(VarToStr(backEnd->DefaultValue), "No");
    TJetValue v;
    backEnd->ApplyDefaultValue(v);
    ASSERT_FALSE(v.IsNull());
    EXPECT_FALSE(v.Value.AsBoolean());
  }
  // GenGUID() defaults stand on auto-number Replication ID columns, which
  // take a new GUID from the table: the default is never evaluated (the
  // language has no such function).
  for (const char* rel : {"V1997/testV1997.mdb", "V2000/testV2000.mdb", "V2010/testV2010.accdb"}) {
    TJetDatabase db;
    db.Open(testing::FixturePath(rel), true, false);
    TJetColumn* data = db.GetTable("Table4")->GetColumnByName("data");
    EXPECT_EQ(VarToStr(data->DefaultValue), "GenGUID()") << rel;
    EXPECT_TRUE(data->IsAutoNumber) << rel;
    EXPECT_EQ(data->TypeCode, jdtReplicationID) << rel;
    TJetValue v;
    data->ApplyDefaultValue(v);
    EXPECT_TRUE(v.IsNull()) << rel;
  }
  EXPECT_THROW(TJetTable::ParseExpression("GenGUID()", nullptr), EJetError);
}

// ---- calculated columns on writes ----

std::unique_ptr<TJetDatabase> OpenCopy(const std::string& path) {
  auto db = std::make_unique<TJetDatabase>();
  db->Open(path, false, true);
  return db;
}

TJetValue Text(const std::string& text) { return TJetValue(jdtShortText, Variant(text)); }
TJetValue KeepMarker() { return TJetValue(jdtNull, Variant(std::string("<KEEP_VALUE>"))); }

// Values for UpdateRow: every column keeps its value but those given.
std::unique_ptr<TJetColumnSet> Change(TJetTable& table, const std::map<std::string, TJetValue>& given) {
  return jettest::Values(table, given, KeepMarker());
}

// The stored bytes of every calculated column of every row (Null: none),
// by row id and column name.
using StoredBytes = std::map<std::pair<int32_t, int32_t>, std::map<std::string, std::optional<TBytes>>>;
StoredBytes CalculatedBytes(TJetTable& table) {
  StoredBytes all;
  auto scan = TJetCursor::CreateScan(&table);
  while (scan->MoveToNextRow()) {
    auto state = table.CreateRowState();
    TJetByteBuffer* row = GetRowData(*state, scan->CurPos);
    auto& columns = all[{scan->CurPos.Page, scan->CurPos.Row}];
    for (int32_t i = 0; i < table.CalculatedColumns->GetCount(); ++i) {
      TJetColumn* c = table.CalculatedColumns->GetItem(i);
      const TJetColumnData data = LocateColumnData(*state, *row, c->Layout());
      if (data.Kind != TJetColumnData::cdBytes) {
        columns[c->Name] = std::nullopt;
        continue;
      }
      const uint8_t* base = row->Data() + row->MarkPosition;
      columns[c->Name] = TBytes(base + data.Start, base + data.Start + data.Length);
    }
  }
  return all;
}

std::vector<TJetRowId> RowIds(TJetTable& table) {
  std::vector<TJetRowId> ids;
  auto scan = TJetCursor::CreateScan(&table);
  while (scan->MoveToNextRow()) ids.push_back(scan->CurPos);
  return ids;
}

TJetRowId RowWithId(TJetTable& table, int32_t id) {
  for (TJetRowId rowId : RowIds(table))
    if (table.GetRowValues(*table.CreateRowState(), rowId, nullptr)->FindValue("ID")->AsInteger() == id) return rowId;
  ADD_FAILURE() << "no row " << id;
  return TJetRowId();
}

// An update that gives no input of a calculated column a new value keeps
// its stored bytes: when nothing changes nothing is written, and a row
// rewritten for another column keeps Access's digits (BigNumTest's 28,
// DecimalTest's 50.325000) and text forms.
TEST(JetTableExpressions, CalculatedValuesWhoseInputsAreKeptKeepTheirBytes) {
  testing::TempCopy copy("V2010/calcFieldTestV2010.accdb");
  const std::vector<unsigned char> original = testing::ReadFileBytes(copy.Path());
  StoredBytes before;
  {
    auto db = OpenCopy(copy.Path());
    TJetTable& table = *db->GetTable("Table1");
    before = CalculatedBytes(table);
    ASSERT_EQ(before.size(), 4u);
    for (TJetRowId id : RowIds(table)) {
      auto row = table.GetRowValues(*table.CreateRowState(), id, nullptr);
      auto same = Change(table, {{"FirstName", *row->FindValue("FirstName")}, {"Salary", *row->FindValue("Salary")},
                                 {"BigNumTest", *row->FindValue("BigNumTest")}});
      table.UpdateRow(id, *same);
    }
  }
  EXPECT_EQ(testing::ReadFileBytes(copy.Path()), original);
  {
    auto db = OpenCopy(copy.Path());
    TJetTable& table = *db->GetTable("Table1");
    for (TJetRowId id : RowIds(table)) table.UpdateRow(id, *Change(table, {{"City", Text("Gotham")}}));
  }
  {
    auto db = OpenCopy(copy.Path());
    TJetTable& table = *db->GetTable("Table1");
    EXPECT_EQ(CalculatedBytes(table), before);
    for (TJetRowId id : RowIds(table))
      EXPECT_EQ(table.GetRowValues(*table.CreateRowState(), id, nullptr)->FindValue("City")->AsString(), "Gotham");
    // A new Salary recomputes what reads it, directly or through another
    // calculated column; the names stay as stored.
    const TJetRowId first = RowWithId(table, 1);
    table.UpdateRow(first, *Change(table, {{"Salary", TJetValue(jdtCurrency, Variant(DoubleToCurr(1200.0)))}}));
    const auto after = CalculatedBytes(table);
    const auto& was = before.at({first.Page, first.Row});
    const auto& now = after.at({first.Page, first.Row});
    for (const char* name : {"LastFirst", "LastFirstLen", "AllNames", "DecimalTest"})
      EXPECT_EQ(now.at(name), was.at(name)) << name;
    for (const char* name : {"MonthlySalary", "IsRich", "WeeklySalary", "SalaryTest", "FloatTest", "BigNumTest"})
      EXPECT_NE(now.at(name), was.at(name)) << name;
    auto row = table.GetRowValues(*table.CreateRowState(), first, nullptr);
    EXPECT_DOUBLE_EQ(row->FindValue("MonthlySalary")->AsDouble(), 100.0);
    EXPECT_FALSE(row->FindValue("IsRich")->AsBoolean());
  }
}

// A value given to a calculated column is refused, naming it, and nothing
// is written; its stored value given back is no change.
TEST(JetTableExpressions, CalculatedColumnsTakeNoValue) {
  testing::TempCopy copy("V2010/calcFieldTestV2010.accdb");
  const std::vector<unsigned char> original = testing::ReadFileBytes(copy.Path());
  {
    auto db = OpenCopy(copy.Path());
    TJetTable& table = *db->GetTable("Table1");
    const TJetRowId first = RowWithId(table, 1);
    const std::string refused = "Column \"BigNumTest\" is calculated from an expression: it cannot be given a value";
    EXPECT_EQ(jettest::ErrorOf([&] {
                table.UpdateRow(first, *Change(table, {{"BigNumTest", TJetValue(jdtLongInteger, Variant(1))}}));
              }),
              refused);
    EXPECT_EQ(jettest::ErrorOf([&] {
                table.UpdateRow(first, *Change(table, {{"City", Text("x")}, {"LastFirst", Text("Wayne, Bruce!")}}));
              }),
              "Column \"LastFirst\" is calculated from an expression: it cannot be given a value");
    EXPECT_EQ(jettest::ErrorOf([&] {
                jettest::Insert(table, {{"ID", TJetValue(jdtLongInteger, Variant(9))}, {"FirstName", Text("a")},
                                        {"LastName", Text("b")}, {"BigNumTest", TJetValue(jdtDouble, Variant(2.5))}});
              }),
              refused);
  }
  EXPECT_EQ(testing::ReadFileBytes(copy.Path()), original);
  // Null stands for no value in an insert: the column is computed.
  auto db = OpenCopy(copy.Path());
  TJetTable& table = *db->GetTable("Table1");
  TJetRowId id = jettest::Insert(table, {{"ID", TJetValue(jdtLongInteger, Variant(9))}, {"FirstName", Text("a")},
                                         {"LastName", Text("b")}, {"LastFirst", TJetValue()}});
  EXPECT_EQ(table.GetRowValues(*table.CreateRowState(), id, nullptr)->FindValue("LastFirst")->AsString(), "b, a");
}

}  // namespace
}  // namespace ostrix
