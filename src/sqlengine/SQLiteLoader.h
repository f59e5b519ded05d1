// The SQLite provider's loader (SQLiteLoader.cpp).
#pragma once

#include <cstdint>

#include "framework/CRCommand.h"
#include "framework/CRLoader.h"
#include "framework/CRTransaction.h"

namespace ostrix {

// Inserts row by row; with prAutoCommit it commits what was open, then works
// inside its own transaction and commits it every prLoaderOption1017 rows
// (with 0 only at Finish).
class TSQLiteLoader : public TCRSimpleLoader {
public:
  OSTRIX_CLASS(TSQLiteLoader, TCRSimpleLoader, TClassImpl<TSQLiteLoader, TCRLoaderClass>)

  void InternalPrepare() override;
  bool SetProp(TPropId id, const Variant& value) override;
  bool GetProp(TPropId id, Variant& value) override;
  void Finish() override;
  TObjectPtr<TCRCommand> CreateCommand() override;
  void FlushRow() override;

  bool AutoCommit = false;
  bool AutoCommitActive = false;
  int32_t CommitInterval = 0;

private:
  TCRTransaction* LoaderTransaction() const;
};

}  // namespace ostrix
