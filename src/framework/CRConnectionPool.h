// Connection pooling. Requests whose TCRConnectionParameters are equal share
// one pool; the pools of one manager class belong to one manager, which owns
// a validation thread that trims idle connections and frees unused pools.
// Managers live in one global list, one per manager class. A child made by
// fork() starts a list of its own and leaves its parent's managers alone.
//
// Ownership: a connection handed out by a pool is owned by the caller until
// it goes back with TCRConnection::ReturnToPool, which gives it to the pool;
// an idle connection is owned by its pool. A pool is owned by its manager,
// except a pool that still has connections out when its manager is freed: it
// is detached, closes every connection that comes back and frees itself with
// the last one.
//
// Locks: PoolManagersLock is held while a manager is looked up or created
// (and while FreePoolManagers runs), before any other. A manager's Lock
// guards Pools and every pool's UseCount and is held for a whole validation
// cycle. A pool's Lock is held for a whole GetConnection, including its wait
// for a free slot, and never together with the manager's Lock. Inside a
// local pool IdleLock comes before CountLock; CounterLock is taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/CRConnection.h"
#include "framework/CRVio.h"
#include "platform/Persistent.h"
#include "platform/Threads.h"

namespace ostrix {

class TCRConnectionParameters;
class TCRConnectionPool;
class TCRConnectionPoolManager;
class TValidateThread;

inline constexpr const char* SMaxConnectionsReached = "Maximum connections reached in pool";

// ---------------------------------------------------------------------------
// Pool parameters

// Class reference of the parameter classes (virtual constructor without
// arguments); a descendant names TClassImpl<TDescendant,
// TCRConnectionParametersClass>.
class TCRConnectionParametersClass : public TClassImpl<TCRConnectionParameters, TClassOf<TCRConnectionParameters>> {
public:
  using TClassImpl::TClassImpl;
};

// The settings that name a pool. Assignable to another parameters object.
class TCRConnectionParameters : public TPersistent {
public:
  OSTRIX_CLASS(TCRConnectionParameters, TPersistent, TCRConnectionParametersClass)

  TCRConnectionParameters() = default;

  // "Username=<Username>\rServer=<Server>\r".
  virtual std::string AsString() const;
  // "PoolId=%d\rMinPoolSize=%d\rMaxPoolSize=%d\rConnectionLifeTime=%d\rValidate=True|False\r".
  virtual std::string PoolSettingsAsString() const;
  // Same pool: ids, connection string, sizes, lifetime, Validate, password and
  // I/O handler equal; user name and server equal ignoring letter case; each
  // option set absent on both sides or equal.
  virtual bool Equals(const TCRConnectionParameters* other) const;
  // Ids 50 to 60 and 62 to 65 into the attached option sets; any other id,
  // or an id whose option set is not attached, fails the internal check.
  virtual bool SetProp(TPropId id, const Variant& value);
  // AsString followed by PoolSettingsAsString.
  virtual std::string GetKey() const;

  // Optional option sets, owned; none is attached inside the system.
  TObjectPtr<TSSLOptions> SSLOptions;
  TObjectPtr<THttpOptions> HttpOptions;
  TObjectPtr<TProxyOptions> ProxyOptions;
  int32_t PoolId = 0;
  std::string ConnectionString;
  int32_t MinPoolSize = 0;
  int32_t MaxPoolSize = 100;
  std::string Username;
  std::string Server;
  std::string Password;
  // Milliseconds from the connection's connect time; 0 is unlimited.
  uint32_t ConnectionLifeTime = 0;
  bool Validate = false;
  TCRIOHandler* IOHandler = nullptr;
  // Written by the overflow manager for each request: the pool reached and
  // its Version then. A caller that opens its own connection sets the
  // connection's Pool and PoolVersion from them to have it pooled.
  TCRConnectionPool* LastPool = nullptr;
  int32_t LastPoolVersion = 0;

protected:
  // Into another parameters object: every setting, and each option set into
  // the target's own when the target has one.
  void AssignTo(TPersistent* dest) const override;
};

// ---------------------------------------------------------------------------
// Pools

class TCRConnectionPoolClass
    : public TClassOf<TCRConnectionPool, TCRConnectionPoolManager*, const TCRConnectionParameters*> {
public:
  using TClassOf::TClassOf;
};

class TCRConnectionPool : public TObject {
public:
  OSTRIX_CLASS(TCRConnectionPool, TObject, TCRConnectionPoolClass)

