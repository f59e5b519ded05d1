// The BCD number Variant: a custom Variant type whose carrier is a TBcd.
#include <memory>

#include "platform/Variant.h"

#define OSTRIX_UNIT "Variant"

namespace ostrix {

namespace {

// Decimal text with "." whatever the process settings say, for exact
// integer <-> BCD conversions.
TFormatSettings PointSettings() {
  // Integers reach and leave TBcd as text, so both directions must agree on the separator. CastTo
  // also searches for '.' to tell a fraction from a whole number, which fails if the text uses
  // another one.
  TFormatSettings fs;
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  return fs;
}

// Each BCD Variant owns a heap TBcd through its custom data pointer: Create allocates it, Copy
// duplicates it and Clear deletes it. No two Variants share a carrier, which is why BinaryOp may
// write its result in place. The one registered instance lives in g_bcdType.
class TFMTBcdVariantType : public TCustomVariantType {
public:
  TFMTBcdVariantType() : TCustomVariantType("FMTBcdVariantType") {}

  // Unchecked cast: the caller must already know that v holds this custom type.
  static const TBcd& Value(const Variant& v) { return *static_cast<const TBcd*>(v.CustomData()); }

  // The TBcd is copied before SetVariant touches dest, so value may refer to the carrier dest
  // holds now. The released pointer belongs to dest and ends in Clear.
  void Create(Variant& dest, const TBcd& value) const { SetVariant(dest, std::make_unique<TBcd>(value).release()); }

  void Clear(Variant& v) noexcept override { delete static_cast<TBcd*>(v.CustomData()); }

  void Copy(Variant& dest, const Variant& source, bool /*indirect*/) override { Create(dest, Value(source)); }

  void Cast(Variant& dest, const Variant& source) override {
    const Variant& v = FindVarData(source);
    TVarType vt = v.VType();
    TBcd bcd;
    switch (vt) {
      case varEmpty:
      case varShortInt:
      case varByte:
      case varSmallint:
      case varWord:
      case varInteger:
      case varLongWord:
      case varInt64:
      case varBoolean: {
        // Empty comes out as 0 and a true Boolean as -1, because that is what AsInt64 gives for
        // them.
        if (!TryStrToBcd(std::to_string(v.AsInt64()), bcd, PointSettings())) RaiseCastError(vt, VarType());
        break;
      }
      case varUInt64:
        // Kept apart from the other integers because AsInt64 raises an overflow for values above
        // the signed range.
        if (!TryStrToBcd(std::to_string(v.AsUInt64()), bcd, PointSettings())) RaiseCastError(vt, VarType());
        break;
      case varSingle:
      case varDouble:
      case varDate:
        if (!TryDoubleToBcd(v.AsDouble(), bcd)) VarOverflowError(vt, VarType());
        break;
      case varCurrency:
        if (!CurrToBcd(v.AsCurrency(), bcd)) VarOverflowError(vt, VarType());
        break;
      case varString:
      case varOleStr:
      case varUString:
        // Parsed without PointSettings, unlike the integer cases, since this text comes from
        // outside and not from std::to_string.
        if (!TryStrToBcd(v.AsString(), bcd)) RaiseCastError(vt, VarType());
        break;
      default:
        RaiseCastError(vt, VarType());
    }
    Create(dest, bcd);
  }

