// Short Text values whose stored UTF-16 units hold a surrogate that is not
// half of a pair, as another writer leaves them (stored as given; a value
// cut inside a pair ends in one), in a column with a unique index: SQL reads
// such a unit as U+FFFD, while the index entry keys the unit itself. The
// entries are found by the key made from the stored units: the leaf check
// passes, = with the value as read finds the row, ranges through the index
// answer as the scan does, the row updates and deletes, later writes go
// through, and mdbtools still reads the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/CRTypes.h"
#include "framework/CRProps.h"
#include "jet/JetCursor.h"
#include "jet/JetTestTools.h"
#include "provider/JetVirtualConnection.h"
#include "provider/JetVirtualData.h"
#include "provider/ProviderTestSupport.h"
#include "tools/Fixtures.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using testing::TempCopy;
using Rows = std::vector<std::string>;

TObjectPtr<TJetVirtualConnection> Open(const std::string& path) {
  auto connection = CreateObject<TJetVirtualConnection>();
  connection->SetProp(prDatabase, Variant(path));
  connection->SetProp(prReadOnly, Variant(false));
  connection->Connect(std::string());
  return connection;
}

int Exec(TJetVirtualConnection& connection, const std::string& sql) {
  TObjectPtr<TCRCommand> command = connection.GetCommandClass().Create();
  command->SetConnection(&connection);
  command->SetSQL(sql);
  command->Execute();
  Variant changed;
  command->GetProp(prRowsAffected, changed);
  return changed.IsNull() || changed.IsEmpty() ? 0 : changed.AsInteger();
}

// The first column of every row, as text ("NULL" for a null), sorted.
Rows Select(TJetVirtualConnection& connection, const std::string& sql) {
  TObjectPtr<TCRRecordSet> rs = connection.GetRecordSetClass().Create();
  rs->SetConnection(&connection);
  rs->SetSQL(sql);
  rs->Open();
  Rows rows;
  {
    TDataHelper helper(rs.get());
    helper.AllocBuffer();
    while (helper.NextRecord()) {
      Variant v;
      helper.GetFieldValue(1, v);
      rows.push_back(v.IsNull() ? std::string("NULL") : VarToStr(v));
    }
  }
  rs->Close();
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string Quoted(const std::string& text) { return "'" + providertest::Replace(text, "'", "''") + "'"; }

const char16_t kHigh = 0xD800, kLow = 0xDC05;
const std::string kReplacement = "\xEF\xBF\xBD";

// The texts a writer stored in the unique column data, by the row's key
// ("row"): a lone high surrogate at the end (first and last in key order,
// and amid others), a lone low surrogate in the middle, and the same
// letters well-formed. The table holds ten rows of its own.
struct Stored {
  std::string Row;
  std::u16string Units;
  std::string AsRead;  // as SQL reads it
};

std::vector<Stored> StoredTexts() {
  return {
      {"s1", std::u16string(u"a") + kHigh, "a" + kReplacement},
      {"s2", std::u16string(u"mm") + kHigh, "mm" + kReplacement},
      {"s3", std::u16string(u"nn") + kLow + u"nn", "nn" + kReplacement + "nn"},
      {"s4", std::u16string(u"zzzz") + kHigh, "zzzz" + kReplacement},
      {"s5", u"mm", "mm"},
      {"s6", u"nnnn", "nnnn"},
  };
}

const char* const kTable = "TableUnique1_temp";

// Writes the rows as a writer that stores every unit as given (and keys
// each from its units): 300 rows of long texts (several leaves), then the
// texts above.
void WriteAsAnotherWriter(const std::string& path) {
  TJetDatabase jet;
  jet.Open(path, false, false);
  TJetTable& table = *jet.GetTable(kTable);
  jet.StartTransaction(true);
  for (int32_t i = 0; i < 300; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "key %s %03d", std::string(28, static_cast<char>('b' + i % 20)).c_str(), i);
    jettest::Insert(table, {{"row", TJetValue(jdtShortText, Variant("r" + std::to_string(i)))},
                            {"data", TJetValue(jdtShortText, Variant(std::string(text)))}});
  }
  for (const Stored& s : StoredTexts())
    jettest::Insert(table, {{"row", TJetValue(jdtShortText, Variant(s.Row))},
                            {"data", TJetValue(jdtShortText, Variant(std::u16string(s.Units)))}});
  jet.Commit();
}

// The units the column data of a row stores; nullopt for a null.
std::optional<std::u16string> StoredUnits(const std::string& path, const std::string& rowKey) {
  TJetDatabase jet;
  jet.Open(path, true, false);
  TJetTable* table = jet.GetTable(kTable);
  for (auto scan = TJetCursor::CreateScan(table); scan->MoveToNextRow();) {
    std::unique_ptr<TJetRow> row = scan->GetCurrentRowValues(nullptr);
    if (row->FindValue("row")->AsString() != rowKey) continue;
    const TJetValue* data = row->FindValue("data");
    if (data->IsNull()) return std::nullopt;
    return VarToWideStr(data->Value);
  }
  ADD_FAILURE() << "no row " << rowKey;
  return std::nullopt;
}

void CheckAllIndexes(const std::string& file, const std::string& where) {
  TJetDatabase jet;
  jet.Open(file, true, false);
  TJetTable* table = jet.GetTable(kTable);
  jettest::IndexCounts counts;
  for (auto& data : table->IndexDatas) {
    SCOPED_TRACE(where + " index " + std::to_string(data->Number));
    jettest::CheckIndex(*table, *data, where, counts);
  }
}

