/*
 * Hands out database connections and keeps returned ones for reuse. A request goes to the one
 * manager of its manager class, which finds or creates the pool whose parameters are equal; the
 * pool reserves an in-use count, then takes an idle connection or opens a new one. Returned
 * connections go into a ring of idle ones, which a thread of each manager trims periodically.
 * Version numbers stamped on connections tell which must be checked or dropped.
 * CRConnectionPoolInitialize and then InitPoolManagers must run before the first request, and
 * CRConnectionPoolFinalize after the last.
 */
#include "framework/CRConnectionPool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "base/MemData.h"
#include "platform/Format.h"
#include "platform/Unicode.h"

#define OSTRIX_UNIT "CRConnectionPool"

namespace ostrix {

// Null until CRConnectionPoolInitialize and again after CRConnectionPoolFinalize. It must be
// re-entrant: FreePoolManagers holds it while a manager's BeforeDestruction takes it again.
TCriticalSection* PoolManagersLock = nullptr;

namespace {

// The managers, one per manager class; guarded by PoolManagersLock.
std::vector<TObjectPtr<TCRConnectionPoolManager>>* PoolManagers = nullptr;

// The process the list and its lock belong to. A child made by fork()
// inherits the parent's managers, but not their validation threads, which
// may have held the managers' locks at that moment: the child leaves them as
// they are (freeing them would wait for those threads for ever; a connection
// the child holds from them is freed by ReturnToPool) and starts a list and
// a lock of its own.
std::atomic<int32_t> PoolManagersProcess{0};

void StartPoolManagersOfThisProcess() {
  int32_t owner = PoolManagersProcess.load();
  const int32_t self = GetCurrentProcessId();
  // Three cases end here: the state is already ours, another thread has just claimed it, or the
  // old owner was 0, meaning that no process had claimed it and nothing was inherited. Only a
  // forked child's first caller goes on.
  if (owner == self || !PoolManagersProcess.compare_exchange_strong(owner, self) || owner == 0) return;
  if (PoolManagers) {
    for (auto& manager : *PoolManagers) {
      // The index is kept per manager class and still points into the parent's list; -1 makes the
      // next request create a manager. A class without an index of its own throws, and the
      // remaining ones must still be reset.
      try {
        if (manager) manager->ClassType().SetPoolManagerIndex(-1);
      } catch (...) {
      }
    }
    // Replaced only if it existed, so a child of a process without a list still has to call
    // InitPoolManagers.
    PoolManagers = new std::vector<TObjectPtr<TCRConnectionPoolManager>>();
  }
  if (PoolManagersLock) PoolManagersLock = new TCriticalSection();
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return a == b || UpperCase(std::string_view(a)) == UpperCase(std::string_view(b));
}

// Both absent, or both present and equal by the option set's own rule.
template <class T>
bool SameOptions(const TObjectPtr<T>& a, const TObjectPtr<T>& b) {
  if (!a || !b) return !a && !b;
  return a->Equals(b.get());
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// ---------------------------------------------------------------------------
// TCRConnectionParameters

std::string TCRConnectionParameters::AsString() const {
  return Format("Username=%s\rServer=%s\r", {Username, Server});
}

std::string TCRConnectionParameters::PoolSettingsAsString() const {
  return Format("PoolId=%d\rMinPoolSize=%d\rMaxPoolSize=%d\rConnectionLifeTime=%d\rValidate=",
                {PoolId, MinPoolSize, MaxPoolSize, int64_t(ConnectionLifeTime)}) +
         (Validate ? "True" : "False") + "\r";
}

// Equal keys do not prove equal parameters: the password, the connection string and the option
// sets are not in the text. GetPool compares with Equals instead.
std::string TCRConnectionParameters::GetKey() const { return AsString() + PoolSettingsAsString(); }

// Decides whether two requests share a pool. User name and server ignore case, while the password
// and the connection string must match exactly. A setting left out here would let a request
// receive a connection opened with a different value of it.
bool TCRConnectionParameters::Equals(const TCRConnectionParameters* other) const {
  if (!other) return false;
  return PoolId == other->PoolId && ConnectionString == other->ConnectionString &&
         MinPoolSize == other->MinPoolSize && MaxPoolSize == other->MaxPoolSize &&
         ConnectionLifeTime == other->ConnectionLifeTime && SameTextIgnoringCase(Username, other->Username) &&
         SameTextIgnoringCase(Server, other->Server) && Password == other->Password &&
         Validate == other->Validate && IOHandler == other->IOHandler &&
         SameOptions(SSLOptions, other->SSLOptions) && SameOptions(HttpOptions, other->HttpOptions) &&
         SameOptions(ProxyOptions, other->ProxyOptions);
}

// Routes a property id to the option set that owns it. An unknown id, or one whose option set is
// absent, ends in AssertionFailed, so the result is true whenever the method returns.
bool TCRConnectionParameters::SetProp(TPropId id, const Variant& value) {
  // The option set an id addresses must be attached.
  auto attached = [id](const auto& options, int line) {
    // The line number comes from the calling case, so the report points to the property and not to
    // this lambda.
    if (!options) AssertionFailed(OSTRIX_UNIT, line, std::to_string(id));
    return options.get();
  };
  switch (id) {
    case prHttpEnabled: attached(HttpOptions, __LINE__)->Enabled = value.AsBoolean(); break;
    case prHttpUrl: attached(HttpOptions, __LINE__)->Url = value.AsString(); break;
    case prHttpUsername: attached(HttpOptions, __LINE__)->Username = value.AsString(); break;
    case prHttpPassword: attached(HttpOptions, __LINE__)->Password = value.AsString(); break;
    case prHttpTrustServerCertificate:
      attached(HttpOptions, __LINE__)->TrustServerCertificate = value.AsBoolean();
      break;
    case prProxyHostname: attached(ProxyOptions, __LINE__)->Hostname = value.AsString(); break;
    case prProxyPort: attached(ProxyOptions, __LINE__)->Port = value.AsInteger(); break;
    case prProxyUsername: attached(ProxyOptions, __LINE__)->Username = value.AsString(); break;
    case prProxyPassword: attached(ProxyOptions, __LINE__)->Password = value.AsString(); break;
    case prProxySocksVersion:
      attached(ProxyOptions, __LINE__)->SocksVersion = static_cast<TCRSocksVersion>(PropValueByte(value));
      break;
    case prProxyResolveDNS: attached(ProxyOptions, __LINE__)->ResolveDNS = value.AsBoolean(); break;
    case prSSLCA: attached(SSLOptions, __LINE__)->CA = value.AsString(); break;
    case prSSLCert: attached(SSLOptions, __LINE__)->Cert = value.AsString(); break;
    case prSSLKey: attached(SSLOptions, __LINE__)->Key = value.AsString(); break;
    case prSSLCipher: attached(SSLOptions, __LINE__)->Cipher = value.AsString(); break;
    default: AssertionFailed(OSTRIX_UNIT, __LINE__, std::to_string(id));
  }
  return true;
}

void TCRConnectionParameters::AssignTo(TPersistent* dest) const {
  auto* d = dynamic_cast<TCRConnectionParameters*>(dest);
  if (!d) return TPersistent::AssignTo(dest);
  d->PoolId = PoolId;
  d->ConnectionString = ConnectionString;
  d->MinPoolSize = MinPoolSize;
  d->MaxPoolSize = MaxPoolSize;
  d->Username = Username;
  d->Password = Password;
  d->Server = Server;
  d->ConnectionLifeTime = ConnectionLifeTime;
  d->Validate = Validate;
  d->IOHandler = IOHandler;
  // An option set is copied only if both sides have one: a missing set is not created in the
  // destination, and one that only the destination has keeps its values.
  if (d->SSLOptions && SSLOptions) d->SSLOptions->Assign(SSLOptions.get());
  if (d->HttpOptions && HttpOptions) d->HttpOptions->Assign(HttpOptions.get());
  if (d->ProxyOptions && ProxyOptions) d->ProxyOptions->Assign(ProxyOptions.get());
}

// ---------------------------------------------------------------------------
// TCRConnectionPool

TCRConnectionPool::TCRConnectionPool(TCRConnectionPoolManager* manager, const TCRConnectionParameters* parameters)
    : manager_(manager) {
  // The pool works from its own copy, made with the caller's parameter class, so the caller may
  // change or free its object afterwards.
  ConnectionParameters = parameters->ClassType().Create();
  ConnectionParameters->Assign(parameters);
}

TObjectPtr<TCRConnection> TCRConnectionPool::GetConnection() { AbstractError(); }

bool TCRConnectionPool::PutConnection(TObjectPtr<TCRConnection>) { AbstractError(); }

TCRConnectionPoolManager* TCRConnectionPool::GetManager() {
  CriticalSectionGuard guard(managerLock_);
  return manager_;
}

bool TCRConnectionPool::ReturnConnection(TObjectPtr<TCRConnection> connection) {
  {
    // The manager cannot go away while it picks the connection to store.
    CriticalSectionGuard guard(managerLock_);
    if (manager_) connection = manager_->ConnectionToReturn(std::move(connection));
  }
  // Called after managerLock_ is released, because storing or closing the last connection of a
  // detached pool deletes the pool together with that lock.
  return PutConnection(std::move(connection));
}

// Waits for a ReturnConnection that is still using the manager. True tells the caller to free the
// pool; false means the pool will free itself later.
bool TCRConnectionPool::DetachFromManager() {
  CriticalSectionGuard guard(managerLock_);
  manager_ = nullptr;
  return true;
}

// ---------------------------------------------------------------------------
// TCRLocalConnectionPool

TCRLocalConnectionPool::TCRLocalConnectionPool(TCRConnectionPoolManager* manager,
                                               const TCRConnectionParameters* parameters)
    : TCRConnectionPool(manager, parameters), capacity_(std::max<int32_t>(0, ConnectionParameters->MaxPoolSize)) {
  // The ring has a fixed size. With a capacity of 0 nothing is ever stored, so the modulo steps on
  // IdleHead and IdleTail are not reached.
  IdleConnections.resize(static_cast<size_t>(capacity_));
  IdleStamps.assign(static_cast<size_t>(capacity_), 0);
}

// Idle connections are closed while the object is still whole. When a detached pool deletes itself
// the ring is already empty, so Clear does not release anything a second time.
void TCRLocalConnectionPool::BeforeDestruction() {
  Clear();
  TCRConnectionPool::BeforeDestruction();
}

const TCRConnectionClass& TCRLocalConnectionPool::GetConnectionClass() const {
  AssertionFailed(OSTRIX_UNIT, __LINE__, "Abstract method");
}

int32_t TCRLocalConnectionPool::GetIdleCount() {
  CriticalSectionGuard idle(IdleLock);
  return IdleCount;
}

// Both locks are held so that a connection on its way into or out of the ring is not missed.
// IdleLock comes before CountLock here and wherever both are taken; the reverse order could
// deadlock.
int32_t TCRLocalConnectionPool::GetTotalConnectionsCount() {
  CriticalSectionGuard idle(IdleLock);
  CriticalSectionGuard count(CountLock);
  return InUseCount.load() + IdleCount;
}

void TCRLocalConnectionPool::Invalidate() {
  // Every connection stamped before this version is invalid. InvalidVersion
  // takes the new version itself (not a count of its own), so that earlier
  // validation requests, which also move Version, do not hide the
  // connections handed out since.
  int32_t version = Version.fetch_add(1) + 1;
  int32_t invalid = InvalidVersion.load();
  // Raises InvalidVersion but never lowers it. If two calls obtain versions 5 and 6 and the 6 is
  // stored first, the call with 5 finds 6 < 5 false and leaves it alone.
  while (invalid < version && !InvalidVersion.compare_exchange_weak(invalid, version)) {
  }
}

// Moves only Version, so older connections are not dropped: they are checked the next time they
// are taken, returned or trimmed, and CheckConnection then gives them the new version.
void TCRLocalConnectionPool::RequestValidation() { Version.fetch_add(1); }

// Taking the last slot closes the event, so with a capacity of 10 the tenth count makes later
// requests wait. CountLock is re-entrant, and callers already hold it from their test for room to
// this call, so that two of them cannot take the same slot.
void TCRLocalConnectionPool::CountInUse() {
  CriticalSectionGuard count(CountLock);
  if (InUseCount.fetch_add(1) + 1 >= capacity_ && !AllowOverflow) FreeSlotEvent.ResetEvent();
}

// Returns true only to the caller that gave back the last count of a detached pool; that caller
// must delete the pool.
bool TCRLocalConnectionPool::UncountInUse() {
  CriticalSectionGuard count(CountLock);
  int32_t left = InUseCount.fetch_sub(1) - 1;
  FreeSlotEvent.SetEvent();
  return detached_ && left == 0;
}

// Takes the connection at the head, the one stored longest ago. Trim and Clear pass counting as
// true because they hold no in-use count yet; GetConnection has reserved one already and passes
// false. The connection thus stays in the total while it is outside the ring.
bool TCRLocalConnectionPool::TakeIdleConnection(TObjectPtr<TCRConnection>& connection, int32_t& stamp,
                                                bool counting) {
  connection.reset();
  CriticalSectionGuard idle(IdleLock);
  if (IdleCount == 0) return false;
  CriticalSectionGuard count(CountLock);
  if (counting && InUseCount.load() >= capacity_) return false;
  connection = std::move(IdleConnections[static_cast<size_t>(IdleHead)]);
  stamp = IdleStamps[static_cast<size_t>(IdleHead)];
  // Wraps at the end of the ring: with a capacity of 3, head 2 moves to (2 + 1) % 3 = 0.
  IdleHead = (IdleHead + 1) % capacity_;
  --IdleCount;
  if (counting) CountInUse();
  return true;
}

// Takes over the connection and the caller's in-use count. True means it is now idle; false means
// the ring was full or the pool detached, and the connection was closed.
bool TCRLocalConnectionPool::StoreIdleConnection(TObjectPtr<TCRConnection> connection, int32_t stamp) {
  {
    CriticalSectionGuard idle(IdleLock);
    CriticalSectionGuard count(CountLock);
    if (!detached_ && IdleCount < capacity_) {
      IdleConnections[static_cast<size_t>(IdleTail)] = std::move(connection);
      IdleStamps[static_cast<size_t>(IdleTail)] = stamp;
      IdleTail = (IdleTail + 1) % capacity_;
      ++IdleCount;
      // The result can be ignored: detached_ is false here and cannot change while both locks are
      // held.
      UncountInUse();
      return true;
    }
  }
  ReleaseConnection(connection, false);  // may free a detached pool: touch nothing after
  return false;
}

// Frees the object even if Disconnect throws, and passes the error on only afterwards.
void TCRLocalConnectionPool::CloseConnection(TObjectPtr<TCRConnection>& connection) {
  if (!connection) return;
  std::exception_ptr error;
  try {
    connection->Disconnect();
  } catch (...) {
    error = std::current_exception();
  }
  connection.reset();
  if (error) std::rethrow_exception(error);
}

// With keepCount the caller retains its slot, as GetConnection does when it replaces a stale
// connection with a new one. Otherwise the slot is given back, and the pool may be deleted here.
void TCRLocalConnectionPool::ReleaseConnection(TObjectPtr<TCRConnection>& connection, bool keepCount) {
  std::exception_ptr error;
  try {
    CloseConnection(connection);
  } catch (...) {
    error = std::current_exception();
  }
  // The count comes back also when the disconnect failed.
  bool last = !keepCount && UncountInUse();
  // After this line only locals may be used; the stored error is one of them.
  if (last) ObjectDeleter()(this);
  if (error) std::rethrow_exception(error);
}

// A lifetime of 0 means no limit. The limit itself still passes: with 60000, an age of 60000 ticks
// is valid and 60001 is not.
bool TCRLocalConnectionPool::LifetimeValid(const TCRConnection* connection) const {
  uint32_t lifetime = ConnectionParameters->ConnectionLifeTime;
  return lifetime == 0 || GetTickCount64() - connection->ConnectTime <= lifetime;
}

// The new stamp is set whatever the outcome, so a connection that passed is not checked again on
// account of the same validation request.
bool TCRLocalConnectionPool::CheckConnection(TCRConnection* connection) {
  bool valid = connection->CheckIsValid();
  connection->PoolVersion = Version.load();
  return valid;
}

TObjectPtr<TCRConnection> TCRLocalConnectionPool::GetConnection() {
  // Wait for a free slot. A slot that a validation cycle borrows for a
  // moment (its counting take) makes the pool look full right after the
  // event was seen: the request then waits on for the rest of its time
  // instead of failing while the pool can serve.
  const uint64_t deadline = GetTickCount64() + FreeSlotTimeout.load();
  for (;;) {
    uint64_t now = GetTickCount64();
    // With no time left the wait is 0, which still succeeds if the event is set. A timeout of 0
    // therefore means "take a free slot now or fail".
    uint32_t left = now < deadline ? static_cast<uint32_t>(deadline - now) : 0;
    if (FreeSlotEvent.WaitFor(left) == TWaitResult::wrTimeout) throw Exception(SMaxConnectionsReached);
    CriticalSectionGuard count(CountLock);
    if (InUseCount.load() < capacity_ || AllowOverflow) {
      CountInUse();
      break;
    }
    if (GetTickCount64() >= deadline) throw Exception(SMaxConnectionsReached);
    // CountLock is still held, and UncountInUse sets the event under the same lock, so a give-back
    // cannot fall between the test above and this reset and be lost.
    FreeSlotEvent.ResetEvent();  // full: wait for the next give-back
  }

  // From here the request holds one in-use count: every failure gives it back.
  TObjectPtr<TCRConnection> connection;
  bool created = false;
  try {
    int32_t stamp = 0;
    if (TakeIdleConnection(connection, stamp, false)) {
      // An invalidated connection is closed without a check. Otherwise Validate asks for a check
      // on every take, and without it only a connection older than the current Version is checked.
      if (connection->PoolVersion < InvalidVersion.load()) {
        ReleaseConnection(connection, true);
      } else if (ConnectionParameters->Validate || connection->PoolVersion < Version.load()) {
        if (!CheckConnection(connection.get())) ReleaseConnection(connection, true);
      }
    }
    // Reached with an empty ring or after a failed check. Only one idle connection is tried per
    // request; a bad one is replaced by a new one under the same count.
    if (!connection) {
      connection = CreateNewConnection();
      created = true;
    }
  } catch (...) {
    UncountInUse();
    throw;
  }
  // Stands outside the try block because OpenNewConnection gives the count back on failure; inside
  // it, the count would drop twice.
  if (created) OpenNewConnection(connection);  // gives the count back itself when it fails

  if (connection) {
    connection->Pool = this;
    // The stamp records the version at hand-out. If it is 4 and Invalidate then raises both
    // versions to 5, PutConnection sees 4 < 5 and closes the connection; after RequestValidation
    // alone it would check it.
    connection->PoolVersion = Version.load();
  }
  return connection;
}

TObjectPtr<TCRConnection> TCRLocalConnectionPool::CreateNewConnection() {
  TObjectPtr<TCRConnection> connection = GetConnectionClass().Create();
  InitNewConnection(connection.get());  // a failure frees the new connection
  return connection;
}

// Requires that the caller holds an in-use count. On failure the connection is closed, that count
// is given back and the connect error is rethrown.
void TCRLocalConnectionPool::OpenNewConnection(TObjectPtr<TCRConnection>& connection) {
  if (!connection) return;
  CallBeginHook(connection.get(), this, nullptr, nullptr);
  try {
    connection->Connect(std::string());
  } catch (...) {
    // Must come before the release, which frees the connection the hook is given.
    CallEndHook(connection.get());
    try {
      ReleaseConnection(connection, false);
    } catch (...) {
      // The connect error is the one to report.
    }
    throw;
  }
  CallEndHook(connection.get());
}

void TCRLocalConnectionPool::InitNewConnection(TCRConnection* connection) {
  connection->SetServer(ConnectionParameters->Server);
  connection->SetUsername(ConnectionParameters->Username);
  connection->SetPassword(ConnectionParameters->Password);
  CopyConnectionOptions(connection);
}

// Passes on only the option sets that are present; for an absent one the new connection keeps its
// own settings. This runs before Connect, so the options are in place when it opens.
void TCRLocalConnectionPool::CopyConnectionOptions(TCRConnection* connection) {
  const TCRConnectionParameters& p = *ConnectionParameters;
  connection->IOHandler = p.IOHandler;
  if (p.SSLOptions) {
    connection->SetProp(prSSLCipher, Variant(p.SSLOptions->Cipher));
    connection->SetProp(prSSLCA, Variant(p.SSLOptions->CA));
    connection->SetProp(prSSLKey, Variant(p.SSLOptions->Key));
    connection->SetProp(prSSLCert, Variant(p.SSLOptions->Cert));
  }
  if (p.HttpOptions) {
    connection->SetProp(prHttpEnabled, Variant(p.HttpOptions->Enabled));
    connection->SetProp(prHttpUrl, Variant(p.HttpOptions->Url));
    connection->SetProp(prHttpUsername, Variant(p.HttpOptions->Username));
    connection->SetProp(prHttpPassword, Variant(p.HttpOptions->Password));
    connection->SetProp(prHttpTrustServerCertificate, Variant(p.HttpOptions->TrustServerCertificate));
  }
  if (p.ProxyOptions) {
    connection->SetProp(prProxyHostname, Variant(p.ProxyOptions->Hostname));
    connection->SetProp(prProxyPort, Variant(p.ProxyOptions->Port));
    connection->SetProp(prProxyUsername, Variant(p.ProxyOptions->Username));
    connection->SetProp(prProxyPassword, Variant(p.ProxyOptions->Password));
    connection->SetProp(prProxySocksVersion, Variant(int32_t(p.ProxyOptions->SocksVersion)));
    connection->SetProp(prProxyResolveDNS, Variant(p.ProxyOptions->ResolveDNS));
  }
}

// Ends the in-use state on every path: the connection is stored, or closed, and its count is given
// back. Returns true only if it stayed in the pool.
bool TCRLocalConnectionPool::PutConnection(TObjectPtr<TCRConnection> connection) {
  OSTRIX_ASSERT(connection && connection->Pool == this);
  connection->Pool = nullptr;

  // Only a connected, valid, current connection within its lifetime stays.
  bool mayStay;
  try {
    // The order matters: CheckConnection comes last and runs only when the stamp is behind
    // Version, so an up-to-date connection returns without it.
    mayStay = connection->GetConnected() && LifetimeValid(connection.get()) && connection->IsValid &&
              connection->PoolVersion >= InvalidVersion.load() &&
              (connection->PoolVersion >= Version.load() || CheckConnection(connection.get()));
  } catch (...) {
    try {
      ReleaseConnection(connection, false);
    } catch (...) {
      // The check's error is the one to report.
    }
    throw;
  }

  if (mayStay) {
    int32_t stamp;
    {
      CriticalSectionGuard counter(CounterLock);
      // Numbers the returns in sequence. Trim compares these stamps with the counter values it
      // noted in earlier passes, and so needs no clock.
      stamp = ++ReturnCounter;
    }
    return StoreIdleConnection(std::move(connection), stamp);
  }
  ReleaseConnection(connection, false);  // may free a detached pool: touch nothing after
  return false;
}

// One validation pass: closes connections that are expired, invalidated or long unused, checks the
// doubtful ones, then shrinks the rest gradually towards MinPoolSize.
void TCRLocalConnectionPool::Trim() {
  // Read before the shift: h0 is the return counter at the previous pass and h7 the counter eight
  // passes ago.
  int32_t h0 = ReturnHistory[0];
  int32_t h7 = ReturnHistory[7];
  for (int i = 7; i > 0; --i) ReturnHistory[i] = ReturnHistory[i - 1];
  {
    CriticalSectionGuard counter(CounterLock);
    ReturnHistory[0] = ReturnCounter;
  }

  // Uses the Surplus left by the previous pass, so a short peak is not cut at once. With
  // MinPoolSize 2, 12 idle and Surplus 0, this pass plans 6 / 8 = 0 and leaves Surplus 10; the
  // next plans 16 / 8 = 2 and leaves 12 - 2 - 2 = 8.
  int32_t closeCount = (Surplus + 6) / 8;  // truncates toward zero
  // The pass walks the connections idle at its start, also when the ring is
  // full (head and tail then coincide).
  int32_t idleAtStart = GetIdleCount();
  Surplus = idleAtStart - ConnectionParameters->MinPoolSize - closeCount;

  int32_t closed = 0;
  // Connections that are kept go back to the tail, so a loop that ran until the ring was empty
  // would meet them again and not end.
  for (int32_t i = 0; i < idleAtStart; ++i) {
    TObjectPtr<TCRConnection> connection;
    int32_t stamp = 0;
    if (!TakeIdleConnection(connection, stamp, true)) break;
    bool close;
    // With h7 = 40 and h0 = 55, stamp 38 is closed, stamp 57 stays unchecked if its version is
    // current, and stamp 50 is checked.
    if (stamp <= h7 || !LifetimeValid(connection.get()) || connection->PoolVersion < InvalidVersion.load()) {
      close = true;  // not returned during the last 8 cycles, expired or invalidated
    } else if (stamp > h0 && connection->PoolVersion >= Version.load()) {
      close = false;  // returned since the previous cycle
    } else {
      try {
        close = !CheckConnection(connection.get());
      } catch (...) {
        try {
          ReleaseConnection(connection, false);
        } catch (...) {
        }
        throw;
      }
    }
    if (close) {
      ++closed;
      // Storing a kept connection below reuses its old stamp, so being examined here does not
      // count as being used.
      ReleaseConnection(connection, false);
    } else if (!StoreIdleConnection(std::move(connection), stamp)) {
      ++closed;  // a return took its slot meanwhile: closed for want of room
    }
  }

  // Gradual shrinking: the longest idle go first.
  for (; closed < closeCount; ++closed) {
    TObjectPtr<TCRConnection> connection;
    int32_t stamp = 0;
    if (!TakeIdleConnection(connection, stamp, true)) break;
    ReleaseConnection(connection, false);
  }
}

void TCRLocalConnectionPool::Clear() {
  for (;;) {
    TObjectPtr<TCRConnection> connection;
    int32_t stamp = 0;
    if (!TakeIdleConnection(connection, stamp, true)) break;
    ReleaseConnection(connection, false);
  }
}

// Empties the ring under the locks but disconnects after releasing them, so a slow server does not
// block returns. Disconnect errors are dropped so that the other connections are still closed.
bool TCRLocalConnectionPool::DetachFromManager() {
  TCRConnectionPool::DetachFromManager();
  std::vector<TObjectPtr<TCRConnection>> idle;
  bool freeNow;
  {
    CriticalSectionGuard idleGuard(IdleLock);
    CriticalSectionGuard count(CountLock);
    while (IdleCount > 0) {
      idle.push_back(std::move(IdleConnections[static_cast<size_t>(IdleHead)]));
      IdleHead = (IdleHead + 1) % capacity_;
      --IdleCount;
    }
    // Set under the same lock as the count is read. Either nothing is out and the caller frees the
    // pool, or the last UncountInUse sees detached_ and frees it; it cannot be both.
    detached_ = true;
    freeNow = InUseCount.load() == 0;
  }
  // From here a pool with connections out may free itself at any moment:
  // only local objects are touched.
  for (auto& connection : idle) {
    try {
      CloseConnection(connection);
    } catch (...) {
    }
  }
  return freeNow;
}

// ---------------------------------------------------------------------------
// TCROverflowConnectionPool

TCROverflowConnectionPool::TCROverflowConnectionPool(TCRConnectionPoolManager* manager,
                                                     const TCRConnectionParameters* parameters)
    : TCRLocalConnectionPool(manager, parameters) {
  // The capacity now limits only what stays idle. With MaxPoolSize 5, eight connections may be out
  // at once; if all eight come back, five are stored and three closed.
  AllowOverflow = true;
}

// ---------------------------------------------------------------------------
// Managers

int32_t TCRConnectionPoolManagerClass::GetPoolManagerIndex() const {
  AssertionFailed(OSTRIX_UNIT, __LINE__, "Abstract method");
}

void TCRConnectionPoolManagerClass::SetPoolManagerIndex(int32_t) const {
  AssertionFailed(OSTRIX_UNIT, __LINE__, "Abstract method");
}

TCRConnectionPoolManager::~TCRConnectionPoolManager() = default;

// The thread calls back into the manager, so it starts here and not in a constructor, where the
// object would still be incomplete.
void TCRConnectionPoolManager::AfterConstruction() {
  TObject::AfterConstruction();
  ValidateThread = CreateObject<TValidateThread>(this);
  ValidateThread->Start();
}

// The order is essential: leave the list so that no new request finds the manager, stop the
// thread, let running requests finish, and only then detach the pools.
void TCRConnectionPoolManager::BeforeDestruction() {
  if (PoolManagersLock) {
    CriticalSectionGuard guard(*PoolManagersLock);
    try {
      ClassType().SetPoolManagerIndex(-1);
    } catch (...) {
      // A class without its own index never had a manager in the list.
    }
    if (PoolManagers) {
      auto& list = *PoolManagers;
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].get() != this) continue;
        (void)list[i].release();  // being destroyed by its owner already
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        // The managers behind it moved one place down.
        for (size_t j = i; j < list.size(); ++j) list[j]->ClassType().SetPoolManagerIndex(static_cast<int32_t>(j));
        break;
      }
    }
  }

