// Field descriptors and the dataset base class: buffer sizes per data type,
// lifecycle (prepare, open, close), field initialisation with unique names,
// data sharing with clones, and the defaults of the navigation, bookmark and
// event operations.
#include "base/MemData.h"
#include "base/MemDataItems.h"

#include <algorithm>
#include <string>

#include "platform/Unicode.h"

// Runs the life of a record set and settles who owns the objects it works with. Open and Prepare
// wrap the Internal virtuals that a descendant fills in, and Close undoes Open. The work goes
// through raw pointers such as Fields and Filter, which point into owned_ or, in a clone, at the
// parent's objects; ShareData attaches a clone and ReleaseParentData gives it objects of its own
// again. AfterConstruction has to run before fields are used, because it creates their list, and
// BeforeDestruction cuts the links between parent and clones before it frees anything.
#define OSTRIX_UNIT "MemData"

namespace ostrix {

TBeginHookProc BeginHookProc = nullptr;
TEndHookProc EndHookProc = nullptr;

void CallBeginHook(void* arg1, void* arg2, void* arg3, void* arg4) {
  if (BeginHookProc) BeginHookProc(arg1, arg2, arg3, arg4);
}

void CallEndHook(void* arg) {
  if (EndHookProc) EndHookProc(arg);
}

namespace {

bool SameNameLocale(std::string_view a, std::string_view b) { return CompareStringLocale(a, b, true) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// TFieldDesc

TFieldDesc::TFieldDesc(TData* owner) : Owner(owner) {}

TFieldDesc::~TFieldDesc() { TSharedObject::ReleaseObject(ObjectType); }

void TFieldDesc::SetDataType(uint16_t value) {
  DataType = value;
  if (Owner) {
    IsBlob = Owner->IsBlobDataType(value);
    IsObject = Owner->IsObjectDataType(value);
    IsSharedObject = Owner->IsSharedObjectDataType(value);
    IsComplex = Owner->IsComplexDataType(value);
    HasValueLen = Owner->HasValueLen(value);
  } else {
    // A descriptor without a record set classifies by the base rules.
    IsBlob = IsBlobDataTypeCode(value);
    IsObject = false;
    IsSharedObject = IsBlob;
    IsComplex = value == dtExtString || value == dtExtWideString || value == dtExtVarBytes || value == dtVariant ||
                IsSharedObject;
    HasValueLen = HasValueLenCode(value);
  }
}

// Copies the description, not the place in a record set: Owner, ObjectType, ParentField, HasParent
// and FieldDescKind keep the values this descriptor already has.
void TFieldDesc::Assign(const TFieldDesc& source) {
  Name = source.Name;
  ActualName = source.ActualName;
  SetDataType(source.DataType);
  SetSubDataType(source.SubDataType);
  Length = source.Length;
  Scale = source.Scale;
  Size = source.Size;
  Offset = source.Offset;
  DataOffset = source.DataOffset;
  Required = source.Required;
  ReadOnly = source.ReadOnly;
  IsAutoIncrement = source.IsAutoIncrement;
  Fixed = source.Fixed;
  FieldNo = source.FieldNo;
  // SetDataType above worked these five flags out from this descriptor's own Owner; the source's
  // flags replace them, so a copy under a different owner classifies as the source did.
  IsBlob = source.IsBlob;
  IsObject = source.IsObject;
  IsSharedObject = source.IsSharedObject;
  IsComplex = source.IsComplex;
  HasValueLen = source.HasValueLen;
}

// ---------------------------------------------------------------------------
// TFieldDescs

TFieldDesc* TFieldDescs::FindField(std::string_view name) const {
  // A top-level name wins over everything else, wherever it stands in the list: if field 1 has the
  // actual name B and field 2 the name B, looking up B gives field 2.
  for (const auto& field : *this)
    if (field && !field->HasParent && SameNameLocale(field->Name, name)) return field.get();
  // Child names and actual names rank equally here, so the first match in field order is returned.
  for (const auto& field : *this)
    if (field && ((field->HasParent && SameNameLocale(field->Name, name)) || SameNameLocale(field->ActualName, name)))
      return field.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// TDataClass

int32_t TDataClass::GetBufferSize(uint16_t dataType, int32_t length) const {
  // The length matters just for the string and byte types: a length of 10 gives 13 for dtString,
  // 24 for dtWideString, where it counts two-byte characters, and 12 for dtBytes. The other types
  // have a fixed size whatever length is passed.
  switch (dataType) {
    case dtString:
      return length + 3;
    case dtWideString:
      return 2 * length + 4;
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
      return 10;
    case dtTinyInt:
    case dtSmallInt:
    case dtByte:
    case dtWord:
    case dtBoolean:
      return 2;
    case dtInteger:
    case dtLongWord:
    case dtSingle:
      return 4;
    case dtFmtBCD:
      return 34;
    case dtTimeStamp:
    case dtPythonTimeStamp:
      return 16;
    case dtTimeStampOffset:
      return 20;
    case dtBytes:
    case dtVarBytes:
      return length + 2;
    case dtGuid:
      return 41;
    case dtPythonTime:
      return 12;
    default:
      // Any type code without a case of its own, an unknown one included, takes 8 bytes.
      return 8;
  }
}

// ---------------------------------------------------------------------------
// TData: construction and internal objects

TData::TData() = default;

TData::~TData() {
  // Normally BeforeDestruction has run; free what is left without virtual
  // calls when the record set was deleted some other way (a clone owns
  // nothing: its objects are its parent's).
  FreeOwnObjects();
  if (Parent) Parent->RemoveChild(this);
  if (Children)
    for (TData* child : *Children) child->Parent = nullptr;
}

void TData::AfterConstruction() { CreateInternalObjects(); }

void TData::BeforeDestruction() {
  Close();
  // A clone that is not active still refers to its parent's objects, and a
  // parent may still have clones (closed ones that kept their data through
  // OnParentClose): both links are cut before anything is freed.
  if (Parent) ReleaseParentData();
  if (Children) {
    // A clone that is not active returns from Close at once and so stays in the list. The loop
    // below detaches the last entry until none is left; it ends because ReleaseParentData takes
    // the clone out through RemoveChild.
    CloseChildren();
    while (Children && !Children->empty()) Children->back()->ReleaseParentData();
  }
  ClearFields();
  FreeInternalObjects();
  Children.reset();
  ChildrenLock.reset();
}

// Also runs when a clone leaves its parent, so the clone starts again with an empty field list and
// no filter. The raw pointers must be set together with owned_, since the rest of the code reads
// the raw ones.
void TData::CreateInternalObjects() {
  owned_.Fields = std::make_unique<TFieldDescs>();
  owned_.StringHeap = std::make_unique<TStringHeap>();
  owned_.OwnedList1 = std::make_unique<TCRObjectList<TObject>>();
  owned_.OwnedList2 = std::make_unique<TCRObjectList<TObject>>();
  owned_.Filter.reset();
  Fields = owned_.Fields.get();
  StringHeap = owned_.StringHeap.get();
  OwnedList1 = owned_.OwnedList1.get();
  OwnedList2 = owned_.OwnedList2.get();
  Filter = nullptr;
}

void TData::FreeOwnObjects() noexcept {
  // Freed in this order: the field descriptors release their object types
  // before the heap and the lists go.
  owned_.Fields.reset();
  owned_.StringHeap.reset();
  owned_.OwnedList1.reset();
  owned_.OwnedList2.reset();
  owned_.Filter.reset();
  Fields = nullptr;
  StringHeap = nullptr;
  OwnedList1 = nullptr;
  OwnedList2 = nullptr;
  Filter = nullptr;
}

void TData::FreeInternalObjects() {
  // Depends on Parent: while it is set the pointers belong to the parent and are left alone.
  if (!IsClone()) FreeOwnObjects();
}

TObjectPtr<TFieldDesc> TData::CreateFieldDesc() { return GetFieldDescType().Create(this); }

TFieldDesc* TData::FindField(std::string_view name) const { return Fields ? Fields->FindField(name) : nullptr; }

// ---------------------------------------------------------------------------
// Lifecycle

void TData::Prepare() {
  InternalPrepare();
  // Set last, so a preparation that throws leaves the record set unprepared.
  Prepared = true;
}

void TData::UnPrepare() {
  if (!Prepared) return;
  Prepared = false;
  if (AutoInitFields) ClearFields();
  InternalUnPrepare();
}

void TData::Open() {
  if (Active) return;
  InitData();
  try {
    InternalOpen(false);
  } catch (...) {
    // Active is still false here, so Close would return without doing anything; a partly done open
    // has to be undone directly.
    InternalClose();
    throw;
  }
  // SetFilterText merely stores the text while the record set is closed, so it is parsed now. A
  // text that does not parse makes the open fail, and Active stays false.
  if (Filter && !Filter->Text.empty()) {
    try {
      Filter->Parse();
    } catch (...) {
      FreeData();
      Filter->FreeNodes();
      throw;
    }
  }
  Active = true;
}

void TData::Close() {
  if (!Active) return;
  // Shared by the normal and the failing path, so the record set ends up inactive even when
  // closing throws.
  auto finish = [this] {
    Active = false;
    FreeData();
    // A prepared record set keeps its field descriptors from one open to the next; UnPrepare drops
    // them.
    if (AutoInitFields && !Prepared) ClearFields();
    if (Filter) Filter->FreeNodes();
  };
  try {
    // Clones go first, while the objects they borrow from this record set are still in place.
    CloseChildren();
    // A clone does not run InternalClose. ReleaseParentData gives it new objects before finish
    // runs, so the ClearFields in finish empties the clone's own list and not the one its parent
    // is using.
    if (IsClone())
      ReleaseParentData();
    else
      InternalClose();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TData::Reopen() {
  Close();
  Open();
}

void TData::InitData() {
  // Both flags set together stand for a record set without a current position; FreeData uses the
  // same state by default.
  Bof = true;
  Eof = true;
  RecordCount = 0;
  RecordNoOffset = 0;
}

// ---------------------------------------------------------------------------
// Fields

void TData::InitFields() {
  if (AutoInitFields) {
    // The handler is set aside so that ClearFields does not report a half-built field list;
    // InitFieldsAndSizes calls it once at the end. It is put back on the failing path too, or it
    // would be lost after an exception.
    TNotifyProc saved = std::move(OnFieldsChanged);
    OnFieldsChanged = nullptr;
    try {
      ClearFields();
    } catch (...) {
      OnFieldsChanged = std::move(saved);
      throw;
    }
    OnFieldsChanged = std::move(saved);
    InternalInitFieldDescs();
    // Comes before the names are made unique, so names this handler changes or adds are checked as
    // well.
    if (OnAfterInitFields) OnAfterInitFields();
    MakeFieldNamesUnique();
  }
  // Done even when AutoInitFields is off, because the fields may then have been filled in by other
  // means and the flags must still match them.
  HasBlobFields();
  HasComplexFields();
}

void TData::ClearFields() {
  if (Fields) Fields->Clear();
  if (OnFieldsChanged) OnFieldsChanged();
}

void TData::InitFieldsAndSizes() {
  InitFields();
  // The order counts: the fields first, then the record size and the calculated data size, and the
  // handler last, when all of them are ready.
  InitRecordSize();
  InitCalcDataSize();
  if (OnFieldsChanged) OnFieldsChanged();
}

void TData::HasBlobFields() {
  HasBlobFieldsFlag = false;
  for (const auto& field : *Fields)
    if (field && field->IsBlob) {
      HasBlobFieldsFlag = true;
      break;
    }
}

void TData::HasComplexFields() {
  HasComplexFieldsFlag = false;
  for (const auto& field : *Fields)
    if (field && field->IsComplex) {
      HasComplexFieldsFlag = true;
      break;
    }
}

int TData::GetIndicatorSize() { return Fields->Count() * GetIndicatorItemSize(); }

std::string TData::GetArrayFieldName(int index) { return "[" + std::to_string(index) + "]"; }

int TData::CompareFieldDescsByName(TFieldDesc* a, TFieldDesc* b) {
  // A sort may compare an element with itself; without this test the field would be marked as its
  // own duplicate.
  if (a == b) return 0;
  const int cmp = CompareStringLocale(a->Name, b->Name, true);
  if (cmp != 0) return cmp < 0 ? -1 : 1;
  // Marking is a side effect that MakeFieldNamesUnique relies on: equal names end up next to each
  // other, and a sort cannot place neighbours without comparing them, so each member of a group
  // gets marked. FieldNo then orders the group, which leaves the plain name to the earliest field.
  a->DuplicateName = true;
  b->DuplicateName = true;
  return static_cast<int>(a->FieldNo) - static_cast<int>(b->FieldNo);
}

namespace {

// Whether no name needs a suffix, decided without the locale's collator
// (opening it is most of the cost of a small statement): every name is
// printable ASCII, where the case-blind collation tells two names apart
// exactly when they differ other than in letter case, and no two are equal
// so. Anything else (an empty name, a non-ASCII one, a pair that may be
// equal, a name already marked) leaves the answer to the collator.
bool NamesPlainlyDistinct(const std::vector<TFieldDesc*>& list) {
  std::vector<std::string> folded;
  folded.reserve(list.size());
  for (const TFieldDesc* field : list) {
    const std::string& name = field->Name;
    if (name.empty() || field->DuplicateName) return false;
    std::string upper(name);
    for (char& c : upper) {
      if (c < 0x20 || c > 0x7E) return false;
      c = UpCaseAscii(c);
    }
    folded.push_back(std::move(upper));
  }
  // Equal names become neighbours after sorting: ID and Id both fold to ID, so adjacent_find meets
  // the pair and the answer is false.
  std::sort(folded.begin(), folded.end());
  return std::adjacent_find(folded.begin(), folded.end()) == folded.end();
}

}  // namespace

void TData::MakeFieldNamesUnique() {
  // Holds pointers, so sorting it leaves the order of Fields unchanged. Child fields are left out
  // and keep their names.
  std::vector<TFieldDesc*> list;
  list.reserve(static_cast<size_t>(Fields->Count()));
  for (const auto& field : *Fields)
    if (field && !field->ParentField) list.push_back(field.get());
  if (NamesPlainlyDistinct(list)) return;
  std::sort(list.begin(), list.end(), [](TFieldDesc* a, TFieldDesc* b) { return CompareFieldDescsByName(a, b) < 0; });

  // The number of the next suffix within a group of equal names. For ID, Id and ID in field order,
  // the first keeps its name and n becomes 1, the second becomes Id_1 and n becomes 2, and the
  // third becomes ID_2.
  int n = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    TFieldDesc* field = list[i];
    // A unique name needs no suffix and ends the group before it.
    if (!field->DuplicateName && !field->Name.empty()) {
      n = 0;
      continue;
    }
    if (n > 1 && i > 0) {
      // Does this field continue the group of the previous one?
      const std::string& prev = list[i - 1]->Name;
      // The previous field has already been renamed, so its suffix is cut off before comparing.
      // With n at 2 the previous name is Id_1, the suffix takes 2 characters and the stem Id
      // matches ID, so the count goes on; a different stem restarts it at 0.
      const size_t suffix = 1 + std::to_string(n - 1).size();
      const std::string_view stem =
          prev.size() >= suffix ? std::string_view(prev).substr(0, prev.size() - suffix) : std::string_view();
      if (!SameTextAscii(stem, field->Name)) n = 0;
    }
    // The first field of a group keeps its name, but an empty name gets a suffix even then: a
    // single unnamed field becomes _0.
    if (n > 0 || field->Name.empty()) {
      std::string candidate = field->Name + "_" + std::to_string(n);
      // FindField also looks at child names and actual names, so a suffix that would hide one of
      // those is skipped. If ID_1 is taken, the second ID becomes ID_2 and n moves on with it.
      while (FindField(candidate)) {
        ++n;
        candidate = field->Name + "_" + std::to_string(n);
      }
      field->Name = std::move(candidate);
    }
    ++n;
  }
}

// ---------------------------------------------------------------------------
// Navigation, bookmarks and events

void TData::SetToBegin() {
  Bof = true;
  Eof = false;
}

void TData::SetToEnd() {
  Eof = true;
  Bof = false;
}

void TData::GetBookmark(TRecBookmark* bookmark) {
  // Fills in Order alone; RefreshIteration and Item keep what the caller had there. With the
  // default GetRecNo the order is -1, which BookmarkValid rejects.
  if (bookmark) bookmark->Order = GetRecNo();
}

void TData::SetToBookmark(const TRecBookmark* bookmark) {
  if (bookmark && bookmark->Order != -1) SetRecNo(bookmark->Order);
}

bool TData::BookmarkValid(const TRecBookmark* bookmark) { return bookmark && bookmark->Order != -1; }

int TData::CompareBookmarks(const TRecBookmark* bookmark1, const TRecBookmark* bookmark2) {
  if (bookmark1 && bookmark2) {
    // Plain number order, so a bookmark taken without a current record (-1) comes before one at
    // record 3.
    if (bookmark1->Order < bookmark2->Order) return -1;
    return bookmark1->Order > bookmark2->Order ? 1 : 0;
  }
  if (!bookmark1 && !bookmark2) return 0;
  return bookmark1 ? -1 : 1;  // a missing bookmark sorts after a present one
}

void TData::InternalAppend(uint8_t* recBuf) {
  if (OnAppend) OnAppend(recBuf);
}

void TData::InternalDelete() {
  if (OnDelete) OnDelete();
}

void TData::InternalUpdate(uint8_t* recBuf) {
  if (OnUpdate) OnUpdate(recBuf);
}

void TData::DoApplyRecord(TUpdateRecKind kind, TUpdateRecAction& action, bool lastItem) {
  // The handler answers through action; without a handler it keeps the value the caller passed in.
  if (OnApplyRecord) OnApplyRecord(kind, action, lastItem);
}

void TData::DoAfterRevertRecord() {
  if (OnAfterRevertRecord) OnAfterRevertRecord();
}

void TData::DoAfterApplyUpdates() {
  if (OnAfterApplyUpdates) OnAfterApplyUpdates();
}

void TData::DoBeforeCancelUpdates() {
  if (OnBeforeCancelUpdates) OnBeforeCancelUpdates();
}

void TData::DoApplyUpdatesDone() {
  if (OnApplyUpdatesDone) OnApplyUpdatesDone();
}

TSortOption TData::GetSortOptions(const TSortColumn* column) {
  switch (column->SortType) {
    case stCaseInsensitive:
      return soCaseInsensitive;
    case stBinary:
      return soBinary;
    default:
      // A case-sensitive column needs no option flag, and other sort types are treated the same
      // way.
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Filter text

void TData::SetFilterText(const std::string& text) {
  // The filter of a clone is its parent's object, so changing it here would filter the parent too;
  // the call is ignored.
  if (IsClone()) return;
  if (!Filter) {
    owned_.Filter = std::make_unique<TFilter>(this, std::string());
    Filter = owned_.Filter.get();
  }
  Filter->Text = text;
  // The text is already stored when parsing throws, so GetFilterText returns the new text even
  // after an error.
  if (Active) Filter->Parse();
}

std::string TData::GetFilterText() const { return Filter ? Filter->Text : std::string(); }

// ---------------------------------------------------------------------------
// Sharing data with clones

void TData::ShareData(TData* source) {
  Close();
  if (Parent) ReleaseParentData();  // a clone changing its source leaves the old one first
  // Must run while Parent is still null: with Parent set, FreeInternalObjects would take the
  // objects for borrowed ones and keep them.
  FreeInternalObjects();
  Fields = source->Fields;
  StringHeap = source->StringHeap;
  OwnedList1 = source->OwnedList1;
  OwnedList2 = source->OwnedList2;
  Filter = source->Filter;
  Prepared = source->Prepared;
  // From here to Eof the values are copies taken at this moment. Later on SyncWithParent refreshes
  // just Bof, Eof and RecordCount, so a change to the parent's record layout does not reach an
  // attached clone.
  HasBlobFieldsFlag = source->HasBlobFieldsFlag;
  HasComplexFieldsFlag = source->HasComplexFieldsFlag;
  DataSize = source->DataSize;
  RecordSize = source->RecordSize;
  CalcDataSize = source->CalcDataSize;
  CalcRecordSize = source->CalcRecordSize;
  RecordNoOffset = source->RecordNoOffset;
  RecordCount = source->RecordCount;
  Bof = source->Bof;
  Eof = source->Eof;
  Parent = source;
  source->AddChild(this);
}

void TData::ReleaseParentData() {
  if (!Parent) return;
  Parent->RemoveChild(this);
  // Cleared before the new objects are made, so the record set counts as an owner from then on and
  // FreeInternalObjects will free them.
  Parent = nullptr;
  CreateInternalObjects();
}

void TData::AddChild(TData* child) {
  if (!Children) Children = std::make_unique<std::vector<TData*>>();
  // The list does not own the clones; each has to leave it through RemoveChild before it is
  // destroyed.
  Children->push_back(child);
}

void TData::RemoveChild(TData* child) {
  if (!Children) return;
  auto it = std::find(Children->begin(), Children->end(), child);
  if (it != Children->end()) Children->erase(it);
}

void TData::NotifyChildren() {
  if (!Children) return;
  // A child's handler may detach it: walk a copy.
  const std::vector<TData*> children = *Children;
  for (TData* child : children) child->SyncWithParent();
}

// Needs a parent to read from. The call at the end passes the state on to clones of this clone,
// down the whole chain.
void TData::SyncWithParent() {
  Bof = Parent->Bof;
  Eof = Parent->Eof;
  RecordCount = Parent->RecordCount;
  NotifyChildren();
}

void TData::CloseChildren() {
  if (!Children || Children->empty()) return;
  if (!ChildrenLock) ChildrenLock = std::make_unique<TCriticalSection>();
  CriticalSectionGuard guard(*ChildrenLock);
  // Closing a child removes it from the list: walk a copy, last to first.
  const std::vector<TData*> children = *Children;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    TData* child = *it;
    // The handler takes the place of Close, so such a clone may stay attached after this loop;
    // BeforeDestruction detaches it later.
    if (child->OnParentClose)
      child->OnParentClose();
    else
      child->Close();
  }
}

// ---------------------------------------------------------------------------
// Unit start-up and shut-down

void MemDataInitialize() {
  // Hooks installed before start-up are dropped here, so they have to be set after this call.
  BeginHookProc = nullptr;
  EndHookProc = nullptr;
  StringHeapBlockSize = 16376;
  StringHeapAllocSize = 16384;
  CreateFilterLexems();
  RefreshIterationCounter = 1;
  TBlockManager::OpenProcessReserve();
}

void MemDataFinalize() {
  TBlockManager::CloseProcessReserve();
  FreeFilterLexems();
}

}  // namespace ostrix
