#include "base/MemData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/MemDataTestSupport.h"

#ifdef OSTRIX_SANITIZE
#include <sanitizer/asan_interface.h>
#endif

namespace ostrix {
namespace {

// ---------------------------------------------------------------------------
// A record set over nothing: the abstract record operations do nothing, the
// provider hooks record their calls and describe the fields the test gives.

struct FieldDef {
  std::string name;
  uint16_t type;
  uint16_t length = 0;
  std::string actualName = {};
};

class TTestFieldDesc : public TFieldDesc {
public:
  OSTRIX_CLASS(TTestFieldDesc, TFieldDesc, TClassImpl<TTestFieldDesc, TFieldDescClassImpl>)
  using TFieldDesc::TFieldDesc;
};

class TTestData;
class TTestDataClass : public TClassImpl<TTestData, TDataClass> {
public:
  using TClassImpl::TClassImpl;
  const TFieldDescClass& GetFieldDescType() const override { return TTestFieldDesc::Class; }
};

class TTestData : public TData {
public:
  OSTRIX_CLASS(TTestData, TData, TTestDataClass)

  std::vector<FieldDef> specs;
  std::vector<std::string> calls;
  bool failOpen = false;

  void InternalOpen(bool) override {
    calls.push_back("open");
    if (failOpen) throw Exception("open failed");
  }
  void InternalClose() override { calls.push_back("close"); }
  void FreeData() override {
    calls.push_back("free");
    TData::FreeData();
  }
  void InternalInitFieldDescs() override {
    uint16_t no = 0;
    for (const FieldDef& s : specs) {
      TObjectPtr<TFieldDesc> f = CreateFieldDesc();
      f->Name = s.name;
      f->ActualName = s.actualName;
      f->SetDataType(s.type);
      f->Length = s.length;
      f->FieldNo = ++no;
      Fields->Add(std::unique_ptr<TFieldDesc>(f.release()));
    }
  }
  // Like the item-list dataset, a clone is active while it shares data.
  void ShareData(TData* source) override {
    TData::ShareData(source);
    Active = true;
  }
  void ReleaseParentData() override {
    if (Parent) Active = false;
    TData::ReleaseParentData();
  }

