// A record set for the record and Variant tests: fields described by the
// test, and one current record kept in a buffer (GetRecord, PutRecord and
// UpdateRecord copy it).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "base/MemData.h"

namespace ostrix::testing {

struct FieldDef {
  uint16_t type;
  uint16_t length = 0;
  uint16_t scale = 0;
  TFieldDescKind kind = fdkData;
};

class TRecData;
using TRecDataClass = TClassImpl<TRecData, TDataClass>;

class TRecData : public TData {
public:
  OSTRIX_CLASS(TRecData, TData, TRecDataClass)

  void BeforeDestruction() override {
    FreeCurrent();
    TData::BeforeDestruction();
  }

  std::vector<FieldDef> specs;
  bool convertEOL = false;
  std::vector<uint8_t> current;  // the current record (empty: none)

  void InternalInitFieldDescs() override {
    uint16_t no = 0;
    for (const FieldDef& s : specs) {
      TObjectPtr<TFieldDesc> f = CreateFieldDesc();
      f->Name = "F" + std::to_string(no + 1);
      f->SetDataType(s.type);
      f->Length = s.length;
      f->Scale = s.scale;
      f->Size = GetBufferSize(s.type, s.length);
      f->FieldDescKind = s.kind;
      f->FieldNo = ++no;
      Fields->Add(std::unique_ptr<TFieldDesc>(f.release()));
    }
  }
  bool NeedConvertEOL() override { return convertEOL; }

  void GetRecord(uint8_t* recBuf) override { std::memcpy(recBuf, current.data(), current.size()); }
  void PutRecord(uint8_t* recBuf) override { current.assign(recBuf, recBuf + RecordSize); }
  void UpdateRecord(uint8_t* recBuf) override { PutRecord(recBuf); }
  void GetNextRecord(uint8_t*) override {}
  void GetPriorRecord(uint8_t*) override {}
  void AppendRecord(uint8_t*) override {}
  void InsertRecord(uint8_t*) override {}
  void DeleteRecord() override {}

  void FreeCurrent() {
    if (!current.empty()) FreeComplexFields(current.data(), true);
    current.clear();
  }
  TFieldDesc* Field(int i) { return Fields->Items(i); }
};

inline TObjectPtr<TRecData> MakeRecData(std::vector<FieldDef> specs) {
  auto data = CreateObject<TRecData>();
  data->specs = std::move(specs);
  data->InitFieldsAndSizes();
  return data;
}

// A record buffer of the record set, initialised and given its holders;
// released with its complex values when the scope ends.
class RecBuf {
public:
  explicit RecBuf(TData& data, bool withBlob = true) : data_(data), buf_(data.AllocRecBuf()) {
    data.InitRecord(buf_);
    data.CreateComplexFields(buf_, withBlob);
  }
  ~RecBuf() {
    data_.FreeComplexFields(buf_, true);
    TData::FreeRecBuf(buf_);
  }
  RecBuf(const RecBuf&) = delete;
  RecBuf& operator=(const RecBuf&) = delete;
  operator uint8_t*() const { return buf_; }

private:
  TData& data_;
  uint8_t* buf_;
};

}  // namespace ostrix::testing
