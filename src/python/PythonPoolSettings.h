// The pool settings of the Python tier: their defaults, the settings of one
// pool id (TPythonConnectionPool), the collection of all of them
// (TPythonConnectionPools), and the pool manager class every Python
// connection asks for pooled framework connections.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/CRConnectionPool.h"

namespace ostrix {

// The values used wherever a setting is not given.
struct PoolDefaults {
  static constexpr bool Enabled = false;
  static constexpr bool DisablePooling = false;
  static constexpr int32_t PoolId = 0;
  static constexpr int32_t MinPoolSize = 0;
  static constexpr int32_t MaxPoolSize = 100;
  static constexpr int32_t ConnectionLifetime = 0;
  static constexpr bool Validate = false;
};

// The settings of one pool. The setters take any integer: a value below 0 or
// beyond 32 bits is refused with the setter's message and the setting keeps
// its value.
class TPythonConnectionPool {
public:
  explicit TPythonConnectionPool(int32_t poolId = PoolDefaults::PoolId) : PoolId(poolId) {}

  int32_t GetMinPoolSize() const { return minPoolSize_; }
  int32_t GetMaxPoolSize() const { return maxPoolSize_; }
  int32_t GetConnectionLifetime() const { return connectionLifetime_; }
  bool GetValidate() const { return validate_; }

  void SetMinPoolSize(int64_t value);          // "Invalid pool size"
  void SetMaxPoolSize(int64_t value);          // "Invalid value"
  void SetConnectionLifetime(int64_t value);   // "Invalid connection lifetime"
  void SetValidate(bool value) { validate_ = value; }

  const int32_t PoolId;

private:
  int32_t minPoolSize_ = PoolDefaults::MinPoolSize;
  int32_t maxPoolSize_ = PoolDefaults::MaxPoolSize;
  int32_t connectionLifetime_ = PoolDefaults::ConnectionLifetime;
  bool validate_ = PoolDefaults::Validate;
};

// The settings of every pool, at most one per pool id.
class TPythonConnectionPools {
public:
  TPythonConnectionPool* FindPool(int32_t poolId) const;
  // The settings of the id, added with the defaults when there are none.
  TPythonConnectionPool& GetPool(int32_t poolId);
  // Raises "A pool with PoolId = %d already exists" for an id present.
  TPythonConnectionPool& AddPool(int32_t poolId, int32_t minPoolSize, int32_t maxPoolSize, int32_t lifetime,
                                 bool validate);
  int Count() const { return static_cast<int>(pools_.size()); }

private:
  std::vector<std::unique_ptr<TPythonConnectionPool>> pools_;
};

// The pool manager of the Python connections: overflow pools, so that a
// connection that finds no idle one in its pool opens its own and gives it
// to the pool when it closes.
class TPythonConnectionPoolManager : public TCROverflowConnectionPoolManager {
public:
  OSTRIX_CLASS(TPythonConnectionPoolManager, TCROverflowConnectionPoolManager,
               TCRPoolManagerClassImpl<TPythonConnectionPoolManager, TCROverflowConnectionPoolManagerClass>)
};

}  // namespace ostrix
