/*
 * Checks how Variants are stored in record fields and what type and value come back. A table
 * drives one write, read and null cycle per case, each on its own record set. Further tests look
 * at the stored bytes where they differ from what a read returns, at the exceptions for unsuitable
 * values, and at the old value a changed blob keeps. PutFieldAsVariant and GetFieldAsVariant do
 * most of the work; some steps place bytes in the record directly and must then clear the null
 * indicator themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/CRTimeStamp.h"
#include "base/MemDataTestSupport.h"

namespace ostrix {
namespace {

using testing::FieldDef;
using testing::MakeRecData;
using testing::RecBuf;

// Builds a byte array with bounds 0 to size - 1. An empty list gives a high bound of -1, an array
// without elements, and the copy is skipped because there is nothing to lock or read.
Variant Bytes(std::initializer_list<uint8_t> bytes) {
  Variant v;
  CreateVariantArray(v, {0, static_cast<int32_t>(bytes.size()) - 1}, varByte);
  if (bytes.size()) {
    std::memcpy(VarArrayLock(v), bytes.begin(), bytes.size());
    VarArrayUnlock(v);
  }
  return v;
}

// Runs fn and returns the message of the Exception it throws, or a fixed text when it throws
// nothing, so that a comparison with an expected message fails visibly. Other exception types pass
// through.
std::string ErrorText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Writes one Variant into a field of a new record and reads it back.
struct RoundTrip {
  // The one field of the record set built for the case.
  FieldDef field;
  Variant in;
  // Handed to PutFieldAsVariant; true stores the number without rounding it to the field's scale,
  // as the two 0.125 rows that differ in this flag show.
  bool raw;
  Variant expected;  // VType and value
};

TEST(MemDataVariant, WriteReadTable) {
  // Each row fixes the type read back as well as the value. Text is cut by characters, not bytes:
  // the UTF-8 input for the wide string of 3 keeps its two-byte letter and one more. The integer
  // field turns 2.5 into 2. The BCD row expects 22500 because Currency counts ten-thousandths,
  // 2.25 * 10000. The dtExtVarBytes row keeps five bytes in a field of length 4, which dtVarBytes
  // refuses in the Errors test.
  const RoundTrip cases[] = {
      {{dtString, 4}, Variant(u"abcdef"), false, Variant("abcd")},
      {{dtExtString, 4}, Variant(12), false, Variant("12")},
      {{dtWideString, 3}, Variant("h\xC3\xA9llo"), false, Variant(u"h\u00E9l")},
      {{dtExtWideString, 9}, Variant(u"wide"), false, Variant(u"wide")},
      {{dtTinyInt}, Variant(-5), false, Variant(int8_t{-5})},
      {{dtByte}, Variant(250), false, Variant(uint8_t{250})},
      {{dtSmallInt}, Variant("12"), false, Variant(int16_t{12})},
      {{dtWord}, Variant(65535), false, Variant(uint16_t{65535})},
      {{dtInteger}, Variant(2.5), false, Variant(int32_t{2})},
      {{dtInt64}, Variant(int64_t{1} << 40), false, Variant(int64_t{1} << 40)},
      {{dtInt64}, Variant("-7"), false, Variant(int64_t{-7})},
      {{dtLongWord}, Variant(uint32_t{4000000000u}), false, Variant(uint32_t{4000000000u})},
      {{dtUInt64}, Variant(uint64_t{1} << 63), false, Variant(uint64_t{1} << 63)},
      {{dtSingle, 0, 1}, Variant(0.25), false, Variant(0.3f)},
      {{dtFloat, 0, 2}, Variant(0.125), false, Variant(0.13)},
      {{dtFloat, 0, 2}, Variant(0.125), true, Variant(0.125)},
      {{dtFloat, 0, 2}, Variant(3), false, Variant(3.0)},
      {{dtFloat, 0, 2}, Variant("0.125"), false, Variant(0.13)},
      {{dtCurrency, 0, 0}, Variant(1.5), false, Variant(1.5)},
      {{dtBCD}, Variant(2.25), false, Variant(Currency::FromRaw(22500))},
      {{dtDate}, VarFromDateTime(45000.75), false, VarFromDateTime(45000.0)},
      {{dtTime}, VarFromDateTime(0.5), false, VarFromDateTime(0.5)},
      {{dtBoolean}, Variant(true), false, Variant(true)},
      {{dtBoolean}, Variant("False"), false, Variant(false)},
      {{dtBytes, 4}, Bytes({1, 2}), false, Bytes({1, 2})},
      {{dtVarBytes, 4}, Bytes({}), false, Bytes({})},
      {{dtExtVarBytes, 4}, Bytes({1, 2, 3, 4, 5}), false, Bytes({1, 2, 3, 4, 5})},
      {{dtBlob}, Bytes({0, 255}), false, Bytes({0, 255})},
      {{dtBlob}, Variant("text"), false, Bytes({'t', 'e', 'x', 't'})},
      {{dtMemo}, Variant(u"\u00E9"), false, Variant("\xC3\xA9")},
      {{dtWideMemo}, Variant("x\xC3\xA9"), false, Variant(u"x\u00E9")},
      {{dtVariant}, Variant(u"any"), false, Variant(u"any")},
      {{dtGuid, 38}, Variant("{11111111-2222-3333-4444-555555555555}"), false,
       Variant("{11111111-2222-3333-4444-555555555555}")},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.field.type);
    auto d = MakeRecData({c.field});
    RecBuf rec(*d);
    TFieldDesc* f = d->Field(0);
    d->PutFieldAsVariant(f, rec, c.in, c.raw);
    EXPECT_FALSE(d->GetNull(f, rec));
    Variant out;
    d->GetFieldAsVariant(f, rec, out, false);
    // Checked apart from the value, since values of different types can compare as equal.
    EXPECT_EQ(out.VType(), c.expected.VType());
    if (VarIsArray(out)) {
      // This has to stop the test on a mismatch: the size taken from out is used below to read
      // from both arrays. An empty array has high bound -1, so n is 0 and the comparison is
      // skipped.
      ASSERT_EQ(VarArrayHighBound(out), VarArrayHighBound(c.expected));
      const auto n = size_t(VarArrayHighBound(out) + 1);
      if (n) {
        EXPECT_EQ(std::memcmp(VarArrayData(out), VarArrayData(c.expected), n), 0);
      }
    } else {
      EXPECT_EQ(VarCompareValue(out, c.expected), vrEqual) << VarToStr(out);
    }
    Variant mapped;
    d->GetMappedFieldAsVariant(f, rec, mapped, false, false);
    EXPECT_EQ(mapped.VType(), out.VType());

    // The variable out still holds the value from before, so finding Null in it shows that the
    // read replaced its content.
    d->PutFieldAsVariant(f, rec, Null(), false);
    EXPECT_TRUE(d->GetNull(f, rec));
    d->GetFieldAsVariant(f, rec, out, false);
    EXPECT_TRUE(out.IsNull());
  }
}

TEST(MemDataVariant, StoredForms) {
  auto d = MakeRecData({{dtDate}, {dtBoolean}, {dtDateTime}, {dtGuid, 38}, {dtTimeStampOffset}});
  RecBuf rec(*d);
  // A date keeps the time part it was given; reading drops it.
  d->PutFieldAsVariant(d->Field(0), rec, VarFromDateTime(45000.75), false);
  double stored;
  std::memcpy(&stored, rec + d->Field(0)->DataOffset, 8);
  EXPECT_EQ(stored, 45000.75);

  // A Boolean is stored in 16 bits. Writing 2 straight into the record skips PutField, so SetNull
  // has to mark the field as filled before it can be read; any value but 0 is expected to count as
  // true.
  int16_t b = 2;
  std::memcpy(rec + d->Field(1)->DataOffset, &b, 2);
  d->SetNull(d->Field(1), rec, false);
  Variant v;
  d->GetFieldAsVariant(d->Field(1), rec, v, false);
  EXPECT_EQ(v.VType(), varBoolean);
  EXPECT_TRUE(v.AsBoolean());
  // A number is stored as it is, while true is stored as 1 and not as the -1 that a Variant
  // Boolean uses.
  d->PutFieldAsVariant(d->Field(1), rec, Variant(5), false);
  std::memcpy(&b, rec + d->Field(1)->DataOffset, 2);
  EXPECT_EQ(b, 5);
  d->PutFieldAsVariant(d->Field(1), rec, Variant(true), false);
  std::memcpy(&b, rec + d->Field(1)->DataOffset, 2);
  EXPECT_EQ(b, 1);

  // Date-times read back to whole milliseconds.
  const double dt = 45000.0 + (3723004.0 + 0.4) / MSecsPerDay;
  d->PutFieldAsVariant(d->Field(2), rec, VarFromDateTime(dt), false);
  d->GetFieldAsVariant(d->Field(2), rec, v, false);
  EXPECT_EQ(v.VType(), varDate);
  EXPECT_EQ(v.AsDouble(), 45000.0 + 3723004.0 / MSecsPerDay);
  // Shows that the extra 0.4 ms really was part of dt and that the read cut it off.
  EXPECT_LT(v.AsDouble(), dt);

  // An empty GUID reads as the zero GUID.
  d->PutField(d->Field(3), rec, "", 0, false, false);
  d->GetFieldAsVariant(d->Field(3), rec, v, false);
  EXPECT_EQ(v.AsString(), "{00000000-0000-0000-0000-000000000000}");

  // A time stamp with offset reads as a plain time stamp; writing keeps the offset.
  TFieldDesc* tso = d->Field(4);
  TSQLTimeStampOffset ts{2024, 2, 29, 13, 14, 15, 0, 5, 30};
  // The bytes are placed directly to give the record an offset of 5:30, which a plain time stamp
  // could not supply.
  std::memcpy(rec + tso->DataOffset, &ts, sizeof(ts));
  d->SetNull(tso, rec, false);
  d->GetFieldAsVariant(tso, rec, v, false);
  EXPECT_EQ(v.VType(), VarSQLTimeStamp());
  EXPECT_EQ(VarToSQLTimeStamp(v).Year, 2024);
  // The new value carries no offset, so the write replaces the date and time and leaves the 5:30
  // in the record.
  d->PutFieldAsVariant(tso, rec, VarSQLTimeStampCreate(TSQLTimeStamp{2001, 1, 2, 3, 4, 5, 0}), false);
  std::memcpy(&ts, rec + tso->DataOffset, sizeof(ts));
  EXPECT_EQ(ts.Year, 2001);
  EXPECT_EQ(ts.TimeZoneHour, 5);
  EXPECT_EQ(ts.TimeZoneMinute, 30);
}

TEST(MemDataVariant, Errors) {
  auto d = MakeRecData({{dtSmallInt}, {dtVarBytes, 4}, {dtBytes, 4}, {dtInteger}});
  RecBuf rec(*d);
  // A Boolean is refused for a small integer field, not stored as 0 or 1.
  EXPECT_EQ(ErrorText([&] { d->PutFieldAsVariant(d->Field(0), rec, Variant(true), false); }), "Cannot convert type");
  EXPECT_EQ(ErrorText([&] { d->PutFieldAsVariant(d->Field(0), rec, Variant("x1"), false); }).empty(), false);
  // Five bytes do not fit the field's four. They are refused here, whereas PutField cuts such a
  // value to the length.
  const std::string size = ErrorText([&] { d->PutFieldAsVariant(d->Field(1), rec, Bytes({1, 2, 3, 4, 5}), false); });
  EXPECT_NE(size.find("Invalid data size"), std::string::npos) << size;
  Variant ints;
  // An array, but of integers: a bytes field accepts an array by its element type.
  CreateVariantArray(ints, {0, 1}, varInteger);
  const std::string vtype = ErrorText([&] { d->PutFieldAsVariant(d->Field(2), rec, ints, false); });
  EXPECT_NE(vtype.find("Invalid VType"), std::string::npos) << vtype;
  // ErrorText gives just the message, so the same call is made again to check the exception's
  // type.
  EXPECT_THROW(d->PutFieldAsVariant(d->Field(2), rec, ints, false), EAssertionFailed);
  EXPECT_EQ(ErrorText([&] { d->PutFieldAsVariant(d->Field(3), rec, Variant("99999999999"), false); }).empty(), false);

  uint8_t buf[16] = {};
  Variant v;
  // Works on a bare buffer, so a type code can be tried without building a field for it. The
  // message of the read ends in the type code; that of the write below does not.
  EXPECT_EQ(ErrorText([&] { d->GetDataAsVariant(buf, 0, dtChar, 0, false, false, v, false); }), "Cannot convert type 5");
  EXPECT_EQ(ErrorText([&] { d->GetDataAsVariant(buf, 0, dtCursor, 0, false, false, v, false); }),
            "Cannot convert type 40");
  EXPECT_EQ(ErrorText([&] { d->PutDataAsVariant(buf, nullptr, dtChar, 8, 0, false, Variant(1), false); }),
            "Cannot convert type");
  EXPECT_THROW(d->PutDataAsVariant(buf, nullptr, dtBytesByRef, 8, 0, false, Variant(1), false), EConvertError);
}

TEST(MemDataVariant, OldValueOfCachedBlob) {
  auto d = MakeRecData({{dtMemo}, {dtBlob}});
  RecBuf rec(*d);
  TFieldDesc* f = d->Field(0);
  d->PutFieldAsVariant(f, rec, Variant("before"), false);
  TBlob* blob = d->GetBlob(f, rec);
  // The first write changed a null blob, so its old value is null at this point. Commit makes
  // "before" the value that the next write keeps for rollback; without it the old value would read
  // as Null, as for the second field below.
  blob->Commit();
  d->PutFieldAsVariant(f, rec, Variant("after"), false);
  ASSERT_TRUE(blob->HasRollback());
  Variant v;
  d->GetFieldAsVariant(f, rec, v, true);
  EXPECT_EQ(v.AsString(), "before");
  // Reading the old value shows the rollback copy for the moment. It must be switched back, or the
  // next plain read would return "before".
  EXPECT_FALSE(blob->IsRollbackShown());
  d->GetFieldAsVariant(f, rec, v, false);
  EXPECT_EQ(v.AsString(), "after");

  // A blob that was null before the change reads as Null for the old value.
  d->PutFieldAsVariant(d->Field(1), rec, Bytes({1}), false);
  d->GetFieldAsVariant(d->Field(1), rec, v, true);
  EXPECT_TRUE(v.IsNull());
}

}  // namespace
}  // namespace ostrix
