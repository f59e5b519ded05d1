// The Variant: a 16-byte tagged value with its type codes, conversions,
// comparison, arithmetic, Variant arrays, by-reference values and custom
// Variant types registered at run time. Implemented in
// Variant.cpp (lifetime, arrays, custom-type registry), VariantConvert.cpp
// (conversions), VariantOps.cpp (comparison and arithmetic) and VariantBcd.cpp
// (the BCD custom type).
//
// Storage. Scalars live inside the Variant (no allocation). Text (8-bit and
// UTF-16) is an immutable reference-counted block shared by copies. Arrays are
// reference-counted and copied on write: the first mutable access of a shared
// array (VarArrayLock, MutableArray, VarArrayPut) gives this Variant its own
// copy, and copying a Variant whose array is locked copies the elements at
// once, so a pointer from VarArrayLock never writes into another Variant.
// Moves never allocate. A custom type's value is a pointer to a carrier that
// the type's hooks create, copy and free.
//
// Rules of this system (the filter evaluation, the record-buffer routines and
// the converters rely on them):
//
// Conversions (As*, VarAs*, VarToStr ...):
//   - Empty converts to 0, False, the date 0 and the empty text. Null raises
//     EVariantTypeCastError "Could not convert variant of type (Null) into
//     type (...)", except VarToStr / VarToWideStr, which give the empty text.
//   - Boolean True is -1 as a number and "True" as text ("False", 0).
//   - Floating point, currency and date values become integers by rounding to
//     the nearest, ties to even. A value outside the target's range (NaN and
//     infinity included) raises EVariantOverflowError "Overflow while
//     converting variant of type (%s) into type (%s)".
//   - Text to a number: an integer text (NumText's integer parser) or else a
//     float text under DefaultFormatSettings(); the texts "True" and "False"
//     (any case) count as -1 and 0. Text to Boolean: "True"/"False" or a
//     number (non-zero is True). Text to a date: TryStrToDateTime with the
//     default settings. Text that does not convert raises
//     EVariantTypeCastError "Could not convert variant of type (String) into
//     type (Double)" (with the actual kinds).
//   - Numbers to text: FloatToStr for Double, SingleToStr for Single,
//     CurrToStr for Currency, decimal for the integer kinds, DateTimeToStr for
//     Date. Text kinds convert between UTF-8 and UTF-16 without failing.
//   - Arrays and object references convert to nothing but themselves (cast
//     error); a by-reference Variant (0x400C) converts as the Variant it
//     references.
//
// Comparison (VarCompareValue):
//   - Null equals Null and Empty equals Empty; either of them against any
//     other value is vrNotEqual (neither less nor greater). So a filter's
//     "x = NULL" holds only for Null, and callers that need an order for Null
//     (sorting) decide it themselves, as the dataset does.
//   - Numbers (integer kinds, Boolean as -1/0, Single, Double, Currency, Date,
//     the BCD type) compare by value, exactly (integers against floating point
//     through an 80-bit value); a NaN is vrNotEqual to everything.
//   - Text against text: the locale-aware, case-sensitive comparison
//     (CompareStringLocale).
//   - Text against a number: numerically when the text converts to a number
//     (against a Boolean: when it converts to a Boolean); otherwise the
//     number's text and the text compare as text. Text against a Date:
//     as dates when the text converts to a date, else as text.
//   - A custom type against any other value: the other value is cast to the
//     custom type (its Cast hook; a failure raises) and the type's Compare
//     hook decides.
//   - Arrays and object references raise EVariantInvalidOpError "Invalid
//     variant operation".
//
// Arithmetic (+ - * /, VarOp):
//   - Null in either operand gives Null. Empty counts as the integer 0 (and as
//     the empty text in a concatenation); Empty op Empty is Empty.
//   - Text + text is concatenation (8-bit when both are 8-bit, else UTF-16 of
//     kind varUString). Text in any other arithmetic is converted to a number
//     first (to Double; the cast error when it does not convert).
//   - Promotion: integer kinds and Boolean (-1/0) compute exactly; the result
//     is Integer when both operands are 32-bit or narrower and the result fits,
//     else Int64 when it fits, else UInt64 when an operand is UInt64 and it
//     fits, else Double. Currency with an integer kind or Currency gives
//     Currency (exact; * rounds to 4 decimals, ties to even), or Double when
//     the result leaves Currency's range. Any Single or Double operand gives
//     Double. Date + number and Date - number give Date; any other arithmetic
//     with a Date gives Double.
//   - / always gives Double (a Double division: x / 0 is +INF, -INF or NAN).
//   - A custom operand: the other operand is cast to that custom type and the
//     type's BinaryOp hook computes (the BCD type gives BCD).
//   - Arrays and object references raise EVariantInvalidOpError.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"

