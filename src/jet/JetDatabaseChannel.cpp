// The page channel and its journal.
#include <algorithm>
#include <cstring>

#include "jet/JetDatabase.h"

namespace ostrix {

std::unique_ptr<TJetFileChannel> TJetFileChannel::Open(const std::string& fileName, bool readOnly, bool exclusiveLock) {
  TFileAccess access = readOnly ? TFileAccess::Read : TFileAccess::ReadWrite;
  TFileShare share = (!readOnly || exclusiveLock) ? TFileShare::Exclusive : TFileShare::DenyWrite;
  return std::make_unique<TJetFileChannel>(TFile::Open(fileName, access, share));
}

// ---- TJetJournal ----

int32_t TJetJournal::PageNumberAt(int32_t i) const {
  if (i < 0 || i >= Count()) throw EJetError("Journal index %d out of bounds", {i});
  return std::next(index_.begin(), i)->first;
}

int32_t TJetJournal::SlotAt(int32_t i) const {
  if (i < 0 || i >= Count()) throw EJetError("Journal index %d out of bounds", {i});
  return std::next(index_.begin(), i)->second;
}

TJetJournal::~TJetJournal() = default;

void TJetJournal::SetMemoryBudget(int64_t bytes) {
  maxFrames_ = static_cast<int32_t>(std::clamp<int64_t>(bytes / pageSize_, 4, INT32_MAX));
}

const uint8_t* TJetJournal::Image(int32_t slot) const {
  const int32_t frame = slotFrame_[static_cast<size_t>(slot)];
  if (frame >= 0) {
    frameUsed_[static_cast<size_t>(frame)] = 1;
    return blocks_.At(frame);
  }
  readBuffer_.resize(static_cast<size_t>(pageSize_));
  const size_t n = scratch_->ReadAt(ScratchOffset(slot), readBuffer_.data(), readBuffer_.size());
  if (n < readBuffer_.size())
    throw EJetError("Failed attempting to read %d bytes of the journal's scratch file, only read %d",
                    {pageSize_, static_cast<int64_t>(n)});
  return readBuffer_.data();
}

int32_t TJetJournal::ReadPage(int32_t page, TJetByteBuffer& dest) const {
  const int32_t slot = SlotOf(page);
  if (slot < 0) return 0;
  const uint8_t* image = Image(slot);
  if (dest.Size() < pageSize_) dest.SetSize(pageSize_);
  std::memcpy(dest.Data(), image, static_cast<size_t>(pageSize_));
  return pageSize_;
}

namespace {

uint64_t LoadWord(const uint8_t* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The bytes of A and B differ from First up to End only (First == End: they
// are the same). Equal stretches are passed by memcmp in large chunks, the
// chunk where they differ in small ones, then by words and bytes: a row's
// change of a few bytes costs a few calls.
void DifferingRange(const uint8_t* a, const uint8_t* b, int32_t size, int32_t& first, int32_t& end) {
  constexpr int32_t Large = 512, Small = 64;
  int32_t i = 0;
  while (i + Large <= size && std::memcmp(a + i, b + i, Large) == 0) i += Large;
  while (i + Small <= size && std::memcmp(a + i, b + i, Small) == 0) i += Small;
  while (i + 8 <= size && LoadWord(a + i) == LoadWord(b + i)) i += 8;
  while (i < size && a[i] == b[i]) ++i;
  int32_t j = size;
  while (j - Large >= i && std::memcmp(a + j - Large, b + j - Large, Large) == 0) j -= Large;
  while (j - Small >= i && std::memcmp(a + j - Small, b + j - Small, Small) == 0) j -= Small;
  while (j - 8 >= i && LoadWord(a + j - 8) == LoadWord(b + j - 8)) j -= 8;
  while (j > i && a[j - 1] == b[j - 1]) --j;
  first = i;
  end = j;
}

}  // namespace

void TJetJournal::WritePage(int32_t page, const TJetByteBuffer& source) {
  Changed();
  int32_t slot = SlotOf(page);
  const bool added = slot < 0;
  const int32_t n = std::min(source.Size(), pageSize_);
  TSavepoint* savepoint = savepoints_.empty() ? nullptr : &savepoints_.back();
  if (!added && savepoint != nullptr && slot < savepoint->Slots) {
    TSlotUndo* undo = savepoint->Find(slot);
    if (undo == nullptr || !undo->Image) {
      const int32_t frame = slotFrame_[static_cast<size_t>(slot)];
      if (frame >= 0 && n == pageSize_) {
        // Only the bytes that change are kept, and written.
        uint8_t* image = blocks_.At(frame);
        frameUsed_[static_cast<size_t>(frame)] = 1;
        int32_t first = 0, end = 0;
        DifferingRange(image, source.Data(), pageSize_, first, end);
        if (first == end) return;
        KeepEarlierBytes(*savepoint, undo, slot, image, first, end - first);
        std::memcpy(image + first, source.Data() + first, static_cast<size_t>(end - first));
        return;
      }
      // An image in the scratch file, or a short source: the whole earlier
      // image is kept, and the whole page written.
      const uint8_t* image = Image(slot);
      if (undo == nullptr)
        savepoint->Add(slot, spareBytes_).Image = CopyImage(image);
      else
        KeepWholeImage(*undo, image);
    }
  }
  if (added) slot = Count();
  uint8_t* dest = WritableImage(slot);
  if (n > 0) std::memcpy(dest, source.Data(), static_cast<size_t>(n));
  if (n < pageSize_) std::memset(dest + n, 0, static_cast<size_t>(pageSize_ - n));
  if (added) {
    if (static_cast<size_t>(page) >= slotOfPage_.size()) slotOfPage_.resize(static_cast<size_t>(page) + 1, -1);
    index_.emplace(page, slot);
    slotOfPage_[static_cast<size_t>(page)] = slot;
  }
}

bool TJetJournal::WriteRange(int32_t page, const TJetByteBuffer& source, int32_t first, int32_t length) {
  const int32_t slot = SlotOf(page);
  if (slot < 0 || source.Size() < pageSize_ || first < 0 || length <= 0 || length > pageSize_ - first) return false;
  const int32_t frame = slotFrame_[static_cast<size_t>(slot)];
  if (frame < 0) return false;
  Changed();
  uint8_t* image = blocks_.At(frame);
  frameUsed_[static_cast<size_t>(frame)] = 1;
  if (!savepoints_.empty() && slot < savepoints_.back().Slots) {
    TSavepoint& savepoint = savepoints_.back();
    TSlotUndo* undo = savepoint.Find(slot);
    if (undo == nullptr || !undo->Image) KeepEarlierBytes(savepoint, undo, slot, image, first, length);
  }
  std::memcpy(image + first, source.Data() + first, static_cast<size_t>(length));
  return true;
}

void TJetJournal::KeepEarlierBytes(TSavepoint& savepoint, TSlotUndo* undo, int32_t slot, const uint8_t* image,
                                   int32_t first, int32_t length) {
  if (undo == nullptr && length > pageSize_ / 2) {
    savepoint.Add(slot, spareBytes_).Image = CopyImage(image);
    return;
  }
  if (undo == nullptr) undo = &savepoint.Add(slot, spareBytes_);
  if (undo->Bytes.size() + static_cast<size_t>(length) + 8 > static_cast<size_t>(pageSize_))
    KeepWholeImage(*undo, image);
  else
    KeepRange(*undo, image, first, length);
}

uint8_t* TJetJournal::WritableImage(int32_t slot) {
  const auto at = static_cast<size_t>(slot);
  if (at < slotFrame_.size() && slotFrame_[at] >= 0) {
    frameUsed_[static_cast<size_t>(slotFrame_[at])] = 1;
    return blocks_.At(slotFrame_[at]);
  }
  const int32_t frame = TakeFrame();
  if (at == slotFrame_.size()) {
    slotFrame_.push_back(frame);
  } else {
    slotFrame_[at] = frame;
    --spilled_;
  }
  frameSlot_[static_cast<size_t>(frame)] = slot;
  frameUsed_[static_cast<size_t>(frame)] = 1;
  return blocks_.At(frame);
}

uint8_t* TJetJournal::LoadedImage(int32_t slot) {
  const int32_t frame = slotFrame_[static_cast<size_t>(slot)];
  if (frame >= 0) {
    frameUsed_[static_cast<size_t>(frame)] = 1;
    return blocks_.At(frame);
  }
  // Image reads into readBuffer_, which taking a frame leaves alone.
  const uint8_t* image = Image(slot);
  uint8_t* dest = WritableImage(slot);
  std::memcpy(dest, image, static_cast<size_t>(pageSize_));
  return dest;
}

int32_t TJetJournal::TakeFrame() {
  if (!freeFrames_.empty()) {
    const int32_t frame = freeFrames_.back();
    freeFrames_.pop_back();
    return frame;
  }
  const auto frames = static_cast<int32_t>(frameSlot_.size());
  if (frames < maxFrames_ || scratchFailed_ || scratchFolder_.empty()) {
    if (frames >= blocks_.Capacity()) blocks_.Grow();
    frameSlot_.push_back(-1);
    frameUsed_.push_back(0);
    return frames;
  }
  // The first frame not used since the hand last passed it gives up its
  // image.
  for (;;) {
    if (hand_ >= frames) hand_ = 0;
    const int32_t frame = hand_++;
    if (frameUsed_[static_cast<size_t>(frame)]) {
      frameUsed_[static_cast<size_t>(frame)] = 0;
      continue;
    }
    if (!SpillFrame(frame)) return TakeFrame();
    return frame;
  }
}

// False when the scratch file cannot take the image: the frame keeps it, and
// images stay in memory from then on.
bool TJetJournal::SpillFrame(int32_t frame) {
  const int32_t slot = frameSlot_[static_cast<size_t>(frame)];
  try {
    if (!scratch_) scratch_ = TFile::CreateScratch(scratchFolder_);
    scratch_->WriteAt(ScratchOffset(slot), blocks_.At(frame), static_cast<size_t>(pageSize_));
  } catch (const std::exception&) {
    scratchFailed_ = true;
    return false;
  }
  slotFrame_[static_cast<size_t>(slot)] = -1;
  frameSlot_[static_cast<size_t>(frame)] = -1;
  ++spilled_;
  return true;
}

void TJetJournal::DropSlots(int32_t slots) {
  for (size_t slot = static_cast<size_t>(slots); slot < slotFrame_.size(); ++slot) {
    const int32_t frame = slotFrame_[slot];
    if (frame < 0) {
      --spilled_;
      continue;
    }
    frameSlot_[static_cast<size_t>(frame)] = -1;
    freeFrames_.push_back(frame);
  }
  if (static_cast<size_t>(slots) < slotFrame_.size()) slotFrame_.resize(static_cast<size_t>(slots));
}

void TJetJournal::Clear() {
  Changed();
  ++clears_;
  blocks_.Clear();
  index_.clear();
  slotOfPage_.clear();
  slotOfPage_.shrink_to_fit();
  savepoints_.clear();
  spareImages_.clear();
  spareBytes_ = {};
  spareUndo_ = std::vector<TSlotUndo>();
  slotFrame_.clear();
  frameSlot_.clear();
  frameUsed_.clear();
  freeFrames_.clear();
  hand_ = 0;
  spilled_ = 0;
  scratch_.reset();
  scratchFailed_ = false;
  readBuffer_.clear();
  readBuffer_.shrink_to_fit();
}

// Whole earlier images are taken far less often than before a row's change
// kept only its bytes, but the copies of the savepoints that ended are still
// used again.
std::unique_ptr<uint8_t[]> TJetJournal::CopyImage(const uint8_t* image) {
  std::unique_ptr<uint8_t[]> copy;
  if (!spareImages_.empty()) {
    copy = std::move(spareImages_.back());
    spareImages_.pop_back();
  } else {
    copy = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(pageSize_));
  }
  std::memcpy(copy.get(), image, static_cast<size_t>(pageSize_));
  return copy;
}

void TJetJournal::KeepSpares(TSavepoint& ended) {
  for (auto& undo : ended.Undo) {
    if (undo.Image && spareImages_.size() < MaxSpareImages) spareImages_.push_back(std::move(undo.Image));
    if (spareBytes_.capacity() == 0 && undo.Bytes.capacity() <= static_cast<size_t>(pageSize_))
      spareBytes_ = std::move(undo.Bytes);
  }
  if (ended.Undo.capacity() <= ListedSlots) {
    ended.Undo.clear();
    spareUndo_ = std::move(ended.Undo);
  }
}

void TJetJournal::KeepRange(TSlotUndo& undo, const uint8_t* image, int32_t first, int32_t length) {
  std::vector<uint8_t>& bytes = undo.Bytes;
  const size_t at = bytes.size();
  bytes.resize(at + static_cast<size_t>(length) + 8);
  std::memcpy(bytes.data() + at, image + first, static_cast<size_t>(length));
  std::memcpy(bytes.data() + at + static_cast<size_t>(length), &first, 4);
  std::memcpy(bytes.data() + at + static_cast<size_t>(length) + 4, &length, 4);
}

void TJetJournal::UndoRanges(const TSlotUndo& undo, uint8_t* image) {
  const uint8_t* bytes = undo.Bytes.data();
  size_t end = undo.Bytes.size();
  while (end >= 8) {
    int32_t first = 0, length = 0;
    std::memcpy(&first, bytes + end - 8, 4);
    std::memcpy(&length, bytes + end - 4, 4);
    end -= 8 + static_cast<size_t>(length);
    std::memcpy(image + first, bytes + end, static_cast<size_t>(length));
  }
}

void TJetJournal::KeepWholeImage(TSlotUndo& undo, const uint8_t* current) {
  std::unique_ptr<uint8_t[]> image = CopyImage(current);
  UndoRanges(undo, image.get());
  undo.Bytes.clear();
  undo.Image = std::move(image);
}

TJetJournal::TSlotUndo* TJetJournal::TSavepoint::Find(int32_t slot) {
  if (Undo.size() <= ListedSlots) {
    for (auto& undo : Undo)
      if (undo.Slot == slot) return &undo;
    return nullptr;
  }
  auto it = Index.find(slot);
  return it == Index.end() ? nullptr : &Undo[it->second];
}

TJetJournal::TSlotUndo& TJetJournal::TSavepoint::Add(int32_t slot, std::vector<uint8_t>& spare) {
  TSlotUndo& undo = Undo.emplace_back();
  undo.Slot = slot;
  undo.Bytes = std::move(spare);
  undo.Bytes.clear();
  spare = {};
  if (Undo.size() == ListedSlots + 1) {
    for (size_t i = 0; i < Undo.size(); ++i) Index.emplace(Undo[i].Slot, i);
  } else if (Undo.size() > ListedSlots + 1) {
    Index.emplace(slot, Undo.size() - 1);
  }
  return Undo.back();
}

uint64_t TJetJournal::BeginSavepoint() {
  TSavepoint& savepoint = savepoints_.emplace_back();
  savepoint.Undo = std::move(spareUndo_);
  spareUndo_ = std::vector<TSlotUndo>();
  savepoint.Id = ++lastSavepointId_;
  savepoint.Slots = Count();
  return savepoint.Id;
}

int32_t TJetJournal::SavepointAt(uint64_t id) const {
  for (size_t i = savepoints_.size(); i-- > 0;)
    if (savepoints_[i].Id == id) return static_cast<int32_t>(i + 1);
  return 0;
}

// The enclosing savepoint takes over what the ended one kept of the slots it
// holds nothing of yet: their images at the ended one's start are those of
// its own start too, since the slot was not written between the two starts.
// Of a slot it keeps ranges of, the ended one's ranges are the later writes:
// they follow its own, or its earlier image gives the whole image at the
// start once its own ranges are undone on it.
void TJetJournal::ReleaseSavepoint() {
  if (savepoints_.empty()) return;
  TSavepoint inner = std::move(savepoints_.back());
  savepoints_.pop_back();
  if (savepoints_.empty()) {
    KeepSpares(inner);
    return;
  }
  TSavepoint& outer = savepoints_.back();
  // One that began at the same slot count and holds nothing yet takes the
  // undo as it is (a statement's savepoint around one row operation's).
  if (outer.Undo.empty() && outer.Slots == inner.Slots) {
    outer.Undo = std::move(inner.Undo);
    outer.Index = std::move(inner.Index);
    return;
  }
  for (auto& undo : inner.Undo) {
    if (undo.Slot >= outer.Slots) continue;
    TSlotUndo* held = outer.Find(undo.Slot);
    if (held == nullptr) {
      std::vector<uint8_t> none;
      TSlotUndo& taken = outer.Add(undo.Slot, none);
      taken.Image = std::move(undo.Image);
      taken.Bytes = std::move(undo.Bytes);
      continue;
    }
    if (held->Image) continue;
    if (undo.Image) {
      UndoRanges(*held, undo.Image.get());
      held->Bytes.clear();
      held->Image = std::move(undo.Image);
      continue;
    }
    held->Bytes.insert(held->Bytes.end(), undo.Bytes.begin(), undo.Bytes.end());
    if (held->Bytes.size() > static_cast<size_t>(pageSize_)) KeepWholeImage(*held, Image(undo.Slot));
  }
  KeepSpares(inner);
}

void TJetJournal::RestoreSavepoint() {
  if (savepoints_.empty()) return;
  Changed();
  TSavepoint& savepoint = savepoints_.back();
  for (auto it = index_.begin(); it != index_.end();) {
    if (it->second >= savepoint.Slots) {
      slotOfPage_[static_cast<size_t>(it->first)] = -1;
      it = index_.erase(it);
    } else {
      ++it;
    }
  }
  // The slots from Slots on are free again (their frames stay for reuse).
  DropSlots(savepoint.Slots);
  for (const auto& undo : savepoint.Undo) {
    if (undo.Image)
      std::memcpy(WritableImage(undo.Slot), undo.Image.get(), static_cast<size_t>(pageSize_));
    else
      UndoRanges(undo, LoadedImage(undo.Slot));
  }
  KeepSpares(savepoint);
  savepoints_.pop_back();
}

// ---- TJetPageChannel ----

int32_t ReadFileAt(TFile& file, TJetByteBuffer& buffer, int64_t offset, int32_t count) {
  if (count <= 0 || offset < 0) return 0;
  int32_t pos = buffer.Position();
  if (static_cast<int64_t>(pos) + count > buffer.Size()) buffer.SetSize(pos + count);
  size_t n = file.ReadAt(static_cast<uint64_t>(offset), buffer.Data() + pos, static_cast<size_t>(count));
  buffer.SetPosition(pos + static_cast<int32_t>(n));
  return static_cast<int32_t>(n);
}

TJetPageChannel::TJetPageChannel(TJetFileChannel& file, TJetFormat& format, const TJetCommitHook* hook)
    : file_(file),
      format_(format),
      journal_(format.PageSize),
      cache_(format.PageSize),
      rollback_(file.File(), hook),
      fileSize_(static_cast<int64_t>(file.File().Size())) {
  // Images beyond the journal's memory go beside the database, on its disk.
  journal_.SetScratchFolder(ExtractFileDir(file.File().Path()));
}

TJetPageChannel::~TJetPageChannel() = default;

std::unique_ptr<TJetByteBuffer> TJetPageChannel::CreateBuffer(int32_t size, bool littleEndian) const {
  return std::make_unique<TJetByteBuffer>(size, littleEndian);
}

void TJetPageChannel::GrowBuffer(std::unique_ptr<TJetByteBuffer>& buffer) const {
  auto grown = CreateBuffer(buffer->Size() + format_.PageSize - 8, buffer->LittleEndian);
  int32_t n = std::clamp(buffer->Limit, 0, buffer->Size());
  if (n > 0) std::memcpy(grown->Data(), buffer->Data(), static_cast<size_t>(n));
  grown->SetPosition(n);
  buffer = std::move(grown);
}

std::unique_ptr<TJetByteBuffer> TJetPageChannel::CopyBuffer(const TJetByteBuffer& source, int32_t position,
                                                            int32_t limit) const {
  auto copy = CreateBuffer(source.Size(), source.LittleEndian);
  if (source.Size() > 0) std::memcpy(copy->Data(), source.Data(), static_cast<size_t>(source.Size()));
  copy->SetPosition(position);
  copy->Limit = limit;
  copy->Mark();
  return copy;
}

void TJetPageChannel::ValidatePageNumber(int32_t page) const {
  if (!IsInFile(page)) throw EJetError("Invalid page number %d", {page});
}

void TJetPageChannel::ApplyHeaderMask(TJetByteBuffer& buffer) const {
  format_.ApplyHeaderMask(buffer.Data(), buffer.Size());
}

void TJetPageChannel::CheckUsable() const {
  if (Damaged()) rollback_.RaiseDamaged();
  if (!OpenedHere())
    throw EJetError(
        "The database file \"%s\" was opened by another process: a process made by fork() opens the file anew "
        "instead of using what it inherited",
        {file_.File().Path()});
}

void TJetPageChannel::ReadHeaderPage(TJetByteBuffer& buffer) {
  CheckUsable();
  int32_t pageSize = format_.PageSize;
  buffer.Clear();
  int32_t n = ReadFileAt(file_.File(), buffer, 0, pageSize);
  buffer.Flip();
  if (n < pageSize)
    throw EJetError("Failed attempting to read %d bytes from page %d, only read %d", {pageSize, 0, n});
  ApplyHeaderMask(buffer);
}

void TJetPageChannel::ReadPage(TJetByteBuffer& buffer, int32_t page, bool keepInCache) {
  ReadPageThrough(buffer, page, nullptr, keepInCache, false);
}

void TJetPageChannel::ReadPage(TJetByteBuffer& buffer, int32_t page, TJetPageRun& run) {
  ReadPageThrough(buffer, page, &run, run.KeepInCache, false);
}

void TJetPageChannel::ViewPage(TJetByteBuffer& buffer, int32_t page, TJetPageRun* run, bool keepInCache) {
  ReadPageThrough(buffer, page, run, keepInCache, true);
}

namespace {

[[noreturn]] void RaiseShortRead(int32_t pageSize, int32_t page, size_t got) {
  throw EJetError("Failed attempting to read %d bytes from page %d, only read %d",
                  {pageSize, page, static_cast<int64_t>(std::min<size_t>(got, static_cast<size_t>(pageSize)))});
}

// Calls Read(from, to) for each stretch of set bits of Pages (bits from to
// to - 1), in order, while it answers true.
template <class TRead>
void ForEachStretch(uint32_t pages, TRead read) {
  for (int32_t from = 0; from < 32;) {
    if (((pages >> from) & 1u) == 0) {
      ++from;
      continue;
    }
    int32_t to = from + 1;
    while (to < 32 && ((pages >> to) & 1u) != 0) ++to;
    if (!read(from, to)) return;
    from = to;
  }
}

}  // namespace

size_t TJetPageChannel::ReadRun(TJetPageRun& run, int32_t page) {
  const int32_t pageSize = format_.PageSize;
  // The pages up to Last, as far as the file holds them; the journal is
  // asked first for each of them when it is read.
  static_assert(TJetPageRun::RunPages == 32, "a run's pages are the bits of a word");
  const int64_t count = std::clamp<int64_t>(static_cast<int64_t>(run.Last) - page + 1, 1, TJetPageRun::RunPages);
  const uint32_t within = count == 32 ? ~0u : (1u << count) - 1;
  run.held_ = 0;
  run.cached_.clear();
  // A run reads into the cache while the cache keeps a few runs' images at
  // least; else the pages it read would push each other out. The cache
  // keeps every page of the run, for the reads of long values and index
  // pages that lie between the wanted ones.
  run.inCache_ = run.KeepInCache && cache_.KeepsImages(4 * TJetPageRun::RunPages);
  if (run.inCache_) return ReadRunIntoCache(run, page, static_cast<int32_t>(count));
  const uint32_t wanted = (run.Wanted | 1u) & within;
  const size_t bytes = static_cast<size_t>(count * pageSize);
  // Memory a reader still views is left to it.
  if (run.images_ && run.images_.use_count() > 1) {
    std::swap(run.images_, run.spare_);
    std::swap(run.capacity_, run.spareCapacity_);
  }
  if (!run.images_ || run.images_.use_count() > 1 || run.capacity_ < bytes) {
    run.capacity_ = std::max(bytes, static_cast<size_t>(TJetPageRun::RunPages) * static_cast<size_t>(pageSize));
    run.images_ = std::make_shared_for_overwrite<uint8_t[]>(run.capacity_);
  }
  // Each stretch of wanted pages in one read, up to the file's end; the run
  // holds the pages read whole, should a later read fail.
  run.first_ = page;
  run.clears_ = journal_.ClearCount();
  size_t first = 0;
  ForEachStretch(wanted, [&](int32_t from, int32_t to) {
    const size_t stretch = static_cast<size_t>(to - from) * static_cast<size_t>(pageSize);
    const size_t got = file_.File().ReadAt(static_cast<uint64_t>(page + from) * static_cast<uint64_t>(pageSize),
                                           run.images_.get() + static_cast<size_t>(from) * pageSize, stretch);
    if (from == 0) first = got;
    const auto whole = static_cast<int32_t>(got / static_cast<size_t>(pageSize));
    for (int32_t i = from; i < from + whole; ++i) run.held_ |= 1u << i;
    return got == stretch;
  });
  return first;
}

size_t TJetPageChannel::ReadRunIntoCache(TJetPageRun& run, int32_t page, int32_t count) {
  const auto pageSize = static_cast<size_t>(format_.PageSize);
  // Each page goes into a place of its own, but for those the journal or
  // the cache holds (the cache's image is the file's already, the journal's
  // is read from there): their bytes go to one place that is not used.
  std::shared_ptr<uint8_t> places[TJetPageRun::RunPages];
  uint8_t* into[TJetPageRun::RunPages];
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0 && (journal_.Contains(page + i) || cache_.HoldsImage(page + i))) {
      if (!unusedPage_) unusedPage_ = std::make_unique_for_overwrite<uint8_t[]>(pageSize);
      into[i] = unusedPage_.get();
      continue;
    }
    places[i] = cache_.TakePlace();
    into[i] = places[i].get();
  }
  // Nothing is kept of a read that failed, nor a page the file ends within.
  size_t got = 0;
  try {
    got = file_.File().ReadPlacesAt(static_cast<uint64_t>(page) * pageSize, into, static_cast<size_t>(count), pageSize);
  } catch (...) {
    for (int32_t i = 0; i < count; ++i)
      if (places[i]) cache_.ReturnPlace(std::move(places[i]));
    throw;
  }
  const auto whole = static_cast<int32_t>(got / pageSize);
  run.cached_.resize(static_cast<size_t>(whole));
  for (int32_t i = 0; i < count; ++i) {
    if (!places[i]) continue;
    if (i < whole)
      run.cached_[static_cast<size_t>(i)] = cache_.KeepImage(page + i, std::move(places[i]));
    else
      cache_.ReturnPlace(std::move(places[i]));
  }
  run.first_ = page;
  run.held_ = whole == 32 ? ~0u : (1u << whole) - 1;
  run.clears_ = journal_.ClearCount();
  return got;
}

