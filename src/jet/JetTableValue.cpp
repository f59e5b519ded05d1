// Values, column sets and column lists.
#include <algorithm>

#include "convert/DateTimeText.h"
#include "jet/JetFormat.h"
#include "jet/JetTable.h"
#include "platform/CodePages.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/Unicode.h"

namespace ostrix {

// ---- TJetValue ----

void TJetValue::SetVariant(const Variant& value) {
  Value = value;
  TVarType vt = value.VType() & varTypeMask;
  // Arrays and references are refused here, so binary data cannot be set through this method.
  if (value.VType() & (varArray | varByRef)) throw EJetError("Unknown variant type");
  switch (vt) {
    case varEmpty:
    case varNull:
      // Empty and Null both end as type 0 with a Null value, which leaves one form of "no value"
      // to test for.
      DataType = 0;
      Value = Variant::Null();
      return;
    case varOleStr:
    case varString:
    case varUString: DataType = jdtShortText; return;
    // Only the type code is generalized. Value keeps the variant as given, so a Currency or
    // Decimal loses no digits by being labelled jdtDouble.
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDecimal: DataType = jdtDouble; return;
    case varSmallint:
    case varInteger:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64: DataType = jdtLongInteger; return;
    case varDate: DataType = jdtDateTime; return;
    default:
      // BCD variants are recognized by a call, not by a case label, so they are picked out here
      // before the type is refused.
      if (VarIsFMTBcd(value)) {
        DataType = jdtDouble;
        return;
      }
      throw EJetError("Unknown variant type");
  }
}

// These readers turn Null into an empty or zero result. A caller that must tell Null from 0 has to
// ask IsNull first.
std::string TJetValue::AsString() const { return IsNull() ? std::string() : VarToStr(Value); }
uint8_t TJetValue::AsByte() const { return IsNull() ? 0 : Value.AsByte(); }
int16_t TJetValue::AsSmallInt() const { return IsNull() ? 0 : Value.AsSmallint(); }
int32_t TJetValue::AsInteger() const { return IsNull() ? 0 : Value.AsInteger(); }
int64_t TJetValue::AsInt64() const { return IsNull() ? 0 : Value.AsInt64(); }
bool TJetValue::AsBoolean() const { return IsNull() ? false : Value.AsBoolean(); }
float TJetValue::AsSingle() const { return IsNull() ? 0.0f : Value.AsSingle(); }
double TJetValue::AsDouble() const { return IsNull() ? 0.0 : Value.AsDouble(); }
Currency TJetValue::AsCurrency() const { return IsNull() ? Currency{} : Value.AsCurrency(); }

TDateTime TJetValue::AsDateTime() const {
  if (IsNull()) return 0.0;
  if (DataType == jdtShortText || DataType == jdtLongText) {
    // Read as a comparison in SQL reads it (ReadDateText).
    return DateTextToDateTime(ReadDateTextOrRaise(VarToStr(Value)));
  }
  return Value.AsDateTime();
}

TBytes TJetValue::AsBytes() const {
  // Only values labelled jdtOLEObject give bytes; other types give an empty result, not an error.
  if (DataType != jdtOLEObject || IsNull()) return {};
  const TVarArray* a = Value.Array();
  // The copy below takes the element count as a byte count, which holds only for one-byte
  // elements.
  if (!a || a->ElementSize() != 1) return {};
  const uint8_t* p = static_cast<const uint8_t*>(a->Data());
  return TBytes(p, p + a->ElementCount());
}

namespace {

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII names (the usual case) compare without the Unicode case mapping,
// which maps only a..z among them. The mapping goes character by character
// and keeps ASCII ASCII, so the first two ASCII characters that differ in
// case-blind ASCII, after an ASCII start that matches, decide already; any
// other byte leaves the decision to the mapping.
bool SameName(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // The first non-ASCII byte on either side hands the whole names, not just the rest, to the
    // Unicode mapping.
    if ((x | y) >= 0x80) return UpperCase(a) == UpperCase(b);
    if (x != y && UpCaseAscii(static_cast<char>(x)) != UpCaseAscii(static_cast<char>(y))) return false;
  }
  if (a.size() == b.size()) return true;
  // One name is now a case-blind prefix of the other. With "Id" and "ID2" the tail "2" is ASCII,
  // so they differ; a tail with other bytes is left to the mapping.
  if (IsAscii(a.size() > common ? a.substr(common) : b.substr(common))) return false;
  return UpperCase(a) == UpperCase(b);
}

// Reduces a result to -1, 0 or 1, because Compare reserves -2 for values that cannot be compared.
int32_t Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The order is by code unit, not by the column's sort order: UTF-16 units in upper case when case
// is ignored, otherwise the bytes as stored.
int32_t CompareText(const std::string& a, const std::string& b, int32_t matchMode) {
  if (matchMode == jmmIgnoreCase) {
    std::u16string ua = UpperCase(Utf8ToUtf16(a)), ub = UpperCase(Utf8ToUtf16(b));
    return ua == ub ? 0 : ua > ub ? 1 : -1;
  }
  return a == b ? 0 : a > b ? 1 : -1;
}

int32_t FromRelationship(TVariantRelationship r) {
  switch (r) {
    case vrEqual: return 0;
    case vrGreaterThan: return 1;
    case vrLessThan: return -1;
    default: return -2;
  }
}

// A GUID's text in one form: upper case, without blanks.
std::string GuidKey(const std::string& s) {
  // Only blanks and letter case are evened out. Braces and hyphens stay and count in the
  // comparison.
  std::string out;
  for (char c : s)
    if (c != ' ') out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  return out;
}

}  // namespace

