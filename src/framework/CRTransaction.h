// The abstract transaction and the list of the connections taking part in
// it. Implemented in CRTransaction.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/CRDeclarations.h"
#include "platform/ClassDesc.h"
#include "platform/Threads.h"
#include "platform/Variant.h"

namespace ostrix {

inline constexpr const char* SInactiveTransaction = "Can't perform operation on inactive transaction";

// ---------------------------------------------------------------------------
// Transactions

// The connections taking part in a transaction; the list does not own them.
class TCRConnections {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  TCRConnection* GetItem(int index) const;
  int IndexOf(const TCRConnection* connection) const;
  void Add(TCRConnection* connection) { items_.push_back(connection); }
  // Removes the connection; false when it was not in the list.
  bool Remove(const TCRConnection* connection);

private:
  std::vector<TCRConnection*> items_;
};

// Class reference of the transactions (virtual constructor without arguments).
class TCRTransactionClass : public TClassOf<TCRTransaction> {
public:
  using TClassOf::TClassOf;
};

// The abstract transaction: its connections, active state, isolation level
// and lock. Starting, committing and rolling back are the provider's; a
// provider ends a transaction on the database only when NativeTransaction is
// set.
class TCRTransaction : public TObject {
public:
  OSTRIX_CLASS(TCRTransaction, TObject, TCRTransactionClass)

  TCRTransaction() = default;

  // Appends the connection when it is not in the list yet (true), else false.
  virtual bool AddConnection(TCRConnection* connection);
  // Removes the connection; false when it was not in the list.
  virtual bool RemoveConnection(TCRConnection* connection);
  // prIsolationLevel (low byte) and prTransactionFlag23; other ids fail as
  // unhandled.
  virtual bool SetProp(TPropId id, const Variant& value);
  virtual bool GetProp(TPropId id, Variant& value);
  virtual bool GetActive();
  // GetActive in the base; a provider may ask its database instead.
  virtual bool GetInTransaction(bool flag);
  // Takes over the state of a transaction another object opened: Active as
  // the source answers it; when true this object no longer ends it.
  virtual void AssignConnect(TCRTransaction* source);
  // Fail the internal check "Must be overrided" in the base.
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual TObject* OptionQueryA() { return nullptr; }
  // Raise "Operation is not supported by the database" in the base.
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(const std::string& name);
  virtual void ReleaseSavepoint(const std::string& name);
  virtual void RollbackToSavepoint(const std::string& name);
  // Forgets the state without touching the database.
  virtual void Reset() { Active = false; }
  virtual bool OptionQueryB() { return false; }

  // Enter and leave the transaction's lock (batch execution holds it).
  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }
  // Raises "Can't perform operation on inactive transaction" unless active.
  void CheckActive();

  bool Active = false;
  TCRConnections Connections;
  uint8_t IsolationLevel = 0;
  bool TransactionFlag23 = false;
  bool NativeTransaction = true;

private:
  TCriticalSection lock_;
};

}  // namespace ostrix
