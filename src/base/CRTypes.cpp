/*
 * Implements the two pair lists over one shared lookup, which scans an unsorted list from the
 * front and bisects a sorted one. Adding goes through that lookup when the list is sorted, both to
 * refuse a present name and to obtain the position that keeps the order. Changes to the items end
 * in a change hook; the text list holds its hook back while its update count is not zero. Range
 * checks come before the vector is touched, because the vector's own erase and insert do not
 * check.
 */
#include "base/CRTypes.h"

#include "platform/Format.h"
#include "platform/Unicode.h"

namespace ostrix {

void RaiseListIndexError(int index) {
  throw EListError(Format("List index out of bounds (%d)", {index}));
}

int CompareNamesAscii(std::string_view a, std::string_view b) noexcept { return CompareTextAscii(a, b); }

namespace {

// Find over any item vector; Text(item) gives the compared text.
template <class Item, class Text>
bool FindIn(const std::vector<Item>& items, bool sorted, std::string_view name, int& index, Text text) {
  index = -1;
  if (!sorted) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (CompareNamesAscii(text(items[i]), name) == 0) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  // Narrows low..high, both inclusive. For A, C, E and the name D, C is smaller so low becomes 2,
  // then E is larger so high becomes 1; the loop ends with low 2, where D belongs.
  bool found = false;
  int low = 0;
  int high = static_cast<int>(items.size()) - 1;
  while (low <= high) {
    int middle = (low + high) / 2;
    int c = CompareNamesAscii(text(items[static_cast<size_t>(middle)]), name);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) {
        found = true;
        // Puts low above high, which ends the loop with low on the match. Among equal names this
        // need not be the first.
        low = middle;
      }
    }
  }
  index = low;
  return found;
}

[[noreturn]] void RaiseDuplicate(std::string_view name) {
  throw Exception("String \"" + std::string(name) + "\" is already in the list");
}

}  // namespace

// ---- TIntValueStringList

const TIntValueItem& TIntValueStringList::Item(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return items_[static_cast<size_t>(index)];
}

bool TIntValueStringList::Find(std::string_view name, int& index) const {
  return FindIn(items_, sorted_, name, index, [](const TIntValueItem& i) -> std::string_view { return i.Name; });
}

int TIntValueStringList::IndexOf(std::string_view name) const {
  int index;
  // The result of Find decides, since a miss in a sorted list leaves a valid insertion point in
  // index.
  return Find(name, index) ? index : -1;
}

int TIntValueStringList::Add(std::string_view name, int32_t value) {
  int index = Count();
  // An unsorted list skips Find, so index stays at Count() and duplicates are accepted; otherwise
  // Find replaces it with the insertion point.
  if (sorted_ && Find(name, index)) RaiseDuplicate(name);
  Insert(index, name, value);
  return index;
}

void TIntValueStringList::Insert(int index, std::string_view name, int32_t value) {
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  items_.insert(items_.begin() + index, TIntValueItem{std::string(name), value});
  Changed();
}

void TIntValueStringList::Delete(int index) {
  // Called only for its range check.
  Item(index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TIntValueStringList::Clear() {
  items_.clear();
  Changed();
}

void TIntValueStringList::Sort() {
  std::sort(items_.begin(), items_.end(), [](const TIntValueItem& a, const TIntValueItem& b) {
    return CompareNamesAscii(a.Name, b.Name) < 0;
  });
  // Later Find and Add calls now bisect; Clear leaves the flag set.
  sorted_ = true;
  Changed();
}

void TIntValueStringList::Assign(const TIntValueStringList& source) {
  // Clearing first would otherwise empty the source as well.
  if (&source == this) return;
  Clear();
  for (const TIntValueItem& item : source.items_) Add(item.Name, item.Value);
}

// ---- TStrValueStringList

TStrValueStringList::~TStrValueStringList() {
  updateCount_ = 1;  // destroying fires no change event
  items_.clear();
}

const TStrValueItem& TStrValueStringList::Item(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return items_[static_cast<size_t>(index)];
}

bool TStrValueStringList::Find(std::string_view key, int& index) const {
  return FindIn(items_, sorted_, key, index, [](const TStrValueItem& i) -> std::string_view { return i.Key; });
}

int TStrValueStringList::IndexOf(std::string_view key) const {
  int index;
  return Find(key, index) ? index : -1;
}

std::string TStrValueStringList::GetValueByKey(std::string_view key) const {
  int index;
  // An absent key and a key stored with an empty value give the same result.
  return Find(key, index) ? items_[static_cast<size_t>(index)].Value : std::string();
}

void TStrValueStringList::SetValueByKey(std::string_view key, std::string_view value) {
  int index;
  if (Find(key, index)) {
    items_[static_cast<size_t>(index)].Value = std::string(value);
    Changed();
  } else {
    Insert(Count(), key, value);
  }
}

int TStrValueStringList::Add(std::string_view key, std::string_view value) {
  int index = Count();
  if (sorted_ && Find(key, index)) RaiseDuplicate(key);
  Insert(index, key, value);
  return index;
}

void TStrValueStringList::Insert(int index, std::string_view key, std::string_view value) {
  // Runs before any change, so a descendant that raises here leaves the list as it was.
  CheckNewItem(key, value);
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  items_.insert(items_.begin() + index, TStrValueItem{std::string(key), std::string(value)});
  Changed();
}

void TStrValueStringList::Delete(int index) {
  Item(index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TStrValueStringList::Clear() {
  items_.clear();
  Changed();
}

void TStrValueStringList::EndUpdate() {
  --updateCount_;
  // With nested updates only the outermost end notifies, even if nothing was changed in between.
  Changed();
}

void TStrValueStringList::Changed() {
  if (updateCount_ == 0) DoChange();
}

void TStrValueStringList::DoChange() {
  if (OnChange) OnChange(this);
}

void TStrValueStringList::CheckNewItem(std::string_view, std::string_view) {}

void TStrValueStringList::AssignTo(TStrValueStringList& dest) const {
  if (&dest == this) return;
  dest.BeginUpdate();
  try {
    dest.Clear();
    for (const TStrValueItem& item : items_) dest.Add(item.Key, item.Value);
  } catch (...) {
    // Rebalances the count before passing the exception on; otherwise the destination would stay
    // silent. Pairs copied so far remain.
    dest.EndUpdate();
    throw;
  }
  dest.EndUpdate();
}

}  // namespace ostrix
