// Index pages: layout, prefix compression, damaged pages, and every index
// page of the real files read and written back.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "jet/JetDatabase.h"
#include "jet/JetIndexPage.h"
#include "jet/JetIndexPageCache.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using testing::FixturePath;

struct OpenFile {
  explicit OpenFile(const std::string& path)
      : file(TJetFileChannel::Open(path, true, false)),
        format(TJetFormat::Detect(file->File())),
        channel(std::make_unique<TJetPageChannel>(*file, *format)) {}
  int32_t PageCount() const { return static_cast<int32_t>(channel->GetPageCount(channel->FileSize())); }
  std::unique_ptr<TJetFileChannel> file;
  std::unique_ptr<TJetFormat> format;
  std::unique_ptr<TJetPageChannel> channel;
};

template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EJetError& e) {
    return e.what();
  }
  return "";
}

bool IsIndexPageType(uint8_t t) { return t == JetIndexLeafPageType || t == JetIndexNodePageType; }

TEST(JetIndexPage, EveryFixtureIndexPageReadsAndWritesBack) {
  int32_t pages = 0, nodes = 0, prefixed = 0;
  for (const auto& rel : testing::AllFixtures()) {
    OpenFile db(FixturePath(rel));
    auto buffer = db.channel->CreatePageBuffer();
    TJetByteBuffer image(0);
    for (int32_t n = 1; n < db.PageCount(); ++n) {
      db.channel->ReadPage(*buffer, n);
      if (!IsIndexPageType(buffer->Data()[0])) continue;
      ++pages;
      TJetDataPage page(n, nullptr);
      ASSERT_NO_THROW(ReadIndexPageImage(page, *buffer, *db.format, db.PageCount())) << rel << " page " << n;
      if (!page.IsLeaf) ++nodes;
      if (!page.Prefix.empty()) ++prefixed;
      WriteIndexPageImage(page, image, *db.format, buffer->GetIntAt(4));
      ASSERT_EQ(image.Size(), db.format->PageSize);
      int32_t end = db.format->PageSize - image.GetShortAt(2);
      const uint8_t* stored = buffer->Data();
      const uint8_t* written = image.Data();
      int diffs = 0;
      for (int32_t i = 0; i < db.format->PageSize; ++i) {
        if (stored[i] == written[i]) continue;
        if (i >= end) continue;
        if (++diffs < 4) ADD_FAILURE() << rel << " page " << n << " differs at " << i << ": " << int(stored[i]) << " vs " << int(written[i]);
      }
    }
  }
  std::printf("index pages %d, node pages %d, with prefix %d\n", pages, nodes, prefixed);
}

}  // namespace
}  // namespace ostrix
