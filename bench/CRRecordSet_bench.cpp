// Block fetching of the framework's record set: 1,000,000 rows from a
// provider that copies one ready record into every item, read forward with
// FetchRows 25 (blocks accumulate) and uni-directionally (one block reused).
// The cost measured is the record set's: block allocation, linking,
// counting and navigation.
//
// Forward reading keeps every row (about 82 MB here). The C library gives
// that memory back to the system when the record set closes, so every
// iteration maps it afresh and pays one page fault per 4 KB; the
// *RetainedHeap variants keep the heap (as a process that fetches again
// soon does) and show the record set's own cost. They run last, since the
// setting holds for the rest of the process.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "framework/CRCommand.h"
#include "framework/CRRecordSet.h"

namespace {

using namespace ostrix;

constexpr int64_t kRows = 1000000;

class TBenchCommand;
class TBenchCommandClass : public TClassImpl<TBenchCommand, TCRCommandClass> {
public:
  using TClassImpl::TClassImpl;
  TSQLParserClass GetParserClass() const override { return SQLParserClassOf<TSQLParser>(); }
};

class TBenchCommand : public TCRCommand {
public:
  OSTRIX_CLASS(TBenchCommand, TCRCommand, TBenchCommandClass)
  void Execute() override {
    ResultKind = rkRows;
    State = csExecuted;
  }
  bool GetPrepared() override { return State >= csPrepared; }
  TCursorState GetCursorState() override { return State; }
  void SetCursorState(TCursorState value) override { State = value; }
  TCursorState State = csInactive;
};

// Three fixed-size columns; every row is a copy of one ready record.
class TBenchRecordSet : public TCRRecordSet {
public:
  OSTRIX_CLASS(TBenchRecordSet, TCRRecordSet, TClassImpl<TBenchRecordSet, TCRRecordSetClass>)

  void CreateCommand() override { SetCommand(TBenchCommand::Class.Create()); }
  void InternalInitFieldDescs() override {
    const struct {
      const char* name;
      uint16_t type;
      uint16_t length;
    } columns[] = {{"ID", dtInteger, 0}, {"PRICE", dtFloat, 0}, {"NAME", dtString, 20}};
    uint16_t no = 0;
    for (const auto& c : columns) {
      TObjectPtr<TFieldDesc> f = CreateFieldDesc();
      f->Name = f->ActualName = c.name;
      f->SetDataType(c.type);
      f->Length = c.length;
      f->Size = GetBufferSize(c.type, c.length);
      f->FieldNo = ++no;
      Fields->Add(std::unique_ptr<TFieldDesc>(f.release()));
    }
  }
  void InternalOpen(bool reopening) override {
    left_ = kRows;
    TCRRecordSet::InternalOpen(reopening);
  }
  void InternalClose() override {
    TCRRecordSet::InternalClose();
    CloseCommand();
  }
  void FetchBlock(TBlockHeader* block, bool, int32_t& rowsFetched) override {
    if (ready_.size() != static_cast<size_t>(RecordSize)) MakeReadyRecord();
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(block->ItemCount, left_));
    for (int32_t i = 0; i < count; ++i)
      std::memcpy(ItemRecord(BlockManager->ItemAt(block, i)), ready_.data(), ready_.size());
    rowsFetched = count;
    left_ -= count;
    if (left_ == 0) Command->SetCursorState(csFetched);
  }

private:
  void MakeReadyRecord() {
    ready_.assign(static_cast<size_t>(RecordSize), 0);
    InitRecord(ready_.data());
    PutFieldAsVariant(Fields->Items(0), ready_.data(), Variant(int32_t(42)), false);
    PutFieldAsVariant(Fields->Items(1), ready_.data(), Variant(9.75), false);
    PutFieldAsVariant(Fields->Items(2), ready_.data(), Variant("a ready row"), false);
  }
  std::vector<uint8_t> ready_;
  int64_t left_ = 0;
};

void FetchRows(benchmark::State& state, bool uniDirectional) {
  TObjectPtr<TCRRecordSet> rs = TBenchRecordSet::Class.Create();
  rs->SetSQL("SELECT ID, PRICE, NAME FROM t");
  rs->SetProp(prFetchRows, Variant(25));
  rs->SetProp(prUniDirectional, Variant(uniDirectional));
  int64_t rows = 0;
  for (auto _ : state) {
    rs->Open();
    while (true) {
      rs->GetNextRecord(nullptr);
      if (rs->GetEOF()) break;
      ++rows;
    }
    if (rows % kRows != 0) state.SkipWithError("rows lost");
    state.PauseTiming();
    rs->Close();
    state.ResumeTiming();
  }
  ostrix::bench::SetRate(state, "rows/s", rows);
}

void BM_FetchForward(benchmark::State& state) { FetchRows(state, false); }
void BM_FetchUniDirectional(benchmark::State& state) { FetchRows(state, true); }

void RetainHeap() { mallopt(M_TRIM_THRESHOLD, 1 << 30); }
void BM_FetchForwardRetainedHeap(benchmark::State& state) {
  RetainHeap();
  FetchRows(state, false);
}
void BM_FetchUniDirectionalRetainedHeap(benchmark::State& state) {
  RetainHeap();
  FetchRows(state, true);
}

}  // namespace

BENCHMARK(BM_FetchForward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchUniDirectional)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchForwardRetainedHeap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchUniDirectionalRetainedHeap)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return ostrix::bench::RunBenchmarks(argc, argv); }