  // Keeps its own copy of the parameters (a new object of their class).
  TCRConnectionPool(TCRConnectionPoolManager* manager, const TCRConnectionParameters* parameters);

  // One validation cycle (local pools).
  virtual void Trim() {}
  // Closes every idle connection.
  virtual void Clear() {}
  // Every connection of the pool, idle or out, is closed instead of reused
  // when it is next taken or returned.
  virtual void Invalidate() {}
  virtual int32_t GetTotalConnectionsCount() { return InUseCount.load(); }
  // Takes a returned connection: keeps it idle (true) or closes and frees it.
  virtual bool PutConnection(TObjectPtr<TCRConnection> connection);
  // A connected connection with Pool and PoolVersion set, or none (overflow
  // pools, which never open connections themselves).
  virtual TObjectPtr<TCRConnection> GetConnection();
  // Every connection is checked once more when it is next taken, returned or
  // trimmed.
  virtual void RequestValidation() {}

  // The way back from TCRConnection::ReturnToPool: the manager picks the
  // connection to store (ConnectionToReturn), then PutConnection. A pool
  // freed with its last returned connection is not touched afterwards.
  bool ReturnConnection(TObjectPtr<TCRConnection> connection);
  // The manager goes away: the pool no longer refers to it. True when the
  // pool has nothing out and can be freed now; false when it stays alive
  // on its own until its last connection comes back.
  virtual bool DetachFromManager();

  TCRConnectionPoolManager* GetManager();

  TObjectPtr<TCRConnectionParameters> ConnectionParameters;
  // Serialises requests for connections from this pool.
  TCriticalSection Lock;
  // Requests between finding the pool and getting their connection; guarded
  // by the manager's Lock. A pool in use is never freed.
  int32_t UseCount = 0;
  bool AllowOverflow = false;
  // Connections handed out and not yet returned or closed (changed under the
  // local pool's CountLock).
  std::atomic<int32_t> InUseCount{0};

protected:
  TCriticalSection managerLock_;
  TCRConnectionPoolManager* manager_;
};

class TCRLocalConnectionPool;
// Class reference of the local pools (a descendant names
// TClassImpl<TDescendant, TCRLocalConnectionPoolClass>).
class TCRLocalConnectionPoolClass : public TClassImpl<TCRLocalConnectionPool, TCRConnectionPoolClass> {
public:
  using TClassImpl::TClassImpl;
};

// The working pool: a fixed ring of MaxPoolSize idle connections, at most
// MaxPoolSize connections out at once (unless AllowOverflow), trimmed by the
// validation thread.
class TCRLocalConnectionPool : public TCRConnectionPool {
public:
  OSTRIX_CLASS(TCRLocalConnectionPool, TCRConnectionPool, TCRLocalConnectionPoolClass)

  TCRLocalConnectionPool(TCRConnectionPoolManager* manager, const TCRConnectionParameters* parameters);
  // Clear, before the members go.
  void BeforeDestruction() override;

  void Trim() override;
  void Clear() override;
  void Invalidate() override;
  int32_t GetTotalConnectionsCount() override;
  bool PutConnection(TObjectPtr<TCRConnection> connection) override;
  TObjectPtr<TCRConnection> GetConnection() override;
  void RequestValidation() override;
  bool DetachFromManager() override;

  // The class of the connections the pool opens; abstract (fails the
  // internal check "Abstract method").
  virtual const TCRConnectionClass& GetConnectionClass() const;
  // A new connection of GetConnectionClass set up by InitNewConnection.
  virtual TObjectPtr<TCRConnection> CreateNewConnection();
  // Connects a new connection between the begin and end hooks; on failure
  // closes it, gives the in-use count back and passes the error on.
  virtual void OpenNewConnection(TObjectPtr<TCRConnection>& connection);
  // Credentials from the parameters, then CopyConnectionOptions.
  virtual void InitNewConnection(TCRConnection* connection);
  virtual void CopyConnectionOptions(TCRConnection* connection);
  // Stores a connection idle with its return stamp and gives its in-use
  // count back, in one step under IdleLock. With no free slot (or once the
  // pool is detached) the connection is closed instead; false then.
  virtual bool StoreIdleConnection(TObjectPtr<TCRConnection> connection, int32_t stamp);