namespace ostrix {

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;  // UTF-16 text
constexpr TVarType varDispatch = 0x0009;
constexpr TVarType varError = 0x000A;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varUnknown = 0x000D;
constexpr TVarType varDecimal = 0x000E;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;   // 8-bit (UTF-8) text
constexpr TVarType varAny = 0x0101;
constexpr TVarType varUString = 0x0102;  // UTF-16 text
constexpr TVarType varFirstCustom = 0x010F;
constexpr TVarType varLastCustom = 0x07FF;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;
constexpr TVarType varVariantByRef = varByRef | varVariant;  // 0x400C
constexpr TVarType varObjectRef = varByRef | varUnknown;     // 0x400D: a shared-object pointer
constexpr TVarType varByteArray = varArray | varByte;        // 0x2011

// Messages of the Variant errors.
inline constexpr const char* SVarTypeCouldNotConvert = "Could not convert variant of type (%s) into type (%s)";
inline constexpr const char* SInvalidVarCast = "Invalid variant type conversion";
inline constexpr const char* SVarTypeConvertOverflow = "Overflow while converting variant of type (%s) into type (%s)";
inline constexpr const char* SInvalidVarOp = "Invalid variant operation";
inline constexpr const char* SVarBadType = "Invalid variant type";
inline constexpr const char* SVarArrayBounds = "Variant or safe array index out of bounds";
inline constexpr const char* SVarArrayCreate = "Error creating variant or safe array";
inline constexpr const char* SVarNotArray = "Variant is not an array";
inline constexpr const char* SVarArrayLocked = "Variant or safe array is locked";

#define OSTRIX_VARIANT_ERROR(Name, Base)                                  \
  class Name : public Base {                                              \
  public:                                                                 \
    using Base::Base;                                                     \
    const char* ClassName() const noexcept override { return #Name; }     \
  };
OSTRIX_VARIANT_ERROR(EVariantError, Exception)
OSTRIX_VARIANT_ERROR(EVariantTypeCastError, EVariantError)
OSTRIX_VARIANT_ERROR(EVariantOverflowError, EVariantError)
OSTRIX_VARIANT_ERROR(EVariantInvalidOpError, EVariantError)
OSTRIX_VARIANT_ERROR(EVariantBadVarTypeError, EVariantError)
OSTRIX_VARIANT_ERROR(EVariantArrayCreateError, EVariantError)
OSTRIX_VARIANT_ERROR(EVariantBadIndexError, EVariantError)
OSTRIX_VARIANT_ERROR(EVariantNotArrayError, EVariantError)
OSTRIX_VARIANT_ERROR(EVariantArrayLockedError, EVariantError)
#undef OSTRIX_VARIANT_ERROR

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };
enum TVarOp { opAdd, opSubtract, opMultiply, opDivide };

class Variant;
class TVarArray;
class TCustomVariantType;

namespace variant_detail {
struct TextRep {
  std::atomic<int32_t> Refs{1};
  std::string Text;
};
struct WideRep {
  std::atomic<int32_t> Refs{1};
  std::u16string Text;
};
template <typename T>
inline constexpr bool IsPlainInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;
}  // namespace variant_detail

class Variant {
public:
  Variant() noexcept { u_.u64 = 0; }
  template <typename T, std::enable_if_t<variant_detail::IsPlainInteger<T>, int> = 0>
  Variant(T v) noexcept {  // NOLINT: implicit, so that a number assigns to a Variant
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1) { vtype_ = varShortInt; u_.i8 = v; }
      else if constexpr (sizeof(T) == 2) { vtype_ = varSmallint; u_.i16 = v; }
      else if constexpr (sizeof(T) == 4) { vtype_ = varInteger; u_.i32 = v; }
      else { vtype_ = varInt64; u_.i64 = v; }
    } else {
      if constexpr (sizeof(T) == 1) { vtype_ = varByte; u_.u8 = v; }
      else if constexpr (sizeof(T) == 2) { vtype_ = varWord; u_.u16 = v; }
      else if constexpr (sizeof(T) == 4) { vtype_ = varLongWord; u_.u32 = v; }
      else { vtype_ = varUInt64; u_.u64 = v; }
    }
  }
  Variant(bool v) noexcept : vtype_(varBoolean) { u_.u64 = 0; u_.i16 = v ? -1 : 0; }
  Variant(float v) noexcept : vtype_(varSingle) { u_.u64 = 0; u_.f = v; }
  Variant(double v) noexcept : vtype_(varDouble) { u_.d = v; }
  Variant(Currency v) noexcept : vtype_(varCurrency) { u_.i64 = v.Raw; }
  // 8-bit (UTF-8) text: varString.
  Variant(const char* text) : Variant(std::string_view(text ? text : "")) {}
  Variant(std::string_view text);
  Variant(const std::string& text) : Variant(std::string_view(text)) {}
  Variant(std::string&& text);
  // UTF-16 text: varOleStr.
  Variant(std::u16string_view text);
  Variant(std::u16string&& text);
  Variant(const char16_t* text) : Variant(std::u16string_view(text ? text : u"")) {}

  static Variant Null() noexcept { Variant v; v.vtype_ = varNull; return v; }
  static Variant FromDateTime(TDateTime dt) noexcept { Variant v; v.vtype_ = varDate; v.u_.d = dt; return v; }
  static Variant FromUString(std::u16string text);  // varUString
  // By-reference Variants. The referenced Variant or object must outlive this
  // Variant and its copies; copies copy the pointer.
  static Variant ByRef(Variant* target) noexcept { return ByRefPointer(varVariantByRef, target); }
  static Variant ObjectRef(void* object) noexcept { return ByRefPointer(varObjectRef, object); }
  static Variant ByRefPointer(TVarType varType, void* pointer) noexcept {
    Variant v; v.vtype_ = static_cast<TVarType>(varType | varByRef); v.u_.p = pointer; return v;
  }

  Variant(const Variant& other) : vtype_(other.vtype_), u_(other.u_) {
    if (IsManaged(vtype_)) CopyManaged(other);
  }
  Variant(Variant&& other) noexcept : vtype_(other.vtype_), u_(other.u_) {
    other.vtype_ = varEmpty;
    other.u_.u64 = 0;
  }
  Variant& operator=(const Variant& other) {
    if (this != &other) { Variant tmp(other); swap(tmp); }
    return *this;
  }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) { Clear(); swap(other); }
    return *this;
  }
  ~Variant() { if (IsManaged(vtype_)) ClearManaged(); }

  void swap(Variant& other) noexcept { std::swap(vtype_, other.vtype_); std::swap(u_, other.u_); }
  // Releases the value; the Variant becomes Empty.
  void Clear() noexcept {
    if (IsManaged(vtype_)) ClearManaged();
    vtype_ = varEmpty;
    u_.u64 = 0;
  }
  void SetNull() noexcept { Clear(); vtype_ = varNull; }

  TVarType VType() const noexcept { return vtype_; }
  // Whether Other holds this very value: the same kind with the same bytes,
  // or the same text, array or reference, shared (a copy shares it; a
  // custom type's copy is made anew). Equal values made apart may answer
  // false, never two values that differ.
  bool Identical(const Variant& other) const noexcept;
  bool IsEmpty() const noexcept { return vtype_ == varEmpty; }
  bool IsNull() const noexcept { return vtype_ == varNull; }

  // Conversions (rules at the top of this file).
  int8_t AsShortInt() const;
  uint8_t AsByte() const;
  int16_t AsSmallint() const;
  uint16_t AsWord() const;
  int32_t AsInteger() const;
  uint32_t AsLongWord() const;
  int64_t AsInt64() const;
  uint64_t AsUInt64() const;
  float AsSingle() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  std::string AsString() const;            // UTF-8; Null raises
  std::u16string AsUnicodeString() const;  // UTF-16; Null raises

  // Direct access without conversion. The kind must match (checked).
  const std::string& StringValue() const;           // varString
  const std::u16string& WideStringValue() const;    // varOleStr, varUString
  void* RefPointer() const;                         // any by-reference kind
  Variant* RefVariant() const;                      // varVariantByRef
  const TVarArray* Array() const;                   // any array, else nullptr
  TVarArray* MutableArray();                        // unshared array, else nullptr
  void* CustomData() const noexcept { return u_.p; }  // a custom type's carrier

  // Raw payload for the fixed-size kinds (the value as stored, little-endian
  // at the start of 8 bytes); used to hand a scalar's bytes on.
  const void* ScalarData() const noexcept { return &u_; }
  // A Variant of the fixed-size kind varType (an integer kind, Single,
  // Double, Currency, Date or Boolean) from its stored bytes.
  static Variant FromScalarBytes(TVarType varType, const void* bytes);
  // Byte size of a fixed-size kind's value; 0 for any other kind.
  static size_t ScalarSize(TVarType varType) noexcept;

