#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/MemData.h"
#include "platform/Streams.h"

namespace ostrix {
namespace {

using BlobRef = TSharedObjectRef<TBlob>;

BlobRef NewBlob(bool isUnicode = false) { return BlobRef(NewSharedObject<TCompressedBlob>(isUnicode)); }

std::string Bytes(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

struct PieceShape {
  uint32_t Size, Used;
  bool operator==(const PieceShape&) const = default;
};
std::vector<PieceShape> Shape(TBlob& blob) {
  std::vector<PieceShape> out;
  for (TPieceHeader* p = blob.FirstPiece(); p; p = p->Next) {
    EXPECT_EQ(p->Blob, blob.GetData());
    out.push_back({p->Size, p->Used});
  }
  return out;
}

void AppendRaw(TBlob& blob, std::string_view bytes, uint32_t capacity) {
  TPieceHeader* p = TBlob::AllocPiece(static_cast<int32_t>(capacity));
  std::memcpy(TCRBlobData::PieceData(p), bytes.data(), bytes.size());
  p->Used = static_cast<uint32_t>(bytes.size());
  blob.AppendPiece(p);
}

TEST(MemDataBlob, NewBlobAndReadWriteBounds) {
  BlobRef b = NewBlob();
  EXPECT_TRUE(b->IsNull());
  EXPECT_TRUE(b->IsEmpty());
  EXPECT_EQ(b->GetSize(), 0u);
  char buf[16] = {};
  EXPECT_EQ(b->Read(0, 0, buf), 0u);

  b->Write(10, 3, "abc");  // beyond the end: appended at 0
  EXPECT_EQ(b->GetAsString(), "abc");
  EXPECT_FALSE(b->IsNull());
  b->Write(1, 4, "XYZW");  // overwrite and grow
  EXPECT_EQ(b->GetAsString(), "aXYZW");
  EXPECT_EQ(b->Read(2, 0, buf), 3u);  // count 0: to the end
  EXPECT_EQ(std::string(buf, 3), "YZW");
  EXPECT_EQ(b->Read(5, 0, buf), 0u);
  EXPECT_EQ(b->Read(6, 1, buf), 0u);
  EXPECT_EQ(b->Read(3, 10, buf), 2u);
}

TEST(MemDataBlob, PieceSizesOfWritesAndStreams) {
  // A write below the large-piece size makes one piece of exactly its size.
  BlobRef b = NewBlob();
  const std::string small = Bytes(1000);
  b->Write(0, 1000, small.data());
  EXPECT_EQ(Shape(*b), (std::vector<PieceShape>{{1000, 1000}}));

  // Above it: pieces of 1114078 bytes, all full but the last.
  const std::string big = Bytes(DefaultLargePieceSize + 5, 7);
  b->SetAsBytes(std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
  EXPECT_EQ(Shape(*b), (std::vector<PieceShape>{{1114078, 1114078}, {1114078, 5}}));
  EXPECT_EQ(b->GetAsString(), big);

  // Streams are copied in chunks of 65502 bytes, one piece per chunk.
  TMemoryStream in;
  const std::string data = Bytes(2 * DefaultPieceSize + 10, 3);
  in.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  b->LoadFromStream(in);
  EXPECT_EQ(Shape(*b), (std::vector<PieceShape>{{65502, 65502}, {65502, 65502}, {10, 10}}));
  TMemoryStream out;
  out.WriteBuffer("junk", 4);
  b->SaveToStream(out);
  ASSERT_EQ(out.GetSize(), static_cast<int64_t>(data.size()));
  std::string back(data.size(), '\0');
  out.SetPosition(0);
  out.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, data);

  b->Defrag(0);
  EXPECT_EQ(Shape(*b), (std::vector<PieceShape>{{uint32_t(data.size()), uint32_t(data.size())}}));
  EXPECT_EQ(b->GetAsString(), data);
}

TEST(MemDataBlob, TruncateSetSizeAndWritesOverPartlyUsedPieces) {
  BlobRef b = NewBlob();
  b->SetAsString("ABCDEFGHIJKLMNOPQRST");
  b->Truncate(5);
  EXPECT_EQ(Shape(*b), (std::vector<PieceShape>{{20, 5}}));
  EXPECT_FALSE(b->IsNull());
  b->SetSize(8);
  EXPECT_EQ(Shape(*b), (std::vector<PieceShape>{{20, 5}, {3, 3}}));
  EXPECT_EQ(b->GetAsString(), std::string("ABCDE\0\0\0", 8));

  // Overwriting covers the bytes where they lie; nothing behind moves.
  b->Write(3, 4, "wxyz");
  EXPECT_EQ(b->GetAsString(), std::string("ABCwxyz\0", 8));
  b->Write(0, 10, "0123456789");
  EXPECT_EQ(b->GetAsString(), "0123456789");
  EXPECT_EQ(b->GetSize(), 10u);

  // After a cut, the spare room of the last used piece and the emptied
  // pieces after it are reused.
  b->Truncate(2);
  b->Write(2, 4, "abcd");
  EXPECT_EQ(b->GetAsString(), "01abcd");

  // A provider's partly used pieces.
  BlobRef p = NewBlob();
  AppendRaw(*p, "abc", 10);
  AppendRaw(*p, "defgh", 5);
  EXPECT_FALSE(p->IsNull());  // the first piece holds bytes
  EXPECT_TRUE(p->GetData()->IsNull);
  p->Write(4, 3, "XYZ");
  EXPECT_EQ(p->GetAsString(), "abcdXYZh");
  p->Write(8, 2, "!!");
  EXPECT_EQ(p->GetAsString(), "abcdXYZh!!");
  EXPECT_EQ(p->GetSize(), 10u);
}

TEST(MemDataBlob, Defrag) {
  BlobRef b = NewBlob();
  AppendRaw(*b, "abc", 3);
  AppendRaw(*b, "", 6);
  AppendRaw(*b, "def", 3);
  AppendRaw(*b, "ghi", 3);
  b->Defrag(4);
  EXPECT_EQ(Shape(*b), (std::vector<PieceShape>{{4, 4}, {4, 4}, {4, 1}}));
  EXPECT_EQ(b->GetAsString(), "abcdefghi");
  b->Defrag(100);  // above the size: one piece
  EXPECT_EQ(Shape(*b), (std::vector<PieceShape>{{9, 9}}));
  EXPECT_EQ(b->GetAsString(), "abcdefghi");
}

TEST(MemDataBlob, TextViews) {
  BlobRef b = NewBlob();
  b->SetAsString("");
  EXPECT_FALSE(b->IsNull());
  EXPECT_EQ(b->GetSize(), 0u);
  b->Clear();
  EXPECT_TRUE(b->IsNull());

  BlobRef w = NewBlob(true);
  w->SetAsString("abc");
  EXPECT_EQ(w->GetSize(), 6u);
  EXPECT_EQ(w->GetAsString(), "abc");
  EXPECT_EQ(w->GetAsWideString(), u"abc");
  EXPECT_EQ(w->GetSizeAnsi(), 3u);
  EXPECT_THROW(w->GetSizeUni(), EAssertionFailed);

  // A UTF-16 character split between two pieces is measured once.
  BlobRef s = NewBlob(true);
  const std::u16string euro = u"a\u20AC";
  AppendRaw(*s, std::string_view(reinterpret_cast<const char*>(euro.data()), 3), 3);
  AppendRaw(*s, std::string_view(reinterpret_cast<const char*>(euro.data()) + 3, 1), 1);
  EXPECT_EQ(s->GetSizeAnsi(), 4u);
  EXPECT_EQ(s->GetAsString(), "a\xE2\x82\xAC");

  BlobRef u = NewBlob();
  u->SetAsString("\xC3\xA9t\xC3\xA9");  // été
  EXPECT_EQ(u->GetSizeUni(), 6u);
  EXPECT_EQ(u->GetAsWideString(), u"\u00E9t\u00E9");
  u->SetIsUnicode(true);
  EXPECT_EQ(u->GetSize(), 6u);
  EXPECT_EQ(u->GetAsWideString(), u"\u00E9t\u00E9");
  u->SetAsWideString(u"\u00E9");
  EXPECT_EQ(u->GetAsBytes(), (std::vector<uint8_t>{0xE9, 0x00}));

  BlobRef e = NewBlob();
  e->SetIsUnicode(true);  // empty: only the flag changes
  EXPECT_TRUE(e->IsUnicode);
  EXPECT_TRUE(e->IsNull());
}

TEST(MemDataBlob, CachedModeRollback) {
  BlobRef b = NewBlob();
  b->SetAsString("old text");
  EXPECT_THROW(b->SaveToRollback(), Exception);
  b->EnableCache();
  TPieceHeader* oldPiece = b->FirstPiece();

  b->Write(0, 3, "NEW");
  ASSERT_TRUE(b->HasRollback());
  TCRBlobData* rollback = b->Rollback;
  EXPECT_EQ(rollback->FirstPiece, oldPiece);  // the copy keeps the old pieces
  EXPECT_EQ(oldPiece->Blob, rollback);
  b->Write(3, 1, "!");  // a second change saves nothing new
  EXPECT_EQ(b->Rollback, rollback);
  EXPECT_EQ(b->GetAsString(), "NEW!text");

  // The old contents can be shown for a read, and a clone taken from them.
  BlobRef clone(b->Clone(true));
  EXPECT_EQ(clone->GetAsString(), "old text");
  EXPECT_FALSE(b->IsRollbackShown());
  EXPECT_EQ(b->GetAsString(), "NEW!text");

  b->Cancel();
  EXPECT_FALSE(b->HasRollback());
  EXPECT_EQ(b->GetAsString(), "old text");
  EXPECT_EQ(clone->GetData(), b->GetData());  // shared with the clone
  EXPECT_EQ(b->GetData()->RefCount, 2);

  b->Clear();  // a first Clear of a blob that is not null saves too
  EXPECT_TRUE(b->HasRollback());
  EXPECT_TRUE(b->IsNull());
  EXPECT_EQ(clone->GetAsString(), "");  // the contents object is shared
  b->Commit();
  EXPECT_FALSE(b->HasRollback());
  EXPECT_TRUE(b->IsNull());

  // Clone without a rollback copy shares the current contents; without
  // sharing it is empty.
  b->SetAsString("x");
  b->Commit();
  BlobRef c2(b->Clone(true));
  EXPECT_EQ(c2->GetData(), b->GetData());
  BlobRef c3(b->Clone(false, false));
  EXPECT_TRUE(c3->IsNull());

  // A blob destroyed while its copy is shown releases both exactly once.
  b->Write(0, 1, "y");
  b->ShowRollback(true);
  EXPECT_EQ(b->GetAsString(), "x");
  EXPECT_THROW(b->SetData(c3->GetData()), EAssertionFailed);
}

// A fetched value: set in one piece, or shared with the text that holds
// it. Every read gives the text; every change (and a look at the pieces)
// first gives the blob a copy of its own, and the text's other holders keep
// theirs unchanged.
TEST(MemDataBlob, ContentsInOnePieceAndSharedText) {
  const std::string text = Bytes(200000, 7);
  BlobRef b = NewBlob();
  b->Write(0, 5, "older");
  b->SetContents(text.data(), static_cast<uint32_t>(text.size()));
  ASSERT_EQ(Shape(*b), (std::vector<PieceShape>{{200000, 200000}}));
  std::string scratch;
  EXPECT_EQ(b->ViewContents(scratch).data(), reinterpret_cast<const char*>(TCRBlobData::PieceData(b->FirstPiece())));
  EXPECT_TRUE(scratch.empty());
  b->SetContents("", 0);  // empty, not null
  EXPECT_FALSE(b->IsNull());
  EXPECT_EQ(b->GetSize(), 0u);

  // Several pieces are gathered for a view.
  AppendRaw(*b, "abc", 3);
  AppendRaw(*b, "def", 8);
  EXPECT_EQ(b->ViewContents(scratch), "abcdef");
  EXPECT_EQ(scratch, "abcdef");

  // Each kind of change of a shared text, and what the blob then holds.
  using Change = void (*)(TBlob&);
  const struct {
    const char* Name;
    Change Apply;
    std::string After;
  } changes[] = {
      {"write", [](TBlob& x) { x.Write(1, 2, "XY"); }, text.substr(0, 1) + "XY" + text.substr(3)},
      {"append", [](TBlob& x) { x.Write(200000, 3, "end"); }, text + "end"},
      {"truncate", [](TBlob& x) { x.Truncate(10); }, text.substr(0, 10)},
      {"grow", [](TBlob& x) { x.SetSize(200002); }, text + std::string(2, '\0')},
      {"set size unchanged", [](TBlob& x) { x.SetSize(200000); }, text},
      {"defrag", [](TBlob& x) { x.Defrag(); }, text},
      {"pieces looked at", [](TBlob& x) { x.FirstPiece()->Used = 4; }, text.substr(0, 4)},
      {"append a piece", [](TBlob& x) { AppendRaw(x, "tail", 4); }, text + "tail"},
      {"clear", [](TBlob& x) { x.Clear(); }, ""},
      {"set contents", [](TBlob& x) { x.SetContents("new", 3); }, "new"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.Name);
    const Variant held{std::string(text)};
    BlobRef shared = NewBlob();
    shared->ShareText(held);
    EXPECT_TRUE(shared->GetData()->IsShared());
    EXPECT_FALSE(shared->IsNull());
    EXPECT_FALSE(shared->IsEmpty());
    EXPECT_EQ(shared->GetSize(), text.size());
    EXPECT_EQ(shared->ViewContents(scratch).data(), held.StringValue().data());  // no copy
    char part[6] = {};
    EXPECT_EQ(shared->Read(199997, 0, part), 3u);
    EXPECT_EQ(std::string(part, 3), text.substr(199997));
    EXPECT_EQ(shared->Read(200001, 1, part), 0u);
    EXPECT_EQ(shared->GetAsString(), text);
    change.Apply(*shared);
    EXPECT_EQ(shared->GetAsString(), change.After);
    EXPECT_EQ(held.StringValue(), text);
  }

  // A rollback copy and a clone of a shared text share it too; a change
  // then leaves them the old text.
  const Variant held{std::string(text)};
  BlobRef cached = NewBlob();
  cached->ShareText(held);
  cached->EnableCache();
  cached->Write(0, 1, "!");
  ASSERT_TRUE(cached->HasRollback());
  BlobRef old(cached->Clone(true));
  EXPECT_EQ(old->GetAsString(), text);
  EXPECT_EQ(cached->GetAsString(), "!" + text.substr(1));
  cached->Cancel();
  EXPECT_EQ(cached->GetAsString(), text);

  // An empty text leaves the blob empty, not null.
  BlobRef empty = NewBlob();
  empty->ShareText(Variant(std::string()));
  EXPECT_FALSE(empty->IsNull());
  EXPECT_FALSE(empty->GetData()->IsShared());
  EXPECT_EQ(empty->GetSize(), 0u);
}

TEST(MemDataBlob, SharedObjectCountsAndVariants) {
  TSharedObject* obj = NewSharedObject<TVariantObject>();
  obj->AddRef();
  EXPECT_EQ(obj->RefCount, 2);
  obj->Release();
  EXPECT_EQ(obj->RefCount, 1);

  Variant v = 5;
  obj->ToVariant(v);
  EXPECT_EQ(v.VType(), varObjectRef);
  EXPECT_EQ(TSharedObject::FromVariant(v), obj);
  EXPECT_EQ(obj->RefCount, 1);
  EXPECT_EQ(obj->GetHandle(), static_cast<void*>(obj));
  EXPECT_EQ(TData::GetObjectFromHandle(obj->GetHandle()), obj);

  EXPECT_EQ(TSharedObject::FromVariant(Variant()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Null()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Variant::ObjectRef(nullptr)), nullptr);
  EXPECT_THROW(TSharedObject::FromVariant(Variant(1)), EAssertionFailed);
  TStringHeap notShared;
  try {
    TSharedObject::FromVariant(Variant::ObjectRef(static_cast<TObject*>(&notShared)));
    ADD_FAILURE();
  } catch (const EAssertionFailed&) {
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid SharedObject");
  }

  obj->RefCount = 0;
  try {
    obj->Release();
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("TVariantObject.Free RefCount = 0"), std::string::npos) << e.what();
  }
  obj->RefCount = 1;
  TSharedObject::ReleaseObject(obj);
  TSharedObject::ReleaseObject(nullptr);

  // A corrupt blob is refused and not freed.
  BlobRef b = NewBlob();
  b->ValidMarker = 0;
  char c;
  EXPECT_THROW(b->Read(0, 1, &c), Exception);
  EXPECT_THROW(b->Write(0, 1, "a"), Exception);
  TBlob* raw = b.get();
  EXPECT_THROW(raw->Release(), Exception);
  EXPECT_EQ(raw->RefCount, 1);
  raw->ValidMarker = BlobValidMarker;
}

// Holders on several threads take and drop references at once: no count is
// lost, and the object lives until its last holder lets go.
TEST(MemDataBlob, SharedObjectCountsFromSeveralThreads) {
  TSharedObject* obj = NewSharedObject<TVariantObject>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([obj] {
      for (int i = 0; i < 100000; ++i) {
        obj->AddRef();
        obj->Release();
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(obj->RefCount, 1);
  obj->Release();
}

// A blob class of its own, as a source may derive one.
class TOwnBlob : public TCompressedBlob {
public:
  using TCompressedBlob::TCompressedBlob;
};

TEST(MemDataBlob, BlobOfObjectFindsEveryBlobClassAndNothingElse) {
  EXPECT_EQ(BlobOfObject(nullptr), nullptr);
  TSharedObjectRef<TBlob> plain(NewSharedObject<TBlob>());
  TSharedObjectRef<TBlob> compressed(NewSharedObject<TCompressedBlob>());
  TSharedObjectRef<TBlob> own(NewSharedObject<TOwnBlob>());
  for (TBlob* blob : {plain.get(), compressed.get(), own.get()}) {
    TSharedObject* object = blob;
    EXPECT_EQ(BlobOfObject(object), blob);
  }
  TSharedObjectRef<TVariantObject> other(NewSharedObject<TVariantObject>());
  EXPECT_EQ(BlobOfObject(other.get()), nullptr);
}

}  // namespace
}  // namespace ostrix