  // The flag stops a running pass between two pools, and the event ends a wait. Lock must not be
  // held here, because the thread needs it to finish its pass.
  if (ValidateThread) {
    ValidateThread->Terminate();
    ValidateThread->WakeEvent.SetEvent();
    ValidateThread->WaitFor();
    ValidateThread.reset();
  }

  // Requests that found this manager finish first.
  while (requests_.load() > 0) SleepMs(1);

  // Pools with connections out outlive the manager and free themselves
  // with their last returned connection.
  for (;;) {
    CriticalSectionGuard guard(Lock);
    for (size_t i = Pools.size(); i-- > 0;) {
      if (Pools[i]->UseCount != 0) continue;
      TObjectPtr<TCRConnectionPool> pool = std::move(Pools[i]);
      Pools.erase(Pools.begin() + static_cast<std::ptrdiff_t>(i));
      // A pool that returns false still has connections out, so ownership is given up and it
      // deletes itself later; otherwise the pointer frees it at the end of this block.
      if (!pool->DetachFromManager()) (void)pool.release();
    }
    if (Pools.empty()) break;
    SleepMs(1);
  }
  TObject::BeforeDestruction();
}

// Finds or creates the manager of the class, then the pool, and asks it for a connection. The
// owner is used only when this call creates the manager.
TObjectPtr<TCRConnection> TCRConnectionPoolManager::GetConnection(const TCRConnectionPoolManagerClass& managerClass,
                                                                  TCRConnectionParameters& parameters,
                                                                  TObject* owner) {
  StartPoolManagersOfThisProcess();
  OSTRIX_ASSERT(PoolManagersLock != nullptr);
  TCRConnectionPoolManager* manager;
  {
    CriticalSectionGuard guard(*PoolManagersLock);
    OSTRIX_ASSERT(PoolManagers != nullptr);
    int32_t index = managerClass.GetPoolManagerIndex();
    if (index == -1) {
      TObjectPtr<TCRConnectionPoolManager> created = managerClass.Create();
      created->Owner = owner;
      manager = created.get();
      PoolManagers->push_back(std::move(created));
      managerClass.SetPoolManagerIndex(static_cast<int32_t>(PoolManagers->size() - 1));
    } else {
      OSTRIX_ASSERT(index >= 0 && static_cast<size_t>(index) < PoolManagers->size());
      manager = (*PoolManagers)[static_cast<size_t>(index)].get();
    }
    // Counted while the list is still locked. Once BeforeDestruction has taken the manager out of
    // the list, this number can therefore only fall.
    manager->requests_.fetch_add(1);
  }
  struct RequestDone {
    TCRConnectionPoolManager* manager;
    ~RequestDone() { manager->requests_.fetch_sub(1); }
  } done{manager};

  TCRConnectionPool* pool = manager->GetPool(parameters);
  TObjectPtr<TCRConnection> result;
  // GetPool has raised UseCount, and both ways out must lower it; otherwise ValidatePools would
  // keep the pool for good and the manager's destruction would wait without end.
  try {
    result = manager->InternalGetConnection(pool, parameters);
  } catch (...) {
    manager->ReleasePool(pool);
    throw;
  }
  manager->ReleasePool(pool);
  return result;
}