  void GetRecord(uint8_t*) override {}
  void GetNextRecord(uint8_t*) override {}
  void GetPriorRecord(uint8_t*) override {}
  void PutRecord(uint8_t*) override {}
  void AppendRecord(uint8_t*) override {}
  void InsertRecord(uint8_t*) override {}
  void UpdateRecord(uint8_t*) override {}
  void DeleteRecord() override {}
};

TObjectPtr<TTestData> MakeData(std::vector<FieldDef> specs = {}) {
  auto data = CreateObject<TTestData>();
  data->specs = std::move(specs);
  return data;
}

// Item and block headers are packed: read their fields by value.
template <class T>
T Get(T value) {
  return value;
}

std::vector<std::string> FieldNames(const TData& data) {
  std::vector<std::string> names;
  for (const auto& f : *data.Fields) names.push_back(f->Name);
  return names;
}

// ---------------------------------------------------------------------------
// Data type codes and field descriptors

TEST(MemDataTypes, BufferSizePerTypeCode) {
  auto data = MakeData();
  struct Case {
    uint16_t type;
    int32_t length;
    int32_t size;
  } cases[] = {
      {dtString, 10, 13},     {dtWideString, 10, 24},   {dtBytes, 0, 2},          {dtGuid, 0, 41},
      {dtGuid, 100, 41},      {dtTinyInt, 77, 2},       {dtReserved36, 0, 8},     {dtCursor, 0, 8},
      {100, 0, 8},            {dtExtString, 50, 10},    {dtExtVarBytes, 9, 10},   {dtVarBytes, 7, 9},
      {dtFmtBCD, 0, 34},      {dtTimeStamp, 0, 16},     {dtTimeStampOffset, 0, 20}, {dtPythonTime, 0, 12},
      {dtPythonTimeStamp, 0, 16}, {dtInteger, 0, 4},    {dtSingle, 0, 4},         {dtBoolean, 0, 2},
      {dtMemo, 0, 8},         {dtChar, 5, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data->GetBufferSize(c.type, c.length), c.size) << "type " << c.type;
    EXPECT_EQ(TData::Class.GetBufferSize(c.type, c.length), c.size) << "type " << c.type;
  }
}

TEST(MemDataTypes, FlagsFollowSetDataType) {
  auto data = MakeData();
  TObjectPtr<TFieldDesc> f = data->CreateFieldDesc();
  EXPECT_EQ(f->ClassName(), "TTestFieldDesc");
  EXPECT_TRUE(f->InitiallyTrue);
  EXPECT_EQ(f->ActualFieldNo, -1);
  struct Case {
    uint16_t type;
    bool blob, object, shared, complex, valueLen;
  } cases[] = {
      {dtMemo, true, false, true, true, false},         {dtExtString, false, false, false, true, true},
      {dtGuid, false, false, false, false, true},       {dtVariant, false, false, false, true, false},
      {dtInteger, false, false, false, false, false},   {dtWideChar, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    f->SetDataType(c.type);
    EXPECT_EQ(f->DataType, c.type);
    EXPECT_EQ(f->IsBlob, c.blob) << c.type;
    EXPECT_EQ(f->IsObject, c.object) << c.type;
    EXPECT_EQ(f->IsSharedObject, c.shared) << c.type;
    EXPECT_EQ(f->IsComplex, c.complex) << c.type;
    EXPECT_EQ(f->HasValueLen, c.valueLen) << c.type;
  }
}

// A descriptor assigned from a field of a record set reads and writes that
// field's values in the record set's records, with its name, type and flags.
TEST(MemDataTypes, AssignedDescriptorServesTheSameValues) {
  auto data = testing::MakeRecData({{dtInteger}, {dtString, 10}, {dtExtString, 20}, {dtFloat}, {dtBoolean}});
  testing::RecBuf rec(*data);
  const std::vector<Variant> values = {Variant(int32_t{42}), Variant("fixed"), Variant("on the heap"),
                                       Variant(2.5), Variant(true)};
  for (int i = 0; i < data->Fields->Count(); ++i)
    data->PutFieldAsVariant(data->Fields->Items(i), rec, values[i], false);
  data->SetNull(data->Fields->Items(3), rec, true);

  for (int i = 0; i < data->Fields->Count(); ++i) {
    TFieldDesc* field = data->Fields->Items(i);
    SCOPED_TRACE(field->Name);
    TFieldDesc copy(data.get());
    copy.Assign(*field);
    EXPECT_EQ(copy.Name, field->Name);
    EXPECT_EQ(copy.GetDataType(), field->GetDataType());
    EXPECT_EQ(copy.IsComplex, field->IsComplex);
    EXPECT_EQ(data->GetNull(&copy, rec), i == 3);
    Variant viaCopy;
    data->GetFieldAsVariant(&copy, rec, viaCopy, false);
    if (i != 3) {
      EXPECT_EQ(VarCompareValue(viaCopy, values[i]), vrEqual) << VarToStr(viaCopy);
    }
  }

  // Written through a copy, read through the record set's field.
  TFieldDesc copy(data.get());
  copy.Assign(*data->Fields->Items(2));
  data->PutFieldAsVariant(&copy, rec, Variant("changed"), false);
  Variant out;
  data->GetFieldAsVariant(data->Fields->Items(2), rec, out, false);
  EXPECT_EQ(VarToStr(out), "changed");

  // Its place among the fields stays its own: kind, actual number, parent
  // and duplicate marks.
  TFieldDesc placed(data.get());
  placed.FieldDescKind = fdkCalculated;
  placed.ActualFieldNo = 9;
  TFieldDesc* source = data->Fields->Items(0);
  source->HasParent = source->DuplicateName = true;
  placed.Assign(*source);
  source->HasParent = source->DuplicateName = false;
  EXPECT_EQ(placed.FieldDescKind, fdkCalculated);
  EXPECT_EQ(placed.ActualFieldNo, 9);
  EXPECT_FALSE(placed.HasParent);
  EXPECT_FALSE(placed.DuplicateName);
}

TEST(MemDataTypes, FindFieldByNameThenActualName) {
  auto data = MakeData({{"Price", dtFloat, 0, "X"}, {"Alias", dtInteger, 0, "Total"}, {"Total", dtInteger}});
  data->InitFields();
  EXPECT_EQ(data->FindField("pRICE"), data->Fields->GetItem(0));
  // A later field's name wins over an earlier field's actual name.
  EXPECT_EQ(data->FindField("total"), data->Fields->GetItem(2));
  EXPECT_EQ(data->FindField("x"), data->Fields->GetItem(0));
  EXPECT_EQ(data->FindField("nothing"), nullptr);
  // Locale-aware case folding beyond ASCII.
  auto wide = MakeData({{"\xC3\x84pfel", dtInteger}});  // Äpfel
  wide->InitFields();
  EXPECT_NE(wide->FindField("\xC3\xA4PFEL"), nullptr);  // äPFEL
}

TEST(MemDataTypes, NameSortOrderMarksDuplicates) {
  auto data = MakeData();
  TFieldDesc a(data.get()), b(data.get()), c(data.get());
  a.Name = "a";
  a.FieldNo = 3;
  b.Name = "B";
  b.FieldNo = 2;
  c.Name = "A";
  c.FieldNo = 1;
  std::vector<TFieldDesc*> list{&a, &b, &c};
  std::sort(list.begin(), list.end(),
            [](TFieldDesc* x, TFieldDesc* y) { return TData::CompareFieldDescsByName(x, y) < 0; });
  EXPECT_EQ(list[0], &c);
  EXPECT_EQ(list[1], &a);
  EXPECT_EQ(list[2], &b);
  EXPECT_TRUE(a.DuplicateName);
  EXPECT_TRUE(c.DuplicateName);
  EXPECT_FALSE(b.DuplicateName);
  EXPECT_EQ(TData::CompareFieldDescsByName(&a, &a), 0);
}

TEST(MemDataFields, UniqueNames) {
  struct Case {
    std::vector<FieldDef> specs;
    std::vector<std::string> names;
  } cases[] = {
      {{{"id", dtInteger}, {"ID", dtInteger}, {"Id", dtInteger}}, {"id", "ID_1", "Id_2"}},
      {{{"X", dtInteger}, {"X", dtInteger}, {"X_1", dtInteger}}, {"X", "X_2", "X_1"}},
      {{{"", dtInteger}, {"", dtInteger}}, {"_0", "_1"}},
      {{{"a", dtInteger}, {"b", dtInteger}, {"a", dtInteger}, {"b", dtInteger}}, {"a", "b", "a_1", "b_1"}},
      {{{"name", dtString, 10}}, {"name"}},
      // Distinct printable ASCII names are left as they are; names that only
      // the locale's collation finds equal (letter case beyond ASCII, a
      // control character it ignores) still get their suffix.
      {{{"a-b", dtInteger}, {"a_b", dtInteger}, {"A b", dtInteger}, {"ab", dtInteger}}, {"a-b", "a_b", "A b", "ab"}},
      {{{"\xC3\x84rger", dtInteger}, {"\xC3\xA4rger", dtInteger}}, {"\xC3\x84rger", "\xC3\xA4rger_1"}},
      {{{"a\x01", dtInteger}, {"a", dtInteger}}, {"a\x01", "a_1"}},
  };
  for (const Case& c : cases) {
    auto data = MakeData(c.specs);
    data->InitFields();
    EXPECT_EQ(FieldNames(*data), c.names);
  }
}

TEST(MemDataFields, InitFieldsSetsFlagsAndCallsHandlers) {
  auto data = MakeData({{"m", dtMemo}, {"i", dtInteger}});
  int changed = 0, after = 0;
  data->OnFieldsChanged = [&] { ++changed; };
  data->OnAfterInitFields = [&] { ++after; };
  data->InitFields();
  EXPECT_EQ(changed, 0);  // suspended while the old fields are cleared
  EXPECT_EQ(after, 1);
  EXPECT_TRUE(data->HasBlobFieldsFlag);
  EXPECT_TRUE(data->HasComplexFieldsFlag);
  EXPECT_EQ(data->GetIndicatorSize(), 2);
  data->specs = {{"i", dtInteger}};
  data->InitFields();
  EXPECT_EQ(data->Fields->Count(), 1);
  EXPECT_FALSE(data->HasBlobFieldsFlag);
  EXPECT_FALSE(data->HasComplexFieldsFlag);
  data->ClearFields();
  EXPECT_EQ(changed, 1);

  // Without AutoInitFields the owner's fields stay.
  data->AutoInitFields = false;
  data->specs = {};
  data->InitFields();
  EXPECT_EQ(data->Fields->Count(), 0);
  EXPECT_EQ(data->GetArrayFieldName(12), "[12]");
}

// ---------------------------------------------------------------------------
// Lifecycle

TEST(MemDataLifecycle, OpenCloseAndPreparedFields) {
  auto data = MakeData({{"a", dtInteger}});
  data->Open();
  data->Open();  // no effect when open
  EXPECT_TRUE(data->Active);
  data->InitFields();
  data->Close();
  data->Close();  // no effect when closed
  EXPECT_EQ(data->calls, (std::vector<std::string>{"open", "close", "free"}));
  EXPECT_FALSE(data->Active);
  EXPECT_EQ(data->Fields->Count(), 0);  // unprepared: fields dropped

  data->Prepare();
  data->Open();
  data->InitFields();
  data->Close();
  EXPECT_EQ(data->Fields->Count(), 1);  // prepared: fields kept
  data->UnPrepare();
  EXPECT_FALSE(data->Prepared);
  EXPECT_EQ(data->Fields->Count(), 0);
}

TEST(MemDataLifecycle, FailedOpenLeavesClosed) {
  auto data = MakeData();
  data->failOpen = true;
  EXPECT_THROW(data->Open(), Exception);
  EXPECT_FALSE(data->Active);
  EXPECT_EQ(data->calls, (std::vector<std::string>{"open", "close"}));

  data->failOpen = false;
  data->calls.clear();
  data->SetFilterText("((");
  EXPECT_EQ(data->GetFilterText(), "((");
  EXPECT_THROW(data->Open(), Exception);
  EXPECT_FALSE(data->Active);
  EXPECT_EQ(data->calls, (std::vector<std::string>{"open", "free"}));
  EXPECT_EQ(data->Filter->Root, nullptr);
}

TEST(MemDataLifecycle, NavigationAndBookmarkDefaults) {
  auto data = MakeData();
  EXPECT_TRUE(data->GetBOF() && data->GetEOF());
  data->SetToBegin();
  EXPECT_TRUE(data->GetBOF());
  EXPECT_FALSE(data->GetEOF());
  data->SetToEnd();
  EXPECT_FALSE(data->GetBOF());
  EXPECT_TRUE(data->GetEOF());
  TRecBookmark b;
  b.Order = 5;
  data->GetBookmark(&b);
  EXPECT_EQ(b.Order, -1);
  EXPECT_FALSE(data->BookmarkValid(&b));
  EXPECT_FALSE(data->BookmarkValid(nullptr));

  TRecBookmark one, two;
  one.Order = 1;
  two.Order = 2;
  EXPECT_EQ(data->CompareBookmarks(&one, &two), -1);
  EXPECT_EQ(data->CompareBookmarks(&two, &one), 1);
  EXPECT_EQ(data->CompareBookmarks(&one, &one), 0);
  EXPECT_EQ(data->CompareBookmarks(&one, nullptr), -1);
  EXPECT_EQ(data->CompareBookmarks(nullptr, &one), 1);
  EXPECT_EQ(data->CompareBookmarks(nullptr, nullptr), 0);

  std::vector<std::string> events;
  data->OnAppend = [&](uint8_t*) { events.push_back("append"); };
  data->OnApplyRecord = [&](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
    events.push_back("apply" + std::to_string(kind));
    action = urApplied;
  };
  data->InternalAppend(nullptr);
  data->InternalDelete();  // no handler: nothing
  TUpdateRecAction action = urFail;
  data->DoApplyRecord(ukDelete, action, true);
  EXPECT_EQ(action, urApplied);
  EXPECT_EQ(events, (std::vector<std::string>{"append", "apply2"}));

  TSortColumn col;
  col.SortType = stBinary;
  EXPECT_EQ(data->GetSortOptions(&col), soBinary);
  col.SortType = stCaseInsensitive;
  EXPECT_EQ(data->GetSortOptions(&col), soCaseInsensitive);
}

TEST(MemDataLifecycle, ClonesShareAndDetach) {
  auto parent = MakeData({{"a", dtInteger}});
  parent->Open();
  parent->InitFields();
  parent->RecordCount = 7;
  auto clone = MakeData();
  auto second = MakeData();
  clone->ShareData(parent.get());
  second->ShareData(parent.get());
  EXPECT_TRUE(clone->IsClone());
  EXPECT_EQ(clone->Fields, parent->Fields);
  EXPECT_EQ(clone->StringHeap, parent->StringHeap);
  EXPECT_EQ(clone->RecordCount, 7);
  parent->RecordCount = 8;
  parent->NotifyChildren();
  EXPECT_EQ(second->RecordCount, 8);

  int handled = 0;
  second->OnParentClose = [&] { ++handled; };
  parent->Close();  // closes the plain clone; the other runs its handler
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(clone->IsClone());
  EXPECT_NE(clone->Fields, parent->Fields);
  EXPECT_TRUE(second->IsClone());
  // Destroying the parent detaches the clone that is still attached.
  parent.reset();
  EXPECT_FALSE(second->IsClone());
  ASSERT_NE(second->Fields, nullptr);
  EXPECT_EQ(second->Fields->Count(), 0);

  // Destroying a clone leaves its parent intact.
  auto owner = MakeData({{"b", dtInteger}});
  owner->Open();
  owner->InitFields();
  auto child = MakeData();
  child->ShareData(owner.get());
  child.reset();
  EXPECT_EQ(owner->Fields->Count(), 1);
  EXPECT_TRUE(owner->Children->empty());
}

// ---------------------------------------------------------------------------
// String heap

TEST(MemDataStringHeap, SizesAndLargeBuffers) {
  TStringHeap heap;
  EXPECT_EQ(heap.NewBuf(0), nullptr);
  EXPECT_EQ(heap.NewBuf(-5), nullptr);
  EXPECT_TRUE(heap.Empty());
  void* one = heap.NewBuf(1);
  EXPECT_FALSE(heap.Empty());
  EXPECT_EQ(TStringHeap::BufCapacity(one), 8);
  EXPECT_EQ(TStringHeap::BufRefCount(one), 101);
  void* small = heap.NewBuf(2000);
  EXPECT_EQ(TStringHeap::BufCapacity(small), 2000);
  EXPECT_FALSE(heap.HasLargeBuffers());
  void* large = heap.NewBuf(2001);
  EXPECT_EQ(TStringHeap::BufCapacity(large), 2001);
  EXPECT_TRUE(heap.HasLargeBuffers());
  std::memset(large, 'x', 2001);
  heap.DisposeBuf(large);
  heap.DisposeBuf(small);
  heap.DisposeBuf(one);
  heap.DisposeBuf(nullptr);
  // A large buffer still held is freed with the heap.
  heap.NewBuf(5000);
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  EXPECT_FALSE(heap.HasLargeBuffers());
  heap.Clear();  // nothing on an empty heap
  EXPECT_NE(heap.NewBuf(3), nullptr);
}

TEST(MemDataStringHeap, RecyclingAndReferenceCounts) {
  TStringHeap heap;
  void* a = heap.NewBuf(16);
  heap.DisposeBuf(a);
  EXPECT_EQ(TStringHeap::BufRefCount(a), 100);
  void* b = heap.NewBuf(9);
  EXPECT_EQ(b, a);
  EXPECT_EQ(TStringHeap::BufRefCount(b), 101);
  heap.AddRef(b);
  EXPECT_EQ(TStringHeap::BufRefCount(b), 102);
  heap.DisposeBuf(b);
  EXPECT_EQ(TStringHeap::BufRefCount(b), 101);
  heap.DisposeBuf(b);
  EXPECT_EQ(TStringHeap::BufRefCount(b), 100);
  try {
    heap.DisposeBuf(b);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("DisposeBuf failed"), std::string::npos) << e.what();
  }
  try {
    heap.AddRef(b);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("AddRefStr failed"), std::string::npos) << e.what();
  }
  EXPECT_EQ(TStringHeap::BufRefCount(b), 100);
  heap.AddRef(nullptr);
}

// A value shared by more records than a 16-bit count holds keeps counting:
// every holder but the last releases it without freeing it.
TEST(MemDataStringHeap, MoreThan65535Holders) {
  TStringHeap heap;
  void* buf = heap.AllocStr("shared", -1);
  constexpr uint32_t kHolders = 70000;
  for (uint32_t i = 1; i < kHolders; ++i) heap.AddRef(buf);
  EXPECT_EQ(TStringHeap::BufRefCount(buf), TStringHeap::RefNone + kHolders);
  for (uint32_t i = 1; i < kHolders; ++i) heap.DisposeBuf(buf);
  EXPECT_EQ(TStringHeap::BufRefCount(buf), TStringHeap::RefOne);
  EXPECT_STREQ(static_cast<const char*>(buf), "shared");
  heap.DisposeBuf(buf);
  EXPECT_EQ(TStringHeap::BufRefCount(buf), TStringHeap::RefNone);
}

TEST(MemDataStringHeap, AllocStr) {
  TStringHeap heap;
  EXPECT_EQ(heap.AllocStr(nullptr, 3), nullptr);
  EXPECT_EQ(heap.AllocWideStr(nullptr, 3), nullptr);
  auto* abc = static_cast<char*>(heap.AllocStr("abc", -1));
  EXPECT_STREQ(abc, "abc");
  EXPECT_EQ(TStringHeap::BufCapacity(abc), 8);
  auto* empty = static_cast<char*>(heap.AllocStr("abc", 0));
  EXPECT_EQ(empty[0], '\0');
  auto* wide = static_cast<char16_t*>(heap.AllocWideStr(u"xyzw", 3));
  EXPECT_EQ(TStringHeap::BufCapacity(wide), 8);
  EXPECT_EQ(std::u16string(wide), u"xyz");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 2, 0u);
  auto* wide2 = static_cast<char16_t*>(heap.AllocWideStr(u"hello", -1));
  EXPECT_EQ(std::u16string(wide2), u"hello");
  for (void* p : {static_cast<void*>(abc), static_cast<void*>(empty), static_cast<void*>(wide),
                  static_cast<void*>(wide2)})
    heap.DisposeBuf(p);
}

