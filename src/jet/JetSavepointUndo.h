// State that a writer holds in memory beyond the journal (changed index
// pages, a table's counters) kept per savepoint of the journal, so that
// going back to a savepoint brings that state back too.
//
// A savepoint is named by its journal id (TJetJournal::BeginSavepoint);
// savepoints nest, a later one has a larger id. Before a writer first changes
// the state of a key (a page number, say) inside the innermost savepoint it
// saves the state there (Saved tells whether it did already); only the first
// save of a key per savepoint counts. Release hands what an ended savepoint
// kept to the one enclosing it, where a key saved there already keeps its
// older state; Restore gives each key's state at the start of a savepoint
// and ends it with every later one.
//
// A savepoint around each row operation keeps a few keys and ends at once:
// a level's keys are looked up in its list while they are few, through a
// hash table only beyond that, and the memory of an ended level serves the
// next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ostrix {

template <class T>
class TJetSavepointUndo {
public:
  bool Empty() const { return levels_.empty(); }
  bool Saved(uint64_t id, int32_t key) const {
    return !levels_.empty() && levels_.back().Id == id && levels_.back().Find(key) != nullptr;
  }
  // The state kept for Key in savepoint Id when that is the innermost one
  // that kept any; null otherwise.
  T* Find(uint64_t id, int32_t key) {
    if (levels_.empty() || levels_.back().Id != id) return nullptr;
    return levels_.back().Find(key);
  }
  // The id of the innermost savepoint that keeps anything; 0 when none does.
  uint64_t InnermostId() const { return levels_.empty() ? 0 : levels_.back().Id; }
  // Keeps State as Key's state at the start of savepoint Id, the innermost
  // one open (savepoints above it have ended: what they kept is dropped).
  void Save(uint64_t id, int32_t key, T state) {
    while (!levels_.empty() && levels_.back().Id > id) Drop();
    if (levels_.empty() || levels_.back().Id != id) Push(id);
    TLevel& level = levels_.back();
    if (level.Find(key) == nullptr) level.Add(key, std::move(state));
  }
  // Savepoint Id and every later one ended keeping their changes; Enclosing
  // (0: none, the changes stay for good) is the innermost one still open.
  void Release(uint64_t id, uint64_t enclosing) {
    const size_t first = FirstOf(id);
    if (first == levels_.size()) return;
    if (enclosing == 0) {
      while (levels_.size() > first) Drop();
      return;
    }
    // One level whose enclosing savepoint kept nothing yet becomes that
    // savepoint's level as it is.
    if (levels_.size() == first + 1 && (first == 0 || levels_[first - 1].Id != enclosing)) {
      levels_.back().Id = enclosing;
      return;
    }
    size_t at = first - 1;  // the enclosing savepoint's level
    if (first == 0 || levels_[first - 1].Id != enclosing) {
      // A level of its own for the enclosing savepoint, below the ended ones.
      TLevel level = Fresh(enclosing);
      levels_.insert(levels_.begin() + static_cast<std::ptrdiff_t>(first), std::move(level));
      at = first;
    }
    TLevel& target = levels_[at];
    for (size_t i = at + 1; i < levels_.size(); ++i)
      for (auto& [key, state] : levels_[i].States)
        if (target.Find(key) == nullptr) target.Add(key, std::move(state));
    while (levels_.size() > at + 1) Drop();
  }
  // Ends savepoint Id and every later one; Apply(key, state) is called once
  // for each key saved in them, with its state at the start of Id.
  template <class F>
  void Restore(uint64_t id, F&& apply) {
    const size_t first = FirstOf(id);
    if (first == levels_.size()) return;
    std::unordered_set<int32_t> done;
    for (size_t i = first; i < levels_.size(); ++i)
      for (auto& [key, state] : levels_[i].States)
        if (done.insert(key).second) apply(key, state);
    while (levels_.size() > first) Drop();
  }
  void Clear() {
    levels_.clear();
    spare_ = TLevel{};
  }

private:
  // Keys looked up in the list up to this many; beyond, through Index.
  static constexpr size_t ListedKeys = 16;

  struct TLevel {
    uint64_t Id = 0;
    std::vector<std::pair<int32_t, T>> States;
    std::unordered_map<int32_t, size_t> Index;  // key -> place in States, beyond ListedKeys

    T* Find(int32_t key) { return const_cast<T*>(static_cast<const TLevel*>(this)->Find(key)); }
    const T* Find(int32_t key) const {
      if (States.size() <= ListedKeys) {
        for (const auto& [k, state] : States)
          if (k == key) return &state;
        return nullptr;
      }
      auto it = Index.find(key);
      return it == Index.end() ? nullptr : &States[it->second].second;
    }
    void Add(int32_t key, T state) {
      States.emplace_back(key, std::move(state));
      if (States.size() == ListedKeys + 1) {
        for (size_t i = 0; i < States.size(); ++i) Index.emplace(States[i].first, i);
      } else if (States.size() > ListedKeys + 1) {
        Index.emplace(key, States.size() - 1);
      }
    }
  };

  // The first level of Id or later (levels_.size() when there is none).
  size_t FirstOf(uint64_t id) const {
    size_t first = levels_.size();
    while (first > 0 && levels_[first - 1].Id >= id) --first;
    return first;
  }
  TLevel Fresh(uint64_t id) {
    TLevel level = std::move(spare_);
    spare_ = TLevel{};
    level.Id = id;
    return level;
  }
  void Push(uint64_t id) { levels_.push_back(Fresh(id)); }
  // Drops the innermost level; a small one keeps its memory for the next.
  void Drop() {
    TLevel& level = levels_.back();
    if (level.States.capacity() <= 4 * ListedKeys) {
      level.States.clear();
      level.Index.clear();
      spare_ = std::move(level);
    }
    levels_.pop_back();
  }

  std::vector<TLevel> levels_;  // innermost last
  TLevel spare_;
};

}  // namespace ostrix
