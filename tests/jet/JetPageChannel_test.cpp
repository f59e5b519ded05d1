// The page channel and journal over real database files (temporary copies
// for every test that writes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "jet/JetDatabase.h"
#include "jet/JetTable.h"
#include "JetTestTools.h"
#include "tools/Fixtures.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using jettest::ErrorOf;
using jettest::OpenFile;
using testing::FixturePath;
using testing::TempCopy;
using jettest::WriteFile;
using testing::TempDir;

std::vector<uint8_t> ReadAll(const std::string& path) {
  auto b = testing::ReadFileBytes(path);
  return std::vector<uint8_t>(b.begin(), b.end());
}

TEST(JetPageChannel, HeaderFieldsOfEveryFixture) {
  for (const auto& rel : testing::AllFixtures(true)) {
    OpenFile db(FixturePath(rel), true);
    auto page = db.channel->CreatePageBuffer();
    db.channel->ReadHeaderPage(*page);
    EXPECT_EQ(page->Position(), 0);
    EXPECT_EQ(page->Limit, db.format->PageSize);
    const TJetFormat& f = *db.format;
    EXPECT_EQ(page->GetShortAt(f.CodePageOffset), 1252) << rel;
    int32_t key = page->GetIntAt(f.EncodingKeyOffset);
    if (f.EngineType == jtJetMSISAM)
      EXPECT_TRUE(rel.ends_with(".mny")) << rel;
    else if (rel.starts_with("refused/"))
      EXPECT_NE(key, 0) << rel;
    else
      EXPECT_EQ(key, 0) << rel;
    if (!rel.starts_with("refused/")) {
      EXPECT_EQ(page->GetShortAt(f.SortOrderOffset), 1033) << rel;  // stored, not defaulted
    }
    TJetSortOrder order = TJetColumn::ReadSortOrder(*page, f.SortOrderOffset, f);
    // Later files may still carry the legacy order (version 0) in their header.
    TJetSortOrder expected = f.EngineType == jtJet3 ? JetSortOrder97
                             : f.EngineType <= jtJet12 || order.Version == 0 ? JetSortOrderGeneralLegacy
                                                                            : JetSortOrderGeneral;
    EXPECT_EQ(order, expected) << rel;
    if (rel == "V2010/testV2010.accdb") {
      EXPECT_EQ(order, JetSortOrderGeneral);
    }
  }
}

TEST(JetPageChannel, ReadsCheckThePageNumber) {
  OpenFile db(FixturePath("V1997/testV1997.mdb"), true);
  auto page = db.channel->CreatePageBuffer();
  int32_t count = static_cast<int32_t>(db.channel->GetPageCount(db.channel->FileSize()));
  db.channel->ReadPage(*page, 2);
  EXPECT_EQ(page->GetByteAt(0), 2);  // the catalog's table definition
  EXPECT_EQ(ErrorOf([&] { db.channel->ReadPage(*page, count); }), Format("Invalid page number %d", {count}));
  EXPECT_EQ(ErrorOf([&] { db.channel->ReadPage(*page, -3); }), "Invalid page number -3");
  EXPECT_EQ(ErrorOf([&] { db.channel->StartWrite(); db.channel->WritePage(*page, count); }),
            Format("Invalid page number %d", {count}));
}

TEST(JetPageChannel, ShortFilesFailToRead) {
  TempDir dir;
  std::vector<uint8_t> bytes(21, 0);
  OpenFile db(WriteFile(dir, "v3.mdb", bytes), true);
  EXPECT_EQ(db.format->EngineType, jtJet3);
  auto page = db.channel->CreatePageBuffer();
  EXPECT_EQ(ErrorOf([&] { db.channel->ReadHeaderPage(*page); }),
            "Failed attempting to read 2048 bytes from page 0, only read 21");
  EXPECT_EQ(ErrorOf([&] { db.channel->ReadPage(*page, 1); }), "Invalid page number 1");
}

