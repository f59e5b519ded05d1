// The bulk loader: the abstract loader, its columns, and the loader that
// writes each row with one prepared INSERT statement. Implemented in
// CRLoader.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/CRTypes.h"
#include "base/MemData.h"
#include "framework/CRCommand.h"
#include "framework/CRDeclarations.h"
#include "platform/ClassDesc.h"
#include "platform/Variant.h"

namespace ostrix {

inline constexpr const char* STableNameNotDefined = "TableName must be defined";
inline constexpr const char* SInvalidColumnNumber = "Invalid column number";
inline constexpr const char* SInvalidRowNumber = "Invalid row number";
inline constexpr const char* SPutColumnDataOutsideLoad =
    "The PutColumnData method must be called from the OnPutData event only";

// ---------------------------------------------------------------------------
// Bulk loader

class TCRLoaderColumn;
class TCRLoaderColumnClass : public TClassOf<TCRLoaderColumn> {
public:
  using TClassOf::TClassOf;
};
using TCRLoaderColumnClassImpl = TClassImpl<TCRLoaderColumn, TCRLoaderColumnClass>;

// One target column of a loader.
class TCRLoaderColumn : public TObject {
public:
  OSTRIX_CLASS(TCRLoaderColumn, TObject, TCRLoaderColumnClassImpl)
  virtual void SetDataType(uint16_t value) { DataType = value; }

  int32_t FieldIndex = -1;
  std::string Name;
  uint16_t DataType = dtUnknown;
  uint16_t SubDataType = 0;
  int32_t Size = 0;
  int32_t DataSize = 0;
  int32_t Precision = 0;
  int32_t Scale = 0;
};

class TCRLoaderColumns : public TCRObjectList<TCRLoaderColumn> {
public:
  TCRLoaderColumn* GetItem(int index) const { return Items(index); }
};

// Class reference of the loaders, with their class-level operations.
class TCRLoaderClass : public TClassOf<TCRLoader> {
public:
  using TClassOf::TClassOf;
  // Fills a column from a field descriptor.
  virtual void FillColumn(TCRLoaderColumn& column, const TFieldDesc& field) const;
  virtual const TCRLoaderColumnClass& GetColumnClass() const { return TCRLoaderColumn::Class; }
};

// The abstract bulk loader: a client names a table and its columns and hands
// values in column by column, row by row. Rows are numbered from 1 and
// columns from 0; a value goes to the row being filled or to the next one.
class TCRLoader : public TObject {
public:
  OSTRIX_CLASS(TCRLoader, TObject, TCRLoaderClass)

  TCRLoader() = default;

  virtual void SetConnection(TCRConnection* value) { Connection = value; }
  virtual void SetTransaction(TCRTransaction* value) { Transaction = value; }
  virtual void InternalPrepare() {}
  virtual void PutColumnValue(int col, int row, const Variant& value);
  virtual bool IsPrepared() { return true; }
  // prQuoteNames and prNullParamsAfterFlush; other ids fail as unhandled.
  virtual bool SetProp(TPropId id, const Variant& value);
  virtual bool GetProp(TPropId id, Variant& value);
  // Raises "TableName must be defined" for an empty table name.
  virtual void Prepare();
  virtual void DoPrepare() { Prepare(); }
  virtual void Reset();
  virtual void DoLoad() {}
  virtual void Finish() {}
  // Checks the column and row numbers, then PutColumnValue.
  virtual void PutColumnData(int col, int row, const Variant& value);

  // A new column of the loader's column class at the end.
  TCRLoaderColumn* AddColumn();
  void FillColumn(TCRLoaderColumn& column, const TFieldDesc& field) const { ClassType().FillColumn(column, field); }

  TCRConnection* Connection = nullptr;
  TCRTransaction* Transaction = nullptr;
  std::string TableName;
  TCRLoaderColumns Columns;
  int32_t LastRow = -1;
  int32_t LoadedRows = 0;
  bool HasObjects = false;
  bool QuoteNames = false;
  bool NullParamsAfterFlush = true;

protected:
  // The checks of PutColumnData; raise without changing anything.
  void CheckPutColumnData(int col, int row);
};

// The loader that writes each row with one prepared INSERT statement:
// INSERT INTO T(A,B) VALUES (?,?). A provider supplies the command.
class TCRSimpleLoader : public TCRLoader {
public:
  OSTRIX_CLASS(TCRSimpleLoader, TCRLoader, TCRLoaderClass)

  TCRSimpleLoader() = default;
  ~TCRSimpleLoader() override;
  // Creates the command (CreateCommand) and sets prSQLAsIs on it.
  void AfterConstruction() override;

  void InternalPrepare() override;
  void PutColumnValue(int col, int row, const Variant& value) override;
  bool IsPrepared() override;
  void Reset() override;
  // Writes the row being filled when it has not been written.
  void DoLoad() override;
  void Finish() override;
  // Checks first; then writes the row being filled when the row number
  // moves on; then stores the value.
  void PutColumnData(int col, int row, const Variant& value) override;
  // Abstract: the provider's command.
  virtual TObjectPtr<TCRCommand> CreateCommand();
  // Executes the INSERT for the row being filled.
  virtual void FlushRow();

  TObjectPtr<TCRCommand> Command;

private:
  // Drops the references the loader holds on objects given as values.
  void ReleaseHeldObjects();
  // Per column: the object the loader holds one reference on while the
  // column's parameter refers to it.
  std::vector<TSharedObject*> heldObjects_;
};

}  // namespace ostrix