// Every small buffer is preceded by 8 header bytes: its capacity and its
// reference count.
constexpr int kHeapHeader = 8;

TEST(MemDataStringHeap, CarvingBlocks) {
  TStringHeap heap;
  // A block of 16376 bytes holds 1023 buffers of 8 bytes and 8 bytes more.
  const int perBlock = StringHeapBlockSize / (kHeapHeader + 8);
  ASSERT_EQ(perBlock, 1023);
  std::vector<uint8_t*> bufs;
  for (int i = 0; i <= perBlock; ++i) bufs.push_back(static_cast<uint8_t*>(heap.NewBuf(8)));
  for (int i = 1; i < perBlock; ++i) {
    ASSERT_EQ(bufs[i] - bufs[i - 1], kHeapHeader + 8) << i;
    ASSERT_EQ(TStringHeap::BufCapacity(bufs[i - 1]), 8) << i;
  }
  // The block's last buffer takes its last bytes; the next starts a new block.
  EXPECT_EQ(TStringHeap::BufCapacity(bufs[perBlock - 1]), 16);
  EXPECT_NE(bufs[perBlock] - bufs[perBlock - 1], kHeapHeader + 16);
  EXPECT_EQ(TStringHeap::BufCapacity(bufs[perBlock]), 8);
  for (uint8_t* p : bufs) heap.DisposeBuf(p);
}

