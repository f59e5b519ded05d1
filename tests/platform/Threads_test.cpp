/*
 * Exercises threads, manual-reset events, recursive critical sections and the tick counters. The
 * thread tests start a worker, wait for an event that shows it is really running, and then stop it
 * either by terminating and waiting or by destroying its owner. Worker results are plain members
 * or atomics, and the plain ones are read only after the worker has ended. The lock and event
 * tests use helper threads, which are joined before their results are checked.
 */
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"

namespace ostrix {
namespace {

// Counts until asked to stop; its own member must stay valid until Execute returns.
class TCountingThread : public TThread {
public:
  std::vector<int> Seen;
  std::atomic<int> Count{0};
  TEvent Running;

protected:
  void Execute() override {
    while (!Terminated()) {
      Seen.push_back(Count.fetch_add(1));
      // Fires on the third value only, so a waiter knows the loop is running and Seen holds at
      // least three entries.
      if (Seen.size() == 3) Running.SetEvent();
      std::this_thread::yield();
    }
  }
};

TEST(Thread, TerminateAndWait) {
  auto t = CreateObject<TCountingThread>();
  EXPECT_FALSE(t->Finished());
  t->Start();
  EXPECT_EQ(t->Running.WaitFor(INFINITE), TWaitResult::wrSignaled);
  t->Terminate();
  t->WaitFor();
  EXPECT_TRUE(t->Finished());
  EXPECT_GE(t->Seen.size(), 3u);
  // Seen is not atomic. Reading it here relies on WaitFor having returned, after which the worker
  // no longer appends.
  EXPECT_EQ(static_cast<int>(t->Seen.size()), t->Count.load());
  EXPECT_FALSE(t->FatalException());
  EXPECT_THROW(t->Start(), EInvalidOperation);
}

// Tells, through a flag that outlives it, when its Execute has returned and
// how many values it had seen then.
class TReportingThread : public TCountingThread {
public:
  TReportingThread(std::atomic<bool>& returned, std::atomic<size_t>& seen) : returned_(returned), seen_(seen) {}

protected:
  void Execute() override {
    TCountingThread::Execute();
    // Stored before returned_, so whoever sees the flag set also sees the final count.
    seen_ = Seen.size();
    returned_ = true;
  }

private:
  // Both refer to locals of the test, which must outlive the thread object.
  std::atomic<bool>& returned_;
  std::atomic<size_t>& seen_;
};

TEST(Thread, OwnerStopsARunningThreadBeforeItsMembersGo) {
  std::atomic<bool> returned{false};
  std::atomic<size_t> seen{0};
  auto t = CreateObject<TReportingThread>(returned, seen);
  t->Start();
  ASSERT_EQ(t->Running.WaitFor(INFINITE), TWaitResult::wrSignaled);
  EXPECT_FALSE(returned);
  t.reset();  // BeforeDestruction terminates and waits while Seen still exists
  EXPECT_TRUE(returned);
  EXPECT_GE(seen, 3u);
}

class TFailingThread : public TThread {
public:
  std::atomic<bool> SelfWaitRefused{false};

protected:
  void Execute() override {
    // A thread waiting for itself would never finish, so WaitFor must refuse. The refusal is
    // caught here so that the later throw is the one kept.
    try {
      WaitFor();
    } catch (const EInvalidOperation&) {
      SelfWaitRefused = true;
    }
    throw std::runtime_error("boom");
  }
};

TEST(Thread, ExceptionInExecuteIsKept) {
  auto t = CreateObject<TFailingThread>();
  t->Start();
  t->WaitFor();
  EXPECT_TRUE(t->SelfWaitRefused);
  // An assertion that stops the test, because rethrowing a null exception_ptr is undefined.
  ASSERT_TRUE(t->FatalException());
  EXPECT_THROW(std::rethrow_exception(t->FatalException()), std::runtime_error);
}

TEST(Event, TimeoutSignalAndManualReset) {
  TEvent e;
  EXPECT_EQ(e.WaitFor(0), TWaitResult::wrTimeout);
  EXPECT_EQ(e.WaitFor(20), TWaitResult::wrTimeout);

  // Either order works: a signal set before the wait begins is still there when it does.
  std::thread setter([&] { e.SetEvent(); });
  EXPECT_EQ(e.WaitFor(INFINITE), TWaitResult::wrSignaled);
  setter.join();
  // Manual reset: stays signalled for every waiter until reset.
  EXPECT_EQ(e.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(e.WaitFor(10), TWaitResult::wrSignaled);
  e.ResetEvent();
  EXPECT_EQ(e.WaitFor(0), TWaitResult::wrTimeout);

  TEvent initiallySet(true);
  EXPECT_EQ(initiallySet.WaitFor(0), TWaitResult::wrSignaled);

  // Several waiters released by one SetEvent.
  TEvent gate;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (gate.WaitFor(INFINITE) == TWaitResult::wrSignaled) ++released;
    });
  gate.SetEvent();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(released, 4);
}

TEST(CriticalSection, RecursiveAndExclusive) {
  TCriticalSection cs;
  auto otherCanEnter = [&cs] {
    bool entered = false;
    // The probe needs its own thread, since the owner's TryEnter succeeds by recursion.
    std::thread other([&] {
      entered = cs.TryEnter();
      if (entered) cs.Leave();
    });
    other.join();
    return entered;
  };
  cs.Enter();
  {
    CriticalSectionGuard again(cs);  // the owner enters again
    // The hold count is now three. Leave and the guard's end bring it back to one.
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
  }
  EXPECT_FALSE(otherCanEnter());  // still held once
  cs.Leave();
  EXPECT_TRUE(otherCanEnter());

  int counter = 0;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) {
        CriticalSectionGuard g(cs);
        CriticalSectionGuard nested(cs);
        ++counter;
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(counter, 4000);
}

TEST(TickCount, ThirtyTwoBitFormIsTheLowPartOfTheMonotonicCount) {
  uint64_t before = GetTickCount64();
  uint32_t low = GetTickCount();
  uint64_t after = GetTickCount64();
  // Unsigned subtraction keeps the next check valid across a wrap: with before 0xFFFFFFFE and low
  // 1 the difference is 3.
  EXPECT_LE(before, after);
  // low lies between the truncated neighbours, modulo 2^32.
  EXPECT_LE(static_cast<uint32_t>(low - static_cast<uint32_t>(before)),
            static_cast<uint32_t>(after - before));
}

}  // namespace
}  // namespace ostrix
