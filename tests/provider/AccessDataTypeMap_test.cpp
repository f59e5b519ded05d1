/*
 * Checks how Access column types are named and how they translate to the virtual SQL engine's
 * types. Access codes (21xx) have their names in the global DBTypeInfos list, while JetDBTypeInfos
 * gives Access names to the virtual codes (50xx) without touching the global ones.
 * TJetVirtualMapRules links the two ranges by turning an Access code into a virtual one. The tests
 * expect the lists and converter manager to be filled before they start.
 */
#include "provider/AccessDataTypeMap.h"

#include <gtest/gtest.h>

#include "provider/JetVirtualDataTypeMap.h"

namespace ostrix {
namespace {

struct NameCase {
  uint16_t code;
  const char* name;
  bool length, scale;
};

// Looks up each code in the given list, so the same check serves the global and the Jet names. A
// missing code ends this helper through ASSERT_NE, which skips the remaining cases, but the
// calling test goes on.
void ExpectNames(const TDBTypeInfos& infos, std::initializer_list<NameCase> cases) {
  for (const NameCase& c : cases) {
    const TDBTypeInfo* info = infos.FindTypeInfo(c.code);
    ASSERT_NE(info, nullptr) << c.code;
    EXPECT_EQ(info->Name, c.name);
    EXPECT_EQ(info->HasLength, c.length) << c.code;
    EXPECT_EQ(info->HasScale, c.scale) << c.code;
  }
}

TEST(AccessDataTypeMap, AccessCodesAndTheirRegistry) {
  ExpectNames(*DBTypeInfos, {{2103, "Short Text", true, false},
                             {2105, "Long Text", false, false},
                             {2107, "Integer", false, false},
                             {2108, "Byte", false, false},
                             {2109, "Long Integer", false, false},
                             {2113, "Double", false, false},
                             {2114, "Single", false, false},
                             {2115, "Decimal", true, true},
                             {2119, "Date/Time", false, false},
                             {2120, "Yes/No", false, false},
                             {2121, "Binary", true, false},
                             {2122, "VarBinary", true, false},
                             {2123, "OLE Object", false, false},
                             {2151, "Hyperlink", false, false},
                             {2152, "Replication ID", false, false},
                             {2153, "Attachment", false, false}});
  // 2100 is the provider's own number, 2104 and 2150 lie in gaps between the named types, and 2154
  // is one past the last.
  for (uint16_t code : {2100, 2104, 2150, 2154}) EXPECT_EQ(DBTypeInfos->FindTypeInfo(code), nullptr) << code;
  // Registering again changes nothing.
  const int count = DBTypeInfos->Count();
  RegisterAccessTypeNames();
  EXPECT_EQ(DBTypeInfos->Count(), count);

  ASSERT_NE(AccessConverterManager, nullptr);
  EXPECT_EQ(AccessConverterManager->GetDBProvider(), 2100);
  EXPECT_EQ(AccessConverterManager->FetchConverters().Count(), 0);
  EXPECT_NE(AccessConverterManager->GetOnDemandConverter(dtInteger, dtString), nullptr);  // the built-in pairs
  EXPECT_EQ(TAccessMapRules::Class.GetConverterManager(), AccessConverterManager);
  TObjectPtr<TCRMapRules> rules = TAccessMapRules::Class.Create();
  EXPECT_NO_THROW(rules->AddRule("", accDecimal, 1, 18, 0, 4, dtBCD, -1, -1, false, ""));
  // Yes/No is registered with neither length nor scale, so a rule bounding its length to 1 to 2 is
  // refused. Decimal has both, which is why the rule above may give 1 to 18 and 0 to 4.
  EXPECT_THROW(rules->AddRule("", accYesNo, 1, 2, -1, -1, dtBoolean, -1, -1, false, ""), EDataTypeMappingError);
}

TEST(AccessDataTypeMap, AccessNamesOfTheVirtualCodes) {
  ASSERT_NE(JetDBTypeInfos, nullptr);
  EXPECT_NE(JetDBTypeInfos, DBTypeInfos.get());
  // Equals the number of cases below. An entry added to the list without a case fails here, since
  // the name check alone would not notice it.
  EXPECT_EQ(JetDBTypeInfos->Count(), 15);
  ExpectNames(*JetDBTypeInfos, {{5027, "Yes/No", false, false},
                                {5008, "Byte", false, false},
                                {5009, "Integer", false, false},
                                {5010, "Long Integer", false, false},
                                {5013, "Large Number", false, false},
                                {5015, "Single", false, false},
                                {5016, "Double", false, false},
                                {5018, "Currency", false, false},
                                {5019, "Decimal", true, true},
                                {5021, "Number", true, true},
                                {5001, "Short Text", true, false},
                                {5032, "Long Text", false, false},
                                {5024, "Date/Time", false, false},
                                {5025, "Date/Time Extended", false, false},
                                {5031, "OLE Object", false, false}});
  EXPECT_EQ(JetDBTypeInfos->Items(0)->DBType, 5027);  // in registration order
  EXPECT_EQ(JetDBTypeInfos->Items(14)->DBType, 5031);
  // A virtual code without an Access name is simply absent; the lookup does not fall back to the
  // global list.
  EXPECT_EQ(JetDBTypeInfos->FindTypeInfo(5003), nullptr);
  EXPECT_EQ(DBTypeInfos->FindTypeInfo(5001)->Name, "String");  // the global list keeps its own names
}

// Each mapped pair has the same name in both lists: 2107 and 5009 are both "Integer", 2109 and
// 5010 both "Long Integer". Keep that agreement when adding a pair.
TEST(AccessDataTypeMap, AccessTypesToVirtualTypes) {
  const std::pair<uint16_t, uint16_t> mapped[] = {
      {2103, 5001}, {2105, 5032}, {2107, 5009}, {2108, 5008}, {2109, 5010}, {2113, 5016},
      {2114, 5015}, {2115, 5019}, {2119, 5024}, {2120, 5027}, {2123, 5031}};
  for (const auto& [access, code] : mapped) EXPECT_EQ(TJetVirtualMapRules::AccessTypeToVirtualType(access), code);
  // The binary types, Hyperlink, Replication ID and Attachment have names but no virtual
  // counterpart, so they throw. So do 0, the provider number 2100, and 5001, which is already a
  // virtual code and is not passed through.
  for (uint16_t access : {2121, 2122, 2151, 2152, 2153, 0, 2100, 5001}) {
    try {
      TJetVirtualMapRules::AccessTypeToVirtualType(access);
      ADD_FAILURE() << access;
    } catch (const Exception& e) {
      // what() returns a C string, so the contents have to be compared, not the pointers.
      EXPECT_STREQ(e.what(), "Unsupported data type") << access;
    }
  }
  // The Jet rules are the virtual engine's.
  EXPECT_EQ(TJetVirtualMapRules::Class.GetConverterManager(), VirtualConverterManager);
  TObjectPtr<TCRMapRules> rules = TJetVirtualMapRules::Class.Create();
  EXPECT_STREQ(std::string(rules->ClassName()).c_str(), "TJetVirtualMapRules");
  // The class is also recognized by its ancestor's name, so code that tests for the virtual
  // engine's rules accepts the Jet rules.
  EXPECT_TRUE(IsObjectOfClassName(rules.get(), "TVirtualMapRules"));
}

}  // namespace
}  // namespace ostrix