  // Idle connections in the ring (under IdleLock).
  int32_t GetIdleCount();

  // The longest a request waits for a free slot, in ms.
  std::atomic<uint32_t> FreeSlotTimeout{30000};

  // The ring: MaxPoolSize slots, IdleHead the next to take, IdleTail the next
  // free slot; the stamp of a slot is the ReturnCounter of its return.
  std::vector<TObjectPtr<TCRConnection>> IdleConnections;
  std::vector<int32_t> IdleStamps;
  int32_t IdleCount = 0;
  int32_t IdleHead = 0;
  int32_t IdleTail = 0;
  int32_t ReturnCounter = 0;
  // ReturnCounter at the last 8 validation cycles, the latest first.
  int32_t ReturnHistory[8] = {};
  // Idle connections above MinPoolSize measured at the last cycle.
  int32_t Surplus = 0;
  std::atomic<int32_t> Version{0};
  std::atomic<int32_t> InvalidVersion{0};
  // Signalled while a connection may be handed out.
  TEvent FreeSlotEvent{true};
  TCriticalSection IdleLock;
  TCriticalSection CountLock;
  TCriticalSection CounterLock;

protected:
  // Takes the connection at the head of the ring. Counting, it also counts
  // it in use and refuses while InUseCount has reached MaxPoolSize.
  bool TakeIdleConnection(TObjectPtr<TCRConnection>& connection, int32_t& stamp, bool counting);
  // Disconnects and frees a connection leaving the pool and, unless
  // keepCount, gives its in-use count back, also when the disconnect fails
  // (the error then passes on). A detached pool frees itself with its last
  // connection: on the return path nothing touches the pool afterwards.
  void ReleaseConnection(TObjectPtr<TCRConnection>& connection, bool keepCount);
  // Disconnects and frees the connection; a disconnect error passes on
  // after the connection is freed.
  static void CloseConnection(TObjectPtr<TCRConnection>& connection);
  // Takes one connection in use (FreeSlotEvent reset at MaxPoolSize).
  void CountInUse();
  // Gives one in-use count back and signals FreeSlotEvent. True when this
  // was the last connection of a detached pool, which must then be freed.
  bool UncountInUse();
  bool LifetimeValid(const TCRConnection* connection) const;
  bool CheckConnection(TCRConnection* connection);

  int32_t capacity_;
  // Set once the manager is gone (under IdleLock and CountLock).
  bool detached_ = false;
};

// An overflow pool never refuses a request and never opens a connection:
// with no idle connection it hands out none, counting the caller's own.
class TCROverflowConnectionPool : public TCRLocalConnectionPool {
public:
  OSTRIX_CLASS(TCROverflowConnectionPool, TCRLocalConnectionPool,
               TClassImpl<TCROverflowConnectionPool, TCRLocalConnectionPoolClass>)

  TCROverflowConnectionPool(TCRConnectionPoolManager* manager, const TCRConnectionParameters* parameters);

  TObjectPtr<TCRConnection> CreateNewConnection() override { return nullptr; }
  void OpenNewConnection(TObjectPtr<TCRConnection>&) override {}
  void InitNewConnection(TCRConnection*) override {}
};

// ---------------------------------------------------------------------------
// Managers

// Class reference of the managers. A concrete manager class keeps its index
// in the global manager list (TCRPoolManagerClassImpl does that); the base
// operations fail the internal check "Abstract method".
class TCRConnectionPoolManagerClass : public TClassOf<TCRConnectionPoolManager> {
public:
  using TClassOf::TClassOf;
  virtual int32_t GetPoolManagerIndex() const;
  virtual void SetPoolManagerIndex(int32_t index) const;
};

// Descriptor of a concrete manager class T with its own index (-1 until its
// manager exists). Read and written under PoolManagersLock.
template <class T, class Desc = TCRConnectionPoolManagerClass>
class TCRPoolManagerClassImpl : public TClassImpl<T, Desc> {
public:
  using TClassImpl<T, Desc>::TClassImpl;
  int32_t GetPoolManagerIndex() const override { return index_; }
  void SetPoolManagerIndex(int32_t index) const override { index_ = index; }

private:
  static inline int32_t index_ = -1;
};

class TCRConnectionPoolManager : public TObject {
public:
  OSTRIX_CLASS(TCRConnectionPoolManager, TObject, TCRConnectionPoolManagerClass)

