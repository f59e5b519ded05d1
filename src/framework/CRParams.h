// The parameters of a command and the parameter markers of a processed SQL
// text. Implemented in CRParams.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/CLRClasses.h"
#include "base/CRTypes.h"
#include "base/MemData.h"
#include "framework/CRDeclarations.h"
#include "framework/CREncryption.h"
#include "platform/ClassDesc.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"

namespace ostrix {

inline constexpr const char* SArrayIndexOutOfRange = "Array index out of range";

// Variant type of a parameter's value array: an array, by reference, of
// Variants. Such a Variant refers to a std::vector<Variant>.
constexpr TVarType varVariantArrayRef = varArray | varByRef | varVariant;  // 0x600C

// A range error of the run-time: an index outside the bounds of an array.
class ERangeError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ERangeError"; }
};

// ---------------------------------------------------------------------------
// Parameters

class TParamDescClass : public TClassOf<TParamDesc> {
public:
  using TClassOf::TClassOf;
  // prConnectionOption26 of the connection as an integer.
  virtual int32_t GetConnectionOption26(TCRConnection* connection) const;
};
// Descriptor type of TParamDesc; a descendant names
// TClassImpl<TMyParamDesc, TParamDescClassImpl>.
using TParamDescClassImpl = TClassImpl<TParamDesc, TParamDescClass>;

// One parameter of a command: name, type, direction, size, and a value that
// is a single Variant, a held object (a blob) or an array of Variants for
// batch execution.
//
// A single value is Value itself. With ArraySize 2 or more Value is a
// Variant of type varVariantArrayRef referring to the parameter's own value
// array. A held object is a Variant of type varObjectRef; array items hold a
// reference on their objects, a single value set by SetObject does not (its
// owner keeps it alive), except ParamObject, which the parameter owns.
class TParamDesc : public TObject {
public:
  OSTRIX_CLASS(TParamDesc, TObject, TParamDescClassImpl)

  TParamDesc() = default;
  ~TParamDesc() override;

  // --- Virtual operations
  // ArraySize 2 or more: a value array of empty Variants.
  virtual void AllocBuffer();
  // FreeItemObjects, then drops the value array.
  virtual void FreeBuffer();
  virtual bool GetNull(int index = 0);
  virtual void SetNull(int index, bool value);
  virtual TSharedObject* GetItemObject(int index);
  // Holds the object in the item (one reference); nullptr makes it Null.
  virtual void SetItemObject(int index, TSharedObject* value);
  virtual Variant GetItemAsVariant(int index);
  // The value is taken (moved in when given as a temporary).
  virtual void SetItemValue(int index, Variant value);
  // Copies the description, not the value.
  virtual void Assign(const TParamDesc& source);
  virtual void Clear();
  virtual int32_t GetMinDefaultSize() { return 0; }
  virtual void SetDataType(uint16_t value);
  virtual void SetSubDataType(uint16_t value) { SubDataType = value; }
  virtual void SetParamType(uint8_t value) { ParamType = value; }
  virtual void SetArraySize(int32_t value);
  virtual void SetSize(int32_t value);
  virtual Variant GetValue() { return Value; }
  // A varVariantArrayRef value adopts a copy of the array it refers to.
  virtual void SetValue(const Variant& value);
  virtual void SetValueArray(std::vector<Variant> values);
  virtual void SetValues(std::vector<Variant> values) { SetValueArray(std::move(values)); }
  // The item's Variant; with ArraySize 1 Value itself. "Array index out of
  // range" for an index below 0 or, above 0, not below ArraySize.
  virtual Variant* GetItemPtr(int index);
  // Blob types: every array item without an object gets a new blob; a single
  // value gets ParamObject (Unicode blobs for dtWideMemo).
  virtual void AllocItemObjects();
  virtual void FreeItemObjects();
  virtual bool IsBlobDataType() const {
    return DataType == dtBlob || DataType == dtMemo || DataType == dtWideMemo || DataType == dtObject;
  }
  virtual TSharedObject* GetObject();
  virtual void SetObject(TSharedObject* value);
  virtual bool GetIsNull() { return IsNull; }
  virtual void SetIsNull(bool value);
  virtual void SetBound(bool value) { IsBound = value; }
  virtual bool GetParamFlag() { return ParamFlag; }
  virtual void SetParamFlag(bool value) { ParamFlag = value; }
  virtual bool OptionQueryA() { return false; }
  virtual bool OptionQueryB() { return false; }

