// The SQLite provider's record set (SQLiteRecordSet.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/CRCommand.h"
#include "framework/CRFieldDesc.h"
#include "framework/CRRecordSet.h"

namespace ostrix {

class TSQLiteConnection;
class TSQLiteCommand;
class TRowColumn;

// The SQLite provider's record set: types its columns from SQLite's column
// metadata and declared types (or from the values, with prLiteRecordSetFlag1023),
// and reads rows of the prepared statement straight into fetch blocks.
class TSQLiteRecordSet : public TCRRecordSet {
public:
  OSTRIX_CLASS(TSQLiteRecordSet, TCRRecordSet, TClassImpl<TSQLiteRecordSet, TCRRecordSetClass>)

  TSQLiteRecordSet();
  void AfterConstruction() override;

  void InternalPrepare() override;
  void InternalClose() override;
  void InternalInitFieldDescs() override;
  void ExplicitInitFields() override;
  void GetDataAsVariant(const void* data, uint16_t len, uint16_t dataType, uint16_t subDataType, bool hasParent,
                        bool isFixed, Variant& value, bool oldValue) override;
  void PutDataAsVariant(void* data, uint8_t* lenPtr, uint16_t dataType, uint16_t len, uint16_t scale, bool hasParent,
                        const Variant& value, bool raw) override;
  void SetToEnd() override;
  void CreateCommand() override;
  void SetCommand(TObjectPtr<TCRCommand> value) override;
  bool IncludeIdentityField() override { return true; }
  void FetchBlock(TBlockHeader* block, bool fetchBack, int32_t& rowsFetched) override;
  bool NeedUnprepareAfterFetch() override { return !Prepared; }
  bool NeedInitFields() override;
  void ExecCommand(int32_t iters, int32_t offset) override;
  // The base's open. A value that the type of its column cannot hold as it
  // is (2.5 or 'abc' under an integer column typed from the first row or
  // the first SELECT of a UNION, a text longer than the column's size, ...)
  // found while the open reads rows, before any row is handed out: the
  // column is widened to what the value needs and the statement runs again
  // (a statement that only reads). Else, and for such a value found in a
  // later fetch, the read fails with an error naming the column.
  void OpenCursor(bool reopening) override;
  void DetectIdentityField() override;
  bool SetProp(TPropId id, const Variant& value) override;
  bool GetProp(TPropId id, Variant& value) override;

  // --- Introduced
  void CreateFieldDescs(int columnCount);
  [[noreturn]] virtual void RaiseUnknownDataType(TFieldDesc* field);
  virtual uint16_t GetDBTypeByName(const std::string& typeName, int32_t& size, int32_t& scale);
  virtual uint16_t GetDBTypeBySQLiteType(int storageClass);
  virtual uint16_t GetUnknownDBType() { return 605; }
  virtual bool IsFixedCharDBType(uint16_t dbType) { return dbType == 615; }
  virtual void GetDataTypeByDBType(uint16_t dbType, uint16_t& dataType, uint16_t& subDataType);
  // Whether a column of a table refuses NULL; declaredNotNull is what its
  // declaration says.
  virtual bool IsColumnRequired(const std::string& /*database*/, const std::string& /*table*/,
                                const std::string& /*column*/, bool declaredNotNull) {
    return declaredNotNull;
  }

  void DescribeField(TCRFieldDesc* field, int column);
  void ApplyFieldType(TCRFieldDesc* field);
  void GetFieldTypeAndSize(const std::string& name, uint16_t dbType, int32_t dbLength, int32_t dbScale,
                           uint16_t& dataType, uint16_t& subDataType, int32_t& length, int32_t& scale, bool& fixed);
  void DetectTypesFromValues();
  void ReadRow(uint8_t* recBuf);
  void ReadRowAsLiterals(uint8_t* recBuf);
  TSQLiteCommand* GetLiteCommand() const { return LiteCommand; }

  TSQLiteCommand* LiteCommand = nullptr;
  bool NoTypes = false;
  bool UnknownStringAsString = false;
  bool DetectionPending = false;
  bool ExplicitFields = false;
  // Per result column with value typing: -1 typed, 0 waiting, else the type
  // code found from a value.
  std::vector<int32_t> DetectedTypes;
  bool ValueTyping = false;
  // An expression column (no declared type, no column of a table) holds
  // each value as its own storage class says, in a dtVariant field: an
  // INTEGER as Int64, a REAL as Double, a TEXT as text, a BLOB as a byte
  // array, whatever the other rows hold. The column's type code (DBType)
  // still comes from the first row.
  bool ValueClasses = false;
  // An expression column was described before any row was waiting (a
  // prepared statement): the first row of the open describes it again.
  bool TypedWithoutRow = false;
  // Some column has no declared type: its type came from a value.
  bool TypedFromValues = false;
  bool TypesFollowValues() const override { return TypedFromValues; }

private:
  TSQLiteConnection* LiteConnection() const;
  // A date column's text as SQLite gives it, decoded into Decoded where
  // the connection's text needs that.
  std::string_view DateText(const char* raw, std::string& decoded) const;
  // The date and time a text not in the canonical form names, with the
  // fraction of its second in microseconds; false for a text that names none.
  bool ParseOtherDateTime(uint16_t dataType, std::string_view text, TDateTime& value, int32_t& fraction);
  void ReadDateTime(TCRFieldDesc* field, const char* text, uint8_t* data);
  // Value: a value of a dtVariant field whose column has a type of its own
  // (the field's sub data type), as that type reads it; false where the
  // type does not read it (the value then keeps its own storage class).
  bool ReadTypedOwnValue(const TFieldDesc* field, const TRowColumn& column, int storage, Variant& value);
  // What the fetch of a block sets up once: a record as InitRecord leaves
  // it, copied into every record of the block, and whether the command's
  // date formats are the defaults (dates then read through the fast path).
  std::vector<uint8_t> emptyRecord_;
  bool canonicalDates_ = false;
  // Raises the (internal) request to widen the field to the declared type
  // typeName that OpenCursor answers.
  [[noreturn]] void RaiseWiderTypeNeeded(const TFieldDesc* field, const char* typeName);
  // Per result column: the declared type a value needed ("" for none),
  // kept while the statement stays prepared.
  std::vector<std::string> WidenedTypes;
  bool WideningPending = false;
  [[noreturn]] void RaiseOutOfRange(TFieldDesc* field, int64_t value);
};

}  // namespace ostrix