TEST(JetPageChannel, HeaderPageMaskedOnWriteReadFromFile) {
  TempCopy copy("V2000/testV2000.mdb");
  const std::string& path = copy.Path();
  auto original = ReadAll(path);
  {
    OpenFile db(path, false);
    auto header = db.channel->CreatePageBuffer();
    db.channel->ReadHeaderPage(*header);
    int32_t cpOffset = db.format->CodePageOffset;
    ASSERT_EQ(header->GetShortAt(cpOffset), 1252);
    db.channel->StartWrite();
    header->PutShortAt(cpOffset, 1251);
    auto before = header->Bytes();
    db.channel->WritePage(*header, 0);
    EXPECT_EQ(header->Bytes(), before);  // the caller's buffer stays unmasked

    auto again = db.channel->CreatePageBuffer();
    db.channel->ReadHeaderPage(*again);  // page 0 always comes from the file
    EXPECT_EQ(again->GetShortAt(cpOffset), 1252);

    auto journaled = db.channel->CreatePageBuffer();
    ASSERT_EQ(db.channel->Journal().ReadPage(0, *journaled), 4096);
    std::vector<uint8_t> expected(original.begin(), original.begin() + 4096);
    expected[static_cast<size_t>(cpOffset)] = static_cast<uint8_t>(1251 & 0xFF) ^ JetHeaderMask[static_cast<size_t>(cpOffset - 24)];
    EXPECT_EQ(journaled->Bytes(), expected);  // the journal holds the masked image

    db.channel->FlushJournal();
    db.channel->EndWrite();
    db.channel->ReadHeaderPage(*again);
    EXPECT_EQ(again->GetShortAt(cpOffset), 1251);
  }
  auto after = ReadAll(path);
  ASSERT_EQ(after.size(), original.size());
  std::vector<size_t> changed;
  for (size_t i = 0; i < after.size(); ++i)
    if (after[i] != original[i]) changed.push_back(i);
  EXPECT_EQ(changed, (std::vector<size_t>{60}));  // only the code page's low byte
}

TEST(JetPageChannel, FlushWritesJournaledPagesInPlace) {
  TempCopy copy("V1997/testV1997.mdb");
  const std::string& path = copy.Path();
  auto original = ReadAll(path);
  const int32_t ps = 2048;
  int32_t pages = static_cast<int32_t>(original.size() / ps);
  ASSERT_GT(pages, 10);
  {
    OpenFile db(path, false);
    db.channel->StartWrite();
    auto buf = db.channel->CreatePageBuffer();
    for (int32_t p : {2, 10, 3}) {
      buf->FillZero(0, ps);
      buf->PutIntAt(100, p * 1000);
      db.channel->WritePage(*buf, p);
    }
    buf->PutIntAt(100, 5);
    db.channel->WritePage(*buf, 5);
    buf->PutIntAt(100, 55);
    db.channel->WritePage(*buf, 5);  // overwrites its slot
    EXPECT_EQ(db.channel->Journal().Count(), 4);
    std::vector<int32_t> order;
    for (int32_t i = 0; i < db.channel->Journal().Count(); ++i) order.push_back(db.channel->Journal().PageNumberAt(i));
    EXPECT_EQ(order, (std::vector<int32_t>{2, 3, 5, 10}));

    int32_t fresh = db.channel->AllocateNewPage();
    EXPECT_EQ(fresh, pages);
    EXPECT_EQ(db.channel->FileSize(), static_cast<int64_t>(original.size()) + ps);
    db.channel->ReadPage(*buf, fresh);  // readable in the same transaction
    EXPECT_EQ(buf->GetIntAt(100), 0);
    buf->PutIntAt(100, 77);
    db.channel->WritePage(*buf, fresh);
    db.channel->ReadPage(*buf, 5);
    EXPECT_EQ(buf->GetIntAt(100), 55);
    EXPECT_EQ(ErrorOf([&] { db.channel->ReadPage(*buf, fresh + 1); }), Format("Invalid page number %d", {fresh + 1}));

    db.channel->FlushJournal();
    db.channel->EndWrite();
    EXPECT_EQ(db.channel->Journal().Count(), 0);
  }
  auto after = ReadAll(path);
  ASSERT_EQ(after.size(), original.size() + ps);
  auto intAt = [&](size_t off) { return static_cast<int32_t>(after[off] | after[off + 1] << 8 | after[off + 2] << 16 | after[off + 3] << 24); };
  EXPECT_EQ(intAt(2 * ps + 100), 2000);
  EXPECT_EQ(intAt(3 * ps + 100), 3000);
  EXPECT_EQ(intAt(10 * ps + 100), 10000);
  EXPECT_EQ(intAt(5 * ps + 100), 55);
  EXPECT_EQ(intAt(static_cast<size_t>(pages) * ps + 100), 77);
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + 2 * ps, after.begin()));
}