private:
  friend class TCustomVariantType;
  friend Variant VarArrayCreate(std::span<const int64_t> bounds, TVarType elementType);

  static bool IsManaged(TVarType vt) noexcept { return !(vt & varByRef) && (vt >= varString || vt == varOleStr); }
  void CopyManaged(const Variant& other);
  void ClearManaged() noexcept;

  union Payload {
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    float f;
    double d;
    void* p;
    // Text and arrays live in reference-counted representations, made with
    // new when a Variant takes a value: every Variant holding one counts as
    // one holder, and the last frees it (ClearManaged).
    variant_detail::TextRep* s;
    variant_detail::WideRep* w;
    TVarArray* a;
  };
  TVarType vtype_ = varEmpty;
  Payload u_;
};
static_assert(sizeof(Variant) == 16, "Variant is 16 bytes");

inline void swap(Variant& a, Variant& b) noexcept { a.swap(b); }

// Empty and Null values.
inline Variant Unassigned() noexcept { return Variant(); }
inline Variant Null() noexcept { return Variant::Null(); }
inline Variant VarFromDateTime(TDateTime dt) noexcept { return Variant::FromDateTime(dt); }

// Tests of a type code (no by-reference look-through).
constexpr bool VarTypeIsText(TVarType vt) noexcept { return vt == varString || vt == varOleStr || vt == varUString; }
// The eight integer kinds (Boolean is not one of them).
constexpr bool VarTypeIsInteger(TVarType vt) noexcept {
  return vt == varSmallint || vt == varInteger || (vt >= varShortInt && vt <= varUInt64);
}
// Single, Double, Currency, Date.
constexpr bool VarTypeIsFloat(TVarType vt) noexcept {
  return vt == varSingle || vt == varDouble || vt == varCurrency || vt == varDate;
}