TObjectPtr<TCRConnectionPool> TCRConnectionPoolManager::CreateConnectionPool(const TCRConnectionParameters&) {
  AbstractError();
}

TObjectPtr<TCRConnection> TCRConnectionPoolManager::InternalGetConnection(TCRConnectionPool* pool,
                                                                          TCRConnectionParameters&) {
  // Requests to one pool run one at a time, waiting included. The return path does not take this
  // lock, so a connection can come back and wake the request that holds it.
  CriticalSectionGuard guard(pool->Lock);
  return pool->GetConnection();
}

TObjectPtr<TCRConnection> TCRConnectionPoolManager::ConnectionToReturn(TObjectPtr<TCRConnection> connection) {
  return connection;
}

// Search and creation share one lock, so equal parameters arriving together do not produce two
// pools. UseCount rises before the lock is released, which keeps ValidatePools from erasing the
// pool the caller is about to use.
TCRConnectionPool* TCRConnectionPoolManager::GetPool(const TCRConnectionParameters& parameters) {
  CriticalSectionGuard guard(Lock);
  for (auto& pool : Pools) {
    if (pool->ConnectionParameters->Equals(&parameters)) {
      ++pool->UseCount;
      return pool.get();
    }
  }
  Pools.push_back(CreateConnectionPool(parameters));
  TCRConnectionPool* pool = Pools.back().get();
  ++pool->UseCount;
  return pool;
}

