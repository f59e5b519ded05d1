// Test doubles of the framework's provider classes, shared by the framework
// tests: a connection with scripted Connect/Disconnect/CheckIsValid that
// counts its live instances, a transaction recording its calls, a command
// recording its SQL, an overflow-pool manager as the Python tier has one,
// a local pool (with its manager) that opens test connections, and small
// helpers that catch a failure's message.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/CRTypes.h"
#include "framework/CRCommand.h"
#include "framework/CRConnection.h"
#include "framework/CRConnectionPool.h"
#include "framework/CRTransaction.h"

namespace ostrix::fwtest {

class TTestConnection;
// Class reference of the test connections: a descendant names
// TClassImpl<TDescendant, TTestConnectionClass>.
class TTestConnectionClass : public TClassImpl<TTestConnection, TCRConnectionClass> {
public:
  using TClassImpl::TClassImpl;
};

// Records the calls a provider's transaction receives.
class TTestTransaction : public TCRTransaction {
public:
  OSTRIX_CLASS(TTestTransaction, TCRTransaction, TClassImpl<TTestTransaction, TCRTransactionClass>)

  void StartTransaction() override {
    Calls.push_back("StartTransaction");
    Active = true;
    NativeTransaction = true;
  }
  void Commit() override {
    Calls.push_back("Commit");
    Active = false;
  }
  void Rollback() override {
    Calls.push_back("Rollback");
    Active = false;
  }

  std::vector<std::string> Calls;
};

// Records every SQL text it executes. The connection's OnCommandExecute hook
// runs inside Execute; an SQL text "fail" raises ECRError.
class TTestCommand : public TCRCommand {
public:
  OSTRIX_CLASS(TTestCommand, TCRCommand, TClassImpl<TTestCommand, TCRCommandClass>)

  TTestCommand() { Live.fetch_add(1); }
  ~TTestCommand() override { Live.fetch_sub(1); }

  void Execute() override;

  static inline std::atomic<int> Live{0};
  std::vector<std::string> Executed;
  // Set while Execute runs: two callers never share one command.
  std::atomic<bool> Running{false};
  std::atomic<bool> SharedUse{false};
};

// A connection whose database is a flag. Connect fails while ConnectFailures
// is positive (each failure counts it down); Disconnect fails while
// DisconnectFails is set (the connection is disconnected all the same);
// CheckIsValid returns Valid or raises while CheckRaises is set.
class TTestConnection : public TCRConnection {
public:
  OSTRIX_CLASS(TTestConnection, TCRConnection, TTestConnectionClass)

  TTestConnection() { Live.fetch_add(1); }
  ~TTestConnection() override { Live.fetch_sub(1); }

  const TCRCommandClass& GetCommandClass() const override { return TTestCommand::Class; }
  const TCRTransactionClass& GetTransactionClass() const override { return TTestTransaction::Class; }

  void Connect(const std::string& connectString) override {
    ConnectCalls.fetch_add(1);
    if (ConnectFailures.load() > 0) {
      ConnectFailures.fetch_sub(1);
      Note("Connect failed");
      throw ECRError(1, "Cannot connect");
    }
    Note("Connect");
    Connected = true;
    TCRConnection::Connect(connectString);
  }
  void Disconnect() override {
    DisconnectCalls.fetch_add(1);
    DisconnectsTotal.fetch_add(1);
    Note("Disconnect");
    Connected = false;
    if (DisconnectFails.load()) throw ECRError(2, "Cannot disconnect");
  }
  bool CheckIsValid() override {
    CheckCalls.fetch_add(1);
    if (OnCheck) OnCheck(*this);
    if (CheckRaises.load()) throw ECRError(3, "Check failed");
    return Valid.load();
  }

  void Note(const std::string& event) {
    std::lock_guard<std::mutex> guard(logLock_);
    if (Logging) Log.push_back(event);
  }
  std::vector<std::string> TakeLog() {
    std::lock_guard<std::mutex> guard(logLock_);
    std::vector<std::string> result;
    result.swap(Log);
    return result;
  }

