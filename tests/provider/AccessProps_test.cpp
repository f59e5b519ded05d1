/*
 * Pins the Access character sets: the name and ordinal of each sampled value, and the Windows code
 * page it stands for. The enum value is the index into ValueNames, so the enum and the name table
 * must keep the same order.
 */
#include "provider/AccessProps.h"

#include <gtest/gtest.h>

#include "platform/CodePages.h"

namespace ostrix {
namespace {

TEST(AccessProps, CharsetNamesInOrder) {
  // Sixty names mean valid ordinals 0 to 59, which is why 60 is the first one refused in the code
  // page test.
  ASSERT_EQ(AccessCharSetTypeInfo.ValueNames.size(), 60u);
  struct Case {
    TAccessCharSet value;
    const char* name;
  } cases[] = {{acDefault, "acDefault"},         {acUNICODE, "acUNICODE"},       {acCP437, "acCP437"},
               {acCP936, "acCP936"},             {acCP1250, "acCP1250"},         {acCP1251, "acCP1251"},
               {acLATIN1, "acLATIN1"},           {acLATINHEBREW, "acLATINHEBREW"}, {kcISO8859_13, "kcISO8859_13"},
               {acKOREAN, "acKOREAN"},           {acEUCTW, "acEUCTW"},           {acGB18030, "acGB18030"}};
  for (const Case& c : cases) EXPECT_EQ(AccessCharSetTypeInfo.ValueNames[c.value], c.name);
  // Fixed numbers catch a reordering that changes enum and names together, which the loop above
  // would let pass.
  EXPECT_EQ(int(acCP1251), 24);
  EXPECT_EQ(int(kcISO8859_13), 42);
  EXPECT_EQ(int(acGB18030), 59);
}

// The code pages follow no formula: acLATIN4 is 28594 but acLATIN5 is 28599, so each value needs
// its own entry.
TEST(AccessProps, CharsetCodePages) {
  struct Case {
    TAccessCharSet value;
    int32_t codePage;
  } cases[] = {{acDefault, 0},          {acUNICODE, 1200},      {acASCII, 20127},       {acCP437, 437},
               {acCP853, 853},          {acCP858, 858},         {acCP874, 874},         {acCP932, 932},
               {acCP936, 936},          {acCP1250, 1250},       {acCP1258, 1258},       {acLATIN1, 28591},
               {acLATIN4, 28594},       {acLATIN5, 28599},      {acLATIN6, 28600},      {acLATINCYRILLIC, 28595},
               {acLATINARABIC, 28596},  {acLATINHEBREW, 28598}, {acISO8859_11, 28601},  {kcISO8859_13, 28603},
               {acISO8859_16, 28606},   {acKOREAN, 949},        {acJOHAB, 1361},        {acBIG5, 950},
               {acKOI8R, 20866},        {acGREEK, 28597},       {acCHINESE, 20936},     {acJAPANESE, 51932},
               {acISO2022JP, 50220},    {acISO2022KR, 50225},   {acISO2022CN, 50227},   {acEUCCN, 51936},
               {acEUCKR, 51949},        {acEUCTW, 51950},       {acGB18030, 54936}};
  for (const Case& c : cases)
    EXPECT_EQ(AccessCharSetCodePage(c.value), c.codePage) << AccessCharSetTypeInfo.ValueNames[c.value];
  // One below the range, the first past its end, and one far beyond. The message must carry the
  // number, as in "Unknown character set 60".
  for (int bad : {-1, 60, 255}) {
    try {
      AccessCharSetCodePage(bad);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Unknown character set " + std::to_string(bad));
    }
  }
}

}  // namespace
}  // namespace ostrix
