// The record set fetching in stages (keys first, complete rows by key in
// batches) over an Access file opened through the Jet virtual connection:
// the staged fetch gives exactly the rows of the plain fetch, also with
// parameters on both sides of the key condition and across a join.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/CRProps.h"
#include "framework/DASQLGenerator.h"
#include "provider/JetVirtualConnection.h"
#include "tools/Fixtures.h"
#include "provider/ProviderTestSupport.h"

namespace ostrix {
namespace {

using namespace providertest;

using testing::FixturePath;

// Runs each query twice against a temporary read-only copy of a fixture database: once as a plain
// fetch, whose rows become the expected result, then staged with several fetch sizes. SetUp copies
// and connects, NewRecordSet binds the query, EnableSmartFetch must come before Open, and Rows
// turns either result into comparable text. The fixture owns the connection and the generators, so
// both outlive the record sets local to the test body.
class JetSmartFetchTest : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("ostrix-smart-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string source = FixturePath(Fixture(GetParam(), "indexTest"));
    copy = dir / std::filesystem::path(source).filename();
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    connection = CreateObject<TJetVirtualConnection>();
    connection->SetProp(prDatabase, Variant(copy.string()));
    connection->SetProp(prReadOnly, Variant(true));
    connection->Connect(std::string());
  }
  void TearDown() override {
    // Disconnect comes first so that the connection is closed before its database file is deleted.
    connection->Disconnect();
    std::filesystem::remove_all(dir);
  }

  // Values are bound by position, so for :lo and :hi the list {11, 13} gives lo 11 and hi 13.
  TObjectPtr<TCRRecordSet> NewRecordSet(const std::string& sql, const std::vector<int>& params) {
    TObjectPtr<TCRRecordSet> rs = connection->GetRecordSetClass().Create();
    rs->SetConnection(connection.get());
    rs->SetSQL(sql);
    TCRCommand* command = rs->GetCommand();
    EXPECT_EQ(command->Params.Count(), static_cast<int>(params.size()));
    // Both bounds are tested because a count mismatch above only records a failure and execution
    // goes on; this keeps GetItem within range.
    for (size_t i = 0; i < params.size() && i < static_cast<size_t>(command->Params.Count()); ++i) {
      command->Params.GetItem(static_cast<int>(i))->SetDataType(dtInteger);
      command->Params.GetItem(static_cast<int>(i))->SetValue(Variant(params[i]));
    }
    return rs;
  }

  // Switches the staged fetch on, as an owner of the record set would.
  void EnableSmartFetch(TCRRecordSet& rs, const std::string& keys, int fetchRows) {
    rs.SetProp(prKeyFields, Variant(keys));
    rs.SetProp(prFetchRows, Variant(fetchRows));
    // The generator is kept in the fixture because the record set is handed only the pointer from
    // get().
    generators.push_back(TDASQLGenerator::Class.Create(TSQLGeneratorService::Class));
    generators.back()->SetRecordSet(&rs);
    rs.SQLGenerator = generators.back().get();
    rs.SmartFetchState = sfDescribing;
  }

  // Each row as "v1|v2|..." of every field, each row completed first.
  static std::vector<std::string> Rows(TCRRecordSet& rs) {
    std::vector<std::string> rows;
    for (TItemHeader* item = rs.FirstItem; item; item = item->Next) {
      // In a staged fetch a row may hold only its key so far, so it is completed before its fields
      // are read.
      rs.EnsureRecordFetched(rs.ItemRecord(item), nullptr);
      std::string row;
      for (int i = 0; i < rs.Fields->Count(); ++i) {
        Variant value;
        rs.GetFieldAsVariant(rs.Fields->Items(i), rs.ItemRecord(item), value, false);
        // Null and empty variants both become "<null>", so a row of 1, null and x reads
        // "1|<null>|x".
        row += (i ? "|" : "") + (value.IsNull() || value.IsEmpty() ? std::string("<null>") : VarToStr(value));
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::filesystem::path dir;
  std::filesystem::path copy;
  TObjectPtr<TJetVirtualConnection> connection;
  std::vector<TObjectPtr<TDASQLGenerator>> generators;
};

TEST_P(JetSmartFetchTest, StagedFetchGivesThePlainRows) {
  struct Case {
    const char* Sql;
    std::vector<int> Params;
    const char* Keys;
    size_t Expected;
  };
  const Case cases[] = {
      {"SELECT id, otherfk1, otherfk2, data FROM Table1", {}, "id", 4},
      {"SELECT id, data, otherfk2 FROM Table1 WHERE otherfk2 >= :lo AND otherfk2 <= :hi ORDER BY data DESC",
       {11, 13},
       "id",
       3},
      {"SELECT otherfk1, COUNT(*) AS n, MAX(data) AS last FROM Table1 WHERE id >= ? GROUP BY otherfk1 "
       "HAVING COUNT(*) >= ?",
       {1, 1},
       "otherfk1",
       2},
      {"SELECT Table1.id, Table1.data, Table2.data AS d2, Table3.data AS d3 FROM (Table1 INNER JOIN Table2 "
       "ON Table1.otherfk1 = Table2.id) INNER JOIN Table3 ON Table1.otherfk2 = Table3.id WHERE Table3.id < ?",
       {13},
       "id",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    auto plain = NewRecordSet(c.Sql, c.Params);
    plain->SetProp(prFetchAll, Variant(true));
    plain->Open();
    const std::vector<std::string> expected = Rows(*plain);
    plain->Close();
    // Pins the plain result to a known size, since two wrongly empty results would otherwise
    // compare equal. A failure here ends the whole test, including the remaining cases.
    ASSERT_EQ(expected.size(), c.Expected);
    // No case has more than 4 rows, so 25 exceeds them all, while 2 does not divide the 3-row
    // cases evenly.
    for (const int fetchRows : {1, 2, 25}) {
      SCOPED_TRACE(fetchRows);
      auto rs = NewRecordSet(c.Sql, c.Params);
      EnableSmartFetch(*rs, c.Keys, fetchRows);
      rs->Open();
      // Without this check, a record set that fell back to the plain fetch would still pass the
      // row comparison.
      EXPECT_EQ(rs->SmartFetchState, sfRowsByKeys);
      EXPECT_EQ(rs->RecordCount, static_cast<int>(expected.size()));
      // The comparison is sensitive to order, even for the queries without ORDER BY.
      EXPECT_EQ(Rows(*rs), expected);
      rs->Close();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Generations, JetSmartFetchTest, ::testing::ValuesIn(kGenerations));

}  // namespace
}  // namespace ostrix
