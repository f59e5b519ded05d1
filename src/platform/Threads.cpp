#include "platform/Threads.h"

#include <chrono>

#include <pthread.h>
#include <unistd.h>

#include "platform/Exceptions.h"

namespace ostrix {

namespace {
// The TThread whose Execute runs on this thread, if any.
thread_local const TThread* tl_currentThread = nullptr;
}  // namespace

uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

namespace {
std::atomic<int32_t> gProcessId{0};
void NoteProcessId() { gProcessId.store(static_cast<int32_t>(::getpid()), std::memory_order_relaxed); }
}  // namespace

int32_t GetCurrentProcessId() {
  // The child handler runs in every child that fork() makes from here on.
  static const bool noted = [] {
    NoteProcessId();
    ::pthread_atfork(nullptr, nullptr, NoteProcessId);
    return true;
  }();
  (void)noted;
  return gProcessId.load(std::memory_order_relaxed);
}

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    signaled_ = true;
  }
  cond_.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> guard(mutex_);
  signaled_ = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeoutMs == INFINITE) {
    cond_.wait(lock, [this] { return signaled_; });
    return TWaitResult::wrSignaled;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  return cond_.wait_until(lock, deadline, [this] { return signaled_; }) ? TWaitResult::wrSignaled
                                                                        : TWaitResult::wrTimeout;
}

TThread::~TThread() {
  // Last resort for a thread not destroyed through its owner: stop it so
  // that std::thread does not abort. Execute must not touch the derived
  // parts any more at this point; BeforeDestruction is the proper path.
  Terminate();
  std::lock_guard<std::mutex> guard(joinLock_);
  if (thread_.joinable()) {
    if (tl_currentThread == this)
      thread_.detach();  // destroyed by its own Execute
    else
      thread_.join();
  }
}

void TThread::Start() {
  std::lock_guard<std::mutex> guard(joinLock_);
  if (thread_.joinable() || finished_.load()) throw EInvalidOperation("Thread already started");
  thread_ = std::thread([this] { Run(); });
}

void TThread::Run() noexcept {
  tl_currentThread = this;
  try {
    Execute();
  } catch (...) {
    fatal_ = std::current_exception();
  }
  finished_.store(true, std::memory_order_release);
}

void TThread::WaitFor() {
  if (tl_currentThread == this) throw EInvalidOperation("Thread cannot wait for itself");
  std::lock_guard<std::mutex> guard(joinLock_);
  if (thread_.joinable()) thread_.join();
}

void TThread::BeforeDestruction() {
  Terminate();
  WaitFor();
}

}  // namespace ostrix
