// Variant lifetime, text storage, arrays, type names, errors and the
// custom-type registry.
#include "platform/Variant.h"

#include <array>
#include <cstring>
#include <mutex>

#include "platform/Format.h"

#define OSTRIX_UNIT "Variant"

namespace ostrix {

using variant_detail::TextRep;
using variant_detail::WideRep;

// ---------------------------------------------------------------- errors

void VarCastError(TVarType from, TVarType to) {
  throw EVariantTypeCastError(Format(SVarTypeCouldNotConvert, {VarTypeAsText(from), VarTypeAsText(to)}));
}

void VarCastError() { throw EVariantTypeCastError(SInvalidVarCast); }

void VarOverflowError(TVarType from, TVarType to) {
  throw EVariantOverflowError(Format(SVarTypeConvertOverflow, {VarTypeAsText(from), VarTypeAsText(to)}));
}

void VarInvalidOp() { throw EVariantInvalidOpError(SInvalidVarOp); }

// ---------------------------------------------------------------- registry

namespace {

constexpr size_t kCustomSlots = varLastCustom - varFirstCustom + 1;
// Written during start-up and shut-down only; read by every Variant copy and
// clear of a custom value.
std::array<std::atomic<TCustomVariantType*>, kCustomSlots> g_customTypes{};
std::mutex g_registryLock;
// Counts up and never back, so the code of an unregistered type is not handed to another type, and
// values still carrying it find no handler.
TVarType g_nextCustom = varFirstCustom;

}  // namespace

void RegisterCustomVariantType(TCustomVariantType& type) {
  std::lock_guard<std::mutex> guard(g_registryLock);
  OSTRIX_ASSERT(type.varType_ == 0);
  if (g_nextCustom > varLastCustom) throw EVariantError("Too many custom variant types have been registered");
  type.varType_ = g_nextCustom++;
  // The release store pairs with the acquire load in FindCustomVariantType: a thread that sees the
  // pointer also sees varType_ already assigned.
  g_customTypes[type.varType_ - varFirstCustom].store(&type, std::memory_order_release);
}

// Leaves varType_ set, so the object keeps its old code. A type that was never registered has code
// 0, fails the range test and is ignored.
void UnregisterCustomVariantType(TCustomVariantType& type) {
  std::lock_guard<std::mutex> guard(g_registryLock);
  TVarType vt = type.varType_;
  if (vt < varFirstCustom || vt > varLastCustom) return;
  TCustomVariantType* expected = &type;
  // The exchange empties the slot if it still holds this very object and otherwise leaves it
  // alone.
  g_customTypes[vt - varFirstCustom].compare_exchange_strong(expected, nullptr);
}

TCustomVariantType* FindCustomVariantType(TVarType varType) noexcept {
  if (varType < varFirstCustom || varType > varLastCustom) return nullptr;
  return g_customTypes[varType - varFirstCustom].load(std::memory_order_acquire);
}

// Clear must come first, since it releases the old value according to the old type code. From then
// on the carrier is released through the Clear of the custom type, which ClearManaged calls.
void TCustomVariantType::SetVariant(Variant& v, void* carrier) const noexcept {
  v.Clear();
  v.vtype_ = varType_;
  v.u_.p = carrier;
}

void TCustomVariantType::RaiseCastError(TVarType from, TVarType to) const { VarCastError(from, to); }

void TCustomVariantType::Cast(Variant& /*dest*/, const Variant& source) { VarCastError(source.VType(), varType_); }

void TCustomVariantType::CastTo(Variant& /*dest*/, const Variant& source, TVarType varType) {
  VarCastError(source.VType(), varType);
}

// VarInvalidOp throws on every call, so no result is needed here. A custom type that supports
// comparison overrides this.
TVariantRelationship TCustomVariantType::Compare(const Variant&, const Variant&) { VarInvalidOp(); }

void TCustomVariantType::BinaryOp(Variant&, const Variant&, TVarOp) { VarInvalidOp(); }

// ---------------------------------------------------------------- names

std::string VarTypeAsText(TVarType varType) {
  // Indexed by the type code itself, so the order is fixed. The entry "$000F" fills code 15, which
  // keeps ShortInt at 16 and UInt64 at 21.
  static constexpr const char* kNames[] = {"Empty",   "Null",     "Smallint", "Integer",  "Single",  "Double",
                                           "Currency", "Date",    "OleStr",   "Dispatch", "Error",   "Boolean",
                                           "Variant",  "Unknown", "Decimal",  "$000F",    "ShortInt", "Byte",
                                           "Word",     "LongWord", "Int64",   "UInt64"};
  TVarType base = varType & varTypeMask;
  std::string result;
  if (base < std::size(kNames)) {
    result = kNames[base];
  } else if (base == varString) {
    result = "String";
  } else if (base == varAny) {
    result = "Any";
  } else if (base == varUString) {
    result = "UnicodeString";
  } else if (TCustomVariantType* type = FindCustomVariantType(base)) {
    result = type->Name();
  } else {
    result = Format("$%.4x", {static_cast<unsigned>(base)});
  }
  // The flags were masked off for the lookup and come back as prefixes, array first. An Integer
  // code with both flags reads "ByRef Array Integer".
  if (varType & varArray) result = "Array " + result;
  if (varType & varByRef) result = "ByRef " + result;
  return result;
}

// ---------------------------------------------------------------- lifetime

Variant::Variant(std::string_view text) : vtype_(varString) {
  u_.s = new TextRep{};
  u_.s->Text.assign(text);
}

Variant::Variant(std::string&& text) : vtype_(varString) {
  u_.s = new TextRep{};
  u_.s->Text = std::move(text);
}

Variant::Variant(std::u16string_view text) : vtype_(varOleStr) {
  u_.w = new WideRep{};
  u_.w->Text.assign(text);
}

Variant::Variant(std::u16string&& text) : vtype_(varOleStr) {
  u_.w = new WideRep{};
  u_.w->Text = std::move(text);
}

// varOleStr and varUString share the WideRep storage, so changing the tag is enough and the text
// is not copied again.
Variant Variant::FromUString(std::u16string text) {
  Variant v(std::move(text));
  v.vtype_ = varUString;
  return v;
}

// Expects vtype_ and u_ to hold a plain copy of other's fields already; this adds the ownership.
// Text and unlocked arrays are shared by counting one more reference. Relaxed order is enough for
// that, because other holds a reference throughout and the count cannot reach zero meanwhile.
void Variant::CopyManaged(const Variant& other) {
  TVarType vt = other.vtype_;
  if (vt == varString) {
    u_.s->Refs.fetch_add(1, std::memory_order_relaxed);
  } else if (vt == varOleStr || vt == varUString) {
    u_.w->Refs.fetch_add(1, std::memory_order_relaxed);
  } else if (vt & varArray) {
    // While an array is locked, someone may write through the raw pointer from VarArrayLock, which
    // bypasses the unsharing in MutableArray. Sharing it would let those writes show in the copy,
    // so the elements are duplicated.
    if (u_.a->lockCount_ > 0) {
      u_.a = new TVarArray(*other.u_.a);
    } else {
      u_.a->refs_.fetch_add(1, std::memory_order_relaxed);
    }
  } else {
    // Drop the copied fields before anything can throw. Otherwise this Variant would claim a
    // carrier that belongs to other, and clearing both would release it twice. The custom Copy
    // also starts from an empty destination.
    vtype_ = varEmpty;
    u_.u64 = 0;
    TCustomVariantType* type = FindCustomVariantType(vt);
    if (!type) throw EVariantBadVarTypeError(SVarBadType);
    type->Copy(*this, other, false);
  }
}

// Gives up one reference and deletes the storage when fetch_sub returns 1, meaning this was the
// last holder. The acquire-release order makes what other holders did with the data visible before
// the deletion.
void Variant::ClearManaged() noexcept {
  TVarType vt = vtype_;
  if (vt == varString) {
    if (u_.s->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete u_.s;
  } else if (vt == varOleStr || vt == varUString) {
    if (u_.w->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete u_.w;
  } else if (vt & varArray) {
    if (u_.a->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete u_.a;
  } else if (TCustomVariantType* type = FindCustomVariantType(vt)) {
    type->Clear(*this);
  }
  // Done for every kind, even when no custom type was found, so a later clear has nothing left to
  // release.
  vtype_ = varEmpty;
  u_.u64 = 0;
}

const std::string& Variant::StringValue() const {
  OSTRIX_ASSERT(vtype_ == varString);
  return u_.s->Text;
}

const std::u16string& Variant::WideStringValue() const {
  OSTRIX_ASSERT(vtype_ == varOleStr || vtype_ == varUString);
  return u_.w->Text;
}

void* Variant::RefPointer() const {
  OSTRIX_ASSERT(vtype_ & varByRef);
  return u_.p;
}

Variant* Variant::RefVariant() const {
  OSTRIX_ASSERT(vtype_ == varVariantByRef);
  return static_cast<Variant*>(u_.p);
}

// Yields null for an array held by reference too, because u_ then holds the plain pointer of the
// reference and not an owned TVarArray.
const TVarArray* Variant::Array() const {
  if ((vtype_ & varArray) && !(vtype_ & varByRef)) return u_.a;
  return nullptr;
}

// Copy on write: a shared array is duplicated before the caller may change it, so the other
// holders keep their elements. Pointers taken earlier from Array() may then refer to the block
// that was left behind.
TVarArray* Variant::MutableArray() {
  if (!(vtype_ & varArray) || (vtype_ & varByRef)) return nullptr;
  if (u_.a->refs_.load(std::memory_order_acquire) > 1) {
    TVarArray* own = new TVarArray(*u_.a);
    // The other holders may have let go since the count was loaded, so this can turn out to be the
    // last reference and must delete the old block.
    if (u_.a->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete u_.a;
    u_.a = own;
  }
  return u_.a;
}

// Compares representation, not value. Two separately built texts with equal characters differ here
// because their pointers differ, and the doubles 0.0 and -0.0 differ in their sign bit.
bool Variant::Identical(const Variant& other) const noexcept {
  if (vtype_ != other.vtype_) return false;
  if (vtype_ == varEmpty || vtype_ == varNull) return true;
  // A scalar's bytes beyond its size may be anything.
  if (const size_t size = ScalarSize(vtype_); size != 0) return std::memcmp(&u_, &other.u_, size) == 0;
  return u_.p == other.u_.p;
}

// A result of 0 also serves as the test for "not a scalar". The code is not masked, so one
// carrying the array or by-reference flag gives 0 as well.
size_t Variant::ScalarSize(TVarType varType) noexcept {
  switch (varType) {
    case varShortInt:
    case varByte:
      return 1;
    case varSmallint:
    case varWord:
    case varBoolean:
      return 2;
    case varInteger:
    case varLongWord:
    case varSingle:
      return 4;
    case varInt64:
    case varUInt64:
    case varDouble:
    case varCurrency:
    case varDate:
      return 8;
    default:
      return 0;
  }
}

Variant Variant::FromScalarBytes(TVarType varType, const void* bytes) {
  size_t size = ScalarSize(varType);
  OSTRIX_ASSERT(size != 0);
  Variant v;
  v.vtype_ = varType;
  std::memcpy(&v.u_, bytes, size);
  // Brings every nonzero 16-bit pattern to the one form of True, so a stored 1 becomes -1 and two
  // True values have equal bytes for Identical.
  if (varType == varBoolean) v.u_.i16 = v.u_.i16 ? -1 : 0;
  return v;
}

// ---------------------------------------------------------------- type tests

const Variant& FindVarData(const Variant& v) {
  const Variant* p = &v;
  // The limit of 16 steps ends the walk when references form a cycle. In that case the result is
  // itself still a reference, as it is when a null pointer stops the walk.
  for (int depth = 0; p->VType() == varVariantByRef && depth < 16; ++depth) {
    const Variant* next = p->RefVariant();
    if (!next) break;
    p = next;
  }
  return *p;
}

namespace {
const Variant& Through(const Variant& v) { return FindVarData(v); }
}  // namespace

bool VarIsStr(const Variant& v) noexcept { return VarTypeIsText(Through(v).VType()); }

bool VarIsOrdinal(const Variant& v) noexcept {
  TVarType vt = Through(v).VType();
  return VarTypeIsInteger(vt) || vt == varBoolean;
}

bool VarIsFloat(const Variant& v) noexcept { return VarTypeIsFloat(Through(v).VType()); }

bool VarIsNumeric(const Variant& v) noexcept { return VarIsOrdinal(v) || VarIsFloat(v); }

bool VarIsCustom(const Variant& v) noexcept { return FindCustomVariantType(Through(v).VType()) != nullptr; }

// ---------------------------------------------------------------- arrays

namespace {

// Texts are no element type of their own, since their ScalarSize is 0; they are stored as elements
// of a varVariant array.
bool ValidElementType(TVarType vt) noexcept { return vt == varVariant || Variant::ScalarSize(vt) != 0; }

const Variant& ArrayVariant(const Variant& v) {
  const Variant& target = Through(v);
  if (!target.Array()) throw EVariantNotArrayError(SVarNotArray);
  return target;
}

// Casting const away merely undoes the const added for the call, as the walk started from a
// modifiable Variant.
Variant& ArrayVariant(Variant& v) { return const_cast<Variant&>(ArrayVariant(static_cast<const Variant&>(v))); }

const TVarArrayBound& DimBound(const Variant& v, int dim) {
  const TVarArray* a = ArrayVariant(v).Array();
  // Callers count dimensions from 1, whereas Bound counts from 0.
  if (dim < 1 || dim > a->DimCount()) throw EVariantBadIndexError(SVarArrayBounds);
  return a->Bound(dim - 1);
}

}  // namespace

TVarArray::TVarArray(TVarType elementType, std::span<const TVarArrayBound> bounds)
    : elementType_(elementType),
      elementSize_(elementType == varVariant ? sizeof(Variant) : Variant::ScalarSize(elementType)),
      bounds_(bounds.begin(), bounds.end()) {
  // Without dimensions there are no elements; otherwise the product starts at 1. Counts of 3 and 4
  // give 12, and a dimension of 0 makes the whole array empty.
  size_t count = bounds_.empty() ? 0 : 1;
  for (const TVarArrayBound& b : bounds_) {
    if (b.ElementCount < 0 || b.ElementCount > (int64_t{1} << 40)) throw EVariantArrayCreateError(SVarArrayCreate);
    count *= static_cast<size_t>(b.ElementCount);
    if (count > (size_t{1} << 40)) throw EVariantArrayCreateError(SVarArrayCreate);
  }
  count_ = count;
  // One of the two vectors is filled, depending on the element type: Variants need construction
  // and clearing, scalars lie packed as zeroed bytes. Data and ElementAt make the same choice.
  if (elementType_ == varVariant) {
    variants_.resize(count_);
  } else {
    bytes_.resize(count_ * elementSize_);
  }
}

// refs_ and lockCount_ are deliberately not taken over: they describe who holds the other block,
// not its contents.
TVarArray::TVarArray(const TVarArray& other)
    : elementType_(other.elementType_),
      elementSize_(other.elementSize_),
      count_(other.count_),
      bounds_(other.bounds_),
      bytes_(other.bytes_),
      variants_(other.variants_) {}

const void* TVarArray::Data() const noexcept {
  if (elementType_ == varVariant) return variants_.data();
  return bytes_.data();
}

void* TVarArray::Data() noexcept {
  if (elementType_ == varVariant) return variants_.data();
  return bytes_.data();
}

// Turns indices into an element number, with the first index varying fastest. For counts 3 and 4
// with low bounds 0 and 1, the indices 2 and 3 become 2 and 2 from the start of their dimensions,
// giving 2 + 2 * 3 = 8.
size_t TVarArray::Offset(std::span<const int64_t> indices) const {
  if (indices.size() != bounds_.size()) throw EVariantBadIndexError(SVarArrayBounds);
  size_t offset = 0;
  size_t stride = 1;
  for (size_t i = 0; i < bounds_.size(); ++i) {
    int64_t rel = indices[i] - bounds_[i].LowBound;
    // Must precede the casts to size_t, where a negative distance would turn into a huge offset.
    if (rel < 0 || rel >= bounds_[i].ElementCount) throw EVariantBadIndexError(SVarArrayBounds);
    offset += static_cast<size_t>(rel) * stride;
    stride *= static_cast<size_t>(bounds_[i].ElementCount);
  }
  return offset;
}

const void* TVarArray::ElementAt(std::span<const int64_t> indices) const {
  size_t i = Offset(indices);
  if (elementType_ == varVariant) return &variants_[i];
  return bytes_.data() + i * elementSize_;
}

void* TVarArray::ElementAt(std::span<const int64_t> indices) {
  return const_cast<void*>(static_cast<const TVarArray*>(this)->ElementAt(indices));
}

Variant VarArrayCreate(std::span<const int64_t> bounds, TVarType elementType) {
  if (bounds.empty() || bounds.size() % 2 != 0 || !ValidElementType(elementType))
    throw EVariantArrayCreateError(SVarArrayCreate);
  std::vector<TVarArrayBound> dims;
  dims.reserve(bounds.size() / 2);
  for (size_t i = 0; i < bounds.size(); i += 2) {
    int64_t low = bounds[i];
    int64_t high = bounds[i + 1];
    // A high bound one below the low bound is allowed and means an empty dimension: 0 and -1 give
    // 0 elements, 1 and 5 give 5.
    if (high < low - 1) throw EVariantArrayCreateError(SVarArrayCreate);
    dims.push_back({high - low + 1, low});
  }
  Variant v;
  v.u_.a = new TVarArray(elementType, dims);
  // Tagged after the allocation, so if the constructor of TVarArray throws, v is still empty and
  // its destructor has no array to release.
  v.vtype_ = static_cast<TVarType>(varArray | elementType);
  return v;
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
  // An empty list gives the bounds 0 and -1, hence an array with no elements.
  Variant v = VarArrayCreate({0, static_cast<int64_t>(values.size()) - 1}, varVariant);
  Variant* items = static_cast<Variant*>(v.MutableArray()->Data());
  size_t i = 0;
  for (const Variant& value : values) items[i++] = value;
  return v;
}

void CreateVariantArray(Variant& v, std::span<const int32_t> bounds, TVarType elementType) {
  std::vector<int64_t> wide(bounds.begin(), bounds.end());
  // The new array is complete before the assignment, so v keeps its old value when the bounds or
  // the element type are refused.
  v = VarArrayCreate(wide, elementType);
}

// Answers 0 for a value that is no array, where the bound functions raise EVariantNotArrayError.
int VarArrayDimCount(const Variant& v) {
  const Variant& target = Through(v);
  return target.Array() ? target.Array()->DimCount() : 0;
}

int64_t VarArrayLowBound(const Variant& v, int dim) { return DimBound(v, dim).LowBound; }

int64_t VarArrayHighBound(const Variant& v, int dim) {
  const TVarArrayBound& b = DimBound(v, dim);
  // Low bound 1 with 5 elements gives 5; an empty dimension gives one less than its low bound.
  return b.LowBound + b.ElementCount - 1;
}

// Unshares first, so writes through the returned pointer cannot reach other holders. The raised
// count then makes CopyManaged duplicate the array until VarArrayUnlock has been called as often
// as this.
void* VarArrayLock(Variant& v) {
  TVarArray* a = ArrayVariant(v).MutableArray();
  ++a->lockCount_;
  return a->Data();
}

void VarArrayUnlock(Variant& v) {
  // A locked array is never shared (VarArrayLock unshared it), so no copy is needed here.
  TVarArray* a = const_cast<TVarArray*>(ArrayVariant(v).Array());
  // A surplus unlock is ignored, which keeps the count from going negative.
  if (a->lockCount_ > 0) --a->lockCount_;
}

const void* VarArrayData(const Variant& v) { return ArrayVariant(v).Array()->Data(); }

// Returns a copy, so changing the result does not touch the array; use VarArrayPut for that.
Variant VarArrayGet(const Variant& v, std::span<const int64_t> indices) {
  const TVarArray* a = ArrayVariant(v).Array();
  const void* p = a->ElementAt(indices);
  if (a->ElementType() == varVariant) return *static_cast<const Variant*>(p);
  return Variant::FromScalarBytes(a->ElementType(), p);
}

void VarArrayPut(Variant& v, const Variant& value, std::span<const int64_t> indices) {
  Variant& target = ArrayVariant(v);
  TVarType elementType = target.Array()->ElementType();
  // Convert before unsharing, so a failed conversion leaves the array alone.
  Variant converted = elementType == varVariant ? value : VarAsType(value, elementType);
  // A bad index raises here before any element is written, though the array may have been unshared
  // by then.
  void* p = target.MutableArray()->ElementAt(indices);
  if (elementType == varVariant) {
    *static_cast<Variant*>(p) = std::move(converted);
  } else {
    // The conversion made the value the element type, so its first ScalarSize bytes are exactly
    // one packed element.
    std::memcpy(p, converted.ScalarData(), Variant::ScalarSize(elementType));
  }
}

}  // namespace ostrix