  static inline std::atomic<int> Live{0};
  static inline std::atomic<int> DisconnectsTotal{0};
  std::atomic<int> ConnectFailures{0};
  std::atomic<bool> DisconnectFails{false};
  std::atomic<bool> Valid{true};
  std::atomic<bool> CheckRaises{false};
  std::atomic<int> ConnectCalls{0};
  std::atomic<int> DisconnectCalls{0};
  std::atomic<int> CheckCalls{0};
  // Set by a test while it holds the connection: a second holder finds it set.
  std::atomic<bool> HandedOut{false};
  std::function<void(TTestCommand&)> OnCommandExecute;
  std::function<void(TTestConnection&)> OnCheck;
  bool Logging = true;
  std::vector<std::string> Log;

private:
  std::mutex logLock_;
};

inline void TTestCommand::Execute() {
  if (Running.exchange(true)) SharedUse.store(true);
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false); }
  } done{Running};
  Executed.push_back(SQL);
  if (auto* connection = dynamic_cast<TTestConnection*>(Connection); connection && connection->OnCommandExecute)
    connection->OnCommandExecute(*this);
  if (SQL == "fail") throw ECRError(4, "Statement failed");
}

// A local pool of test connections. InitNewConnection fails while
// InitFailures is positive.
class TTestLocalPool : public TCRLocalConnectionPool {
public:
  OSTRIX_CLASS(TTestLocalPool, TCRLocalConnectionPool, TClassImpl<TTestLocalPool, TCRLocalConnectionPoolClass>)
  using TCRLocalConnectionPool::TCRLocalConnectionPool;

  const TCRConnectionClass& GetConnectionClass() const override { return TTestConnection::Class; }
  void InitNewConnection(TCRConnection* connection) override {
    if (InitFailures.load() > 0) {
      InitFailures.fetch_sub(1);
      throw Exception("Cannot set up the connection");
    }
    TCRLocalConnectionPool::InitNewConnection(connection);
  }

  using TCRLocalConnectionPool::StoreIdleConnection;
  std::atomic<int> InitFailures{0};
};

// Managers whose validation thread waits without end: tests drive cycles
// themselves (ValidatePools, Trim).
class TTestOverflowManager : public TCROverflowConnectionPoolManager {
public:
  OSTRIX_CLASS(TTestOverflowManager, TCROverflowConnectionPoolManager,
               TCRPoolManagerClassImpl<TTestOverflowManager, TCROverflowConnectionPoolManagerClass>)
  TTestOverflowManager() { ValidatePeriod = INFINITE; }
};

class TTestLocalManager : public TCRConnectionPoolManager {
public:
  OSTRIX_CLASS(TTestLocalManager, TCRConnectionPoolManager, TCRPoolManagerClassImpl<TTestLocalManager>)
  TTestLocalManager() { ValidatePeriod = INFINITE; }
  TObjectPtr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& parameters) override {
    return TTestLocalPool::Class.Create(this, &parameters);
  }
};

// The same with a validation cycle every few milliseconds.
class TFastOverflowManager : public TCROverflowConnectionPoolManager {
public:
  OSTRIX_CLASS(TFastOverflowManager, TCROverflowConnectionPoolManager,
               TCRPoolManagerClassImpl<TFastOverflowManager, TCROverflowConnectionPoolManagerClass>)
  TFastOverflowManager() { ValidatePeriod = 2; }
};

class TFastLocalManager : public TCRConnectionPoolManager {
public:
  OSTRIX_CLASS(TFastLocalManager, TCRConnectionPoolManager, TCRPoolManagerClassImpl<TFastLocalManager>)
  TFastLocalManager() { ValidatePeriod = 2; }
  TObjectPtr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& parameters) override {
    return TTestLocalPool::Class.Create(this, &parameters);
  }
};

// A connected test connection, as a caller of an overflow pool opens one.
inline TObjectPtr<TCRConnection> NewConnectedTestConnection() {
  TObjectPtr<TCRConnection> connection = TTestConnection::Class.Create();
  connection->Connect(std::string());
  return connection;
}

// Runs op and returns the message of the internal check it fails, or of
// the exception it raises ("" when none).
template <class Op>
std::string AssertionMessage(Op op) {
  try {
    op();
  } catch (const EAssertionFailed& e) {
    return e.Message;
  }
  return "";
}
template <class Op>
std::string ErrorMessage(Op op) {
  try {
    op();
  } catch (const Exception& e) {
    return e.Message;
  }
  return "";
}

inline TTestConnection& AsTest(TCRConnection* connection) {
  auto* test = dynamic_cast<TTestConnection*>(connection);
  if (!test) throw Exception("not a test connection");
  return *test;
}

}  // namespace ostrix::fwtest
