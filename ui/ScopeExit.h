#pragma once

#include <utility>

namespace kvfs {

// Runs `action` when the scope ends, however it ends: what a change of
// state needs undone (a flag set, a count raised, a box shown on the
// taskbar button) is undone next to where it was done.
template <class Action>
class ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { action_(); }

 private:
  Action action_;
};

}  // namespace kvfs
