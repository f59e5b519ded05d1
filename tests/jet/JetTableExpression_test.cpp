// Default values and calculated columns of real tables.
#include <gtest/gtest.h>

#include <cmath>

#include "jet/JetCalculator.h"
#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetFormat.h"
#include "jet/JetTable.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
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
                        {"No", jdtLongInteger, Variant(false)}};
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

}  // namespace
}  // namespace ostrix