std::shared_ptr<const uint8_t> TJetPageChannel::ReadIntoCache(int32_t page) {
  const auto pageSize = static_cast<size_t>(format_.PageSize);
  std::shared_ptr<uint8_t> place = cache_.TakePlace();
  size_t got = 0;
  try {
    got = file_.File().ReadAt(static_cast<uint64_t>(page) * pageSize, place.get(), pageSize);
  } catch (...) {
    cache_.ReturnPlace(std::move(place));
    throw;
  }
  if (got < pageSize) {
    cache_.ReturnPlace(std::move(place));
    RaiseShortRead(format_.PageSize, page, got);
  }
  return cache_.KeepImage(page, std::move(place));
}

void TJetPageChannel::ReadPageThrough(TJetByteBuffer& buffer, int32_t page, TJetPageRun* run, bool keepInCache,
                                      bool view) {
  if (page == 0) {
    buffer.DropView();
    ReadHeaderPage(buffer);
    return;
  }
  CheckUsable();
  // A page to read is named by the file's bytes: one outside the file is
  // damage.
  if (!IsInFile(page)) throw EJetDamage("Invalid page number %d", {page});
  const int32_t pageSize = format_.PageSize;
  // The journal's image wins over the run's and the cache's, which are the
  // file's.
  if (journal_.Contains(page)) {
    buffer.DropView();
    buffer.Clear();
    const int32_t n = journal_.ReadPage(page, buffer);
    buffer.SetPosition(n);
    buffer.Flip();
    return;
  }
  // The file's image: from the run, the cache or the file; Kept keeps it
  // alive for a view.
  std::shared_ptr<const uint8_t> kept;
  const uint8_t* image = nullptr;
  const auto runImage = [&] {
    // A run read into the cache holds its own pages' images; the others
    // are the cache's (or, gone from there since, read again).
    if (run->inCache_) {
      const auto at = static_cast<size_t>(page - run->first_);
      if (at < run->cached_.size()) kept = run->cached_[at];
      image = kept.get();
      return image != nullptr;
    }
    image = run->images_.get() + static_cast<size_t>(page - run->first_) * static_cast<size_t>(pageSize);
    if (keepInCache) kept = cache_.StoreImage(page, image);
    if (!kept) kept = std::shared_ptr<const uint8_t>(run->images_, image);
    image = kept.get();
    return true;
  };
  if (run == nullptr || run->clears_ != journal_.ClearCount() || !run->Holds(page) || !runImage()) {
    kept = cache_.ImageRef(page);
    image = kept.get();
    if (image == nullptr && run != nullptr) {
      const size_t got = ReadRun(*run, page);
      if (!run->Holds(page) || !runImage()) {
        buffer.DropView();
        buffer.Clear();
        RaiseShortRead(pageSize, page, got);
      }
    } else if (image == nullptr && keepInCache && cache_.KeepsImages()) {
      kept = ReadIntoCache(page);
      image = kept.get();
    }
  }
  if (image == nullptr) {
    // A page alone from the file that the cache does not keep: read into
    // the buffer.
    buffer.DropView();
    buffer.Clear();
    const int32_t n = ReadFileAt(file_.File(), buffer, static_cast<int64_t>(page) * pageSize, pageSize);
    buffer.Flip();
    if (n < pageSize) RaiseShortRead(pageSize, page, static_cast<size_t>(n));
    return;
  }
  if (view) {
    buffer.View(kept, image, pageSize);
    return;
  }
  buffer.DropView();
  if (buffer.Size() < pageSize) buffer.SetSize(pageSize);
  std::memcpy(buffer.Data(), image, static_cast<size_t>(pageSize));
  buffer.SetPosition(0);
  buffer.Limit = pageSize;
  buffer.MarkPosition = -1;
}