TEST(JetPageChannel, RollbackLeavesTheFileUnchanged) {
  TempCopy copy("V2010/testV2010.accdb");
  const std::string& path = copy.Path();
  auto original = ReadAll(path);
  {
    OpenFile db(path, false);
    std::vector<int32_t> allocated, released;
    db.channel->OnPageAllocated = [&](int32_t p) { allocated.push_back(p); };
    db.channel->OnPageReleased = [&](int32_t p) { released.push_back(p); };
    db.channel->StartWrite();
    auto buf = db.channel->CreatePageBuffer();
    db.channel->ReadHeaderPage(*buf);
    db.channel->WritePage(*buf, 0);
    buf->FillOnes(0, 4096);
    db.channel->WritePage(*buf, 3);
    int32_t p1 = db.channel->AllocateNewPage();
    int32_t p2 = db.channel->AllocateNewPage();
    EXPECT_EQ(p2, p1 + 1);
    db.channel->ReleasePage(4);
    db.channel->ReadPage(*buf, 4);
    EXPECT_EQ(buf->Bytes(), std::vector<uint8_t>(4096, 0));
    EXPECT_EQ(allocated, (std::vector<int32_t>{p1, p2}));
    EXPECT_EQ(released, (std::vector<int32_t>{4}));
    db.channel->EndWrite();  // rollback
    EXPECT_EQ(db.channel->FileSize(), static_cast<int64_t>(original.size()));
    db.channel->ReadPage(*buf, 3);
    EXPECT_EQ(std::vector<uint8_t>(buf->Bytes().begin(), buf->Bytes().end()),
              std::vector<uint8_t>(original.begin() + 3 * 4096, original.begin() + 4 * 4096));
    // The next transaction allocates the same page again.
    db.channel->StartWrite();
    EXPECT_EQ(db.channel->AllocateNewPage(), p1);
    db.channel->EndWrite();
  }
  EXPECT_EQ(ReadAll(path), original);
}

// Savepoints nest: each brings back the pages (rewritten or new) and the file
// size of its own start; releasing an inner one leaves its writes to the
// outer one's undo.
TEST(JetPageChannel, NestedSavepoints) {
  TempCopy copy("V2010/testV2010.accdb");
  const std::string& path = copy.Path();
  const auto original = ReadAll(path);
  OpenFile db(path, false);
  TJetPageChannel& channel = *db.channel;
  auto buf = channel.CreatePageBuffer();
  auto page = [&](int32_t n) {
    channel.ReadPage(*buf, n);
    return buf->GetByteAt(100);
  };
  auto write = [&](int32_t n, uint8_t value) {
    channel.ReadPage(*buf, n);
    buf->PutByteAt(100, value);
    channel.WritePage(*buf, n);
  };
  const uint8_t at3 = page(3), at4 = page(4);
  channel.StartWrite();
  write(3, 1);  // before any savepoint
  channel.BeginSavepoint();
  write(3, 2);
  const int64_t sizeOuter = channel.FileSize();
  channel.BeginSavepoint();
  write(3, 3);
  write(4, 3);
  const int32_t added = channel.AllocateNewPage();
  write(added, 3);
  EXPECT_EQ(channel.SavepointCount(), 2);
  channel.RestoreSavepoint();  // the inner one
  EXPECT_EQ(page(3), 2);
  EXPECT_EQ(page(4), at4);
  EXPECT_EQ(channel.FileSize(), sizeOuter);
  EXPECT_EQ(ErrorOf([&] { channel.ReadPage(*buf, added); }), Format("Invalid page number %d", {added}));
  // A released inner savepoint: the outer one still undoes what it wrote.
  channel.BeginSavepoint();
  write(4, 4);
  write(3, 4);
  channel.BeginSavepoint();
  write(4, 5);
  channel.ReleaseSavepoint();
  channel.ReleaseSavepoint();
  EXPECT_EQ(channel.SavepointCount(), 1);
  EXPECT_EQ(page(4), 5);
  channel.RestoreSavepoint();
  EXPECT_EQ(page(3), 1);
  EXPECT_EQ(page(4), at4);
  EXPECT_EQ(channel.SavepointCount(), 0);
  channel.RestoreSavepoint();  // none left: nothing happens
  EXPECT_EQ(page(3), 1);
  // The copies of the savepoints that ended serve the next ones, each with
  // the image of its own page.
  for (uint8_t value : {6, 7}) {
    channel.BeginSavepoint();
    write(3, value);
    channel.BeginSavepoint();
    write(3, value + 10);
    channel.RestoreSavepoint();
    EXPECT_EQ(page(3), value);
    channel.RestoreSavepoint();
    EXPECT_EQ(page(3), 1);
  }
  // The end of the write bracket ends every savepoint.
  channel.BeginSavepoint();
  channel.EndWrite();
  EXPECT_EQ(channel.SavepointCount(), 0);
  EXPECT_EQ(page(3), at3);
  EXPECT_EQ(ReadAll(path), original);
}

