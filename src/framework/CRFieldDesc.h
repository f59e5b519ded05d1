// The field descriptor of the framework's record sets and the field lists the
// record sets hand to the SQL generator. Implemented in CRSQLInfo.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/MemData.h"
#include "convert/CRDataTypeMap.h"
#include "framework/CRDeclarations.h"
#include "framework/CREncryption.h"
#include "platform/ClassDesc.h"

namespace ostrix {

class TCRFieldDesc;
using TCRFieldDescClassImpl = TClassImpl<TCRFieldDesc, TFieldDescClassImpl>;

// A field descriptor with the column's database type, the mapping applied to
// it (rule, mapped length and converter), its table and default expression.
// While MapConverter is set GetDataType and GetLength return the mapped type
// and length.
class TCRFieldDesc : public TFieldDesc {
public:
  OSTRIX_CLASS(TCRFieldDesc, TFieldDesc, TCRFieldDescClassImpl)

  explicit TCRFieldDesc(TData* owner) : TFieldDesc(owner) {}

  uint16_t GetLength() const override { return static_cast<uint16_t>(GetMapLength()); }
  uint16_t GetDataType() const override { return GetMapDataType(); }
  int32_t GetMapLength() const { return MapConverter ? MapLength : Length; }
  uint16_t GetMapDataType() const { return MapConverter ? MapConverter->DestType : DataType; }
  // The source must be a TCRFieldDesc (internal check). TableInfo,
  // DefaultExpr and the quoted-name cache are not copied.
  void Assign(const TFieldDesc& source) override;
  // No effect on a calculated field. Encrypted: read-only unless the field
  // belongs to tableInfo. Not encrypted: writable again, and no longer
  // required unless it belongs to tableInfo.
  virtual void SetEncrypted(bool encrypted, TCRTableInfo* tableInfo);
  // The actual name, quoted when quoteAll is set or it needs quotes; cached.
  virtual std::string GetActualNameQuoted(const TSQLInfo& sqlInfo, bool quoteAll);

  uint16_t DBType = 0;
  int32_t DBLength = 0;
  int32_t DBScale = 0;
  // Filled by the staged fetch: the key statement filled the field, and the
  // field may be read before the full row is fetched.
  bool FetchedWithKeys = false;
  bool AvailableWithKeys = false;
  TCRMapRule* MapRule = nullptr;
  int32_t MapLength = -1;
  int32_t MapScale = -1;
  bool MapHasValueLen = false;
  const TOnDemandConverter* MapConverter = nullptr;
  // The value encryptor's routines of an encrypted field; unset otherwise.
  TEncryptValueFunc Encryptor;
  TDecryptValueFunc Decryptor;
  // Place among the encrypted-value bits of a record; -1 when not encrypted.
  int32_t EncryptionBit = -1;
  TCRTableInfo* TableInfo = nullptr;
  std::string DefaultExpr;

private:
  std::string quotedName_[2];
};

using TFieldDescArray = std::vector<TCRFieldDesc*>;

// The key and data fields a record set hands to the SQL generator.
struct TKeyAndDataFields {
  TFieldDescArray KeyFields;
  TFieldDescArray DataFields;
};

}  // namespace ostrix