  TCRConnectionPoolManager() = default;
  ~TCRConnectionPoolManager() override;
  // Starts the validation thread.
  void AfterConstruction() override;
  // Clears the class's index, stops the thread, waits for requests in
  // progress, then frees the pools (detaching those with connections out).
  void BeforeDestruction() override;

  // The entry point: the manager of managerClass (created on first use, with
  // owner), the pool of equal parameters (created when none), and a
  // connection from it, or none (overflow pools).
  static TObjectPtr<TCRConnection> GetConnection(const TCRConnectionPoolManagerClass& managerClass,
                                                 TCRConnectionParameters& parameters, TObject* owner);

  virtual TObjectPtr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& parameters);
  // The pool's GetConnection under the pool's Lock.
  virtual TObjectPtr<TCRConnection> InternalGetConnection(TCRConnectionPool* pool,
                                                          TCRConnectionParameters& parameters);
  // The connection to store when one comes back; the given one in the base.
  virtual TObjectPtr<TCRConnection> ConnectionToReturn(TObjectPtr<TCRConnection> connection);

  // The first pool with equal parameters, else a new one; its UseCount
  // taken, under Lock.
  TCRConnectionPool* GetPool(const TCRConnectionParameters& parameters);
  // Gives the UseCount back.
  void ReleasePool(TCRConnectionPool* pool);
  // One validation cycle: trims every pool, last to first, and frees those
  // with nothing in use and no request in progress. Stops when thread (the
  // validation thread running it) is asked to terminate.
  void ValidatePools(const TThread* thread = nullptr);
  int PoolCount();

  // Milliseconds between the starts of two validation cycles.
  std::atomic<uint32_t> ValidatePeriod{30000};
  std::vector<TObjectPtr<TCRConnectionPool>> Pools;
  TObjectPtr<TValidateThread> ValidateThread;
  TCriticalSection Lock;
  TObject* Owner = nullptr;

private:
  // Requests past the manager lookup and not yet finished.
  std::atomic<int32_t> requests_{0};
};

class TCROverflowConnectionPoolManager;
// Class reference of the overflow managers. It keeps no index: a concrete
// descendant names TCRPoolManagerClassImpl<TDescendant,
// TCROverflowConnectionPoolManagerClass>.
class TCROverflowConnectionPoolManagerClass
    : public TClassImpl<TCROverflowConnectionPoolManager, TCRConnectionPoolManagerClass> {
public:
  using TClassImpl::TClassImpl;
};

// A manager of overflow pools: callers open their own connections when the
// pool has none idle and give them to the pool when they are done.
class TCROverflowConnectionPoolManager : public TCRConnectionPoolManager {
public:
  OSTRIX_CLASS(TCROverflowConnectionPoolManager, TCRConnectionPoolManager, TCROverflowConnectionPoolManagerClass)

  // A TCROverflowConnectionPool.
  TObjectPtr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& parameters) override;
  // Also writes the pool and its Version (0 for a pool that is not local)
  // into the parameters' LastPool and LastPoolVersion.
  TObjectPtr<TCRConnection> InternalGetConnection(TCRConnectionPool* pool,
                                                  TCRConnectionParameters& parameters) override;
};

// The manager's validation thread: a cycle every ValidatePeriod ms until it
// is terminated (WakeEvent ends the wait at once).
class TValidateThread : public TThread {
public:
  OSTRIX_CLASS(TValidateThread, TThread, TClassDesc)

  explicit TValidateThread(TCRConnectionPoolManager* manager) : Manager(manager) {}

  TCRConnectionPoolManager* Manager;
  TEvent WakeEvent{false};

protected:
  void Execute() override;
};

// ---------------------------------------------------------------------------
// The global manager list

// Created and freed by the start-up sequence.
extern TCriticalSection* PoolManagersLock;

// Creates the list of managers when it does not exist yet.
void InitPoolManagers();
// Frees the list with every manager, its pools and its thread.
void FreePoolManagers();
// Number of managers in the list (0 when there is none).
int PoolManagerCount();

// Start-up and shut-down of the unit: the global lock. Shut-down frees a
// manager list still there first.
void CRConnectionPoolInitialize();
void CRConnectionPoolFinalize();

}  // namespace ostrix