// Type tests. The inline ones test the Variant as it is; VarIsStr,
// VarIsOrdinal, VarIsFloat, VarIsNumeric and VarIsCustom look through a
// by-reference Variant (0x400C).
inline TVarType VarType(const Variant& v) noexcept { return v.VType(); }
inline bool VarIsEmpty(const Variant& v) noexcept { return v.VType() == varEmpty; }
inline bool VarIsNull(const Variant& v) noexcept { return v.VType() == varNull; }
inline bool VarIsClear(const Variant& v) noexcept { return v.VType() == varEmpty; }
inline bool VarIsType(const Variant& v, TVarType vt) noexcept { return v.VType() == vt; }
inline bool VarIsArray(const Variant& v) noexcept { return (v.VType() & varArray) != 0; }
inline bool VarIsByRef(const Variant& v) noexcept { return (v.VType() & varByRef) != 0; }
bool VarIsStr(const Variant& v) noexcept;       // varString, varOleStr, varUString
bool VarIsOrdinal(const Variant& v) noexcept;   // integer kinds and Boolean
bool VarIsFloat(const Variant& v) noexcept;     // Single, Double, Currency, Date
bool VarIsNumeric(const Variant& v) noexcept;   // ordinal or float
bool VarIsCustom(const Variant& v) noexcept;    // a registered custom type

// The Variant a by-reference Variant (0x400C) refers to, followed through
// any chain of references; any other Variant itself.
const Variant& FindVarData(const Variant& v);

// The kind's name as the errors show it: "Empty", "Null", "Smallint",
// "Integer", "Single", "Double", "Currency", "Date", "OleStr", "Boolean",
// "Variant", "Unknown", "ShortInt", "Byte", "Word", "LongWord", "Int64",
// "UInt64", "String", "UnicodeString", a custom type's name, "Array Byte",
// "ByRef Variant" ...
std::string VarTypeAsText(TVarType varType);

// Conversions as free functions.
std::string VarToStr(const Variant& v);          // Null gives ""
std::u16string VarToWideStr(const Variant& v);   // Null gives u""
TDateTime VarToDateTime(const Variant& v);
// The value converted to the kind varType (a simple kind, a text kind or a
// registered custom type). Unsupported target kinds raise
// EVariantTypeCastError "Invalid variant type conversion".
Variant VarAsType(const Variant& v, TVarType varType);
void VarCast(Variant& dest, const Variant& source, TVarType varType);
// The Variants' text-to-Boolean rule: TryStrToBool of NumText.h, or else an
// integer text of NumText's integer parser ("$FF"); non-zero is True.
bool TryTextToBoolean(std::string_view text, bool& value);