TEST(MemDataStringHeap, BlockRestGoesToFreeList) {
  TStringHeap heap;
  // Fill a block up to 1008 free bytes, then ask for more than that.
  std::vector<void*> bufs;
  for (int i = 0; i < 7; ++i) bufs.push_back(heap.NewBuf(2000));
  const int fill = StringHeapBlockSize - 7 * (2000 + kHeapHeader) - 1008 - kHeapHeader;  // leaves exactly 1008 bytes
  ASSERT_GT(fill, 0);
  ASSERT_EQ(fill % 8, 0);
  bufs.push_back(heap.NewBuf(fill));
  auto* beforeRest = static_cast<uint8_t*>(bufs.back());
  bufs.push_back(heap.NewBuf(1200));  // does not fit: the 1008 bytes become a free buffer of 1000
  void* rest = heap.NewBuf(1000);
  EXPECT_EQ(rest, beforeRest + fill + kHeapHeader);
  EXPECT_EQ(TStringHeap::BufCapacity(rest), 1000);
  EXPECT_EQ(TStringHeap::BufRefCount(rest), 101);
  heap.DisposeBuf(rest);
  EXPECT_EQ(TStringHeap::BufRefCount(rest), 100);
  for (void* p : bufs) heap.DisposeBuf(p);
}

