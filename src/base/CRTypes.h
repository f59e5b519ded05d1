// Small classes every layer uses: the exception with an error code, owning
// object lists and the name/value string lists.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"

namespace ostrix {

// Exception carrying an integer error code beside its message. The message is
// stored as given (no formatting).
class ECRError : public Exception {
public:
  ECRError(int32_t errorCode, std::string message) : Exception(std::move(message)), ErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "ECRError"; }
  const int32_t ErrorCode;
};

// Raises EListError "List index out of bounds (%d)".
[[noreturn]] void RaiseListIndexError(int index);

// The name comparison of the string lists: bytes in order, the letters a..z
// taken as A..Z, every other byte (also above 127) by value; a prefix sorts
// first. Negative, 0 or positive.
int CompareNamesAscii(std::string_view a, std::string_view b) noexcept;

// A list that owns its objects, in insertion order. Deleting, replacing or
// clearing frees the objects concerned; Extract hands one back unfreed.
template <class T>
class TCRObjectList {
public:
  TCRObjectList() = default;
  virtual ~TCRObjectList() = default;
  TCRObjectList(const TCRObjectList&) = delete;
  TCRObjectList& operator=(const TCRObjectList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  T* Items(int index) const {
    CheckIndex(index);
    return items_[static_cast<size_t>(index)].get();
  }
  T* operator[](int index) const { return Items(index); }
  T* First() const { return Items(0); }
  T* Last() const { return Items(Count() - 1); }

  // Puts an object at the index; the object that stood there is freed.
  void SetItem(int index, std::unique_ptr<T> item) {
    CheckIndex(index);
    items_[static_cast<size_t>(index)] = std::move(item);
  }
  int Add(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return Count() - 1;
  }
  void Insert(int index, std::unique_ptr<T> item) {
    if (index < 0 || index > Count()) RaiseListIndexError(index);
    items_.insert(items_.begin() + index, std::move(item));
  }
  // Removes the object at the index and frees it.
  void Delete(int index) {
    CheckIndex(index);
    items_.erase(items_.begin() + index);
  }
  int IndexOf(const T* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].get() == item) return static_cast<int>(i);
    return -1;
  }
  // Deletes (frees) the object when present; returns its former index or -1.
  int Remove(const T* item) {
    int i = IndexOf(item);
    if (i >= 0) Delete(i);
    return i;
  }
  // Takes the object out of the list without freeing it.
  std::unique_ptr<T> Extract(const T* item) {
    int i = IndexOf(item);
    if (i < 0) return nullptr;
    std::unique_ptr<T> result = std::move(items_[static_cast<size_t>(i)]);
    items_.erase(items_.begin() + i);
    return result;
  }
  void Exchange(int index1, int index2) {
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  }
  void Move(int curIndex, int newIndex) {
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    std::unique_ptr<T> item = std::move(items_[static_cast<size_t>(curIndex)]);
    items_.erase(items_.begin() + curIndex);
    items_.insert(items_.begin() + newIndex, std::move(item));
  }
  // Frees every object, from the first to the last.
  void Clear() {
    for (auto& item : items_) item.reset();
    items_.clear();
  }
  // Sorts with a "less" predicate over the objects (not stable).
  template <class Less>
  void Sort(Less less) {
    std::sort(items_.begin(), items_.end(),
              [&](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) { return less(a.get(), b.get()); });
  }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

private:
  void CheckIndex(int index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
  }
  std::vector<std::unique_ptr<T>> items_;
};

// One pair of TIntValueStringList.
struct TIntValueItem {
  std::string Name;
  int32_t Value = 0;
};

// Name to 32-bit integer pairs, in insertion order or sorted by name; names
// compared with CompareNamesAscii. The keyword tables of the lexers are built
// on it.
class TIntValueStringList {
public:
  TIntValueStringList() = default;
  virtual ~TIntValueStringList() = default;
  TIntValueStringList(const TIntValueStringList&) = delete;
  TIntValueStringList& operator=(const TIntValueStringList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Names(int index) const { return Item(index).Name; }
  int32_t Values(int index) const { return Item(index).Value; }
  bool Sorted() const { return sorted_; }

  // Sorted: binary search; the index is the match or the insertion point.
  // Unsorted: the first equal name; the index stays -1 when absent.
  bool Find(std::string_view name, int& index) const;
  int IndexOf(std::string_view name) const;
  // Appends (unsorted) or inserts in order (sorted; a present name raises
  // "String "x" is already in the list"). Returns the new item's index.
  int Add(std::string_view name, int32_t value);
  void Insert(int index, std::string_view name, int32_t value);
  void Delete(int index);
  void Clear();
  void Sort();
  void Assign(const TIntValueStringList& source);

protected:
  // Called after every Insert, Delete, Clear and Sort.
  virtual void Changed() {}
  const std::vector<TIntValueItem>& ItemList() const { return items_; }

private:
  const TIntValueItem& Item(int index) const;
  std::vector<TIntValueItem> items_;
  bool sorted_ = false;
};

// One pair of TStrValueStringList.
struct TStrValueItem {
  std::string Key;
  std::string Value;
};

// Key to text pairs (connection-string pairs), case-insensitive keys.
class TStrValueStringList {
public:
  using TNotifyEvent = std::function<void(TStrValueStringList* sender)>;

  TStrValueStringList() = default;
  virtual ~TStrValueStringList();
  TStrValueStringList(const TStrValueStringList&) = delete;
  TStrValueStringList& operator=(const TStrValueStringList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Keys(int index) const { return Item(index).Key; }
  const std::string& Values(int index) const { return Item(index).Value; }
  bool Sorted() const { return sorted_; }
  int UpdateCount() const { return updateCount_; }

  bool Find(std::string_view key, int& index) const;
  int IndexOf(std::string_view key) const;
  virtual std::string GetValueByKey(std::string_view key) const;
  virtual void SetValueByKey(std::string_view key, std::string_view value);
  int Add(std::string_view key, std::string_view value);
  void Insert(int index, std::string_view key, std::string_view value);
  void Delete(int index);
  void Clear();
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();
  // Copies this list into the destination (inside one update of it).
  void AssignTo(TStrValueStringList& dest) const;
  void Assign(const TStrValueStringList& source) { source.AssignTo(*this); }

  TNotifyEvent OnChange;

protected:
  // A descendant may refuse a new pair by raising.
  virtual void CheckNewItem(std::string_view key, std::string_view value);
  virtual void DoChange();
  void Changed();
  bool sorted_ = false;

private:
  const TStrValueItem& Item(int index) const;
  std::vector<TStrValueItem> items_;
  int updateCount_ = 0;
};

}  // namespace ostrix