// Comparison and arithmetic (rules at the top of this file).
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
inline bool VarSameValue(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrEqual; }
Variant VarOp(const Variant& left, const Variant& right, TVarOp op);
inline Variant operator+(const Variant& a, const Variant& b) { return VarOp(a, b, opAdd); }
inline Variant operator-(const Variant& a, const Variant& b) { return VarOp(a, b, opSubtract); }
inline Variant operator*(const Variant& a, const Variant& b) { return VarOp(a, b, opMultiply); }
inline Variant operator/(const Variant& a, const Variant& b) { return VarOp(a, b, opDivide); }

// ---------------------------------------------------------------- arrays

struct TVarArrayBound {
  int64_t ElementCount = 0;
  int64_t LowBound = 0;
};

// The descriptor and storage of a Variant array. Elements of the fixed-size
// kinds are stored packed (zero-initialised), the first index varying
// fastest; elements of kind varVariant are Variants (Empty initially).
class TVarArray {
public:
  TVarArray(TVarType elementType, std::span<const TVarArrayBound> bounds);
  TVarArray(const TVarArray& other);
  TVarArray& operator=(const TVarArray&) = delete;

  TVarType ElementType() const noexcept { return elementType_; }
  size_t ElementSize() const noexcept { return elementSize_; }
  int DimCount() const noexcept { return static_cast<int>(bounds_.size()); }
  const TVarArrayBound& Bound(int dim) const { return bounds_.at(static_cast<size_t>(dim)); }  // 0-based
  size_t ElementCount() const noexcept { return count_; }  // all dimensions
  int LockCount() const noexcept { return lockCount_; }
  const void* Data() const noexcept;
  void* Data() noexcept;
  // Element address for the given indices (one per dimension, within bounds).
  const void* ElementAt(std::span<const int64_t> indices) const;
  void* ElementAt(std::span<const int64_t> indices);

private:
  friend class Variant;
  friend void* VarArrayLock(Variant& v);
  friend void VarArrayUnlock(Variant& v);
  size_t Offset(std::span<const int64_t> indices) const;

  std::atomic<int32_t> refs_{1};
  int32_t lockCount_ = 0;
  TVarType elementType_;
  size_t elementSize_;
  size_t count_ = 0;
  std::vector<TVarArrayBound> bounds_;
  std::vector<uint8_t> bytes_;       // fixed-size kinds
  std::vector<Variant> variants_;    // varVariant
};

// A Variant array of kind varArray | elementType with the given (low, high)
// bound pairs, one pair per dimension. Element kinds: the integer kinds,
// Single, Double, Currency, Date, Boolean and varVariant; others, an odd
// bound count or a high bound below low - 1 raise EVariantArrayCreateError.
Variant VarArrayCreate(std::span<const int64_t> bounds, TVarType elementType);
inline Variant VarArrayCreate(std::initializer_list<int64_t> bounds, TVarType elementType) {
  return VarArrayCreate(std::span<const int64_t>(bounds.begin(), bounds.size()), elementType);
}
// A one-dimensional array of kind varArray | varVariant holding the values, from index 0.
Variant VarArrayOf(std::initializer_list<Variant> values);
// The system's own array creation: the 32-bit bound pairs widened; a byte
// array of N elements is bounds (0, N - 1) with element type varByte.
void CreateVariantArray(Variant& v, std::span<const int32_t> bounds, TVarType elementType);
inline void CreateVariantArray(Variant& v, std::initializer_list<int32_t> bounds, TVarType elementType) {
  CreateVariantArray(v, std::span<const int32_t>(bounds.begin(), bounds.size()), elementType);
}

