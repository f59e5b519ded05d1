/*
 * Checks the value types beneath the Jet reader without opening a database file: type descriptors
 * adjusted to a format generation, the ordering of row ids, and the error classes' message, code
 * and name.
 */
#include "jet/JetDataType.h"

#include <gtest/gtest.h>

#include "jet/JetDatabase.h"
#include "jet/JetFormat.h"
#include "JetTestTools.h"

namespace ostrix {
namespace {

using jettest::ErrorOf;

// Code 14 has no descriptor, so the lookup gives null while the constructor raises. Version 4 text
// counts two bytes a character: 510 bytes hold 255. A decimal is marked variable yet keeps a fixed
// size of 17.
TEST(JetDataType, TableAndGenerationAdjustments) {
  EXPECT_EQ(TJetTypeDescs.size(), 22u);
  EXPECT_EQ(TJetDataType::FindTypeDesc(14), nullptr);
  TJetFormat jet4(jtJet4);
  EXPECT_EQ(ErrorOf([&] { TJetDataType t(14, jet4); }), "Unrecognized data type 14");
  TJetDataType text(jdtShortText, jet4);
  EXPECT_EQ(text.Desc.DefaultSize, 510);
  EXPECT_EQ(text.Desc.MaxSize, 510);
  EXPECT_EQ(text.Desc.UnitSize, 2);
  TJetDataType dec(jdtDecimal, jet4);
  EXPECT_TRUE(dec.Desc.IsVariable);
  EXPECT_EQ(dec.Desc.FixedSize, 17);
  EXPECT_STREQ(TJetDataType(jdtDateTimeExtended, jet4).Desc.Name, "Date/Time Extended");
}

// A length of -1 makes a long integer fall back to its own 4 bytes, while a given 6 wins; text has
// no size to fall back on and raises. Compatibility is not reflexive: a date is not compatible
// with its own type.
TEST(JetDataType, SizesAndCompatibility) {
  TJetFormat jet4(jtJet4), jet3(jtJet3);
  TJetDataType lng(jdtLongInteger, jet4), text(jdtShortText, jet4), date(jdtDateTime, jet4);
  EXPECT_EQ(lng.GetFixedSize(-1), 4);
  EXPECT_EQ(lng.GetFixedSize(6), 6);
  EXPECT_EQ(text.GetFixedSize(100), 100);
  EXPECT_EQ(ErrorOf([&] { text.GetFixedSize(-1); }), "Unexpected fixed length -1");
  EXPECT_EQ(text.ToUnitLength(100, jet4), 50);
  EXPECT_EQ(TJetDataType(jdtShortText, jet3).ToUnitLength(100, jet3), 100);
  EXPECT_EQ(TJetDataType(jdtCurrency, jet4).ToUnitLength(8, jet4), 8);

  EXPECT_FALSE(date.IsCompatible(jdtDateTime));
  EXPECT_TRUE(date.IsCompatible(jdtDouble));
  EXPECT_TRUE(text.IsCompatible(jdtLongText));
  EXPECT_FALSE(TJetDataType(jdtYesNo, jet4).IsCompatible(jdtYesNo));
  EXPECT_TRUE(TJetDataType(jdtOLEObject, jet4).IsCompatible(jdtReplicationID));
}

// Make takes the kind from the page number, so page -2 sorts after every normal row despite being
// the lowest number. Equals ignores the kind.
TEST(JetRowId, OrderAndEquality) {
  TJetRowId first = TJetRowId::Make(-1, -1), normal = TJetRowId::Make(0, 0), last = TJetRowId::Make(-2, -1);
  EXPECT_EQ(first.RowIdType, ritAlwaysFirst);
  EXPECT_EQ(last.RowIdType, ritAlwaysLast);
  EXPECT_EQ(first.Compare(normal), -1);
  EXPECT_EQ(normal.Compare(last), -1);
  EXPECT_EQ(last.Compare(first), 1);
  EXPECT_EQ(TJetRowId::Make(5, 1).Compare(TJetRowId::Make(5, 2)), -1);
  TJetRowId a = TJetRowId::Make(5, 1), b = a;
  b.RowIdType = ritAlwaysLast;
  EXPECT_TRUE(a.Equals(b));
  EXPECT_FALSE(first.IsValid());
  EXPECT_TRUE(normal.IsValid());
}

// Read through the base reference, the class name is still the derived one.
TEST(JetErrors, CodeZeroAndClasses) {
  EJetConstraintError e("Value %s is required", {"X"});
  EXPECT_STREQ(e.what(), "Value X is required");
  EXPECT_EQ(e.ErrorCode, 0);
  const ECRError& base = e;
  EXPECT_STREQ(base.ClassName(), "EJetConstraintError");
}

}  // namespace
}  // namespace ostrix