// ---------------------------------------------------------------------------
// Block manager

TEST(MemDataBlockManager, AllocateAndRecycle) {
  TBlockManager bm;
  bm.RecordSize = 12;
  std::vector<TItemHeader*> items;
  for (int i = 0; i < 25; ++i) items.push_back(bm.AllocItem());
  TBlockHeader* block = bm.FirstBlock;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Get(block->Next), nullptr);
  EXPECT_EQ(Get(block->ItemCount), 25);
  EXPECT_EQ(Get(block->UsedItems), 25);
  EXPECT_EQ(bm.FirstFree, nullptr);
  // The block's last item is handed out first; items are 44 + 12 bytes apart.
  EXPECT_EQ(items[0], bm.ItemAt(block, 24));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(items[0]) - reinterpret_cast<uint8_t*>(block), 20 + 24 * 56);
  EXPECT_EQ(TBlockManager::GetRecordPtr(items[0]), reinterpret_cast<uint8_t*>(items[0]) + 44);
  for (TItemHeader* item : items) {
    EXPECT_EQ(Get(item->Flag), ItemFlagUsed);
    EXPECT_EQ(Get(item->Block), block);
  }

  uint8_t rec[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, out[12] = {};
  bm.PutRecord(items[3], rec);
  bm.CopyRecord(items[3], items[4]);
  bm.GetRecord(items[4], out);
  EXPECT_EQ(std::memcmp(rec, out, 12), 0);

  // A freed item is reused next.
  bm.FreeItem(items[7]);
  EXPECT_EQ(Get(items[7]->Flag), ItemFlagFree);
  EXPECT_EQ(bm.FirstFree, items[7]);
  EXPECT_THROW(bm.FreeItem(items[7]), EAssertionFailed);  // already free
  EXPECT_EQ(bm.AllocItem(), items[7]);

  // A second block, then the first block emptied: it goes, and its items leave
  // the free list.
  TItemHeader* other = bm.AllocItem();
  TBlockHeader* second = other->Block;
  EXPECT_NE(second, block);
  EXPECT_EQ(bm.FirstBlock, second);
  for (TItemHeader* item : items) bm.FreeItem(item);
  EXPECT_EQ(bm.FirstBlock, second);
  EXPECT_EQ(Get(second->Next), nullptr);
  EXPECT_EQ(Get(second->Prev), nullptr);
  int freeCount = 0;
  for (TItemHeader* f = bm.FirstFree; f; f = f->Next) {
    EXPECT_EQ(Get(f->Block), second);
    ++freeCount;
  }
  EXPECT_EQ(freeCount, 24);
  bm.FreeItem(other);
  EXPECT_EQ(bm.FirstBlock, nullptr);
  EXPECT_EQ(bm.FirstFree, nullptr);
  TItemHeader* fresh = bm.AllocItem();
  EXPECT_EQ(Get(fresh->Block->ItemCount), 25);
  EXPECT_EQ(Get(fresh->Block->UsedItems), 1);
}

