// Threads, manual-reset events, recursive critical sections, tick counts and
// the process id.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/ClassDesc.h"

namespace ostrix {

// Milliseconds since an arbitrary start (monotonic). The 32-bit form wraps
// after about 49.7 days, as the system tick count does.
uint32_t GetTickCount();
uint64_t GetTickCount64();

// The id of this process, without a system call each time: kept up to date
// in a child made by fork(), which inherits the objects of its parent but
// must tell them from its own.
int32_t GetCurrentProcessId();

// A wait that never times out.
constexpr uint32_t INFINITE = 0xFFFFFFFFu;

enum class TWaitResult { wrSignaled, wrTimeout };

// Manual-reset event: once set it stays signalled, releasing every waiter,
// until ResetEvent.
class TEvent {
public:
  explicit TEvent(bool initialState = false) : signaled_(initialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits until the event is signalled or timeoutMs pass (INFINITE: no limit).
  TWaitResult WaitFor(uint32_t timeoutMs = INFINITE);

private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool signaled_;
};

// Recursive lock: the owning thread may enter again; each Enter needs a Leave.
class TCriticalSection {
public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }

private:
  std::recursive_mutex mutex_;
};

// Holds a critical section for the guard's scope.
class CriticalSectionGuard {
public:
  explicit CriticalSectionGuard(TCriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~CriticalSectionGuard() { cs_.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
  TCriticalSection& cs_;
};

// A thread running the virtual Execute. It does not run at construction:
// call Start() once the object is complete (CreateObject, then Start, or
// Start from a derived AfterConstruction). Execute polls Terminated() and
// returns when asked to stop. Owned through TObjectPtr, the thread is asked
// to terminate and waited for before the derived object's members go away
// (BeforeDestruction); a derived class that overrides BeforeDestruction must
// call this one first.
class TThread : public TObject {
public:
  OSTRIX_CLASS(TThread, TObject, TClassDesc)

  TThread() = default;
  ~TThread() override;

  void Start();
  // Asks Execute to stop; does not wait.
  void Terminate() { terminated_.store(true, std::memory_order_release); }
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Waits until Execute has returned. Raises when called from the thread itself.
  void WaitFor();
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // What escaped Execute, if anything (after WaitFor).
  std::exception_ptr FatalException() const { return fatal_; }

  void BeforeDestruction() override;

protected:
  virtual void Execute() = 0;

private:
  void Run() noexcept;

  std::thread thread_;
  std::mutex joinLock_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::exception_ptr fatal_;
};

}  // namespace ostrix