// A journal of many pages (its images lie in blocks of pages): every page
// keeps its own image as the journal grows, a savepoint begun with an
// enclosing one that holds nothing yet hands its undo over whole, and a
// restore that frees slots lets new pages take them again. The same with a
// journal whose memory holds a few images only, the rest being in its
// scratch file: images leave memory, come back when written again, and the
// savepoints' undo reaches those in the scratch file too.
class JetJournalBudget : public ::testing::TestWithParam<int64_t> {};
INSTANTIATE_TEST_SUITE_P(MemoryAndScratchFile, JetJournalBudget,
                         ::testing::Values(TJetJournal::DefaultMemoryBudget, 4096 * 8));

TEST_P(JetJournalBudget, LargeJournalKeepsEveryImage) {
  TempCopy copy("V2010/testV2010.accdb");
  const std::string& path = copy.Path();
  const auto original = ReadAll(path);
  OpenFile db(path, false);
  TJetPageChannel& channel = *db.channel;
  channel.Journal().SetMemoryBudget(GetParam());
  const bool spills = GetParam() < TJetJournal::DefaultMemoryBudget;
  auto buf = channel.CreatePageBuffer();
  auto mark = [&](int32_t n) {
    channel.ReadPage(*buf, n);
    return std::make_pair(buf->GetIntAt(200), static_cast<int32_t>(buf->GetByteAt(channel.PageSize() - 1)));
  };
  auto write = [&](int32_t n, int32_t value) {
    buf->Clear();
    buf->SetSize(channel.PageSize());
    buf->FillZero(0, channel.PageSize());
    buf->PutIntAt(200, value);
    buf->PutByteAt(channel.PageSize() - 1, static_cast<uint8_t>(value));
    channel.WritePage(*buf, n);
  };
  channel.StartWrite();
  std::vector<int32_t> pages;
  for (int32_t i = 0; i < 600; ++i) {
    pages.push_back(channel.AllocateNewPage());
    write(pages.back(), i);
  }
  for (int32_t i = 0; i < 600; i += 37) EXPECT_EQ(mark(pages[static_cast<size_t>(i)]), std::make_pair(i, i % 256));
  EXPECT_EQ(channel.Journal().SpilledCount() > 0, spills);
  const int64_t size = channel.FileSize();
  channel.BeginSavepoint();
  channel.BeginSavepoint();
  write(pages[3], 1003);
  write(pages[300], 1300);
  channel.ReleaseSavepoint();
  EXPECT_EQ(mark(pages[300]), std::make_pair(1300, 1300 % 256));
  channel.BeginSavepoint();
  write(pages[599], 1599);
  std::vector<int32_t> later;
  for (int32_t i = 0; i < 300; ++i) {
    later.push_back(channel.AllocateNewPage());
    write(later.back(), 2000 + i);
  }
  channel.RestoreSavepoint();
  EXPECT_EQ(mark(pages[599]), std::make_pair(599, 599 % 256));
  EXPECT_EQ(mark(pages[300]), std::make_pair(1300, 1300 % 256));
  EXPECT_EQ(ErrorOf([&] { channel.ReadPage(*buf, later.front()); }), Format("Invalid page number %d", {later.front()}));
  // The freed slots serve new pages again.
  for (int32_t i = 0; i < 300; ++i) write(channel.AllocateNewPage(), 3000 + i);
  EXPECT_EQ(mark(later.back()), std::make_pair(3299, 3299 % 256));
  channel.RestoreSavepoint();
  EXPECT_EQ(mark(pages[3]), std::make_pair(3, 3));
  EXPECT_EQ(mark(pages[300]), std::make_pair(300, 300 % 256));
  EXPECT_EQ(channel.FileSize(), size);
  EXPECT_EQ(channel.Journal().Count(), 600);
  for (int32_t i = 0; i < 600; ++i) ASSERT_EQ(mark(pages[static_cast<size_t>(i)]).first, i);
  EXPECT_EQ(channel.Journal().SpilledCount() > 0, spills);
  channel.EndWrite();
  EXPECT_EQ(channel.Journal().SpilledCount(), 0);
  EXPECT_EQ(ReadAll(path), original);
}

