// observation.h: tokens that end an observation, and the thread-safe list of
// callbacks behind key, property and notification observers.
//
// Thread safety: an ObserverList may be notified, added to and released from
// any thread at once. A callback runs on the notifying thread. Once a token has
// been released (reset or destroyed), its callback is never started again; when
// the release happens on another thread while the callback runs, the release
// waits for that call to return. A callback may release its own token or any
// other token of the same list.
#ifndef PLATFORM_OBSERVATION_H_
#define PLATFORM_OBSERVATION_H_

#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

// Ends one observation when reset or destroyed. Move-only; an empty token
// (default-constructed or moved from) ends nothing.
class ObservationToken {
 public:
  ObservationToken() = default;
  explicit ObservationToken(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
  ~ObservationToken() { reset(); }
  ObservationToken(ObservationToken&& other) noexcept
      : m_cancel(std::exchange(other.m_cancel, {})) {}
  ObservationToken& operator=(ObservationToken&& other) noexcept {
    if (this != &other) {
      reset();
      m_cancel = std::exchange(other.m_cancel, {});
    }
    return *this;
  }
  ObservationToken(const ObservationToken&) = delete;
  ObservationToken& operator=(const ObservationToken&) = delete;

  // Ends the observation now; later calls do nothing.
  void reset() noexcept {
    if (auto cancel = std::exchange(m_cancel, {})) {
      try {
        cancel();
      } catch (...) {
      }
    }
  }
  explicit operator bool() const noexcept { return bool(m_cancel); }

 private:
  std::function<void()> m_cancel;
};

// Callbacks taking Args, each registered with a Filter value that notify()
// tests. The list may be destroyed before its tokens: releasing a token of a
// destroyed list does nothing.
template <class Filter, class... Args>
class ObserverList {
 public:
  using Callback = std::function<void(Args...)>;

  ObserverList() : m_state(std::make_shared<State>()) {}
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  ObservationToken add(Filter filter, Callback callback) {
    auto entry = std::make_shared<Entry>(std::move(filter), std::move(callback));
    {
      std::lock_guard lock(m_state->mutex);
      entry->position = m_state->entries.insert(m_state->entries.end(), entry);
    }
    std::weak_ptr<State> weak_state = m_state;
    std::weak_ptr<Entry> weak_entry = entry;
    return ObservationToken([weak_state, weak_entry] {
      auto e = weak_entry.lock();
      if (!e) return;
      {
        // Waits for a call in progress on another thread; re-entrant on the calling one.
        std::lock_guard call(e->call);
        e->live = false;
      }
      // Taken out at its own place: a release costs the same however many
      // observers the list holds.
      if (auto s = weak_state.lock()) {
        std::lock_guard lock(s->mutex);
        if (e->position != s->entries.end()) {
          s->entries.erase(e->position);
          e->position = s->entries.end();
        }
      }
    });
  }

  // Calls, in registration order, every live callback whose filter satisfies match.
  template <class Match>
  void notify(Match&& match, Args... args) const {
    std::vector<std::shared_ptr<Entry>> targets;
    {
      std::lock_guard lock(m_state->mutex);
      for (const auto& e : m_state->entries)
        if (match(e->filter)) targets.push_back(e);
    }
    for (const auto& e : targets) {
      std::lock_guard call(e->call);
      if (e->live) e->callback(args...);
    }
  }

  std::size_t size() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->entries.size();
  }

 private:
  struct Entry {
    Entry(Filter f, Callback c) : filter(std::move(f)), callback(std::move(c)) {}
    const Filter filter;
    const Callback callback;
    std::recursive_mutex call;  // held while the callback runs
    bool live = true;           // guarded by call
    // Its place in the state's entries, the end once released; guarded by
    // the state's mutex.
    typename std::list<std::shared_ptr<Entry>>::iterator position;
  };
  struct State {
    mutable std::mutex mutex;
    std::list<std::shared_ptr<Entry>> entries;  // in registration order
  };
  std::shared_ptr<State> m_state;
};

}  // namespace platform

#endif  // PLATFORM_OBSERVATION_H_
