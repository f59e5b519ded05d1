/*
 * Checks how field mapping rules pick a converter for a column and how values pass through it when
 * they are read or written. Make gives a closed record set with four columns and one row; most
 * tests add rules, call Open, and then look at the converter, rule and mapped length each field
 * received. Rules come from two places, the record set's own list and the connection's shared one.
 * Values are read from a record buffer that SetToBegin and GetNextRecord fill, and the same buffer
 * can be read mapped or unmapped because the record keeps the column's own type.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/CRFieldDesc.h"
#include "framework/CRRecordSet.h"
#include "framework/ScriptedProvider.h"

namespace ostrix {
namespace {

using fwtest::ErrorMessage;
using fwtest::NewScriptConnection;
using fwtest::NewScriptRecordSet;
using fwtest::sdbDate;
using fwtest::sdbFloat;
using fwtest::sdbInt;
using fwtest::sdbText;
using fwtest::TScriptConnection;
using fwtest::TScriptRecordSet;

class MappingTest : public ::testing::Test {
protected:
  void SetUp() override { fwtest::RegisterScriptTypeNames(); }

  TObjectPtr<TScriptRecordSet> Make() {
    auto rs = NewScriptRecordSet(connection.get(), "SELECT * FROM t",
                                 {{"ID", dtInteger, 0, sdbInt},
                                  {"NAME", dtExtString, 20, sdbText},
                                  {"PRICE", dtFloat, 0, sdbFloat},
                                  {"DAY", dtDate, 0, sdbDate}});
    rs->Rows = {{Variant(7), Variant("abcdefghij"), Variant(1.5), Variant::FromDateTime(45000.0)}};
    return rs;
  }

  // A rule is bound either to a field name, with dbType 0, or to a database type. A length of -1
  // means that the rule sets none itself.
  static TCRMapRule* Rule(TCRMapRules& rules, const char* field, uint16_t dbType, uint16_t dataType,
                          int32_t length = -1, bool ignoreErrors = false) {
    return rules.AddRule(field, dbType, -1, -1, -1, -1, dataType, length, -1, ignoreErrors, "");
  }

  // Takes the zero-based index of the field; the cast to the mapping descriptor is unchecked.
  TCRFieldDesc* Field(TCRRecordSet& rs, int i) { return static_cast<TCRFieldDesc*>(rs.Fields->Items(i)); }

  // The first row's field read through the mapping (the buffer is a copy
  // of the row: its values stay the row's).
  Variant MappedValue(TCRRecordSet& rs, int field) {
    uint8_t* buf = rs.AllocRecBuf();
    // Frees the buffer on every way out: the mapped read below can throw, as the test with the too
    // long string does.
    struct Free {
      uint8_t* buf;
      ~Free() { TData::FreeRecBuf(buf); }
    } free{buf};
    rs.SetToBegin();
    rs.GetNextRecord(buf);
    Variant v;
    rs.GetMappedFieldAsVariant(rs.Fields->Items(field), buf, v, false, true);
    return v;
  }

  TObjectPtr<TScriptConnection> connection = NewScriptConnection();
};

TEST_F(MappingTest, RulePrecedence) {
  auto rs = Make();
  TCRMapRules& own = *rs->MapRules;
  TCRMapRules& shared = *connection->MapRules;
  TCRMapRule* ownByType = Rule(own, "", sdbInt, dtString);
  TCRMapRule* sharedByName = Rule(shared, "ID", 0, dtFloat);
  TCRMapRule* sharedByType = Rule(shared, "", sdbInt, dtInt64);
  // A rule by name, even the connection's, wins over any rule by type.
  EXPECT_EQ(rs->GetMapRule("ID", sdbInt, 0, 0), sharedByName);
  // Field names in rules match without regard to letter case.
  EXPECT_EQ(rs->GetMapRule("id", sdbInt, 0, 0), sharedByName);
  // Within a kind the record set's own rules come first.
  TCRMapRule* ownByName = Rule(own, "ID", 0, dtSmallInt);
  EXPECT_EQ(rs->GetMapRule("ID", sdbInt, 0, 0), ownByName);
  EXPECT_EQ(rs->GetMapRule("OTHER", sdbInt, 0, 0), ownByType);
  // Clears just the record set's list, so the lookup falls through to the connection's rule for
  // the same database type.
  own.Clear();
  EXPECT_EQ(rs->GetMapRule("OTHER", sdbInt, 0, 0), sharedByType);
  EXPECT_EQ(rs->GetMapRule("OTHER", sdbText, 0, 0), nullptr);
  EXPECT_EQ(rs->GetFetchConverter("OTHER", sdbText, 0, 0), nullptr);
}

TEST_F(MappingTest, ConvertersAndMappedLengths) {
  auto rs = Make();
  Rule(*rs->MapRules, "ID", 0, dtString);             // no size rule, a length word: 32
  Rule(*rs->MapRules, "NAME", 0, dtWideString);       // the size rule: the same length
  Rule(*rs->MapRules, "PRICE", 0, dtString, 12);      // the rule's own length
  Rule(*rs->MapRules, "DAY", 0, dtDate);              // already a date: no mapping
  rs->Open();
  EXPECT_EQ(Field(*rs, 0)->MapLength, 32);
  EXPECT_EQ(Field(*rs, 0)->GetMapDataType(), dtString);
  // GetDataType answers with the mapped type, while the DataType member keeps the column's own
  // type, dtInteger.
  EXPECT_EQ(Field(*rs, 0)->GetDataType(), dtString);
  EXPECT_EQ(Field(*rs, 0)->DataType, dtInteger);
  EXPECT_TRUE(Field(*rs, 0)->MapHasValueLen);
  EXPECT_EQ(Field(*rs, 1)->MapLength, 20);
  EXPECT_EQ(Field(*rs, 2)->MapLength, 12);
  EXPECT_EQ(Field(*rs, 2)->GetLength(), 12);
  // The rule asks for the type the column already has, so the field keeps neither a converter nor
  // the rule.
  EXPECT_EQ(Field(*rs, 3)->MapConverter, nullptr);
  EXPECT_EQ(Field(*rs, 3)->MapRule, nullptr);

  EXPECT_EQ(MappedValue(*rs, 0).AsString(), "7");
  EXPECT_EQ(MappedValue(*rs, 1).AsUnicodeString(), u"abcdefghij");
  EXPECT_EQ(MappedValue(*rs, 2).AsString(), "1.5");
  Variant plain;
  uint8_t* buf = rs->AllocRecBuf();
  rs->SetToBegin();
  rs->GetNextRecord(buf);
  // The same row still gives the integer 7, so the conversion happens when a value is read and
  // leaves the stored value alone.
  rs->GetFieldAsVariant(rs->Fields->Items(0), buf, plain, false);  // unmapped read
  EXPECT_EQ(plain.AsInteger(), 7);
  TData::FreeRecBuf(buf);

  // Disabled rules map nothing.
  auto off = Make();
  Rule(*off->MapRules, "ID", 0, dtString);
  off->MapRules->Enabled = false;
  off->Open();
  EXPECT_EQ(Field(*off, 0)->MapConverter, nullptr);
}

TEST_F(MappingTest, SameTypeWithTheColumnsLengthNeedsNoRule) {
  auto rs = Make();
  // dtString with length 20 on a dtExtString column of length 20 changes nothing, so the rule is
  // dropped as if it were not there.
  Rule(*rs->MapRules, "NAME", 0, dtString, 20);
  rs->Open();
  EXPECT_EQ(Field(*rs, 1)->MapConverter, nullptr);
  EXPECT_EQ(Field(*rs, 1)->MapRule, nullptr);
  TCRMapRule* rule = nullptr;
  // The rule comes back through the last argument, and it too is null when no conversion is
  // needed.
  EXPECT_EQ(rs->GetMapConverterFor("NAME", dtExtString, sdbText, 20, 0, rule), nullptr);
  EXPECT_EQ(rule, nullptr);
}

TEST_F(MappingTest, AStringTooLongForTheMappedLength) {
  for (bool ignore : {false, true}) {
    auto rs = Make();
    // The stored value has 10 characters and the mapped length is 5. By default reading fails;
    // with ignoreErrors the value is cut to "abcde".
    Rule(*rs->MapRules, "NAME", 0, dtString, 5, ignore);
    rs->Open();
    ASSERT_NE(Field(*rs, 1)->MapConverter, nullptr);
    if (ignore) {
      EXPECT_EQ(MappedValue(*rs, 1).AsString(), "abcde");
    } else {
      try {
        MappedValue(*rs, 1);
        FAIL() << "no error";
      } catch (const EDataMappingError& e) {
        EXPECT_EQ(e.Message, "Field: NAME\r\nString value is too long: abcdefghij");
      }
    }
  }
}

TEST_F(MappingTest, MappedWrites) {
  auto rs = Make();
  Rule(*rs->MapRules, "ID", 0, dtString);
  Rule(*rs->MapRules, "DAY", 0, dtString);
  rs->Open();
  uint8_t* buf = rs->AllocRecBuf();
  // A buffer filled by hand needs InitRecord and CreateComplexFields before a value is put into
  // it, and FreeComplexFields before its memory is freed.
  rs->InitRecord(buf);
  rs->CreateComplexFields(buf, true);
  TFieldDesc* id = rs->Fields->Items(0);
  // The text "42" with length 2 goes through the mapping backwards and is stored as the integer
  // 42, which the unmapped read returns.
  rs->PutField(id, buf, "42", 2, true, false);
  Variant v;
  rs->GetFieldAsVariant(id, buf, v, false);
  EXPECT_EQ(v.AsInteger(), 42);
  // A failed conversion names the field in front of the converter's message.
  EXPECT_EQ(ErrorMessage([&] { rs->PutField(id, buf, "oops", 4, true, false); }),
            "Field: ID\r\noops is an invalid integer value");

  // A date column written from text: through the external form.
  TFieldDesc* day = rs->Fields->Items(3);
  const std::string text = "2023-03-15";
  rs->PutField(day, buf, text.c_str(), static_cast<uint16_t>(text.size()), true, false);
  rs->GetFieldAsVariant(day, buf, v, false);
  EXPECT_EQ(v.AsDateTime(), EncodeDate(2023, 3, 15));
  // MappedValue reads the row into a buffer of its own. The 42 above went to a buffer that was
  // never stored, so the row still has 7.
  EXPECT_EQ(MappedValue(*rs, 0).AsString(), "7");
  rs->FreeComplexFields(buf, true);
  TData::FreeRecBuf(buf);
}

TEST_F(MappingTest, ReadsPadByTheTypeTheyRead) {
  auto rs = NewScriptRecordSet(connection.get(), "SELECT B FROM t", {{"B", dtBytes, 4, sdbText}});
  Variant bytes;
  CreateVariantArray(bytes, {0, 1}, varByte);
  // Each VarArrayLock adds a lock, so the two calls need the two unlocks below.
  static_cast<uint8_t*>(VarArrayLock(bytes))[0] = 0xAB;
  static_cast<uint8_t*>(VarArrayLock(bytes))[1] = 0xCD;
  VarArrayUnlock(bytes);
  VarArrayUnlock(bytes);
  rs->Rows = {{bytes}};
  // The column has room for 4 bytes, the mapped field for 64, and the value has just 2. Each read
  // must therefore pad, and needs a target, of the size it reads.
  Rule(*rs->MapRules, "B", 0, dtBytes, 64);
  rs->Open();
  TFieldDesc* field = rs->Fields->Items(0);
  ASSERT_NE(Field(*rs, 0)->MapConverter, nullptr);
  uint8_t* buf = rs->AllocRecBuf();
  rs->SetToBegin();
  rs->GetNextRecord(buf);
  // The stored value: 4 bytes of room, padded to 4.
  std::vector<uint8_t> stored(4, 0xFF);
  // The targets start out as 0xFF, so a zero at the end proves that the read itself wrote the
  // padding.
  uint16_t len = 0;
  bool isNull = true;
  rs->GetField(field, buf, stored.data(), len, false, isNull);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(stored, (std::vector<uint8_t>{0xAB, 0xCD, 0, 0}));
  // The mapped value: 64 bytes of room, padded to 64.
  std::vector<uint8_t> mapped(64, 0xFF);
  rs->GetField(field, buf, mapped.data(), len, true, isNull);
  EXPECT_EQ(mapped[0], 0xAB);
  EXPECT_EQ(mapped[63], 0);
  EXPECT_EQ(field->GetLength(), 64);
  TData::FreeRecBuf(buf);
}

TEST_F(MappingTest, ExternalDateTimeForms) {
  auto rs = Make();
  // The fraction 0.5 is noon, so the date and the time parts can be told apart.
  double dateTime = EncodeDate(2001, 2, 3) + 0.5;
  void* day = rs->ConvertDateTimeToExternal(&dateTime, dtDate, false, true);
  void* time = rs->ConvertDateTimeToExternal(&dateTime, dtTime, false, true);
  void* both = rs->ConvertDateTimeToExternal(&dateTime, dtDateTime, false, true);
  int32_t dayNumber, ms;
  double total;
  std::memcpy(&dayNumber, day, 4);
  std::memcpy(&ms, time, 4);
  std::memcpy(&total, both, 8);
  EXPECT_EQ(dayNumber, static_cast<int32_t>(EncodeDate(2001, 2, 3)) + 693594);
  // Noon is 12 * 3600 * 1000 = 43,200,000 milliseconds.
  EXPECT_EQ(ms, 12 * 3600 * 1000);
  // The combined form is one double: the day number times the 86,400,000 milliseconds of a day,
  // plus the time of day.
  EXPECT_EQ(total, double(dayNumber) * 86400000.0 + ms);
  double back = 0;
  rs->ConvertExternalToDateTime(both, &back, dtDateTime, false);
  EXPECT_EQ(back, dateTime);
  rs->ConvertExternalToDateTime(day, &back, dtDate, false);
  EXPECT_EQ(back, EncodeDate(2001, 2, 3));
  rs->ConvertExternalToDateTime(time, &back, dtTime, false);
  EXPECT_EQ(back, 0.5);
  int32_t n = 5;
  // For a type that is no date or time the given pointer itself comes back. Nothing is allocated,
  // so it is not among the pointers freed below.
  EXPECT_EQ(rs->ConvertDateTimeToExternal(&n, dtInteger, false, true), &n);
  for (void* p : {day, time, both}) Marshal::FreeHGlobal(p);
}

}  // namespace
}  // namespace ostrix
