// Parameters of commands: single values, held objects and value arrays for
// batch execution; the parameter list and the marker items of a processed
// SQL text.
#include "framework/CRAccess.h"
#include "platform/Unicode.h"

#define OSTRIX_UNIT "CRAccess"

namespace ostrix {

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
    // FreeBuffer leaves objects alone when the data type is not a blob type, so an object held as
    // a single value is dropped separately. By now no value array is left that would make
    // DropSingleObject return early.
    DropSingleObject();
  } catch (...) {
  }
  TSharedObject::ReleaseObject(EncryptedObject);
  EncryptedObject = nullptr;
}

// singleHeldRef_ tells whether Value owns a reference, as after SetItemObject, or merely points at
// an object, as after SetObject; just an owned one is released. Value is cleared before the
// release so that it does not point at a destroyed object. ParamObject is left out because its
// reference is released through that field.
void TParamDesc::DropSingleObject() {
  if (HasValueArray()) return;
  TSharedObject* held = singleHeldRef_ ? HeldObject(Value) : nullptr;
  singleHeldRef_ = false;
  if (held && held != ParamObject) {
    Value.Clear();
    held->Release();
  }
}

TSharedObject* TParamDesc::HeldObject(const Variant& value) {
  if (value.VType() != varObjectRef) return nullptr;
  return TSharedObject::FromVariant(value);
}

// Sizes below 2 keep their value in Value itself. From 2 up, Value becomes a reference to values_,
// so the two must be set and cleared together.
void TParamDesc::AllocBuffer() {
  if (ArraySize < 2) return;
  values_.assign(static_cast<size_t>(ArraySize), Variant());
  Value = Variant::ByRefPointer(varVariantArrayRef, &values_);
}

void TParamDesc::FreeBuffer() {
  // The items' references must go first: clearing values_ would lose the pointers needed to
  // release them.
  FreeItemObjects();
  if (HasValueArray()) {
    Value.Clear();
    values_.clear();
    values_.shrink_to_fit();
  }
}

Variant* TParamDesc::GetItemPtr(int index) {
  // Index 0 passes whatever ArraySize is; with ArraySize 3, indexes 0 to 2 pass and 3 throws.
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
    return IsNull;
  }
  const Variant& item = *GetItemPtr(index);
  if (item.IsEmpty() || item.IsNull()) return true;
  // A blob item can hold an object and still be null: the blob itself decides, and an object that
  // is no TBlob counts as null.
  if (IsBlobDataType() && item.VType() == varObjectRef) {
    auto* blob = dynamic_cast<TBlob*>(HeldObject(item));
    return !blob || blob->IsNull();
  }
  return false;
}

void TParamDesc::SetNull(int index, bool value) {
  // Passing false changes nothing; an item stops being null when a value is put in it.
  if (!value) return;
  if (!HasValueArray()) {
    GetItemPtr(index);  // range check
    SetIsNull(true);
    return;
  }
  Variant& item = *GetItemPtr(index);
  if (IsBlobDataType()) {
    if (auto* blob = dynamic_cast<TBlob*>(HeldObject(item))) blob->Clear();
  } else {
    item.Clear();
  }
}

TSharedObject* TParamDesc::GetItemObject(int index) { return HeldObject(*GetItemPtr(index)); }

void TParamDesc::SetItemObject(int index, TSharedObject* value) {
  Variant& item = *GetItemPtr(index);
  // Taking the new reference before dropping the old one keeps the object alive when the same
  // object is set again.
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

void TParamDesc::SetItemValue(int index, const Variant& value) {
  Variant& item = *GetItemPtr(index);
  // An array item holds a reference on its object.
  if (HasValueArray()) {
    if (TSharedObject* old = HeldObject(item)) old->Release();
  } else {
    DropSingleObject();
  }
  item.Clear();
  item = value;
  // Arrays need no flag here, since GetNull looks at the item itself when there is a value array.
  if (ArraySize == 1) IsNull = value.IsEmpty() || value.IsNull();
}

// Copies the description only: value, array size and held objects stay as they are.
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
  // This must run while DataType still has its old value, because FreeItemObjects does nothing
  // unless that is a blob type.
  FreeItemObjects();
  if (ArraySize >= 2) {
    FreeBuffer();
    AllocBuffer();
  }
  DataType = value;
}

// A change of size discards the values of an array: FreeBuffer must see the old state, and
// AllocBuffer then fills the new array with empty items.
void TParamDesc::SetArraySize(int32_t value) {
  if (value == ArraySize) return;
  FreeBuffer();
  ArraySize = value;
  AllocBuffer();
}

void TParamDesc::SetSize(int32_t value) {
  if (value == Size) return;
  if (ArraySize >= 2) {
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
    // The array is copied into the argument before SetValueArray frees values_, so a reference to
    // this parameter's own array can be assigned too.
    SetValueArray(array ? *array : std::vector<Variant>());
    return;
  }
  DropSingleObject();
  Value = value;
  IsNull = Value.IsEmpty() || Value.IsNull();
}

// ArraySize follows the vector: three values give an array of 3, while a single one goes into
// Value and the size becomes 1.
void TParamDesc::SetValueArray(std::vector<Variant> values) {
  FreeBuffer();
  values_ = std::move(values);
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

// Items that already hold an object keep it, so a repeated call fills just the gaps.
void TParamDesc::AllocItemObjects() {
  if (!IsBlobDataType()) return;
  const bool unicode = DataType == dtWideMemo;
  if (HasValueArray()) {
    for (Variant& item : values_) {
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
    if (HeldObject(Value) == ParamObject) Value.Clear();
    TBlob* blob = ParamObject;
    ParamObject = nullptr;
    blob->Release();
  }
}

TSharedObject* TParamDesc::GetObject() { return HeldObject(Value); }

// Unlike SetItemObject, this adds no reference and leaves singleHeldRef_ false, so the caller must
// keep the object alive while Value points at it.
void TParamDesc::SetObject(TSharedObject* value) {
  DropSingleObject();
  Value.Clear();
  if (value) {
    value->ToVariant(Value);
    IsNull = false;
  } else {
    IsNull = true;
  }
}

void TParamDesc::SetIsNull(bool value) {
  IsNull = value;
  // With an array or an object in Value just the flag changes; the content stays.
  if (HasValueArray() || Value.VType() == varObjectRef) return;
  if (value)
    Value = Variant::Null();
  else if (Value.IsNull())
    Value.Clear();  // a value the parameter holds stays
}

// ---------------------------------------------------------------------------
// TParamDescs, TDAParamsInfo

int TParamDescs::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameTextAscii(Items(i)->Name, name) || UpperCase(Items(i)->Name) == UpperCase(name)) return i;
  return -1;
}

void TDAParamsInfo::Assign(const TDAParamsInfo& source) {
  Clear();
  for (int i = 0; i < source.Count(); ++i) Add()->Assign(*source.GetItem(i));
}

}  // namespace ostrix