void TJetPageChannel::AssertWriting() const {
  if (writeDepth_ <= 0) throw EJetError("No write operation in progress");
}

void TJetPageChannel::WritePage(TJetByteBuffer& buffer, int32_t page, int32_t offset) {
  AssertWriting();
  ValidatePageNumber(page);
  buffer.Rewind();
  buffer.SetPosition(offset);
  int64_t total = static_cast<int64_t>(offset) + buffer.Remaining();
  if (total > format_.PageSize) throw EJetError("Page buffer is too large, size %d", {total});
  if (page != 0) {
    journal_.WritePage(page, buffer);
    cache_.DropImage(page);
    return;
  }
  ApplyHeaderMask(buffer);
  try {
    journal_.WritePage(page, buffer);
  } catch (...) {
    ApplyHeaderMask(buffer);
    throw;
  }
  ApplyHeaderMask(buffer);
}

void TJetPageChannel::WritePageRange(TJetByteBuffer& buffer, int32_t page, int32_t first, int32_t length) {
  if (page == 0) {
    WritePage(buffer, page);
    return;
  }
  AssertWriting();
  ValidatePageNumber(page);
  buffer.Rewind();
  int64_t total = buffer.Remaining();
  if (total > format_.PageSize) throw EJetError("Page buffer is too large, size %d", {total});
  if (!journal_.WriteRange(page, buffer, first, length)) journal_.WritePage(page, buffer);
  cache_.DropImage(page);
}