void TCRConnectionPoolManager::ReleasePool(TCRConnectionPool* pool) {
  CriticalSectionGuard guard(Lock);
  --pool->UseCount;
}

// Holds Lock for the whole pass, so GetPool and ReleasePool wait meanwhile. Without a thread
// argument the pass cannot be cut short.
void TCRConnectionPoolManager::ValidatePools(const TThread* thread) {
  CriticalSectionGuard guard(Lock);
  // Runs backwards so that erasing a pool does not shift those still to be visited.
  for (size_t i = Pools.size(); i-- > 0;) {
    if (thread && thread->Terminated()) break;
    TCRConnectionPool* pool = Pools[i].get();
    try {
      pool->Trim();
    } catch (...) {
      // A failed close has freed its connection and given its count back;
      // the other pools are still trimmed.
    }
    // Both tests are needed: UseCount covers requests still on their way to a connection, and the
    // total covers connections that are idle or handed out.
    if (pool->UseCount == 0 && pool->GetTotalConnectionsCount() == 0)
      Pools.erase(Pools.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

int TCRConnectionPoolManager::PoolCount() {
  CriticalSectionGuard guard(Lock);
  return static_cast<int>(Pools.size());
}

TObjectPtr<TCRConnectionPool> TCROverflowConnectionPoolManager::CreateConnectionPool(
    const TCRConnectionParameters& parameters) {
  return TCROverflowConnectionPool::Class.Create(this, &parameters);
}

TObjectPtr<TCRConnection> TCROverflowConnectionPoolManager::InternalGetConnection(
    TCRConnectionPool* pool, TCRConnectionParameters& parameters) {
  TObjectPtr<TCRConnection> result = TCRConnectionPoolManager::InternalGetConnection(pool, parameters);
  // Reports back through the caller's parameters which pool served the request and that pool's
  // version. Both stay unchanged if the request throws.
  parameters.LastPool = pool;
  auto* local = dynamic_cast<TCRLocalConnectionPool*>(pool);
  parameters.LastPoolVersion = local ? local->Version.load() : 0;
  return result;
}

// ---------------------------------------------------------------------------
// The validation thread

void TValidateThread::Execute() {
  // Holds how long the last pass took, so passes start about one period apart. The first one comes
  // after a full period.
  uint32_t elapsed = 0;
  while (!Terminated()) {
    uint32_t period = Manager->ValidatePeriod.load();
    // With a period of 30000 and a pass of 4000 the wait is 26000; a pass longer than the period
    // is followed by the next at once. The event is signaled only to end the thread.
    if (elapsed < period && WakeEvent.WaitFor(period - elapsed) == TWaitResult::wrSignaled) break;
    uint64_t start = GetTickCount64();
    Manager->ValidatePools(this);
    // Capped so that a very long pass does not wrap round to a small number and cause an extra
    // wait.
    elapsed = static_cast<uint32_t>(std::min<uint64_t>(GetTickCount64() - start, UINT32_MAX));
  }
}

// ---------------------------------------------------------------------------
// The global manager list

void InitPoolManagers() {
  StartPoolManagersOfThisProcess();
  OSTRIX_ASSERT(PoolManagersLock != nullptr);
  CriticalSectionGuard guard(*PoolManagersLock);
  // Repeated calls keep the existing list and its managers.
  if (!PoolManagers) PoolManagers = new std::vector<TObjectPtr<TCRConnectionPoolManager>>();
}

void FreePoolManagers() {
  StartPoolManagersOfThisProcess();
  if (!PoolManagersLock) return;
  CriticalSectionGuard guard(*PoolManagersLock);
  if (!PoolManagers) return;
  // Last to first, so that no manager's index moves.
  while (!PoolManagers->empty()) {
    // Taken out of the list before it is destroyed, so BeforeDestruction does not find the manager
    // there. Requests hold the list lock only while looking up their manager, so those already
    // running can finish.
    TObjectPtr<TCRConnectionPoolManager> manager = std::move(PoolManagers->back());
    PoolManagers->pop_back();
    manager.reset();
  }
  delete PoolManagers;
  PoolManagers = nullptr;
}

int PoolManagerCount() {
  StartPoolManagersOfThisProcess();
  if (!PoolManagersLock) return 0;
  CriticalSectionGuard guard(*PoolManagersLock);
  return PoolManagers ? static_cast<int>(PoolManagers->size()) : 0;
}

// The lock's creation is not itself guarded, so this must complete before other threads use the
// pools.
void CRConnectionPoolInitialize() {
  StartPoolManagersOfThisProcess();
  if (!PoolManagersLock) PoolManagersLock = new TCriticalSection();
}

void CRConnectionPoolFinalize() {
  // Comes first because each manager takes PoolManagersLock while it is being destroyed.
  FreePoolManagers();
  delete PoolManagersLock;
  PoolManagersLock = nullptr;
}

}  // namespace ostrix