  void CastTo(Variant& dest, const Variant& source, TVarType varType) override {
    const TBcd& bcd = Value(source);
    switch (varType) {
      case varString:
      case varOleStr:
      case varUString:
        // The Variant built from the text is converted once more so that dest gets the exact text
        // kind asked for.
        dest = VarAsType(Variant(BcdToStr(bcd)), varType);
        return;
      case varBoolean:
        dest = Variant(!BcdIsZero(bcd));
        return;
      case varCurrency: {
        Currency c;
        if (!BcdToCurr(bcd, c)) VarOverflowError(VarType(), varType);
        dest = Variant(c);
        return;
      }
      case varSingle:
      case varDouble:
      case varDate:
        dest = VarAsType(Variant(BcdToDouble(bcd)), varType);
        return;
      case varShortInt:
      case varByte:
      case varSmallint:
      case varWord:
      case varInteger:
      case varLongWord:
      case varInt64:
      case varUInt64: {
        // Exact for whole numbers; a fraction rounds through the double.
        Variant number;
        // Whole numbers travel as text, since a double would lose digits beyond 53 bits. With a
        // fraction, 2.5 goes through the double and becomes 2, and 3.5 becomes 4.
        std::string text = BcdToStr(bcd, PointSettings());
        if (text.find('.') == std::string::npos) {
          number = Variant(text);
        } else {
          number = Variant(BcdToDouble(bcd));
        }
        try {
          dest = VarAsType(number, varType);
        } catch (const EVariantOverflowError&) {
          // Raised again so that the error names the BCD type as the source, not the text or
          // double used on the way.
          VarOverflowError(VarType(), varType);
        }
        return;
      }
      default:
        RaiseCastError(VarType(), varType);
    }
  }

  TVariantRelationship Compare(const Variant& left, const Variant& right) override {
    int c = BcdCompare(Value(left), Value(right));
    return c < 0 ? vrLessThan : c > 0 ? vrGreaterThan : vrEqual;
  }

  void BinaryOp(Variant& left, const Variant& right, TVarOp op) override {
    const TBcd& a = Value(left);
    const TBcd& b = Value(right);
    // a refers to the carrier of left, and b may too, so the result is built apart and stored when
    // the operation is complete.
    TBcd result;
    switch (op) {
      case opAdd: result = BcdAdd(a, b); break;
      case opSubtract: result = BcdSubtract(a, b); break;
      case opMultiply: result = BcdMultiply(a, b); break;
      case opDivide: result = BcdDivide(a, b); break;
    }
    *static_cast<TBcd*>(left.CustomData()) = result;
  }
};

// Null before VariantsInitialize and after VariantsFinalize. VarFMTBcd and VarIsFMTBcd accept that
// state, while creating or converting a value asserts.
std::unique_ptr<TFMTBcdVariantType> g_bcdType;

TFMTBcdVariantType& BcdType() {
  OSTRIX_ASSERT(g_bcdType != nullptr);
  return *g_bcdType;
}

}  // namespace

TVarType VarFMTBcd() noexcept { return g_bcdType ? g_bcdType->VarType() : 0; }

Variant VarFMTBcdCreate(const TBcd& bcd) {
  Variant v;
  BcdType().Create(v, bcd);
  return v;
}

void VarFMTBcdCreate(Variant& dest, const TBcd& bcd) { BcdType().Create(dest, bcd); }

bool VarIsFMTBcd(const Variant& v) noexcept { return g_bcdType && FindVarData(v).VType() == g_bcdType->VarType(); }

TBcd VarToBcd(const Variant& v) {
  const Variant& value = FindVarData(v);
  TFMTBcdVariantType& type = BcdType();
  if (value.VType() == type.VarType()) return TFMTBcdVariantType::Value(value);
  Variant cast;
  type.Cast(cast, value);
  // Returns a copy, because the carrier dies with the local Variant.
  return TFMTBcdVariantType::Value(cast);
}

void VariantsInitialize() {
  if (g_bcdType) return;
  auto type = std::make_unique<TFMTBcdVariantType>();
  // Registered before it is stored: if registration throws, g_bcdType stays null and a later call
  // can try again.
  RegisterCustomVariantType(*type);
  g_bcdType = std::move(type);
}

void VariantsFinalize() {
  if (!g_bcdType) return;
  // Unregistered before the object is destroyed, so the registry does not keep a pointer to a dead
  // type.
  UnregisterCustomVariantType(*g_bcdType);
  g_bcdType.reset();
}

}  // namespace ostrix