int32_t TJetPageChannel::AllocateNewPage() {
  AssertWriting();
  if (fileSize_ >= format_.MaxDatabaseSize)
    throw EJetError("Database is at maximum size %d", {format_.MaxDatabaseSize});
  if (fileSize_ % format_.PageSize != 0)
    throw EJetError("Database corrupted, file size %d is not multiple of page size %d",
                    {fileSize_, format_.PageSize});
  int32_t page = static_cast<int32_t>(fileSize_ / format_.PageSize);
  auto buffer = CreatePageBuffer();
  journal_.WritePage(page, *buffer);
  cache_.DropImage(page);
  fileSize_ += format_.PageSize;
  if (OnPageAllocated) OnPageAllocated(page);
  return page;
}

void TJetPageChannel::ReleasePage(int32_t page) {
  AssertWriting();
  ValidatePageNumber(page);
  auto buffer = CreatePageBuffer();
  buffer->PutBytes(JetReleasedPageFill.data(), static_cast<int32_t>(JetReleasedPageFill.size()));
  journal_.WritePage(page, *buffer);
  cache_.DropImage(page);
  if (OnPageReleased) OnPageReleased(page);
}

void TJetPageChannel::StartWrite() {
  CheckUsable();
  if (journal_.Count() > 0) throw EJetError("Page cache is not empty");
  ++writeDepth_;
}