// Returns -1, 0 or 1, or -2 when the values have no order, as when just one is Null. The column's
// type picks the comparison before the value's own type does: in a text column 10 against 9
// compares "10" with "9" and gives -1.
int32_t TJetValue::Compare(const TJetValue& other, const TJetDataType& columnType, int32_t matchMode) const {
  bool n1 = IsNull(), n2 = other.IsNull();
  if (n1 && n2) return 0;
  if (n1 || n2) return -2;
  uint8_t ct = columnType.Code;
  if (columnType.IsText()) return CompareText(AsString(), other.AsString(), matchMode);
  // Replication IDs and extended date-times are equal when their values are.
  if (ct == jdtReplicationID) return CompareText(GuidKey(AsString()), GuidKey(other.AsString()), jmmExact);
  if (ct == jdtDateTimeExtended) {
    if (DataType == jdtDateTimeExtended && other.DataType == jdtDateTimeExtended) {
      try {
        // The time stamp holds microseconds; the 100-nanosecond digit is kept beside it.
        int32_t c = FromRelationship(VarCompareValue(Value, other.Value));
        // The ticks only break a tie between equal time stamps; a -2 from the variant comparison
        // passes through unchanged.
        if (c == 0 && ExtendedTicks != other.ExtendedTicks) c = ExtendedTicks < other.ExtendedTicks ? -1 : 1;
        return c;
      } catch (const Exception&) {
        return CompareText(AsString(), other.AsString(), jmmExact);
      }
    }
    return -2;
  }
  // Binary values in a binary column have no order here, so Matches answers false for them even
  // under jsoNotEqual.
  if (TJetDataType::IsBinary(DataType) && TJetDataType::IsBinary(ct)) return -2;
  if (ct == jdtYesNo) {
    // True ranks above false, whatever number the variant uses for true.
    bool a = AsBoolean(), b = other.AsBoolean();
    return a == b ? 0 : a ? 1 : -1;
  }
  // Date-times compare as date-times, texts read as writes read them.
  if (ct == jdtDateTime) return Sign(CompareDateTime(AsDateTime(), other.AsDateTime()));
  // Values of a compatible type compare as variants; what remains falls back to comparing texts.
  if (columnType.IsCompatible(DataType)) return FromRelationship(VarCompareValue(Value, other.Value));
  return CompareText(AsString(), other.AsString(), matchMode);
}

