/*
 * Keeps a transaction's connection list and the state that needs no database: active flag,
 * isolation level and flag properties. Operations that only a provider can carry out fail here, so
 * a provider overrides those it supports. Both GetInTransaction and CheckActive go through the
 * virtual GetActive, so overriding that one method changes what they all answer.
 */
#include "framework/CRConnection.h"
#include "framework/CRDeclarations.h"
#include "framework/CRTransaction.h"

#define OSTRIX_UNIT "CRAccess"

namespace ostrix {

// ---- TCRConnections

TCRConnection* TCRConnections::GetItem(int index) const {
  // The signed test comes first because a negative index cast to size_t would become a huge
  // position.
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return items_[static_cast<size_t>(index)];
}

// Compares pointers, not contents, and yields the first match. Add accepts duplicates;
// AddConnection uses this search to keep them out.
int TCRConnections::IndexOf(const TCRConnection* connection) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == connection) return static_cast<int>(i);
  return -1;
}

bool TCRConnections::Remove(const TCRConnection* connection) {
  int i = IndexOf(connection);
  if (i < 0) return false;
  // Later entries move down one place: removing B from A, B, C leaves C at index 1, so indexes
  // taken earlier no longer hold.
  items_.erase(items_.begin() + i);
  return true;
}

// ---- TCRTransaction

bool TCRTransaction::AddConnection(TCRConnection* connection) {
  if (Connections.IndexOf(connection) >= 0) return false;
  Connections.Add(connection);
  return true;
}

bool TCRTransaction::RemoveConnection(TCRConnection* connection) { return Connections.Remove(connection); }

bool TCRTransaction::SetProp(TPropId id, const Variant& value) {
  switch (id) {
    case prIsolationLevel:
      IsolationLevel = PropValueByte(value);
      return true;
    case prTransactionFlag23:
      TransactionFlag23 = value.AsBoolean();
      return true;
    default:
      // PropIdNotHandled must not return, as no result follows it.
      PropIdNotHandled(id, __LINE__);
  }
}

bool TCRTransaction::GetProp(TPropId id, Variant& value) {
  switch (id) {
    case prIsolationLevel:
      value = static_cast<int32_t>(IsolationLevel);
      return true;
    case prTransactionFlag23:
      value = TransactionFlag23;
      return true;
    default:
      PropIdNotHandled(id, __LINE__);
  }
}

bool TCRTransaction::GetActive() { return Active; }

bool TCRTransaction::GetInTransaction(bool) { return GetActive(); }

void TCRTransaction::AssignConnect(TCRTransaction* source) {
  // Asked, not read: a provider may answer from its database's state.
  Active = source->GetActive();
  // An inactive source leaves NativeTransaction as it was; nothing here sets it back to true.
  if (Active) NativeTransaction = false;
}

void TCRTransaction::StartTransaction() { AssertionFailed(OSTRIX_UNIT, __LINE__, SMustBeOverrided); }
void TCRTransaction::Commit() { AssertionFailed(OSTRIX_UNIT, __LINE__, SMustBeOverrided); }
void TCRTransaction::Rollback() { AssertionFailed(OSTRIX_UNIT, __LINE__, SMustBeOverrided); }

void TCRTransaction::CommitRetaining() { throw Exception(SOperationNotSupported); }
void TCRTransaction::RollbackRetaining() { throw Exception(SOperationNotSupported); }
void TCRTransaction::Savepoint(const std::string&) { throw Exception(SOperationNotSupported); }
void TCRTransaction::ReleaseSavepoint(const std::string&) { throw Exception(SOperationNotSupported); }
void TCRTransaction::RollbackToSavepoint(const std::string&) { throw Exception(SOperationNotSupported); }

void TCRTransaction::CheckActive() {
  if (!GetActive()) throw Exception(SInactiveTransaction);
}

}  // namespace ostrix