// Ends a write bracket. The journal is dropped (after a commit it is already
// empty), and the logical file size goes back to the file's real size, so
// pages allocated in a dropped transaction are not counted.
void TJetPageChannel::EndWrite() {
  journal_.Clear();
  if (writeDepth_ > 0) --writeDepth_;
  fileSize_ = static_cast<int64_t>(file_.File().Size());
}

// The journal's savepoints are the ones that count: a cleared journal has
// none, and the file sizes kept for them go too.
uint64_t TJetPageChannel::BeginSavepoint() {
  savedFileSizes_.resize(static_cast<size_t>(journal_.SavepointCount()));
  const uint64_t id = journal_.BeginSavepoint();
  savedFileSizes_.push_back(fileSize_);
  return id;
}

void TJetPageChannel::ReleaseSavepoint() {
  savedFileSizes_.resize(static_cast<size_t>(journal_.SavepointCount()));
  if (savedFileSizes_.empty()) return;
  journal_.ReleaseSavepoint();
  savedFileSizes_.pop_back();
}

// Pages journaled since the savepoint never reached the file or the cache of
// file images, so after the journal is restored every read sees the state
// of the savepoint again.
void TJetPageChannel::RestoreSavepoint() {
  savedFileSizes_.resize(static_cast<size_t>(journal_.SavepointCount()));
  if (savedFileSizes_.empty()) return;
  journal_.RestoreSavepoint();
  fileSize_ = savedFileSizes_.back();
  savedFileSizes_.pop_back();
}

void TJetPageChannel::FlushJournal() {
  CheckUsable();
  rollback_.Commit(journal_, format_.PageSize);
  journal_.Clear();
}

}  // namespace ostrix
