// Runs a clean-up when a scope is left, by return or by exception:
//   ScopeExit restore([&] { busy = false; });
// The clean-up must not raise.
#pragma once

#include <utility>

namespace ostrix {

template <class F>
class ScopeExit {
public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

private:
  F f_;
};

}  // namespace ostrix
