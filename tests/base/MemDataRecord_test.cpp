/*
 * Checks how a record set lays out its fields, converts values between the caller's form and the
 * stored bytes, and keeps values that live outside the record. A test describes its fields to
 * MakeRecData, takes a RecBuf and then mostly writes with PutField and reads with GetField; some
 * checks look at the bytes at DataOffset instead. Fields are picked by their place in the braces
 * passed to MakeRecData. Steps within a test share one record and the record set's switches, such
 * as convertEOL and trimming, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/MemDataTestSupport.h"
#include "platform/DateUtils.h"

namespace ostrix {
namespace {

using testing::FieldDef;
using testing::MakeRecData;
using testing::RecBuf;

// Fetches the pointer a record keeps for a value stored outside it. The bytes are copied out
// because DataOffset need not be aligned for a pointer. No reference is added, so the result is
// good for as long as the record holds the value.
uint8_t* HeapPtr(uint8_t* rec, TFieldDesc* f) {
  uint8_t* p;
  std::memcpy(&p, rec + f->DataOffset, sizeof(p));
  return p;
}

TEST(MemDataRecord, Layout) {
  // The integer takes bytes 0 to 3. The wide string has a 2-byte length word at 4 and room for 3
  // characters and a zero, 8 bytes, at 6, which ends at 14. The string adds 2 + 6 bytes and ends
  // at 22. Three indicator bytes make 25, rounded up to 26.
  auto d = MakeRecData({{dtInteger}, {dtWideString, 3}, {dtString, 5}});
  EXPECT_EQ(d->Field(0)->Offset, 0);
  EXPECT_EQ(d->Field(1)->Offset, 4);
  EXPECT_EQ(d->Field(1)->DataOffset, 6);
  EXPECT_EQ(d->Field(2)->Offset, 14);
  EXPECT_EQ(d->Field(2)->DataOffset, 16);
  EXPECT_EQ(d->DataSize, 22);
  EXPECT_EQ(d->RecordSize, 26);

  // A wide string never starts at an odd offset; calculated fields follow
  // the record with their own indicators.
  auto e = MakeRecData({{dtSmallInt}, {dtString, 0}, {dtWideString, 1}, {dtInteger, 0, 0, fdkCalculated},
                        {dtWideString, 2, 0, fdkCalculated}});
  // The small integer ends at 2, and the empty string needs a length word and a zero, ending at 5.
  // The wide string therefore moves to 6 and takes 2 + 4 bytes, up to 12.
  EXPECT_EQ(e->Field(2)->Offset, 6);
  EXPECT_EQ(e->DataSize, 12);
  EXPECT_EQ(e->RecordSize, 18);  // 12 + 5 indicators, rounded up
  // Calculated fields start at RecordSize: 4 bytes from 18, then 2 + 6 from 22, so they end at 30
  // and CalcDataSize is 12. ActualFieldNo counts among the calculated fields from 1, while FieldNo
  // runs on over the whole list.
  EXPECT_EQ(e->Field(3)->Offset, 18);
  EXPECT_EQ(e->Field(3)->ActualFieldNo, 1);
  EXPECT_EQ(e->Field(4)->Offset, 22);
  EXPECT_EQ(e->Field(4)->ActualFieldNo, 2);
  EXPECT_EQ(e->CalcDataSize, 12);
  EXPECT_EQ(e->CalcRecordSize, 14);

  // Without the calculated fields there are three indicators: 12 + 3 is 15, rounded up to 16. The
  // two bytes more above come from the indicators of the calculated fields.
  auto f = MakeRecData({{dtSmallInt}, {dtString, 0}, {dtWideString, 1}});
  EXPECT_EQ(f->Field(2)->Offset, 6);
  EXPECT_EQ(f->DataSize, 12);
  EXPECT_EQ(f->RecordSize, 16);
}

// Halves go away from zero in both directions. Scale 0 means no rounding, so 0.1 stays 0.1. 1e20
// times 1000 is beyond a 64-bit integer, yet the value must come back unchanged.
TEST(MemDataRecord, RoundToScale) {
  struct Case {
    double value;
    int scale;
    double expected;
  } cases[] = {{0.125, 2, 0.13}, {-0.125, 2, -0.13}, {2.5, 1, 2.5}, {0.1, 0, 0.1}, {1e20, 3, 1e20}, {0.0, 2, 0.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(TData::RoundToScale(c.value, c.scale), c.expected) << c.value;

  auto d = MakeRecData({{dtFloat, 0, 2}});
  RecBuf rec(*d);
  TFieldDesc* f = d->Field(0);
  double v = 0.125, out = 0;
  uint16_t len;
  bool isNull;
  d->PutField(f, rec, &v, 0, false, false);
  d->GetField(f, rec, &out, len, false, isNull);
  EXPECT_DOUBLE_EQ(out, 0.13);
  // Both reads pass the same arguments, so the different results show that rounding to the field's
  // scale happens on the write.
  d->PutField(f, rec, &v, 0, false, true);  // raw
  d->GetField(f, rec, &out, len, false, isNull);
  EXPECT_EQ(out, 0.125);
}

TEST(MemDataRecord, ExternalFormRoundTrips) {
  auto d = MakeRecData({{dtString, 3}, {dtBytes, 4}, {dtLongWord}, {dtSingle}, {dtDate}, {dtTime}, {dtDateTime},
                        {dtVarBytes, 4}, {dtGuid, 38}, {dtWideString, 4}});
  RecBuf rec(*d);
  // The 99 and the row of z's are markers: they show whether a read wrote to len and text.
  uint16_t len = 99;
  bool isNull = false;
  char text[8] = "zzzzzzz";

  // A null value leaves the destination alone.
  d->GetField(d->Field(0), rec, text, len, false, isNull);
  EXPECT_TRUE(isNull);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(text[0], 'z');

  // Text is cut to the field's length; line feeds become CR LF on request.
  d->PutField(d->Field(0), rec, "ab\nxyz", 6, false, false);
  d->GetField(d->Field(0), rec, text, len, false, isNull);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(len, 3);
  EXPECT_STREQ(text, "ab\n");
  d->convertEOL = true;
  // Expansion would give four characters, but the result is held to the field's length of 3, so
  // the LF is dropped. The comparison below takes four bytes to include the closing zero.
  d->GetField(d->Field(0), rec, text, len, false, isNull);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(std::string(text, 4), std::string("ab\r\0", 4));
  d->convertEOL = false;

  // Trailing blanks are cut when the record set trims.
  d->PutField(d->Field(0), rec, "a  ", 3, false, false);
  // The value was stored with its blanks before trimming was switched on, so it is the read that
  // cuts them.
  d->SetTrimVarChar(true);
  d->GetField(d->Field(0), rec, text, len, false, isNull);
  EXPECT_EQ(len, 1);
  EXPECT_STREQ(text, "a");
  d->SetTrimVarChar(false);

  uint8_t bytes[4] = {9, 9, 9, 9};
  d->PutField(d->Field(1), rec, "\x01\x02", 2, false, false);
  // The 9s would show through wherever the read left a byte alone. The length is 2, yet the rest
  // of the field's four bytes arrive as zeros.
  d->GetField(d->Field(1), rec, bytes, len, false, isNull);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(std::memcmp(bytes, "\x01\x02\0\0", 4), 0);

  // The top bit is set, so widening the value as a signed number would give 0xFFFFFFFFFFFFFFF0.
  uint32_t lw = 0xFFFFFFF0u;
  uint64_t wide = 0;
  d->PutField(d->Field(2), rec, &lw, 0, false, false);
  d->GetField(d->Field(2), rec, &wide, len, false, isNull);
  EXPECT_EQ(wide, 0xFFFFFFF0u);

  double dbl = 1.5;
  d->PutField(d->Field(3), rec, &dbl, 0, false, false);
  dbl = 0;
  d->GetField(d->Field(3), rec, &dbl, len, false, isNull);
  EXPECT_EQ(dbl, 1.5);

  // Dates as day numbers, times as milliseconds, date-times as both.
  int32_t day = DateDelta + 2, ms = 43200000;
  d->PutField(d->Field(4), rec, &day, 0, false, false);
  d->PutField(d->Field(5), rec, &ms, 0, false, false);
  double stored;
  // Stored dates and times are doubles counted in days. Taking DateDelta off the day number leaves
  // 2, and 43200000 of the day's 86400000 milliseconds make 0.5.
  std::memcpy(&stored, rec + d->Field(4)->DataOffset, 8);
  EXPECT_EQ(stored, 2.0);
  std::memcpy(&stored, rec + d->Field(5)->DataOffset, 8);
  EXPECT_EQ(stored, 0.5);
  int32_t back = 0;
  d->GetField(d->Field(4), rec, &back, len, false, isNull);
  EXPECT_EQ(back, DateDelta + 2);
  d->GetField(d->Field(5), rec, &back, len, false, isNull);
  EXPECT_EQ(back, 43200000);
  double msecs = (DateDelta + 1.0) * MSecsPerDay + 3723004.9;  // 1899-12-31 01:02:03.004
  d->PutField(d->Field(6), rec, &msecs, 0, false, false);
  std::memcpy(&stored, rec + d->Field(6)->DataOffset, 8);
  // The 0.9 ms is already cut, not rounded, by the write; kept, it would add about 1e-8 and exceed
  // the tolerance. The read returns whole milliseconds, so the check after it can be exact.
  EXPECT_NEAR(stored, 1.0 + 3723004.0 / MSecsPerDay, 1e-12);
  d->GetField(d->Field(6), rec, &msecs, len, false, isNull);
  EXPECT_EQ(msecs, (DateDelta + 1.0) * MSecsPerDay + 3723004.0);
  // Day 0 is refused with an exception instead of being stored as a large negative day count.
  day = 0;
  EXPECT_THROW(d->PutField(d->Field(4), rec, &day, 0, false, false), EConvertError);

  // Variable bytes travel with their length word, cut to the field's length.
  uint8_t vb[8] = {6, 0, 1, 2, 3, 4, 5, 6};
  // The length argument is 0 because the count comes from the value's first two bytes, low byte
  // first. The count of 6 is cut to 4, and the length word read back is 4 too.
  d->PutField(d->Field(7), rec, vb, 0, false, false);
  uint8_t vbOut[6] = {};
  d->GetField(d->Field(7), rec, vbOut, len, false, isNull);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(std::memcmp(vbOut, "\x04\x00\x01\x02\x03\x04", 6), 0);

  const char guid[] = "{00000000-0000-0000-0000-000000000001}xx";
  char guidOut[40] = {};
  d->PutField(d->Field(8), rec, guid, 40, false, false);
  d->GetField(d->Field(8), rec, guidOut, len, false, isNull);
  EXPECT_EQ(len, 38);
  EXPECT_EQ(std::string(guidOut), std::string(guid, 38));

  char16_t w[6] = {};
  // Stored before conversion is switched on, so the CR is added by the read. Four characters just
  // fit the field.
  d->PutField(d->Field(9), rec, u"x\ny", 3, false, false);
  d->convertEOL = true;
  d->GetField(d->Field(9), rec, w, len, false, isNull);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(std::u16string(w), u"x\r\ny");

  d->PutField(d->Field(0), rec, nullptr, 0, false, false);
  EXPECT_TRUE(d->GetNull(d->Field(0), rec));
}

TEST(MemDataRecord, LFToCRLF) {
  char out[8];
  // The last argument is the room for text without the closing zero. The existing CR LF is kept
  // and the lone LF grows, so 5 characters become 6.
  EXPECT_EQ(TData::SetLFToCRLF("a\r\nb\n", 5, out, 7), 6);
  EXPECT_STREQ(out, "a\r\nb\r\n");
  EXPECT_EQ(TData::SetLFToCRLF("ab\r\n", 4, out, 3), 3);  // the zero takes the LF's place
  EXPECT_STREQ(out, "ab\r");
  // A zero in the source ends the text, even though the length given is 3.
  EXPECT_EQ(TData::SetLFToCRLF("a\0b", 3, out, 7), 1);
  char16_t wout[8];
  EXPECT_EQ(TData::SetLFToCRLFWide(u"\n\n", 2, wout, 7), 4);
  EXPECT_EQ(std::u16string(wout), u"\r\n\r\n");
}

TEST(MemDataRecord, HeapValuesAndVariantHolders) {
  auto d = MakeRecData({{dtExtString, 3}, {dtExtWideString, 5}, {dtExtVarBytes, 4}, {dtVariant}});
  ASSERT_TRUE(d->HasComplexFieldsFlag);
  RecBuf rec(*d);
  TFieldDesc* s = d->Field(0);
  d->PutField(s, rec, "abcdef", 6, false, false);
  uint8_t* first = HeapPtr(rec, s);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(first), "abc");
  EXPECT_EQ(TStringHeap::BufRefCount(first), TStringHeap::RefOne);
  d->PutField(s, rec, "xy", 2, false, false);  // the old buffer goes back to the heap
  // A freed buffer is handed out again for the next request of its size, so a different address
  // shows that the new buffer was taken before the old one was released. The write from the
  // record's own buffer below relies on that order.
  EXPECT_NE(HeapPtr(rec, s), first);
  EXPECT_EQ(TStringHeap::BufRefCount(first), TStringHeap::RefNone);
  // A value taken from the record's own buffer survives being written back.
  d->PutField(s, rec, HeapPtr(rec, s) + 1, 1, false, false);
  EXPECT_STREQ(reinterpret_cast<char*>(HeapPtr(rec, s)), "y");
  d->PutField(s, rec, "xy", 2, false, false);
  char out[4];
  uint16_t len;
  bool isNull;
  d->GetField(s, rec, out, len, false, isNull);
  EXPECT_EQ(len, 2);
  EXPECT_STREQ(out, "xy");

  d->PutField(d->Field(1), rec, u"hello!", 6, false, false);
  uint8_t vb[5] = {3, 0, 7, 8, 9};
  d->PutField(d->Field(2), rec, vb, 0, false, false);
  Variant v = 42;
  d->PutField(d->Field(3), rec, &v, 0, false, false);

  // A copy of the record gets its own buffers and its own Variant holder.
  std::unique_ptr<uint8_t, void (*)(uint8_t*)> owner(d->AllocRecBuf(), [](uint8_t* p) { TData::FreeRecBuf(p); });
  uint8_t* copy = owner.get();
  // The byte copy brings rec's pointers along without counting them. CreateComplexFields and then
  // CopyComplexFields must run before the copy is read or released; until then both records name
  // the same buffers.
  std::memcpy(copy, rec, static_cast<size_t>(d->RecordSize));
  d->CreateComplexFields(copy, false);
  d->CopyComplexFields(rec, copy, false);
  for (int i = 0; i < 4; ++i) EXPECT_NE(HeapPtr(copy, d->Field(i)), HeapPtr(rec, d->Field(i))) << i;
  char16_t wout[6];
  d->GetField(d->Field(1), copy, wout, len, false, isNull);
  EXPECT_EQ(std::u16string(wout, len), u"hello");
  uint8_t vbOut[5] = {};
  d->GetField(d->Field(2), copy, vbOut, len, false, isNull);
  EXPECT_EQ(std::memcmp(vbOut, vb, 5), 0);
  Variant vout;
  d->GetField(d->Field(3), copy, &vout, len, false, isNull);
  EXPECT_EQ(vout.AsInteger(), 42);
  // The deleter of owner frees just the record's bytes, so the values the copy holds must be
  // released first.
  d->FreeComplexFields(copy, true);

  // References: one more holder each, then back.
  d->AddRefComplexFields(rec, false);
  EXPECT_EQ(TStringHeap::BufRefCount(HeapPtr(rec, s)), TStringHeap::RefOne + 1);
  EXPECT_EQ(TData::GetObjectFromHandle(HeapPtr(rec, d->Field(3)))->RefCount, 2);
  // One release undoes the added reference and leaves the pointers in place. The destructor of rec
  // makes the final release, so the two calls here must balance.
  d->FreeComplexFields(rec, true);
  EXPECT_NE(HeapPtr(rec, s), nullptr);  // still held once
  EXPECT_EQ(TData::GetObjectFromHandle(HeapPtr(rec, d->Field(3)))->RefCount, 1);
}

TEST(MemDataRecord, BlobFields) {
  auto d = MakeRecData({{dtInteger}, {dtBlob}, {dtWideMemo}});
  ASSERT_TRUE(d->HasBlobFieldsFlag);
  RecBuf rec(*d);
  TFieldDesc* bf = d->Field(1);
  TBlob* blob = d->GetBlob(bf, rec);
  EXPECT_TRUE(blob->Cached);
  EXPECT_FALSE(blob->IsUnicode);
  EXPECT_TRUE(d->GetBlob(d->Field(2), rec)->IsUnicode);
  try {
    d->GetBlob(d->Field(0), rec);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Field is not BLOB");
  }

  // A blob filled while its indicator says null counts as not null.
  EXPECT_TRUE(d->GetNull(bf, rec));
  TPieceHeader* piece = TBlob::AllocPiece(4);
  std::memcpy(TCRBlobData::PieceData(piece), "\xC3\xA9xy", 4);
  piece->Used = 4;
  blob->AppendPiece(piece);
  EXPECT_FALSE(d->GetNull(bf, rec));
  // Indicators follow the field data, one byte per field, and FieldNo counts from 1. It is 0 by
  // now: GetNull has also brought it into line with the blob.
  EXPECT_EQ(rec[d->DataSize + bf->FieldNo - 1], 0);
  // The four bytes are UTF-8 for three characters. With the last argument true they are counted as
  // UTF-16, 3 * 2 = 6.
  EXPECT_EQ(d->GetBlobAsString(bf, rec, false, false), 4u);
  EXPECT_EQ(d->GetBlobAsString(bf, rec, false, true), 6u);

  // Read through GetField: the handle.
  void* handle = nullptr;
  uint16_t len;
  bool isNull;
  d->GetField(bf, rec, &handle, len, false, isNull);
  EXPECT_EQ(handle, blob->GetHandle());

  // Edits of a posted record are committed, a cancelled one restored.
  d->current.assign(static_cast<uint8_t*>(rec), rec + d->RecordSize);
  d->AddRefComplexFields(d->current.data(), false);
  blob->SetAsString("new");
  // The old text has 4 bytes and "new" has 3, so the size tells which was read. Reading the old
  // value must leave the blob showing its new one.
  EXPECT_EQ(d->GetBlobAsString(bf, rec, true, false), 4u);  // the rollback copy
  EXPECT_FALSE(blob->IsRollbackShown());
  d->PostRecord(rec);
  EXPECT_FALSE(blob->HasRollback());
  EXPECT_EQ(blob->GetAsString(), "new");
  blob->SetAsString("again");
  // Posting made "new" the committed value, so cancelling goes back to it and not to the first
  // text.
  d->CancelRecord(rec);
  EXPECT_EQ(blob->GetAsString(), "new");

  // Setting the field null clears its blob.
  d->SetNull(bf, rec, true);
  EXPECT_TRUE(blob->IsNull());
  EXPECT_TRUE(d->GetNull(bf, rec));
  EXPECT_EQ(d->GetBlobAsString(bf, rec, false, false), 0u);
}

}  // namespace
}  // namespace ostrix