#ifndef OSTRIX_SANITIZE
// A record set fetches into blocks of one size on every execute: freed blocks
// are kept for the next ones, within a bound, and go with the manager. (The
// sanitizer build keeps none: see below.)
TEST(MemDataBlockManager, FreedBlocksAreKeptWithinABound) {
  TBlockManager bm;
  bm.RecordSize = 100;
  TBlockHeader* a = bm.AllocBlock(25);
  bm.FreeBlock(a);
  EXPECT_EQ(bm.KeptCount(), 1);
  TBlockHeader* b = bm.AllocBlock(25);
  EXPECT_EQ(b, a);
  EXPECT_EQ(bm.KeptCount(), 0);
  EXPECT_EQ(bm.FirstBlock, b);
  // A larger block does not fit in a kept one.
  bm.FreeBlock(b);
  TBlockHeader* big = bm.AllocBlock(200);
  EXPECT_NE(big, b);
  EXPECT_EQ(bm.KeptCount(), 1);
  bm.FreeBlock(big);
  EXPECT_EQ(bm.KeptCount(), 2);
  // Never more than the bound, in count or in bytes.
  std::vector<TBlockHeader*> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(bm.AllocBlock(25));
  bm.FreeAllBlocks();
  EXPECT_EQ(bm.KeptCount(), TBlockManager::KeptBlocks);
  bm.ReleaseKeptBlocks();
  bm.RecordSize = static_cast<int32_t>(TBlockManager::KeptBlockBytes / 10);
  bm.FreeBlock(bm.AllocBlock(11));
  EXPECT_EQ(bm.KeptCount(), 0);
  bm.FreeBlock(bm.AllocBlock(5));
  EXPECT_EQ(bm.KeptCount(), 1);
}

