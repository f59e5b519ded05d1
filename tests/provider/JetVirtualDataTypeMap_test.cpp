/*
 * Pins the two static lookups of TJetVirtualMapRules, from a virtual data type and from a virtual
 * value kind, to literal Jet type numbers.
 */
#include "provider/JetVirtualDataTypeMap.h"

#include <gtest/gtest.h>

#include "sqlengine/CRVirtualData.h"

namespace ostrix {
namespace {

TEST(JetDataType, VirtualTypeMapping) {
  struct Case { uint16_t vt; uint8_t jet; };
  // Only the first element names Case, which lets the loop deduce the list's type. Several types
  // share one number, so the mapping cannot be reversed; vdtGuid gives 0, just as vdtNull and
  // vdtUnknown do.
  for (Case c : {Case{vdtString, 10}, {vdtWideChar, 10}, {vdtTinyInt, 2}, {vdtWord, 3}, {vdtLongWord, 4},
                 {vdtUInt64, 19}, {vdtSingle, 6}, {vdtExtended, 7}, {vdtCurrency, 5}, {vdtNumeric, 16},
                 {vdtFmtBCD, 16}, {vdtDate, 8}, {vdtTimeStampOffset, 8}, {vdtBoolean, 1}, {vdtBytes, 11},
                 {vdtBlob, 11}, {vdtMemo, 12}, {vdtWideMemo, 12}, {vdtGuid, 0}, {vdtNull, 0}, {vdtUnknown, 0}})
    EXPECT_EQ(TJetVirtualMapRules::VirtualTypeToJetType(c.vt), c.jet) << c.vt;
  // Value kinds carry no width: vvkInteger gives 4 like vdtLongWord, though vdtUInt64 gives 19.
  EXPECT_EQ(TJetVirtualMapRules::VirtualValueTypeToJetType(vvkInteger), 4);
  EXPECT_EQ(TJetVirtualMapRules::VirtualValueTypeToJetType(vvkFloat), 7);
  EXPECT_EQ(TJetVirtualMapRules::VirtualValueTypeToJetType(vvkAnsiText), 10);
  EXPECT_EQ(TJetVirtualMapRules::VirtualValueTypeToJetType(vvkBlob), 11);
  EXPECT_EQ(TJetVirtualMapRules::VirtualValueTypeToJetType(vvkNull), 0);
}

}  // namespace
}  // namespace ostrix