bool TJetValue::Matches(const TJetValue& pattern, const TJetDataType& columnType, int32_t matchMode) const {
  // The Null tests must be settled before the guard below, which would answer false for every Null
  // value.
  switch (pattern.SearchOperator) {
    case jsoIsNull: return IsNull();
    case jsoIsNotNull: return !IsNull();
    default: break;
  }
  // Compare calls two Nulls equal, but in a search a Null matches no comparison, so it is stopped
  // here.
  if (IsNull() || pattern.IsNull()) return false;
  int32_t c = Compare(pattern, columnType, matchMode);
  // This has to come before the operators: -2 would otherwise pass as "less" and as "not equal".
  if (c == -2) return false;
  switch (pattern.SearchOperator) {
    // A pattern without an operator is searched for as equality.
    case jsoNone:
    case jsoEqual: return c == 0;
    case jsoGreater: return c > 0;
    case jsoLess: return c < 0;
    case jsoGreaterOrEqual: return c >= 0;
    case jsoLessOrEqual: return c <= 0;
    case jsoNotEqual: return c != 0;
    default: return false;
  }
}

// ---- TJetColumnSet ----

TJetColumnSet::TJetColumnSet(int32_t count) { entries_.resize(static_cast<size_t>(std::max(count, 0))); }

TJetColumnSet::Entry& TJetColumnSet::At(int32_t index) {
  if (index < 0 || index >= GetCount()) throw EJetError("Column set index %d out of bounds", {index});
  return entries_[static_cast<size_t>(index)];
}

const TJetColumnSet::Entry& TJetColumnSet::At(int32_t index) const {
  if (index < 0 || index >= GetCount()) throw EJetError("Column set index %d out of bounds", {index});
  return entries_[static_cast<size_t>(index)];
}

TJetValue* TJetColumnSet::GetValue(int32_t index) {
  Entry& e = At(index);
  // A shared value hides the entry's own one. The caller gets the shared object itself, so changes
  // made through the pointer reach its other users.
  return e.Shared ? e.Shared : &e.Value;
}

void TJetColumnSet::SetValue(int32_t index, TJetValue value) {
  Entry& e = At(index);
  e.Value = std::move(value);
  // Ends the sharing; otherwise GetValue would go on returning the shared object and hide the new
  // value. The shared object is not written to.
  e.Shared = nullptr;
}

// The entry's own value stays beneath the shared one, and passing nullptr brings it back.
void TJetColumnSet::ShareValue(int32_t index, TJetValue* value) { At(index).Shared = value; }

int32_t TJetColumnSet::Add(std::string_view name) {
  entries_.emplace_back().Name.assign(name);
  return GetCount() - 1;
}

int32_t TJetColumnSet::AddValue(std::string name, TJetValue value) {
  Entry& e = entries_.emplace_back();
  e.Name = std::move(name);
  e.Value = std::move(value);
  return GetCount() - 1;
}

int32_t TJetColumnSet::AddShared(std::string name, TJetValue* value) {
  Entry& e = entries_.emplace_back();
  e.Name = std::move(name);
  e.Shared = value;
  return GetCount() - 1;
}

int32_t TJetColumnSet::AddInteger(std::string name, int64_t value) {
  // The variant keeps all 64 bits although the type code says long integer, so GetAsInt64 can read
  // large numbers back.
  return AddValue(std::move(name), TJetValue(jdtLongInteger, Variant(value)));
}

int32_t TJetColumnSet::AddString(std::string name, std::string text) {
  return AddValue(std::move(name), TJetValue(jdtShortText, Variant(std::move(text))));
}

// Names compare without regard to case, and the first of several equal names wins.
int32_t TJetColumnSet::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (SameName(entries_[i].Name, name))
      return static_cast<int32_t>(i);
  return -1;
}

TJetValue* TJetColumnSet::FindValue(std::string_view name) {
  int32_t i = IndexOf(name);
  return i < 0 ? nullptr : GetValue(i);
}

