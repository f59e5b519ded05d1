// An item-list record set over fields the test describes, with helpers that
// write rows and read the current row back.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "base/MemDataItems.h"

namespace ostrix::testing {

struct ListField {
  std::string name;
  uint16_t type;
  uint16_t length = 0;
};

class TListData;
using TListDataClass = TClassImpl<TListData, TMemDataClass>;

class TListData : public TMemData {
public:
  OSTRIX_CLASS(TListData, TMemData, TListDataClass)

  std::vector<ListField> specs;

  void InternalInitFieldDescs() override {
    uint16_t no = 0;
    for (const ListField& s : specs) {
      TObjectPtr<TFieldDesc> f = CreateFieldDesc();
      f->Name = s.name;
      f->SetDataType(s.type);
      f->Length = s.length;
      f->Size = GetBufferSize(s.type, s.length);
      f->FieldNo = ++no;
      Fields->Add(std::unique_ptr<TFieldDesc>(f.release()));
    }
  }

  TFieldDesc* Field(const std::string& name) { return FindField(name); }
};

// Id (Integer), Name (String 20) unless other fields are given; prepared
// and opened.
inline TObjectPtr<TListData> MakeList(std::vector<ListField> specs = {{"Id", dtInteger}, {"Name", dtString, 20}}) {
  auto data = CreateObject<TListData>();
  data->specs = std::move(specs);
  data->InitFieldsAndSizes();
  data->Prepare();
  data->Open();
  return data;
}

// One field value in the external form; a null value when isNull.
struct Val {
  uint16_t kind = 0;  // 0 null, 1 integer, 2 text, 3 double
  int32_t i = 0;
  std::string s;
  double d = 0;
  Val() = default;
  Val(int v) : kind(1), i(v) {}                 // NOLINT
  Val(const char* v) : kind(2), s(v) {}          // NOLINT
  Val(std::string v) : kind(2), s(std::move(v)) {}  // NOLINT
  Val(double v) : kind(3), d(v) {}              // NOLINT
};

// A record buffer holding the values, in field order.
class Row {
public:
  Row(TData& data, const std::vector<Val>& values) : data_(data), buf_(data.AllocRecBuf()) {
    data.InitRecord(buf_);
    data.CreateComplexFields(buf_, true);
    for (size_t i = 0; i < values.size(); ++i) {
      TFieldDesc* f = data.Fields->Items(static_cast<int>(i));
      const Val& v = values[i];
      switch (v.kind) {
        case 1:
          data.PutField(f, buf_, &v.i, 0, false, false);
          break;
        case 2:
          data.PutField(f, buf_, v.s.c_str(), static_cast<uint16_t>(v.s.size()), false, false);
          break;
        case 3:
          data.PutField(f, buf_, &v.d, 0, false, false);
          break;
        default:
          data.PutField(f, buf_, nullptr, 0, false, false);
          break;
      }
    }
  }
  explicit Row(TData& data) : data_(data), buf_(data.AllocRecBuf()) { std::memset(buf_, 0, data.RecordSize); }
  ~Row() { TData::FreeRecBuf(buf_); }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
  operator uint8_t*() const { return buf_; }

private:
  TData& data_;
  uint8_t* buf_;
};

inline void Append(TMemData& data, const std::vector<Val>& values) {
  Row row(data, values);
  data.AppendRecord(row);
}

inline void Insert(TMemData& data, const std::vector<Val>& values) {
  Row row(data, values);
  data.InsertRecord(row);
}

// The current row's integer field (field 0 by default).
inline int32_t CurrentInt(TMemData& data, int field = 0) {
  Row row(data);
  data.GetRecord(row);
  int32_t v = 0;
  uint16_t len = 0;
  bool isNull = false;
  data.GetField(data.Fields->Items(field), row, &v, len, false, isNull);
  return isNull ? -1 : v;
}

// Field 0 of every visible row, walking from the start.
inline std::vector<int32_t> Ids(TMemData& data) {
  std::vector<int32_t> ids;
  data.SetToBegin();
  for (;;) {
    data.GetNextRecord(nullptr);
    if (data.GetEOF()) break;
    ids.push_back(CurrentInt(data));
  }
  return ids;
}

inline std::vector<int32_t> Range(int from, int to) {
  std::vector<int32_t> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

}  // namespace ostrix::testing