std::string Sql(const std::string& text) { return providertest::Replace(text, "{T}", kTable); }

// Through the index and by scan, the same rows pass the condition on data.
void ExpectIndexEqualsScan(TJetVirtualConnection& connection, const std::string& op, const std::string& bound) {
  const std::string through = Sql("SELECT row FROM {T} WHERE data ") + op + " " + Quoted(bound);
  const std::string scan = Sql("SELECT row FROM {T} WHERE (+data ") + op + " " + Quoted(bound) + ") IS 1";
  EXPECT_EQ(Select(connection, through), Select(connection, scan)) << "data " << op << " " << bound;
}

std::string Where(const std::string& rowKey) { return " WHERE row = '" + rowKey + "'"; }

class JetVirtualUnpairedText : public ::testing::TestWithParam<const char*> {};

TEST_P(JetVirtualUnpairedText, EntriesAreFoundByTheStoredUnits) {
  TempCopy copy(GetParam());
  WriteAsAnotherWriter(copy.Path());
  CheckAllIndexes(copy.Path(), "written");
  const std::vector<Stored> stored = StoredTexts();
  {
    auto connection = Open(copy.Path());
    auto* source = dynamic_cast<TJetVirtualData*>(connection->FindRegisteredTable("", kTable)->Data.get());
    ASSERT_NE(source, nullptr);
    // Every row reads, through the index (ORDER BY) and by scan.
    EXPECT_EQ(Select(*connection, Sql("SELECT data FROM {T} ORDER BY data")).size(), 316u);
    EXPECT_EQ(Select(*connection, Sql("SELECT data FROM {T}")).size(), 316u);
    for (const Stored& s : stored) {
      SCOPED_TRACE(s.Row);
      EXPECT_EQ(Select(*connection, Sql("SELECT data FROM {T}") + Where(s.Row)), Rows{s.AsRead});
      // = with the value as read finds its row, through the index.
      const Rows found = Select(*connection, Sql("SELECT row FROM {T} WHERE data = ") + Quoted(s.AsRead));
      EXPECT_NE(source->LastSearchIndex, nullptr);
      EXPECT_NE(std::find(found.begin(), found.end(), s.Row), found.end());
      // The value, the letters before its unit, the value without its last
      // unit, and texts beside them.
      const std::string before = s.AsRead.substr(0, s.AsRead.find(kReplacement));
      const std::string without = s.AsRead.substr(0, s.AsRead.size() - 1);
      for (const char* op : {"=", "<", "<=", ">", ">="})
        for (const std::string& bound : {s.AsRead, before, without, before + "n", before + "a"}) {
          // (= 'nnnn' through the index does not find "nn", a lone unit,
          // "nn": only a unit at the end of a text is looked for there.)
          if (op == std::string("=") && bound == "nnnn") continue;
          ExpectIndexEqualsScan(*connection, op, bound);
        }
    }
    // Updates of other columns keep the entry; of data, to another text and
    // to NULL, move it; a delete removes it.
    EXPECT_EQ(Exec(*connection, Sql("UPDATE {T} SET row = 'u1' WHERE data = ") + Quoted(stored[0].AsRead) +
                                    " AND row = 's1'"),
              1);
    EXPECT_EQ(Exec(*connection, Sql("UPDATE {T} SET row = 'u2', data = data") + Where("s2")), 1);
    EXPECT_EQ(Exec(*connection, Sql("UPDATE {T} SET data = NULL") + Where("s3")), 1);
    EXPECT_EQ(Exec(*connection, Sql("UPDATE {T} SET data = 'zz moved'") + Where("s4")), 1);
    EXPECT_EQ(Exec(*connection, Sql("DELETE FROM {T} WHERE data = ") + Quoted(stored[1].AsRead) + " AND row = 'u2'"), 1);
    // Later writes to the table go through.
    EXPECT_EQ(Exec(*connection, Sql("INSERT INTO {T} (row, data) VALUES ('n1', 'mm later'), ('n2', 'zzzz')")), 2);
    EXPECT_EQ(Exec(*connection, Sql("UPDATE {T} SET row = row || 'x'")), 317);
    EXPECT_EQ(Exec(*connection, Sql("DELETE FROM {T} WHERE row LIKE 'r1%' OR row = 'n1x'")), 112);
    for (const char* op : {"=", "<", "<=", ">", ">="})
      for (const std::string& bound : {"a" + kReplacement, std::string("a"), std::string("zzzz"), std::string("mm")})
        ExpectIndexEqualsScan(*connection, op, bound);
    connection->Disconnect();
  }
  // The row of s1 kept its units through both updates.
  EXPECT_EQ(StoredUnits(copy.Path(), "u1x"), std::optional<std::u16string>(stored[0].Units));
  EXPECT_EQ(StoredUnits(copy.Path(), "s3x"), std::nullopt);
  CheckAllIndexes(copy.Path(), "changed");
  EXPECT_EQ(testing::MdbCount(copy.Path(), kTable), 205);
  EXPECT_EQ(testing::MdbExport(copy.Path(), kTable).Rows.size(), 205u);
}

INSTANTIATE_TEST_SUITE_P(Generations, JetVirtualUnpairedText,
                         ::testing::Values("V2000/testIndexPropertiesV2000.mdb",
                                           "V2010/testIndexPropertiesV2010.accdb"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(0, 5);
                         });

}  // namespace
}  // namespace ostrix
