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
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ostrix {

template <class T>
class TJetSavepointUndo {
public:
  bool Empty() const { return levels_.empty(); }
  bool Saved(uint64_t id, int32_t key) const {
    return !levels_.empty() && levels_.back().Id == id && levels_.back().Keys.count(key) != 0;
  }
  // Keeps State as Key's state at the start of savepoint Id, the innermost
  // one open (savepoints above it have ended: what they kept is dropped).
  void Save(uint64_t id, int32_t key, T state) {
    while (!levels_.empty() && levels_.back().Id > id) levels_.pop_back();
    if (levels_.empty() || levels_.back().Id != id) levels_.push_back(TLevel{id, {}, {}});
    TLevel& level = levels_.back();
    if (level.Keys.insert(key).second) level.States.emplace_back(key, std::move(state));
  }
  // Savepoint Id and every later one ended keeping their changes; Enclosing
  // (0: none, the changes stay for good) is the innermost one still open.
  void Release(uint64_t id, uint64_t enclosing) {
    std::vector<TLevel> ended = Take(id);
    if (ended.empty() || enclosing == 0) return;
    // One level whose enclosing savepoint kept nothing yet becomes that
    // savepoint's level as it is.
    if (ended.size() == 1 && (levels_.empty() || levels_.back().Id != enclosing)) {
      ended.front().Id = enclosing;
      levels_.push_back(std::move(ended.front()));
      return;
    }
    if (levels_.empty() || levels_.back().Id != enclosing) levels_.push_back(TLevel{enclosing, {}, {}});
    TLevel& level = levels_.back();
    for (TLevel& e : ended)
      for (auto& [key, state] : e.States)
        if (level.Keys.insert(key).second) level.States.emplace_back(key, std::move(state));
  }
  // Ends savepoint Id and every later one; Apply(key, state) is called once
  // for each key saved in them, with its state at the start of Id.
  template <class F>
  void Restore(uint64_t id, F&& apply) {
    std::unordered_set<int32_t> done;
    for (TLevel& level : Take(id))
      for (auto& [key, state] : level.States)
        if (done.insert(key).second) apply(key, state);
  }
  void Clear() { levels_.clear(); }

private:
  struct TLevel {
    uint64_t Id;
    std::vector<std::pair<int32_t, T>> States;
    std::unordered_set<int32_t> Keys;
  };
  // The levels of Id and later, oldest first, taken out.
  std::vector<TLevel> Take(uint64_t id) {
    if (levels_.empty() || levels_.back().Id < id) return {};
    size_t first = levels_.size();
    while (first > 0 && levels_[first - 1].Id >= id) --first;
    std::vector<TLevel> taken(std::make_move_iterator(levels_.begin() + static_cast<std::ptrdiff_t>(first)),
                              std::make_move_iterator(levels_.end()));
    levels_.erase(levels_.begin() + static_cast<std::ptrdiff_t>(first), levels_.end());
    return taken;
  }

  std::vector<TLevel> levels_;  // innermost last
};

}  // namespace ostrix