// The blocks a record set leaves when it goes serve the next record set
// (the next statement, on any connection), when they are of its size (at
// most twice as large); the memory is not given back to the C library in
// between.
TEST(MemDataBlockManager, BlocksOfARecordSetThatWentServeTheNext) {
  // What tests before this one left in the process's reserve may fill it.
  TBlockManager::CloseProcessReserve();
  TBlockManager::OpenProcessReserve();
  std::set<TBlockHeader*> left;
  {
    TBlockManager first;
    first.RecordSize = 1000;
    for (int i = 0; i < 3; ++i) left.insert(first.AllocBlock(100));
    first.FreeAllBlocks();
  }
  TBlockManager next;
  next.RecordSize = 1000;
  std::set<TBlockHeader*> taken;
  for (int i = 0; i < 3; ++i) taken.insert(next.AllocBlock(100));
  EXPECT_EQ(taken, left);
  // A block much smaller than those left is not made in one of them.
  TBlockManager small;
  small.RecordSize = 8;
  next.FreeAllBlocks();
  EXPECT_EQ(left.count(small.AllocBlock(10)), 0u);
  small.FreeAllBlocks();
}
#else
// In the sanitizer build a block is freed when its record set lets it go
// (freed, or all blocks freed as the record set goes) and no later block
// takes its memory: a read of it is reported as a use after free.
TEST(MemDataBlockManager, BlocksThatWentAreUnreadableUnderTheSanitizer) {
  const auto unreadable = [](TBlockHeader* block) {
    return __asan_region_is_poisoned(block, sizeof(TBlockHeader)) == static_cast<void*>(block);
  };
  std::vector<TBlockHeader*> gone;
  {
    TBlockManager bm;
    bm.RecordSize = 100;
    TBlockHeader* freed = bm.AllocBlock(25);
    gone.push_back(bm.AllocBlock(25));
    bm.FreeBlock(freed);
    EXPECT_TRUE(unreadable(freed));
    EXPECT_NE(bm.AllocBlock(25), freed);
    gone.push_back(freed);
  }
  for (TBlockHeader* block : gone) EXPECT_TRUE(unreadable(block));
  EXPECT_DEATH(
      {
        TBlockManager bm;
        bm.RecordSize = 100;
        TBlockHeader* block = bm.AllocBlock(25);
        bm.FreeAllBlocks();
        std::printf("%d\n", static_cast<int>(reinterpret_cast<volatile uint8_t*>(block)[sizeof(TBlockHeader)]));
      },
      "heap-use-after-free");
}
#endif

