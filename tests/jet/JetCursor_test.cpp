// The table-scan cursor's reads of the current row: damage met while
// reading one column's value is named by the table, whatever reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jet/JetCursor.h"
#include "jet/JetDataPage.h"
#include "jet/JetDatabase.h"
#include "jet/JetTable.h"
#include "JetTestTools.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using jettest::ErrorOf;
using jettest::PatchFile;
using testing::ReadFileBytes;
using testing::TempCopy;

// The row byte of a long value's pointer (a Notes value of Orders kept on a
// page of its own) names a row its page lacks: the long value's reader
// raises that without knowing whose value it reads, and the table names
// it, for a caller of the cursor's one-column read as for one of the whole
// row's.
TEST(JetCursor, DamageOfOneColumnsValueNamesTheTable) {
  TempCopy copy("large/orders50k_v2010.accdb");
  int64_t pointerRow = -1;
  TJetRowId damaged;
  {
    TJetDatabase db;
    db.Open(copy.Path(), true, false);
    TJetTable* orders = db.GetTable("Orders");
    const TJetColumn* notes = orders->GetColumnByName("Notes");
    const int32_t pageSize = db.GetFormat().PageSize;
    const std::vector<unsigned char> file = ReadFileBytes(copy.Path());
    auto scan = TJetCursor::CreateScan(orders);
    while (pointerRow < 0 && scan->MoveToNextRow()) {
      TJetRowState& state = *scan->RowState;
      TJetByteBuffer* row = GetRowData(state, scan->CurPos);
      ASSERT_NE(row, nullptr);
      if (!state.GetFinalRowId().Equals(scan->CurPos)) continue;  // a moved row
      const TJetColumnData data = LocateColumnData(state, *row, notes->Layout());
      if (data.Kind != TJetColumnData::cdBytes || data.Length != 12) continue;
      const uint8_t* pointer = row->ReadData() + std::max(row->MarkPosition, 0) + data.Start;
      if (pointer[3] >> 6 != 1) continue;  // not kept on a page of its own
      // The row's bytes lie in its page's: the pointer is there, as in the
      // file.
      const uint8_t* page = state.GetHeaderPage()->ReadData();
      ASSERT_TRUE(pointer >= page && pointer + 12 <= page + pageSize);
      const int64_t at = static_cast<int64_t>(scan->CurPos.Page) * pageSize + (pointer - page);
      ASSERT_TRUE(std::equal(pointer, pointer + 12, file.begin() + at));
      pointerRow = at + 4;
      damaged = scan->CurPos;
    }
  }
  ASSERT_GE(pointerRow, 0) << "no Notes value on a page of its own";
  PatchFile(copy.Path(), pointerRow, {0xF0});

  TJetDatabase db;
  db.Open(copy.Path(), true, false);
  TJetTable* orders = db.GetTable("Orders");
  const TJetColumn* notes = orders->GetColumnByName("Notes");
  auto scan = TJetCursor::CreateScan(orders);
  while (scan->MoveToNextRow() && !scan->CurPos.Equals(damaged)) {
  }
  ASSERT_TRUE(scan->CurPos.Equals(damaged));
  TJetColumnSet names;
  names.Add("Notes");
  const std::string named = "Table \"Orders\" is damaged: row 240 does not exist in page ";
  for (const auto& [what, read] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"GetCurrentColumnValue", [&] { scan->GetCurrentColumnValue(notes); }},
           {"GetCurrentRowValues", [&] { scan->GetCurrentRowValues(&names); }},
           {"GetCurrentRowValues (every column)", [&] { scan->GetCurrentRowValues(nullptr); }}}) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(ErrorOf(read).starts_with(named)) << ErrorOf(read);
  }
  // The row's other columns read as they are.
  const TJetColumn* orderId = orders->GetColumnByName("OrderID");
  EXPECT_EQ(ErrorOf([&] { scan->GetCurrentColumnValue(orderId); }), "");
}

}  // namespace
}  // namespace ostrix
