// The local index of a data source: sorting and searching its record
// handles by the key item of a constraint.
#include <algorithm>

#include "platform/CodePages.h"
#include "sqlengine/CRVirtualData.h"

// Keeps the record handles of a data source ordered by the key item of a constraint and finds
// matches by binary search. Sort compares record with record, while Search compares a record with
// the key's value, so both must follow the same kind and collation for a search to work. Find
// drives Search repeatedly until it holds the first accepted position from StartPosition on, and
// mirrors the result in the constraint's IndexPosition.
#define OSTRIX_UNIT "CRVirtualData"

namespace ostrix {

int64_t TVirtualLocalIndex::KeyKind(const TVirtualConstraint& constraint) {
  // at() throws for a KeyItem out of range; a negative one becomes a huge size_t and is caught as
  // well.
  const TVirtualConstraintItem& key = constraint.Items.at(static_cast<size_t>(constraint.KeyItem));
  const int32_t fieldNo = Owner->FieldDescs.at(static_cast<size_t>(key.FieldIndex)).FieldNo;
  return GetFieldKind(fieldNo);
}

void TVirtualLocalIndex::Sort(const TVirtualConstraint& constraint) {
  // QuickSort reads a pivot before it tests its bounds, so it must not be entered without records.
  if (Records.empty()) return;
  const TVirtualConstraintItem& key = constraint.Items.at(static_cast<size_t>(constraint.KeyItem));
  QuickSort(KeyKind(constraint), key, 0, static_cast<int>(Records.size()) - 1);
}

// Quick sort that recurses into the smaller part and loops over the other.
void TVirtualLocalIndex::QuickSort(int64_t kind, const TVirtualConstraintItem& key, int low, int high) {
  do {
    // The pivot is held by value because the swaps below may move its entry. The scans stop at
    // entries equal to it, which keeps i and j inside the range.
    const int64_t pivot = Records[static_cast<size_t>(low + (high - low) / 2)];
    int i = low;
    int j = high;
    do {
      while (CompareRecords(kind, Records[static_cast<size_t>(i)], pivot, key.Collation, key.CollationName) < 0) ++i;
      while (CompareRecords(kind, Records[static_cast<size_t>(j)], pivot, key.Collation, key.CollationName) > 0) --j;
      if (i <= j) {
        if (i < j) std::swap(Records[static_cast<size_t>(i)], Records[static_cast<size_t>(j)]);
        if (SortRaisesStartPosition && StartPosition < i) StartPosition = i;
        ++i;
        --j;
      }
    } while (i <= j);
    // With low 0, high 9, j 2 and i 4, the part 0..2 is sorted by recursion and 4..9 by the loop.
    // Recursing into the smaller part keeps the stack depth logarithmic.
    if (j - low < high - i) {
      if (low < j) QuickSort(kind, key, low, j);
      low = i;
    } else {
      if (i < high) QuickSort(kind, key, i, high);
      high = j;
    }
  } while (low < high);
}

int32_t TVirtualLocalIndex::Find(TVirtualConstraint& constraint) {
  const TVirtualConstraintItem& key = constraint.Items.at(static_cast<size_t>(constraint.KeyItem));
  // A null key matches no record under any operation.
  if (key.Value.ValueType == vvkNull) {
    constraint.IndexPosition = -1;
    return -1;
  }
  const int64_t kind = KeyKind(constraint);
  Variant converted;
  if (!key.Converted && !Owner->ValueToVariant(key.FieldIndex, key.Value, converted)) {
    constraint.IndexPosition = -1;
    return -1;
  }
  int32_t found = -1;
  int low = StartPosition;
  int high = static_cast<int>(Records.size()) - 1;
  for (;;) {
    // Search returns some accepted entry, not the first, so each hit narrows the window below it.
    // As high drops under p every time, the loop ends.
    const int32_t p = Search(kind, key, converted, low, high);
    if (p < 0) break;
    found = p;
    constraint.IndexPosition = p;
    // Look for an earlier entry the operation accepts, down to the first of a run.
    low = std::max((p - 1) / 2, StartPosition);
    high = p - 1;
  }
  if (found < 0) constraint.IndexPosition = -1;
  return found;
}

int32_t TVirtualLocalIndex::Search(int64_t kind, const TVirtualConstraintItem& key, const Variant& converted, int low,
                                   int high) {
  TVirtualData& data = *Owner;
  const TVirtualValue& value = key.Value;
  // The key's value in the form the column handle compares.
  int64_t intValue = 0;
  double floatValue = 0;
  std::string ansiValue;
  std::u16string wideValue;
  // The flags exclude one another, so just one value form is filled and the same form is compared
  // in the loop.
  const bool isInteger = IsIntegerKind(kind);
  const bool isFloat = !isInteger && (IsFloatKind(kind) || IsDateTimeKind(kind));
  const bool isAnsi = !isInteger && !isFloat && IsAnsiStringKind(kind);
  const bool isWide = !isInteger && !isFloat && !isAnsi && IsWideStringKind(kind);
  if (key.Converted) {
    intValue = value.IntValue;
    floatValue = value.FloatValue;
    if (isAnsi) ansiValue = value.ValueType == vvkWideText ? Utf16ToUtf8(value.WideStrValue) : value.StrValue();
    if (isWide) wideValue = value.ValueType == vvkAnsiText ? Utf8ToUtf16(value.StrValue()) : value.WideStrValue;
  } else {
    if (isInteger) intValue = converted.AsInt64();
    if (isFloat) floatValue = converted.AsDouble();
    if (isAnsi) ansiValue = converted.AsString();
    if (isWide) wideValue = converted.AsUnicodeString();
  }

  while (high >= 0 && low <= high) {
    const int mid = low + (high - low) / 2;
    const int64_t record = GetItemRecord(Records[static_cast<size_t>(mid)]);
    int c;
    if (isInteger)
      c = data.CompareInt64(kind, record, intValue);
    else if (isFloat)
      c = data.CompareFloat(kind, record, floatValue);
    else if (isAnsi)
      c = data.CompareAnsiString(kind, record, ansiValue, key.Collation, key.CollationName);
    else if (isWide)
      c = data.CompareWideString(kind, record, wideValue, key.Collation, key.CollationName);
    else
      c = data.CompareVariant(kind, record, key.Converted ? value.Value : converted);
    // c is the record's order relative to the key. For records 1, 3, 5, 7 and "greater than 3",
    // mid 1 gives c = 0 and moves low to 2, where 5 is accepted.
    switch (key.Operation) {
      case vcoEqual:
        if (c == 0) return mid;
        if (c < 0) low = mid + 1; else high = mid - 1;
        break;
      case vcoGreater:
        if (c > 0) return mid;
        low = mid + 1;
        break;
      case vcoLess:
        if (c < 0) return mid;
        // Entries below the key form the front of the list, so a miss can only be followed by a
        // hit further left.
        high = mid - 1;
        break;
      case vcoGreaterOrEqual:
        if (c >= 0) return mid;
        low = mid + 1;
        break;
      case vcoLessOrEqual:
        if (c <= 0) return mid;
        high = mid - 1;
        break;
      default:
        return -1;
    }
  }
  return -1;
}

void TVirtualLocalIndex::Clear() { Records.clear(); }

void TVirtualLocalIndex::DeleteRecord(int64_t rowId) {
  // The list is ordered by key and not by row id, hence the linear scan. Erasing keeps the order
  // but shifts later positions down by one; an absent id changes nothing.
  const auto it = std::find(Records.begin(), Records.end(), rowId);
  if (it != Records.end()) Records.erase(it);
}

}  // namespace ostrix