TEST(MemDataBlockManager, BlocksAndLimits) {
  TBlockManager bm;
  bm.RecordSize = 8;
  TBlockHeader* c = bm.AllocBlock(3);
  TBlockHeader* b = bm.AllocBlock(3);
  TBlockHeader* a = bm.AllocBlock(3);
  TBlockHeader* alone = bm.AllocBlock(2, true);
  EXPECT_EQ(bm.FirstBlock, a);
  EXPECT_EQ(Get(alone->Prev), nullptr);
  EXPECT_EQ(Get(alone->Next), nullptr);
  bm.ReAllocBlock(b, 10);
  EXPECT_EQ(Get(b->ItemCount), 10);
  EXPECT_EQ(Get(b->UsedItems), 0);
  EXPECT_EQ(Get(a->Next), b);
  EXPECT_EQ(Get(b->Prev), a);
  EXPECT_EQ(Get(b->Next), c);
  EXPECT_EQ(Get(c->Prev), b);
  bm.ReAllocBlock(a, 4);
  EXPECT_EQ(bm.FirstBlock, a);
  EXPECT_EQ(Get(a->Next), b);
  bm.FreeBlock(b);
  EXPECT_EQ(Get(a->Next), c);
  EXPECT_EQ(Get(c->Prev), a);
  bm.FreeBlock(a);
  EXPECT_EQ(bm.FirstBlock, c);
  EXPECT_EQ(Get(c->Prev), nullptr);
  bm.FreeBlock(alone, true);

  bm.RecordSize = 11000000;
  try {
    bm.AllocBlock(201);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Memory can't be allocated for 201 rows, size of 11000000 each");
  }
  EXPECT_EQ(bm.FirstBlock, c);
}

}  // namespace
}  // namespace ostrix
