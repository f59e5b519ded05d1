/*
 * Keeps the list of connection pools and checks the numbers set on them. GetPool looks a pool up
 * by its id and creates it with the PoolDefaults values when there is none, while AddPool insists
 * on a new id. The setters take 64-bit values, so an oversized number reaches CheckedSetting
 * whole.
 */
#include "python/PythonPoolSettings.h"

#include <limits>

#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace ostrix {

namespace {

// A setting is a non-negative 32-bit integer; anything else is refused, never
// cut to 32 bits.
int32_t CheckedSetting(int64_t value, const char* message) {
  // 4294967301 (2^32 + 5) throws here instead of turning into 5.
  if (value < 0 || value > std::numeric_limits<int32_t>::max()) throw Exception(message);
  return static_cast<int32_t>(value);
}

}  // namespace

// A refused value throws before the assignment, so the old size stays.
void TPythonConnectionPool::SetMinPoolSize(int64_t value) {
  if (value != minPoolSize_) minPoolSize_ = CheckedSetting(value, "Invalid pool size");
}

void TPythonConnectionPool::SetMaxPoolSize(int64_t value) {
  if (value != maxPoolSize_) maxPoolSize_ = CheckedSetting(value, "Invalid value");
}

void TPythonConnectionPool::SetConnectionLifetime(int64_t value) {
  if (value != connectionLifetime_) connectionLifetime_ = CheckedSetting(value, "Invalid connection lifetime");
}

TPythonConnectionPool* TPythonConnectionPools::FindPool(int32_t poolId) const {
  for (const auto& pool : pools_)
    if (pool->PoolId == poolId) return pool.get();
  return nullptr;
}

TPythonConnectionPool& TPythonConnectionPools::GetPool(int32_t poolId) {
  if (TPythonConnectionPool* pool = FindPool(poolId)) return *pool;
  return AddPool(poolId, PoolDefaults::MinPoolSize, PoolDefaults::MaxPoolSize, PoolDefaults::ConnectionLifetime,
                 PoolDefaults::Validate);
}

TPythonConnectionPool& TPythonConnectionPools::AddPool(int32_t poolId, int32_t minPoolSize, int32_t maxPoolSize,
                                                       int32_t lifetime, bool validate) {
  // Keeps ids unique, which FindPool relies on when it returns the first match.
  if (FindPool(poolId)) throw Exception(Format("A pool with PoolId = %d already exists", {poolId}));
  auto pool = std::make_unique<TPythonConnectionPool>(poolId);
  pool->SetMinPoolSize(minPoolSize);
  pool->SetMaxPoolSize(maxPoolSize);
  pool->SetConnectionLifetime(lifetime);
  pool->SetValidate(validate);
  // Added last, so a setter that throws leaves the list unchanged.
  pools_.push_back(std::move(pool));
  return *pools_.back();
}

}  // namespace ostrix
