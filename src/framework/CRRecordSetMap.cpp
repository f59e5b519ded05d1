// Record set value mapping: mapping rules and converters found for the
// fields when they are described, mapped reads and writes through the
// record set's conversion record, and the external forms of date and time
// values.
#include <cstring>
#include <string>

#include "base/CLRClasses.h"
#include "base/MemUtils.h"
#include "framework/CRConnection.h"
#include "framework/CRFieldDesc.h"
#include "framework/CRRecordSet.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"

// Converts field values between the stored type and the type a mapping rule asks for. InitFields
// runs the base description first, then InitFieldMapping stores a rule, a converter and the mapped
// length and scale in each field concerned. CopyFieldToBuffer and CopyBufferToField later use
// these for reads and writes, and MapFieldData uses the former to hand out a converted copy. All
// conversions share the single ConvertInfo record, which is refilled before each one and gives
// back the resulting length in DestLen. Date and time values take a detour through temporary
// buffers in their external form.
#define OSTRIX_UNIT "CRAccess"

namespace ostrix {

namespace {

bool IsDateTimeType(uint16_t t) { return t == dtDate || t == dtTime || t == dtDateTime; }

// Mode of the dataset's external date-time form for a type (see
// TData::DateTimeToExternal); -1 for other types.
int ExternalMode(uint16_t t) {
  switch (t) {
    case dtDate:
      return 3;
    case dtTime:
      return 2;
    case dtDateTime:
      return 0;
    default:
      return -1;
  }
}

// Fills the conversion record of one mapped value.
void PrepareConvertInfo(TConvertInfo& info, TStringHeap* heap, const void* source, int32_t sourceLen,
                        int32_t sourceScale, void* dest, int32_t destLen, int32_t destScale, const TCRMapRule* rule) {
  // The record is reused from value to value, so every member is set here, including those for
  // which there is no rule; a member left out would carry over from the previous conversion.
  // DestLen goes in as the room available, and the callers read it afterwards as the length
  // produced.
  info.StringHeap = heap;
  info.Source = const_cast<void*>(source);
  info.SourceOffset = 0;
  info.SourceLen = sourceLen;
  info.SourceScale = sourceScale;
  info.Dest = dest;
  info.DestOffset = 0;
  info.DestLen = destLen;
  info.DestScale = destScale;
  info.IgnoreConvertErrors = rule && rule->IgnoreErrors;
  info.Format = rule ? rule->Format : std::string();
  info.FormatSettings = &DefaultFormatSettings();
}

// Frees its buffer when the scope ends, also when a converter or RaiseMappingError throws. To give
// the buffer away, the holder must set p to null first, as MapFieldData does.
struct HGlobalBuffer {
  void* p = nullptr;
  ~HGlobalBuffer() {
    if (p) Marshal::FreeHGlobal(p);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Rules and converters

TCRMapRule* TCRRecordSet::GetMapRule(const std::string& fieldName, uint16_t dbType, int32_t dbLength,
                                     int32_t dbScale) {
  TCRConnection* connection = GetConnection();
  TCRMapRules* connectionRules = connection ? connection->MapRules.get() : nullptr;
  // A more specific rule beats a nearer one: both rule sets are asked by field name before either
  // is asked by database type. So a connection rule naming the field wins over a record set rule
  // that only names its type. Within each step the record set's own rules come first.
  if (TCRMapRule* rule = MapRules->FindRuleByFieldName(fieldName, dbType, dbLength, dbScale)) return rule;
  if (connectionRules)
    if (TCRMapRule* rule = connectionRules->FindRuleByFieldName(fieldName, dbType, dbLength, dbScale)) return rule;
  if (TCRMapRule* rule = MapRules->FindRuleByDBType(dbType, dbLength, dbScale)) return rule;
  if (connectionRules) return connectionRules->FindRuleByDBType(dbType, dbLength, dbScale);
  return nullptr;
}

const TFetchConverter* TCRRecordSet::GetFetchConverter(const std::string& fieldName, uint16_t dbType, int32_t dbLength,
                                                 int32_t dbScale) {
  // Encrypted columns arrive as stored; they are decrypted after the fetch.
  if (IsEncryptedFieldName(fieldName)) return nullptr;
  TCRMapRule* rule = GetMapRule(fieldName, dbType, dbLength, dbScale);
  if (!rule) return nullptr;
  return MapRules->ClassType().GetConverterManager()->GetFetchConverter(dbType, dbLength, dbScale, rule->DataType);
}

const TOnDemandConverter* TCRRecordSet::GetMapConverter(TCRFieldDesc* field, TCRMapRule*& rule) {
  return GetMapConverterFor(field->Name, field->DataType, field->DBType, field->DBLength, field->DBScale, rule);
}

const TOnDemandConverter* TCRRecordSet::GetMapConverterFor(const std::string& name, uint16_t dataType, uint16_t dbType,
                                                     int32_t dbLength, int32_t dbScale, TCRMapRule*& rule) {
  // The rule parameter is an output with three outcomes: no rule matched, so both it and the
  // result are null; a rule matched but asks for nothing new, and it is reset to null; or a rule
  // applies, and the result may still be null when no converter is registered for the pair of
  // types.
  rule = GetMapRule(name, dbType, dbLength, dbScale);
  if (!rule) return nullptr;
  const uint16_t wanted = rule->DataType;
  // The plain and Ext variants of a string type count as the same type, because they differ in how
  // the record stores the text and not in what the caller reads.
  const bool sameType = (wanted == dtString && (dataType == dtString || dataType == dtExtString)) ||
                        (wanted == dtWideString && (dataType == dtWideString || dataType == dtExtWideString)) ||
                        wanted == dataType;
  // A length or scale of -1 in the rule means it does not care. For a dtString field with DBLength
  // 20, a dtString rule with length -1 or 20 is redundant and dropped, while one with length 10
  // goes on to the converter lookup.
  if (sameType && (rule->FieldLength == -1 || rule->FieldLength == dbLength) &&
      (rule->FieldScale == -1 || rule->FieldScale == dbScale)) {
    rule = nullptr;
    return nullptr;
  }
  // The variable-length byte types are looked up under their base types, so a converter has to be
  // registered only for dtBytes and dtBytesByRef.
  uint16_t source = dataType;
  if (source == dtVarBytes)
    source = dtBytes;
  else if (source == dtExtVarBytes)
    source = dtBytesByRef;
  return MapRules->ClassType().GetConverterManager()->GetOnDemandConverter(source, wanted);
}

// Compares the rule with the field as described, using Length and Scale, whereas
// GetMapConverterFor compares with the database's length and scale. Length matters only for
// string, byte and BCD types, and scale only for the BCD ones; for other types an equal data type
// is enough.
bool TCRRecordSet::FieldSatisfiesRule(const TCRFieldDesc& field, const TCRMapRule& rule) const {
  if (field.DataType != rule.DataType) return false;
  const bool lengthOk = rule.FieldLength == -1 || rule.FieldLength == field.Length;
  switch (field.DataType) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      return lengthOk;
    case dtBCD:
    case dtFmtBCD:
      return lengthOk && (rule.FieldScale == -1 || rule.FieldScale == field.Scale);
    default:
      return true;
  }
}

void TCRRecordSet::InitFields() {
  // The base call has to come first, since both later steps walk the descriptors it sets up.
  TMemData::InitFields();
  InitFieldMapping();
  AttachEncryptors();
}

void TCRRecordSet::InitFieldMapping() {
  TCRConnection* connection = GetConnection();
  const bool anyRule = MapRules->Count() > 0 || (connection && connection->MapRules && connection->MapRules->Count() > 0);
  // Enabled on the record set's own rules governs the connection's rules too: with it off, neither
  // set is applied.
  if (!MapRules->Enabled || !anyRule) return;
  for (const auto& f : *Fields) {
    auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
    if (!field) continue;
    field->MapRule = nullptr;
    field->MapConverter = nullptr;
    TCRMapRule* rule = nullptr;
    const TOnDemandConverter* converter = GetMapConverter(field, rule);
    // The field's earlier mapping was cleared above, so leaving here means the field is read and
    // written in its stored type.
    if (!rule || FieldSatisfiesRule(*field, *rule)) continue;
    field->MapRule = rule;
    if (!converter) continue;  // no registered pair: values stay unconverted
    field->MapConverter = converter;
    field->MapHasValueLen = HasValueLen(converter->DestType);
    // A length in the rule wins, then the converter's own calculation from the field length.
    // Failing both, types that carry a value length get 32, and the others keep the field's
    // length.
    if (rule->FieldLength >= 0)
      field->MapLength = rule->FieldLength;
    else if (converter->SizeConverter)
      field->MapLength = converter->SizeConverter(field->Length);
    else
      field->MapLength = field->MapHasValueLen ? 32 : field->Length;
    if (rule->FieldScale >= 0)
      field->MapScale = rule->FieldScale;
    else if (converter->BackSizeConverter)
      field->MapScale = converter->BackSizeConverter(field->Scale);
    else
      field->MapScale = field->Scale;
  }
}

// ---------------------------------------------------------------------------
// Mapped values

std::string TCRRecordSet::ValueTextForMessage(TFieldDesc* field, uint16_t dataType, const void* value, int32_t len,
                                              const TCRMapRule* rule) {
  // Runs while a mapping error is being reported, so a failure to render the value must not
  // replace that error; the message then shows an empty value.
  try {
    if (dataType == dtTimeStamp) {
      TSQLTimeStamp ts;
      std::memcpy(&ts, value, sizeof ts);
      std::string text;
      TDataConverters::SQLTimeStampToText(ts, 3, text, rule ? rule->Format : std::string(), DefaultFormatSettings());
      return text;
    }
    Variant v;
    // The length parameter is 16 bits wide, and a negative length is passed as 0 because the cast
    // would otherwise turn -1 into 65535.
    GetDataAsVariant(value, static_cast<uint16_t>(len < 0 ? 0 : len), dataType, field->SubDataType, false, false, v,
                     false);
    return VarToStr(v);
  } catch (...) {
    return std::string();
  }
}

void TCRRecordSet::RaiseMappingError(TFieldDesc* field, uint8_t status, const std::string& valueText) {
  // A status beyond the message table falls back to the general mapping message, so a converter
  // returning an unknown code cannot index past the end.
  const std::string_view message =
      status < ConvertStatusCount ? ConvertStatusMessages[status] : ConvertStatusMessages[csInvalidDataMapping];
  throw EDataMappingError("Field: " + field->Name + "\r\n" + Format(message, {valueText}));
}

void TCRRecordSet::GetField(TFieldDesc* f, uint8_t* recBuf, void* dest, uint16_t& len, bool mapping, bool& isNull) {
  auto* field = dynamic_cast<TCRFieldDesc*>(f);
  if (mapping || !field || !field->MapConverter) {
    TMemData::GetField(f, recBuf, dest, len, mapping, isNull);
    return;
  }
  // While the converter is set the descriptor reports the mapped type and
  // length; this read is of the stored value.
  const TOnDemandConverter* converter = field->MapConverter;
  // The converter is taken off the shared descriptor for the duration of the read and must be put
  // back on both paths; a lost converter would leave the field unmapped for all later rows.
  field->MapConverter = nullptr;
  try {
    TMemData::GetField(f, recBuf, dest, len, mapping, isNull);
  } catch (...) {
    field->MapConverter = converter;
    throw;
  }
  field->MapConverter = converter;
}

void TCRRecordSet::CopyFieldToBuffer(TFieldDesc* f, const void* source, uint16_t& len, void* dest, bool mapping) {
  auto* field = dynamic_cast<TCRFieldDesc*>(f);
  if (!mapping || !field || !field->MapConverter) {
    TMemData::CopyFieldToBuffer(f, source, len, dest, mapping);
    return;
  }
  const uint16_t sourceLen = len;
  HGlobalBuffer external;
  void* src = const_cast<void*>(source);
  // The converter expects the external form, so a converted copy is made and external frees it on
  // leaving. For other types src stays the caller's pointer and external stays empty, so nothing
  // of the caller's is freed.
  if (IsDateTimeType(field->DataType)) src = external.p = ConvertDateTimeToExternal(src, field->DataType, false, true);

  TConvertInfo& info = ConvertInfo;
  // Types without a stored value length pass the declared field length instead, as the incoming
  // len says nothing about them.
  PrepareConvertInfo(info, StringHeap, src, field->HasValueLen ? sourceLen : field->Length, field->Scale, dest,
                     field->MapLength, field->MapScale, field->MapRule);
  // A converter entry may support only one direction; a missing function is reported as an invalid
  // mapping instead of being called.
  const TConvertStatus status =
      field->MapConverter->Converter ? field->MapConverter->Converter(info) : csInvalidDataMapping;
  if (status == csSuccess || info.IgnoreConvertErrors) {
    // len becomes the converted length only for mapped types that carry one. With
    // IgnoreConvertErrors set, a failed conversion ends here too and keeps whatever the converter
    // left in dest.
    len = field->MapHasValueLen ? static_cast<uint16_t>(info.DestLen) : 0;
    return;
  }
  len = 0;
  RaiseMappingError(field, status, ValueTextForMessage(field, field->DataType, source, sourceLen, field->MapRule));
}

void TCRRecordSet::CopyBufferToField(TFieldDesc* f, void* dest, uint8_t* lenPtr, const void* source,
                                     int32_t sourceLen, bool mapping, bool raw) {
  // Unmapped copies (every field of every fetched row) skip the cast.
  auto* field = mapping ? dynamic_cast<TCRFieldDesc*>(f) : nullptr;
  if (!mapping || !field || !field->MapConverter) {
    TMemData::CopyBufferToField(f, dest, lenPtr, source, sourceLen, mapping, raw);
    return;
  }
  HGlobalBuffer external;
  // Here the external buffer is the converter's target, so it is only allocated (convert is false)
  // and its contents are turned into dest after success.
  if (IsDateTimeType(field->DataType)) external.p = ConvertDateTimeToExternal(dest, field->DataType, false, false);

  TConvertInfo& info = ConvertInfo;
  // Source and destination swap roles compared with CopyFieldToBuffer: the mapped length and scale
  // describe the input, and the field's own length and scale limit the output.
  PrepareConvertInfo(info, StringHeap, source, field->MapHasValueLen ? sourceLen : field->MapLength, field->MapScale,
                     external.p ? external.p : dest, field->Length, field->Scale, field->MapRule);
  const TConvertStatus status =
      field->MapConverter->BackConverter ? field->MapConverter->BackConverter(info) : csInvalidDataMapping;
  if (status != csSuccess && !info.IgnoreConvertErrors) {
    // The stored length is zeroed before raising, so the record does not keep a length that
    // belongs to a value never written.
    if (lenPtr) WriteUnaligned<uint16_t>(lenPtr, 0);
    // The value being written, in the mapped type's form.
    const uint16_t mapType = field->GetMapDataType();
    std::string text;
    if (IsDateTimeType(mapType)) {
      // The source holds the external form, while ValueTextForMessage reads a date-time, so it is
      // converted back for the message.
      double dateTime = 0;
      ConvertExternalToDateTime(source, &dateTime, mapType, false);
      text = ValueTextForMessage(field, mapType, &dateTime, 0, field->MapRule);
    } else {
      text = ValueTextForMessage(field, mapType, source, sourceLen, field->MapRule);
    }
    RaiseMappingError(field, status, text);
  }
  if (lenPtr) WriteUnaligned<uint16_t>(lenPtr, static_cast<uint16_t>(info.DestLen));
  // Must come after the conversion, which filled the external buffer; before it, there would be
  // nothing valid to convert into dest.
  if (external.p) ConvertExternalToDateTime(external.p, dest, field->DataType, false);
}

void* TCRRecordSet::MapFieldData(TFieldDesc* f, void* dataBuf, uint16_t& dataLen, uint16_t& dataType,
                                 bool& hasParent, bool& isFixed, bool& nativeBuffer) {
  auto* field = dynamic_cast<TCRFieldDesc*>(f);
  // A field without a converter gets its own data pointer back, and the output parameters stay as
  // they were. The caller therefore owns the result only when it differs from dataBuf.
  if (!field || !field->MapConverter) return dataBuf;
  const uint16_t mapType = field->GetMapDataType();
  HGlobalBuffer buffer;
  // The size comes from the mapped type and length, since the converted value may need more room
  // than the stored one.
  buffer.p = Marshal::AllocHGlobal(GetBufferSize(mapType, field->GetMapLength()));
  if (IsDateTimeType(mapType)) {
    // The converter writes the external form; the caller reads a date-time.
    HGlobalBuffer external;
    // Eight bytes hold the largest external form; ConvertDateTimeToExternal likewise uses 8 for
    // dtDateTime and 4 for a date or a time.
    external.p = Marshal::AllocHGlobal(8);
    CopyFieldToBuffer(field, dataBuf, dataLen, external.p, true);
    ConvertExternalToDateTime(external.p, buffer.p, mapType, false);
  } else {
    CopyFieldToBuffer(field, dataBuf, dataLen, buffer.p, true);
  }
  dataType = mapType;
  hasParent = false;
  isFixed = false;
  nativeBuffer = false;
  void* result = buffer.p;
  buffer.p = nullptr;  // the caller frees it
  return result;
}

// ---------------------------------------------------------------------------
// External date-time forms

void* TCRRecordSet::ConvertDateTimeToExternal(void* source, uint16_t dataType, bool flag, bool convert) {
  // Types that are not dates or times return the source pointer itself, with nothing allocated.
  // Callers must therefore test the type first, as freeing the result would otherwise free their
  // own data.
  const int mode = ExternalMode(dataType);
  if (mode < 0) return source;
  void* buffer = Marshal::AllocHGlobal(dataType == dtDateTime ? 8 : 4);
  // With convert false the buffer comes back unfilled, for callers that only need a target of the
  // right size.
  if (convert) {
    try {
      DateTimeToExternal(source, buffer, flag, mode);
    } catch (...) {
      Marshal::FreeHGlobal(buffer);
      throw;
    }
  }
  return buffer;
}

void TCRRecordSet::ConvertExternalToDateTime(const void* source, void* dest, uint16_t dataType, bool flag) {
  const int mode = ExternalMode(dataType);
  if (mode >= 0) ExternalToDateTime(dest, source, flag, mode);
}

}  // namespace ostrix
