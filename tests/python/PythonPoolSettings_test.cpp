// The pool settings of the Python tier: defaults, the setters' refusals and
// the collection by pool id.
#include "python/PythonPoolSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ostrix {
namespace {

// Turns a refusal into its message, so that one comparison covers both the failure and its text.
// An exception of another type passes through and fails the test.
std::string Failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message;
  }
  return "no error";
}

TEST(PythonConnectionPool, StartsWithTheDefaults) {
  TPythonConnectionPool pool(5);
  EXPECT_EQ(pool.PoolId, 5);
  EXPECT_EQ(pool.GetMinPoolSize(), 0);
  EXPECT_EQ(pool.GetMaxPoolSize(), 100);
  EXPECT_EQ(pool.GetConnectionLifetime(), 0);
  EXPECT_FALSE(pool.GetValidate());
}

TEST(PythonConnectionPool, ValuesOutsideNonNegative32BitsAreRefusedAndKeepTheSetting) {
  // Pointers to the setter and getter let one loop put the three settings through the same steps,
  // although their messages differ.
  struct Case {
    void (TPythonConnectionPool::*set)(int64_t);
    int32_t (TPythonConnectionPool::*get)() const;
    const char* message;
  } cases[] = {
      {&TPythonConnectionPool::SetMinPoolSize, &TPythonConnectionPool::GetMinPoolSize, "Invalid pool size"},
      {&TPythonConnectionPool::SetMaxPoolSize, &TPythonConnectionPool::GetMaxPoolSize, "Invalid value"},
      {&TPythonConnectionPool::SetConnectionLifetime, &TPythonConnectionPool::GetConnectionLifetime,
       "Invalid connection lifetime"},
  };
  for (const Case& c : cases) {
    TPythonConnectionPool pool;
    (pool.*c.set)(7);
    // The values sit at the edges of the range. 1 << 31 is 2147483648, one above the largest
    // accepted value, while 1 << 32 and -1 << 40 have 32 zero bits at the low end and would pass
    // as 0 if they were narrowed before the check.
    for (int64_t bad : {int64_t{-1}, int64_t{1} << 32, (int64_t{1} << 31), int64_t{-1} << 40}) {
      EXPECT_EQ(Failure([&] { (pool.*c.set)(bad); }), c.message) << bad;
      // The 7 set beforehand is none of the defaults, so it proves that a refused value changes
      // nothing.
      EXPECT_EQ((pool.*c.get)(), 7);
    }
    (pool.*c.set)(2147483647);
    EXPECT_EQ((pool.*c.get)(), 2147483647);
    (pool.*c.set)(0);
    EXPECT_EQ((pool.*c.get)(), 0);
  }
}

TEST(PythonConnectionPool, NoRuleRelatesTheSizes) {
  TPythonConnectionPool pool;
  // A minimum of 50 above a maximum of 10 is accepted. Code that reads the two must not assume
  // that they are in order.
  pool.SetMinPoolSize(50);
  pool.SetMaxPoolSize(10);
  EXPECT_EQ(pool.GetMinPoolSize(), 50);
  EXPECT_EQ(pool.GetMaxPoolSize(), 10);
}

TEST(PythonConnectionPools, GetPoolAddsTheDefaultsOnceAndAddPoolRefusesADuplicate) {
  TPythonConnectionPools pools;
  EXPECT_EQ(pools.FindPool(3), nullptr);
  TPythonConnectionPool& three = pools.GetPool(3);
  // Equal addresses show that the second call returns the stored pool and does not add another.
  EXPECT_EQ(&pools.GetPool(3), &three);
  EXPECT_EQ(pools.Count(), 1);
  EXPECT_EQ(Failure([&] { pools.AddPool(3, 0, 1, 0, false); }), "A pool with PoolId = 3 already exists");
  // A negative id is an ordinary key, and AddPool hands back the stored pool itself.
  TPythonConnectionPool& minus = pools.AddPool(-1, 1, 2, 3, true);
  EXPECT_EQ(pools.FindPool(-1), &minus);
  EXPECT_EQ(minus.GetMaxPoolSize(), 2);
  EXPECT_TRUE(minus.GetValidate());
}

TEST(PythonConnectionPoolManager, IsAnOverflowManagerWithItsOwnIndex) {
  EXPECT_TRUE(TPythonConnectionPoolManager::Class.InheritsFrom(TCROverflowConnectionPoolManager::Class));
  const TCRConnectionPoolManagerClass& cls = TPythonConnectionPoolManager::Class;
  EXPECT_EQ(cls.GetPoolManagerIndex(), -1);
}

}  // namespace
}  // namespace ostrix