std::string TJetColumnSet::GetAsString(std::string_view name) {
  // A missing name reads the same as a Null value, here and in the readers below. Use FindValue
  // where the difference matters.
  TJetValue* v = FindValue(name);
  return v ? v->AsString() : std::string();
}
int32_t TJetColumnSet::GetAsInteger(std::string_view name) {
  TJetValue* v = FindValue(name);
  return v ? v->AsInteger() : 0;
}
int64_t TJetColumnSet::GetAsInt64(std::string_view name) {
  TJetValue* v = FindValue(name);
  return v ? v->AsInt64() : 0;
}
uint8_t TJetColumnSet::GetAsByte(std::string_view name) {
  TJetValue* v = FindValue(name);
  return v ? v->AsByte() : 0;
}
TBytes TJetColumnSet::GetAsBytes(std::string_view name) {
  TJetValue* v = FindValue(name);
  return v ? v->AsBytes() : TBytes();
}

void TJetColumnSet::SetValueByName(std::string_view name, TJetValue value) {
  int32_t i = IndexOf(name);
  // A name the set does not hold is ignored; no entry is added.
  if (i >= 0) SetValue(i, std::move(value));
}

// ---- TJetColumns ----

TJetColumn* TJetColumns::GetItem(int32_t index) const {
  if (index < 0 || index >= GetCount()) throw EJetError("Column index %d out of bounds", {index});
  return items_[static_cast<size_t>(index)];
}

TJetColumn* TJetColumns::FindByNumber(int32_t columnNumber) const {
  // The column number is stored in the definition and need not equal the position in this list.
  for (TJetColumn* c : items_)
    if (c->ColumnNumber == columnNumber) return c;
  return nullptr;
}

TJetColumn* TJetColumns::FindByName(std::string_view name) const {
  for (TJetColumn* c : items_)
    if (SameName(c->Name, name)) return c;
  return nullptr;
}

TJetColumn* TJetColumns::FindByType(uint8_t typeCode) const {
  for (TJetColumn* c : items_)
    if (c->TypeCode == typeCode) return c;
  return nullptr;
}

namespace {
// Sees direct use only. Sort gets chains right by placing one column at a time.
bool Uses(const TJetColumn* a, const TJetColumn* b) {
  for (const std::string& n : a->ExpressionColumnNames)
    if (SameName(n, b->Name)) return true;
  return false;
}
}  // namespace

void TJetColumns::Sort(int32_t mode) {
  // A list is sorted once, and later calls do nothing whatever their mode.
  // ComputeCalculatedColumns also reads this flag to decide whether the expressions still need
  // parsing.
  if (sorted_) return;
  sorted_ = true;
  switch (mode) {
    case 0:
      std::stable_sort(items_.begin(), items_.end(),
                       [](const TJetColumn* a, const TJetColumn* b) { return a->ColumnNumber < b->ColumnNumber; });
      break;
    case 1:
      std::stable_sort(items_.begin(), items_.end(),
                       [](const TJetColumn* a, const TJetColumn* b) { return a->VarIndex < b->VarIndex; });
      break;
    case 2:
      std::stable_sort(items_.begin(), items_.end(),
                       [](const TJetColumn* a, const TJetColumn* b) { return a->Index < b->Index; });
      break;
    default: {
      // Dependencies are a partial order: place each column after every
      // column it uses (a cycle keeps the given order).
      std::vector<TJetColumn*> out;
      // Needs ExpressionColumnNames filled in beforehand, since a column with no names looks
      // independent. If A uses B and B uses C, the list A, B, C gives up C first, then B, then A.
      std::vector<TJetColumn*> rest = items_;
      while (!rest.empty()) {
        bool moved = false;
        for (size_t i = 0; i < rest.size(); ++i) {
          bool ready = true;
          // Leaving out j == i keeps a column that names itself from blocking its own placement.
          for (size_t j = 0; j < rest.size() && ready; ++j)
            if (j != i && Uses(rest[i], rest[j])) ready = false;
          if (ready) {
            out.push_back(rest[i]);
            rest.erase(rest.begin() + static_cast<ptrdiff_t>(i));
            moved = true;
            // The scan starts again from the front, so independent columns keep their given order
            // and no index is used after the erase.
            break;
          }
        }
        // No column could be placed, so the rest form a cycle or depend on one. Appending them as
        // they stand is what ends the loop.
        if (!moved) {
          out.insert(out.end(), rest.begin(), rest.end());
          rest.clear();
        }
      }
      items_ = std::move(out);
      break;
    }
  }
}

}  // namespace ostrix