  void SetName(const std::string& value) { Name = value; }
  const std::string& GetName() const { return Name; }
  uint16_t GetDataType() const { return DataType; }
  uint16_t GetSubDataType() const { return SubDataType; }
  // The data type of an item: its own where the items were given types of
  // their own (SetItemDataTypes), else DataType.
  uint16_t GetItemDataType(int index) const {
    return index >= 0 && static_cast<size_t>(index) < itemDataTypes_.size() ? itemDataTypes_[static_cast<size_t>(index)]
                                                                            : DataType;
  }
  // One data type per item, for items of several types; empty: every item
  // has DataType. Freeing the value array drops them.
  void SetItemDataTypes(std::vector<uint16_t> types) { itemDataTypes_ = std::move(types); }
  bool HasItemDataTypes() const { return !itemDataTypes_.empty(); }
  int32_t GetArraySize() const { return ArraySize; }
  int32_t GetSize() const { return Size; }
  void SetConvertEOL(bool value) { ConvertEOL = value; }
  // The value encryptor's routine. While it is set, SetValue (for anything
  // but a value array) and SetItemValue store EncryptValue of the value
  // given, and SetObject holds EncryptObject of the object given.
  void SetEncryptor(TEncryptValueFunc value) { Encryptor = std::move(value); }
  // The stored form of a value: hexadecimal envelope text for the text
  // types, envelope bytes for the byte and blob types; Empty and Null as
  // given. Raises "Data type can't be encrypted: %s" for other types.
  Variant EncryptValue(const Variant& value);
  // A new blob (EncryptedObject) holding the encrypted contents of blob;
  // nullptr for none. The blob given is not changed.
  TBlob* EncryptObject(TBlob* blob);

  TCRCommand* Owner = nullptr;
  std::string Name;
  uint16_t DataType = dtUnknown;
  uint16_t SubDataType = 0;
  uint8_t ParamType = 0;
  int32_t Size = 0;
  Variant Value;
  bool IsNull = true;
  bool IsBound = true;
  bool ConvertEOL = false;
  bool ParamFlag = false;
  TBlob* ParamObject = nullptr;
  int32_t ArraySize = 1;
  TEncryptValueFunc Encryptor;
  TBlob* EncryptedObject = nullptr;

protected:
  // The object a Variant holds (varObjectRef), else nullptr.
  static TSharedObject* HeldObject(const Variant& value);
  bool HasValueArray() const { return Value.VType() == varVariantArrayRef; }
  // Drops a single value's object: its reference when the parameter holds
  // one (SetItemObject); the parameter's own blob stays.
  void DropSingleObject();
  std::vector<Variant> values_;
  std::vector<uint16_t> itemDataTypes_;
  bool singleHeldRef_ = false;
};

class TParamDescs : public TCRObjectList<TParamDesc> {
public:
  TParamDesc* GetItem(int index) const { return Items(index); }
  // The first parameter whose name equals name ignoring case; -1 / nullptr.
  int IndexOfName(const std::string& name) const;
  TParamDesc* FindParam(const std::string& name) const { return IndexOfName(name) < 0 ? nullptr : Items(IndexOfName(name)); }
};

// One parameter marker of a processed SQL text: its name, its parameter, and
// the 1-based positions of the marker (its '?' or ':') and of the character
// after it (after its name). The SQL generator also records the field the
// marker stands for and the builder it wrote the marker into (positions
// relative to that builder). A command that tells where its markers stand
// sets ColumnValue for a marker that is a column's whole value.
class TDAParamInfo {
public:
  void Assign(const TDAParamInfo& source) { *this = source; }

  std::string ParamName;
  TParamDesc* ParamRef = nullptr;
  int32_t StartPosition = 0;
  int32_t EndPosition = 0;
  TFieldDesc* FieldDesc = nullptr;
  bool Old = false;
  uint8_t ParamType = 0;
  AnsiStringBuilder* Builder = nullptr;
  bool ColumnValue = false;
};

class TDAParamsInfo : public TCRObjectList<TDAParamInfo> {
public:
  TDAParamInfo* GetItem(int index) const { return Items(index); }
  TDAParamInfo* Add() {
    TCRObjectList::Add(std::make_unique<TDAParamInfo>());
    return Last();
  }
  // Replaces the items by copies of the source's.
  void Assign(const TDAParamsInfo& source);
};

}  // namespace ostrix
