// Parameters of commands: single values, held objects and value arrays for
// batch execution; the parameter list and the marker items of a processed
// SQL text.
#include <cstring>
#include <utility>

#include "base/MemDataBlob.h"
#include "base/MemUtils.h"
#include "framework/CRConnection.h"
#include "framework/CRParams.h"
#include "platform/Format.h"
#include "platform/Unicode.h"

// Holds a command parameter's value in one of two forms: a single Variant in Value, or a vector in
// values_ that Value points to when ArraySize is 2 or more. Setters for size, type and array
// length release held objects and rebuild the vector through FreeBuffer and AllocBuffer. Objects
// are counted by hand, with ParamObject for the parameter's own blob, singleHeldRef_ for a
// reference taken on a caller's object, and EncryptedObject for the encrypted copy. When an
// Encryptor is set, SetValue, SetItemValue and SetObject store its output in place of the plain
// value.
#define OSTRIX_UNIT "CRAccess"

namespace ostrix {

namespace {

[[noreturn]] void RaiseCannotEncryptParam(uint16_t dataType) {
  throw Exception(Format("Data type can't be encrypted: %s", {std::to_string(dataType)}));
}

// The bytes of a byte array Variant (its first dimension).
std::span<const uint8_t> ByteArrayBytes(const Variant& value) {
  // The span points into the Variant's own array, so it is valid only while that Variant lives
  // unchanged. A Variant without an array gives an empty span.
  const TVarArray* array = value.Array();
  if (!array || array->DimCount() < 1) return {};
  const auto count = static_cast<size_t>(array->Bound(0).ElementCount);
  return {static_cast<const uint8_t*>(array->Data()), count};
}

}  // namespace

// ---------------------------------------------------------------------------
// TParamDescClass

int32_t TParamDescClass::GetConnectionOption26(TCRConnection* connection) const {
  Variant value;
  connection->GetProp(prConnectionOption26, value);
  return value.AsInteger();
}

// ---------------------------------------------------------------------------
// TParamDesc

TParamDesc::~TParamDesc() {
  // FreeBuffer is virtual; the base's work is done here without it.
  try {
    TParamDesc::FreeBuffer();
    // FreeBuffer releases objects only for blob types, so an object held by a parameter of another
    // type is dropped here. The catch keeps any exception from leaving the destructor.
    DropSingleObject();
  } catch (...) {
  }
  TSharedObject::ReleaseObject(EncryptedObject);
  EncryptedObject = nullptr;
}

void TParamDesc::DropSingleObject() {
  if (HasValueArray()) return;
  // The flag separates an object that SetItemObject took a reference on from one that SetObject
  // merely refers to; only the first is released here.
  TSharedObject* held = singleHeldRef_ ? HeldObject(Value) : nullptr;
  singleHeldRef_ = false;
  if (held && held != ParamObject) {
    // Value is cleared while the object still exists, so it is never left referring to a released
    // one.
    Value.Clear();
    held->Release();
  }
}

TSharedObject* TParamDesc::HeldObject(const Variant& value) {
  if (value.VType() != varObjectRef) return nullptr;
  return TSharedObject::FromVariant(value);
}

void TParamDesc::AllocBuffer() {
  if (ArraySize < 2) return;
  values_.assign(static_cast<size_t>(ArraySize), Variant());
  // Value refers to the vector object, not to its elements, so it stays valid when the elements
  // are replaced but not if this parameter is moved in memory.
  Value = Variant::ByRefPointer(varVariantArrayRef, &values_);
}

void TParamDesc::FreeBuffer() {
  // The object pointers live in values_, so they must be released before the vector is emptied.
  FreeItemObjects();
  itemDataTypes_.clear();
  if (HasValueArray()) {
    Value.Clear();
    values_.clear();
    values_.shrink_to_fit();
  }
}

Variant* TParamDesc::GetItemPtr(int index) {
  // Index 0 passes whatever ArraySize is, so a single value is always reachable. With ArraySize 3,
  // indexes 0 to 2 pass and 3 raises.
  if (index < 0 || (index > 0 && index >= ArraySize)) throw ERangeError(SArrayIndexOutOfRange);
  if (!HasValueArray()) {
    if (index > 0) throw ERangeError(SArrayIndexOutOfRange);
    return &Value;
  }
  if (static_cast<size_t>(index) >= values_.size()) throw ERangeError(SArrayIndexOutOfRange);
  return &values_[static_cast<size_t>(index)];
}

bool TParamDesc::GetNull(int index) {
  if (!HasValueArray()) {
    if (index != 0) GetItemPtr(index);  // range check
    // A single parameter keeps its null state in IsNull; array items have no flag, and theirs is
    // worked out from the content below.
    return IsNull;
  }
  const Variant& item = *GetItemPtr(index);
  if (item.IsEmpty() || item.IsNull()) return true;
  if (IsBlobDataType() && item.VType() == varObjectRef) {
    auto* blob = dynamic_cast<TBlob*>(HeldObject(item));
    // A blob item counts as null when it holds no blob or its blob is null, so an allocated but
    // null blob still reads as null.
    return !blob || blob->IsNull();
  }
  return false;
}

void TParamDesc::SetNull(int index, bool value) {
  // Passing false changes nothing; an item stops being null when a value is stored in it.
  if (!value) return;
  if (!HasValueArray()) {
    GetItemPtr(index);  // range check
    SetIsNull(true);
    return;
  }
  Variant& item = *GetItemPtr(index);
  if (IsBlobDataType()) {
    // The blob is emptied but stays in the item, so the item keeps its object and its reference.
    if (auto* blob = dynamic_cast<TBlob*>(HeldObject(item))) blob->Clear();
  } else {
    item.Clear();
  }
}

TSharedObject* TParamDesc::GetItemObject(int index) { return HeldObject(*GetItemPtr(index)); }

void TParamDesc::SetItemObject(int index, TSharedObject* value) {
  Variant& item = *GetItemPtr(index);
  // The new reference is taken before the old one is released, so setting the object an item
  // already holds can't destroy it in between.
  if (value) value->AddRef();
  if (HasValueArray()) {
    if (TSharedObject* old = HeldObject(item)) old->Release();
  } else {
    DropSingleObject();
    // The parameter's own blob goes when another object takes its place.
    if (ParamObject && HeldObject(item) == ParamObject && value != ParamObject) {
      TBlob* blob = ParamObject;
      ParamObject = nullptr;
      blob->Release();
    }
  }
  item.Clear();
  if (value)
    value->ToVariant(item);
  else
    item = Variant::Null();
  if (!HasValueArray()) {
    singleHeldRef_ = value != nullptr;
    IsNull = value == nullptr;
  }
}

Variant TParamDesc::GetItemAsVariant(int index) { return *GetItemPtr(index); }

void TParamDesc::SetItemValue(int index, Variant value) {
  Variant& item = *GetItemPtr(index);
  // An array item holds a reference on its object.
  if (HasValueArray()) {
    if (TSharedObject* old = HeldObject(item)) old->Release();
  } else {
    DropSingleObject();
  }
  item.Clear();
  if (ArraySize == 1) IsNull = value.IsEmpty() || value.IsNull();
  // A value that cannot be encrypted leaves the item empty.
  item = Encryptor ? EncryptValue(value) : std::move(value);
}

void TParamDesc::Assign(const TParamDesc& source) {
  Name = source.Name;
  DataType = source.DataType;
  SubDataType = source.SubDataType;
  ParamType = source.ParamType;
  Size = source.Size;
  IsNull = source.IsNull;
  IsBound = source.IsBound;
  ConvertEOL = source.ConvertEOL;
  ParamFlag = source.ParamFlag;
}

void TParamDesc::Clear() {
  SetArraySize(1);
  if (ParamObject) ParamObject->Clear();
}

void TParamDesc::SetDataType(uint16_t value) {
  if (value == DataType) return;
  // This must run while DataType still has the old value, because FreeItemObjects does nothing for
  // types that aren't blobs. Going from dtBlob to dtString would otherwise leave the blobs
  // unreleased.
  FreeItemObjects();
  if (ArraySize >= 2) {
    FreeBuffer();
    AllocBuffer();
  }
  DataType = value;
}

void TParamDesc::SetArraySize(int32_t value) {
  if (value == ArraySize) return;
  FreeBuffer();
  ArraySize = value;
  AllocBuffer();
}

void TParamDesc::SetSize(int32_t value) {
  if (value == Size) return;
  if (ArraySize >= 2) {
    // In array form a new size rebuilds the vector and the stored items are lost; a single value
    // is kept.
    FreeBuffer();
    Size = value;
    AllocBuffer();
  } else {
    Size = value;
  }
}

void TParamDesc::SetValue(const Variant& value) {
  if (value.VType() == varVariantArrayRef) {
    const auto* array = static_cast<const std::vector<Variant>*>(value.RefPointer());
    SetValueArray(array ? *array : std::vector<Variant>());
    return;
  }
  // A value that cannot be encrypted leaves Value as it was.
  Variant stored = Encryptor ? EncryptValue(value) : value;
  DropSingleObject();
  Value = std::move(stored);
  // Nullness is taken from the value as given, not from its encrypted form.
  IsNull = value.IsEmpty() || value.IsNull();
}

void TParamDesc::SetValueArray(std::vector<Variant> values) {
  FreeBuffer();
  values_ = std::move(values);
  // The list's length decides the form: three values give ArraySize 3 and an array, while one
  // value goes into Value with ArraySize 1.
  ArraySize = static_cast<int32_t>(values_.size());
  if (ArraySize >= 2) {
    Value = Variant::ByRefPointer(varVariantArrayRef, &values_);
  } else {
    // One value (or none) is a single value.
    Value = values_.empty() ? Variant() : values_.front();
    values_.clear();
    ArraySize = 1;
  }
  IsNull = false;
}

void TParamDesc::AllocItemObjects() {
  if (!IsBlobDataType()) return;
  const bool unicode = DataType == dtWideMemo;
  if (HasValueArray()) {
    for (Variant& item : values_) {
      // Items that already hold an object keep it, so repeated calls fill only the gaps.
      if (HeldObject(item)) continue;
      TBlob* blob = NewSharedObject<TBlob>(unicode);
      item.Clear();
      blob->ToVariant(item);  // the item holds the blob's one reference
    }
  } else if (!ParamObject) {
    ParamObject = NewSharedObject<TBlob>(unicode);
    Value.Clear();
    ParamObject->ToVariant(Value);
  }
}

void TParamDesc::FreeItemObjects() {
  if (!IsBlobDataType()) return;
  if (HasValueArray()) {
    for (Variant& item : values_) {
      if (TSharedObject* obj = HeldObject(item)) obj->Release();
      item = Variant::Null();
    }
  } else {
    DropSingleObject();
    if (!ParamObject) return;
    // Value is cleared only if it refers to the parameter's own blob; any other content stays.
    if (HeldObject(Value) == ParamObject) Value.Clear();
    TBlob* blob = ParamObject;
    ParamObject = nullptr;
    blob->Release();
  }
}

// In array form Value is a pointer to the vector and not an object, so the result is null;
// GetItemObject reaches the items.
TSharedObject* TParamDesc::GetObject() { return HeldObject(Value); }

void TParamDesc::SetObject(TSharedObject* value) {
  DropSingleObject();
  Value.Clear();
  if (Encryptor) {
    // An object that cannot be encrypted leaves the parameter holding none.
    IsNull = true;
    auto* blob = dynamic_cast<TBlob*>(value);
    if (value && !blob) RaiseCannotEncryptParam(DataType);
    value = EncryptObject(blob);
  }
  if (value) {
    // No reference is taken on the caller's object, so the caller has to keep it alive while the
    // parameter refers to it.
    value->ToVariant(Value);
    IsNull = false;
  } else {
    IsNull = true;
  }
}

void TParamDesc::SetIsNull(bool value) {
  IsNull = value;
  // For arrays and objects only the flag changes, so an object stays in Value even while IsNull is
  // true.
  if (HasValueArray() || Value.VType() == varObjectRef) return;
  if (value)
    Value = Variant::Null();
  else if (Value.IsNull())
    Value.Clear();  // a value the parameter holds stays
}

// ---------------------------------------------------------------------------
// Value encryption

Variant TParamDesc::EncryptValue(const Variant& value) {
  OSTRIX_ASSERT(static_cast<bool>(Encryptor));
  // Empty and null values skip the encryptor, which keeps them recognizable as null.
  if (value.IsEmpty() || value.IsNull()) return value;
  std::string text;
  std::u16string wide;
  std::vector<uint8_t> bytes;
  const void* data = nullptr;
  uint32_t size = 0;
  uint16_t passType;
  switch (DataType) {
    case dtString:
    case dtExtString:
      passType = dtString;
      if (value.VType() == varString) {
        const std::string& held = value.StringValue();
        data = held.data();
        // A string already held as varString is cut at its first zero character, while converted
        // text below is passed at full length.
        size = static_cast<uint32_t>(std::strlen(held.c_str()));
      } else {
        text = value.AsString();
        data = text.data();
        size = static_cast<uint32_t>(text.size());
      }
      break;
    case dtWideString:
    case dtExtWideString:
      passType = dtWideString;
      if (value.VType() == varUString || value.VType() == varOleStr) {
        const std::u16string& held = value.WideStringValue();
        data = held.data();
        // Sizes are in bytes at two per UTF-16 unit, so "abc" gives 6.
        size = static_cast<uint32_t>(2 * std::u16string_view(held.c_str()).size());
      } else {
        wide = value.AsUnicodeString();
        data = wide.data();
        size = static_cast<uint32_t>(2 * wide.size());
      }
      break;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      passType = dtBytes;
      if (value.VType() == varByteArray) {
        const std::span<const uint8_t> held = ByteArrayBytes(value);
        data = held.data();
        size = static_cast<uint32_t>(held.size());
      } else {
        text = value.AsString();
        data = text.data();
        size = static_cast<uint32_t>(text.size());
      }
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      passType = dtBytes;
      text = value.AsString();
      data = text.data();
      size = static_cast<uint32_t>(text.size());
      break;
    default:
      RaiseCannotEncryptParam(DataType);
  }
  Variant result;
  Encryptor(result, size == 0 ? nullptr : data, passType, size);
  // An empty value encrypted without an envelope stays as given.
  if (size == 0) return value;
  return result;
}

TBlob* TParamDesc::EncryptObject(TBlob* blob) {
  OSTRIX_ASSERT(static_cast<bool>(Encryptor));
  if (!blob) return nullptr;
  TSharedObject::ReleaseObject(EncryptedObject);
  EncryptedObject = nullptr;
  TBlob* encrypted = blob->CreateBlob();
  encrypted->SetIsUnicode(blob->IsUnicode);
  // The copy is stored in the member at once, so if the type check below raises, the next call or
  // the destructor still releases it.
  EncryptedObject = encrypted;
  uint16_t passType;
  switch (DataType) {
    case dtBlob:
      passType = dtBytes;
      break;
    case dtMemo:
    case dtWideMemo:
      // For memo types the blob's own IsUnicode decides the type passed on, not the parameter's
      // DataType.
      passType = blob->IsUnicode ? dtWideMemo : dtMemo;
      break;
    default:
      RaiseCannotEncryptParam(DataType);
  }
  const std::vector<uint8_t> plain = blob->GetAsBytes();
  uint32_t size = static_cast<uint32_t>(plain.size());
  Variant result;
  Encryptor(result, plain.empty() ? nullptr : plain.data(), passType, size);
  if (size > 0) {
    // The encryptor may answer with bytes, wide text or plain text; each is stored as raw bytes,
    // wide text at two bytes per unit.
    if (result.VType() == varByteArray)
      EncryptedObject->SetAsBytes(ByteArrayBytes(result));
    else if (result.VType() == varUString || result.VType() == varOleStr) {
      const std::u16string& w = result.WideStringValue();
      EncryptedObject->SetAsBytes({reinterpret_cast<const uint8_t*>(w.data()), 2 * w.size()});
    } else {
      const std::string t = result.AsString();
      EncryptedObject->SetAsBytes({reinterpret_cast<const uint8_t*>(t.data()), t.size()});
    }
  }
  return EncryptedObject;
}

// ---------------------------------------------------------------------------
// TParamDescs, TDAParamsInfo

int TParamDescs::IndexOfName(const std::string& name) const {
  // The first match wins and -1 means none. The upper-case comparison is a second chance for names
  // that the ASCII comparison doesn't match.
  for (int i = 0; i < Count(); ++i)
    if (SameTextAscii(Items(i)->Name, name) || UpperCase(Items(i)->Name) == UpperCase(name)) return i;
  return -1;
}

void TDAParamsInfo::Assign(const TDAParamsInfo& source) {
  // The list is emptied before the source is read, so the source must be a different list.
  Clear();
  for (int i = 0; i < source.Count(); ++i) Add()->Assign(*source.GetItem(i));
}

}  // namespace ostrix