// Dimensions are 1-based. A Variant that is not an array
// (a by-reference Variant is looked through) raises EVariantNotArrayError; a
// dimension out of range raises EVariantBadIndexError.
int VarArrayDimCount(const Variant& v);  // 0 for a non-array
int64_t VarArrayLowBound(const Variant& v, int dim = 1);
int64_t VarArrayHighBound(const Variant& v, int dim = 1);
// Pointer to the elements for reading and writing: the array is made this
// Variant's own first, and while it is locked a copy of the Variant copies
// the elements. The pointer is valid until the Variant changes or dies.
void* VarArrayLock(Variant& v);
void VarArrayUnlock(Variant& v);
// Read-only pointer to the elements (no lock).
const void* VarArrayData(const Variant& v);
// Element access; indices out of bounds raise EVariantBadIndexError.
Variant VarArrayGet(const Variant& v, std::span<const int64_t> indices);
inline Variant VarArrayGet(const Variant& v, int64_t index) { return VarArrayGet(v, std::span<const int64_t>(&index, 1)); }
void VarArrayPut(Variant& v, const Variant& value, std::span<const int64_t> indices);
inline void VarArrayPut(Variant& v, const Variant& value, int64_t index) {
  VarArrayPut(v, value, std::span<const int64_t>(&index, 1));
}

// ---------------------------------------------------------------- custom types

// A Variant type whose values are carriers owned by the Variant. Subclass,
// create one instance, and register it during start-up; the registry hands
// out codes from varFirstCustom upward (never reused). Unregister at
// shut-down, after every Variant of the type is gone.
//
// The Variant calls the hooks: Clear when a Variant of the type is cleared or
// destroyed, Copy when one is copied. Conversions from the type call CastTo;
// conversions to it, and comparisons and arithmetic with another kind, call
// Cast on the other operand first, so Compare and BinaryOp always receive two
// values of this type.
class TCustomVariantType {
public:
  explicit TCustomVariantType(std::string name) : name_(std::move(name)) {}
  virtual ~TCustomVariantType() = default;
  TCustomVariantType(const TCustomVariantType&) = delete;
  TCustomVariantType& operator=(const TCustomVariantType&) = delete;

  TVarType VarType() const noexcept { return varType_; }  // 0 until registered
  const std::string& Name() const noexcept { return name_; }

  // Frees the carrier of v (v is of this type). Must not raise.
  virtual void Clear(Variant& v) noexcept = 0;
  // dest is Empty; give it a copy of source (of this type). With indirect
  // set, a by-reference source may be copied as the reference itself.
  virtual void Copy(Variant& dest, const Variant& source, bool indirect) = 0;
  // dest is Empty; make it a value of this type from source (another kind).
  // The default raises the cast error.
  virtual void Cast(Variant& dest, const Variant& source);
  // Give dest the value of source (this type) as the kind varType. The
  // default raises the cast error.
  virtual void CastTo(Variant& dest, const Variant& source, TVarType varType);
  // Both of this type. The default raises EVariantInvalidOpError.
  virtual TVariantRelationship Compare(const Variant& left, const Variant& right);
  // Both of this type; the result replaces left. The default raises
  // EVariantInvalidOpError.
  virtual void BinaryOp(Variant& left, const Variant& right, TVarOp op);

protected:
  // Makes the Empty Variant v a value of this type holding the carrier; v
  // owns the carrier from here, and the type's Clear frees it.
  void SetVariant(Variant& v, void* carrier) const noexcept;
  [[noreturn]] void RaiseCastError(TVarType from, TVarType to) const;

private:
  friend void RegisterCustomVariantType(TCustomVariantType& type);
  friend void UnregisterCustomVariantType(TCustomVariantType& type);
  std::string name_;
  TVarType varType_ = 0;
};

void RegisterCustomVariantType(TCustomVariantType& type);
void UnregisterCustomVariantType(TCustomVariantType& type);
TCustomVariantType* FindCustomVariantType(TVarType varType) noexcept;

// ---------------------------------------------------------------- BCD

// The BCD number Variant (custom type "FMTBcdVariantType", registered by
// VariantsInitialize). It converts to and from text, the number kinds and
// Currency, compares exactly and computes + - * / in BCD.
TVarType VarFMTBcd() noexcept;
Variant VarFMTBcdCreate(const TBcd& bcd);
void VarFMTBcdCreate(Variant& dest, const TBcd& bcd);
bool VarIsFMTBcd(const Variant& v) noexcept;
// The BCD value of v: a BCD Variant's own value, else v cast to BCD
// (EVariantTypeCastError when it does not convert).
TBcd VarToBcd(const Variant& v);

// Start-up and shut-down of this unit: registers and unregisters the BCD type.
void VariantsInitialize();
void VariantsFinalize();

// Error helpers shared by the Variant units.
[[noreturn]] void VarCastError(TVarType from, TVarType to);
[[noreturn]] void VarCastError();
[[noreturn]] void VarOverflowError(TVarType from, TVarType to);
[[noreturn]] void VarInvalidOp();

}  // namespace ostrix
