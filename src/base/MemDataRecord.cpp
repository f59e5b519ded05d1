// Record layout, field values, Variant conversion and value comparison of
// the dataset.
//
// Pending: the operations below are minimal bodies. Those with nothing
// sensible to do yet raise EInvalidOperation naming the operation; they are
// replaced together with the record layout, the field value routines and the
// blob objects.
#include <string>

#include "base/MemData.h"

namespace ostrix {

namespace {

[[noreturn]] void NotAvailable(const char* operation) {
  throw EInvalidOperation(std::string("TData.") + operation + " is not available");
}

}  // namespace

void TData::InitRecordSize() { NotAvailable("InitRecordSize"); }
void TData::InitCalcDataSize() { NotAvailable("InitCalcDataSize"); }

int TData::CompareValues(const void*, int, uint16_t, const void*, int, uint16_t, bool, bool, TSortOption) {
  NotAvailable("CompareValues");
}

void TData::GetChildField(TFieldDesc*, uint8_t*, void*& value, uint16_t& len, bool& isNull, bool& nativeBuffer) {
  value = nullptr;
  len = 0;
  isNull = true;
  nativeBuffer = true;
}

bool TData::GetChildFieldIsNull(TFieldDesc*, uint8_t*) { return true; }

void TData::GetField(TFieldDesc*, uint8_t*, void*, uint16_t&, bool, bool&) { NotAvailable("GetField"); }
void TData::CopyFieldToBuffer(TFieldDesc*, const void*, uint16_t&, void*, bool) { NotAvailable("CopyFieldToBuffer"); }

void* TData::MapFieldData(TFieldDesc*, void* dataBuf, uint16_t&, uint16_t&, bool&, bool&, bool&) { return dataBuf; }

void TData::PutField(TFieldDesc*, uint8_t*, const void*, uint16_t, bool, bool) { NotAvailable("PutField"); }
void TData::CopyBufferToField(TFieldDesc*, void*, uint8_t*, const void*, int32_t, bool, bool) {
  NotAvailable("CopyBufferToField");
}
bool TData::GetNull(TFieldDesc*, uint8_t*) { NotAvailable("GetNull"); }
void TData::SetNull(TFieldDesc*, uint8_t*, bool) { NotAvailable("SetNull"); }

void TData::GetFieldAsVariant(TFieldDesc*, uint8_t*, Variant&, bool) { NotAvailable("GetFieldAsVariant"); }
void TData::GetDataAsVariant(const void*, uint16_t, uint16_t, uint16_t, bool, bool, Variant&, bool) {
  NotAvailable("GetDataAsVariant");
}
void TData::GetMappedFieldAsVariant(TFieldDesc*, uint8_t*, Variant&, bool, bool) {
  NotAvailable("GetMappedFieldAsVariant");
}
void TData::GetMappedDataAsVariant(TFieldDesc*, void*, uint16_t, Variant&, bool, bool) {
  NotAvailable("GetMappedDataAsVariant");
}
void TData::PutFieldAsVariant(TFieldDesc*, uint8_t*, const Variant&, bool) { NotAvailable("PutFieldAsVariant"); }
void TData::PutDataAsVariant(void*, uint8_t*, uint16_t, uint16_t, uint16_t, bool, const Variant&, bool) {
  NotAvailable("PutDataAsVariant");
}
void TData::DateTimeToExternal(const void*, void*, bool, int) { NotAvailable("DateTimeToExternal"); }
void TData::ExternalToDateTime(void*, const void*, bool, int) { NotAvailable("ExternalToDateTime"); }

void TData::InitRecord(uint8_t*) { NotAvailable("InitRecord"); }
void TData::CopyComplexFieldsToCurrent(uint8_t*) { NotAvailable("CopyComplexFieldsToCurrent"); }
void TData::PostRecord(uint8_t*) { NotAvailable("PostRecord"); }
void TData::CancelRecord(uint8_t*) { NotAvailable("CancelRecord"); }
void TData::CreateComplexField(uint8_t*, TFieldDesc*) { NotAvailable("CreateComplexField"); }
void TData::AddRefComplexFields(uint8_t*, bool) { NotAvailable("AddRefComplexFields"); }
void TData::FreeComplexField(uint8_t*, TFieldDesc*) { NotAvailable("FreeComplexField"); }
void TData::CopyComplexField(uint8_t*, uint8_t*, TFieldDesc*) { NotAvailable("CopyComplexField"); }

}  // namespace ostrix