// Savepoints, nested and ended every way, over writes of pages journaled
// before them that change a few bytes, half a page or more, bytes at both
// ends, nothing, or a page again and again: each restore gives back exactly
// the images of its savepoint's start, and a release leaves the enclosing
// savepoint able to. A model keeps every page's bytes as of each open
// savepoint's start. Pages of the file first journaled inside a savepoint
// take part too. Half the writes that know the bytes they change tell them
// (WritePageRange, as an update in place does), which the journal takes
// without comparing the page.
TEST_P(JetJournalBudget, SavepointsGiveBackEveryByte) {
  TempCopy copy("V2010/testV2010.accdb");
  const std::string& path = copy.Path();
  const auto original = ReadAll(path);
  OpenFile db(path, false);
  TJetPageChannel& channel = *db.channel;
  channel.Journal().SetMemoryBudget(GetParam());
  const int32_t pageSize = channel.PageSize();
  auto buf = channel.CreatePageBuffer();
  using TImages = std::map<int32_t, std::vector<uint8_t>>;
  TImages model;
  auto read = [&](int32_t n) {
    channel.ReadPage(*buf, n);
    return std::vector<uint8_t>(buf->Data(), buf->Data() + pageSize);
  };
  std::mt19937 random(20261217);
  auto below = [&](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
  // Image differs from the page's image in [First, End) at most.
  auto write = [&](int32_t n, const std::vector<uint8_t>& image, int32_t first = 0, int32_t end = -1) {
    buf->Clear();
    buf->SetSize(pageSize);
    std::memcpy(buf->Data(), image.data(), image.size());
    if (end >= first && below(2) == 0)
      channel.WritePageRange(*buf, n, first, end - first);
    else
      channel.WritePage(*buf, n);
    model[n] = image;
  };
  channel.StartWrite();
  for (int32_t i = 0; i < 24; ++i) {
    std::vector<uint8_t> image(static_cast<size_t>(pageSize));
    for (auto& byte : image) byte = static_cast<uint8_t>(random());
    write(channel.AllocateNewPage(), image);
  }
  for (int32_t n = 3; n < 9; ++n) model[n] = read(n);
  std::vector<int32_t> pages;
  for (const auto& [n, image] : model) pages.push_back(n);
  std::vector<TImages> starts;
  auto check = [&](const char* step, int32_t at) {
    for (const auto& [n, image] : model) ASSERT_EQ(read(n), image) << step << " at step " << at << ", page " << n;
  };
  for (int32_t step = 0; step < 4000; ++step) {
    const int32_t action = below(100);
    if (action < 75) {
      // Half the writes go to three pages journaled before any savepoint,
      // which many savepoints write again and again.
      const auto count = static_cast<int32_t>(pages.size());
      const int32_t n = pages[static_cast<size_t>(below(2) == 0 ? count - 1 - below(3) : below(count))];
      std::vector<uint8_t> image = model[n];
      int32_t first = pageSize, end = 0;
      auto change = [&](int32_t from, int32_t length) {
        for (int32_t i = from; i < from + length; ++i) image[static_cast<size_t>(i)] = static_cast<uint8_t>(random());
        first = std::min(first, from);
        end = std::max(end, from + length);
      };
      switch (below(6)) {
        case 0: change(0, pageSize); break;  // the whole page
        case 1: change(below(pageSize / 4), pageSize / 2 + below(pageSize / 4)); break;  // over half of it
        case 2:  // both ends
          change(below(8), 2);
          change(pageSize - 8 + below(6), 2);
          break;
        case 3: break;  // nothing
        default:  // a row's bytes, of one of a few rows: the same bytes change again
          change(64 + 100 * below(8) + below(20), 1 + below(80));
      }
      if (first == pageSize) first = end = below(pageSize);  // nothing changed: an empty stretch
      write(n, image, first, end);
      ASSERT_EQ(read(n), image) << "write at step " << step;
    } else if (action < 85 && starts.size() < 5) {
      channel.BeginSavepoint();
      starts.push_back(model);
    } else if (action < 93 && !starts.empty()) {
      channel.ReleaseSavepoint();
      starts.pop_back();
      check("release", step);
    } else if (!starts.empty()) {
      channel.RestoreSavepoint();
      model = std::move(starts.back());
      starts.pop_back();
      check("restore", step);
    }
  }
  while (!starts.empty()) {
    channel.RestoreSavepoint();
    model = std::move(starts.back());
    starts.pop_back();
    check("last restore", 4000);
  }
  // A statement's savepoint around many rows' savepoints, as an UPDATE of
  // many rows on a few pages has: the statement's keeps the rows' bytes, then
  // (beyond a page of them) the pages' images; a row undone goes back alone.
  for (const bool keep : {false, true}) {
    channel.BeginSavepoint();
    const TImages start = model;
    for (int32_t row = 0; row < 600; ++row) {
      const int32_t n = pages[pages.size() - 1 - static_cast<size_t>(row % 3)];
      channel.BeginSavepoint();
      const TImages before = model;
      std::vector<uint8_t> image = model[n];
      const int32_t at = 64 + 60 * below(20), end = at + 1 + below(60);
      for (int32_t i = at; i < end; ++i) image[static_cast<size_t>(i)] = static_cast<uint8_t>(random());
      write(n, image, at, end);
      if (row % 7 == 6) {
        channel.RestoreSavepoint();
        model = before;
        check("row undone", row);
      } else {
        channel.ReleaseSavepoint();
      }
    }
    check("rows", 0);
    if (keep) {
      channel.ReleaseSavepoint();
    } else {
      channel.RestoreSavepoint();
      model = start;
    }
    check("statement", keep);
  }
  EXPECT_EQ(channel.Journal().SpilledCount() > 0, GetParam() < TJetJournal::DefaultMemoryBudget);
  channel.EndWrite();
  EXPECT_EQ(ReadAll(path), original);
}

// A commit of a journal whose images are mostly in the scratch file writes
// the same bytes as one held in memory, and leaves nothing else beside the
// database.
TEST(JetJournalBudget, SpilledJournalCommitsTheSameBytes) {
  auto run = [](int64_t budget) {
    TempDir dir;
    const auto bytes = testing::ReadFileBytes(FixturePath("V2010/testV2010.accdb"));
    const std::string path = WriteFile(dir, "spill.accdb", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    {
      OpenFile db(path, false);
      TJetPageChannel& channel = *db.channel;
      channel.Journal().SetMemoryBudget(budget);
      auto buf = channel.CreatePageBuffer();
      auto write = [&](int32_t n, int32_t value) {
        buf->Clear();
        buf->SetSize(channel.PageSize());
        buf->FillZero(0, channel.PageSize());
        buf->PutIntAt(100, value);
        buf->PutIntAt(channel.PageSize() - 4, value * 7);
        channel.WritePage(*buf, n);
      };
      channel.StartWrite();
      std::vector<int32_t> pages;
      for (int32_t i = 0; i < 400; ++i) {
        pages.push_back(channel.AllocateNewPage());
        write(pages.back(), i);
      }
      // Pages of the file, and early pages again (their images are in the
      // scratch file by now when the budget is small).
      for (int32_t n = 3; n < 12; ++n) write(n, 5000 + n);
      for (int32_t i = 0; i < 400; i += 3) write(pages[static_cast<size_t>(i)], 9000 + i);
      channel.BeginSavepoint();
      for (int32_t i = 1; i < 400; i += 5) write(pages[static_cast<size_t>(i)], 7000 + i);
      channel.RestoreSavepoint();
      EXPECT_EQ(channel.Journal().SpilledCount() > 0, budget < TJetJournal::DefaultMemoryBudget);
      channel.FlushJournal();
      channel.EndWrite();
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      if (entry.path().filename() != "spill.accdb-rollback") names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"spill.accdb"});
    return ReadAll(path);
  };
  const auto inMemory = run(TJetJournal::DefaultMemoryBudget);
  EXPECT_EQ(run(4096 * 8), inMemory);
}

TEST(JetPageChannel, WriteBracketRules) {
  TempCopy copy("V2000/testV2000.mdb");
  const std::string& path = copy.Path();
  OpenFile db(path, false);
  auto buf = db.channel->CreatePageBuffer();
  EXPECT_EQ(ErrorOf([&] { db.channel->AllocateNewPage(); }), "No write operation in progress");
  EXPECT_EQ(ErrorOf([&] { db.channel->WritePage(*buf, 3); }), "No write operation in progress");
  EXPECT_EQ(ErrorOf([&] { db.channel->ReleasePage(3); }), "No write operation in progress");

  db.channel->StartWrite();
  db.channel->StartWrite();  // nothing written: nesting is allowed
  EXPECT_EQ(db.channel->WriteDepth(), 2);
  db.channel->WritePage(*buf, 3);
  EXPECT_EQ(ErrorOf([&] { db.channel->StartWrite(); }), "Page cache is not empty");
  EXPECT_EQ(db.channel->WriteDepth(), 2);
  db.channel->EndWrite();
  db.channel->EndWrite();
  EXPECT_EQ(db.channel->WriteDepth(), 0);

  db.channel->StartWrite();
  TJetByteBuffer big(4100);
  EXPECT_EQ(ErrorOf([&] { db.channel->WritePage(big, 3); }), "Page buffer is too large, size 4100");
  TJetByteBuffer part(4096);
  part.Limit = 4100;
  EXPECT_EQ(ErrorOf([&] { db.channel->WritePage(part, 3, 4000); }), "Page buffer is too large, size 4100");
  EXPECT_EQ(db.channel->Journal().Count(), 0);  // failed writes journal nothing
  db.channel->EndWrite();
}

TEST(JetPageChannel, AllocationLimits) {
  {
    TempCopy copy("V1997/testV1997.mdb");
    const std::string& path = copy.Path();
    TFile::Open(path, TFileAccess::ReadWrite, TFileShare::Exclusive)->SetSize(1073741824);  // sparse
    OpenFile db(path, false);
    db.channel->StartWrite();
    EXPECT_EQ(ErrorOf([&] { db.channel->AllocateNewPage(); }), "Database is at maximum size 1073741824");
    db.channel->EndWrite();
  }
  {
    TempCopy copy("V2000/testV2000.mdb");
    const std::string& path = copy.Path();
    auto size = TFile::Open(path, TFileAccess::Read, TFileShare::DenyWrite)->Size();
    TFile::Open(path, TFileAccess::ReadWrite, TFileShare::Exclusive)->SetSize(size + 100);
    OpenFile db(path, false);
    auto buf = db.channel->CreatePageBuffer();
    db.channel->ReadPage(*buf, 2);  // still readable
    db.channel->StartWrite();
    EXPECT_EQ(ErrorOf([&] { db.channel->AllocateNewPage(); }),
              Format("Database corrupted, file size %d is not multiple of page size 4096", {size + 100}));
    db.channel->EndWrite();
  }
}

TEST(JetPageChannel, BufferHelpers) {
  OpenFile db(FixturePath("V2000/testV2000.mdb"), true);
  auto b = db.channel->CreateBuffer(10);
  b->PutInt(0x11223344);
  b->Flip();
  db.channel->GrowBuffer(b);
  EXPECT_EQ(b->Size(), 10 + 4096 - 8);
  EXPECT_EQ(b->Position(), 4);
  EXPECT_EQ(b->GetIntAt(0), 0x11223344);
  auto c = db.channel->CopyBuffer(*b, 2, 6);
  EXPECT_EQ(c->Position(), 2);
  EXPECT_EQ(c->Limit, 6);
  EXPECT_EQ(c->MarkPosition, 2);
  EXPECT_EQ(c->Bytes(), b->Bytes());
}

}  // namespace
}  // namespace ostrix
