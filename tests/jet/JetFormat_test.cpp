/*
 * Checks that a file's generation is recognised from its header and that the constants of a
 * generation are right. Small headers with a chosen version byte are written to a temporary folder
 * and opened again, and the fixture files are run through the same detection with mdbtools as a
 * second opinion. The other tests build TJetFormat directly from an engine type and look at its
 * constants, code pages and header mask, with no file involved.
 */
#include "jet/JetFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "jet/JetDatabase.h"
#include "tools/Fixtures.h"
#include "JetTestTools.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using testing::FixturePath;
using jettest::WriteFile;
using testing::TempDir;

std::unique_ptr<TJetFormat> DetectFile(const std::string& path) {
  auto file = TFile::Open(path, TFileAccess::Read, TFileShare::DenyWrite);
  return TJetFormat::Detect(*file);
}

// Only EJetError is turned into text; another kind of exception escapes and fails the calling
// test. An empty result means that detection succeeded, so comparing it with a message fails too.
std::string DetectError(const std::string& path) {
  try {
    DetectFile(path);
  } catch (const EJetError& e) {
    return e.what();
  }
  return "";
}

// The version byte sits at offset 20, so 21 bytes is the smallest header that holds it. A caller
// must not pass a smaller size, because h[20] is written without a check.
std::vector<uint8_t> HeaderWithVersion(uint8_t version, size_t size = 21) {
  std::vector<uint8_t> h(size, 0);
  h[20] = version;
  return h;
}

TEST(JetFormat, GenerationOfEveryFixtureAsMdbVerSays) {
  const std::map<std::string, TJetEngineType> byName = {{"JET3", jtJet3},   {"JET4", jtJet4},   {"ACE12", jtJet12},
                                                        {"ACE14", jtJet14}, {"ACE16", jtJet16}, {"ACE17", jtJet17}};
  auto files = testing::AllFixtures(true);
  // Without a lower bound, an empty list of fixtures would let the loop pass without checking a
  // single file.
  ASSERT_GE(files.size(), 80u) << "fixtures not found in " << testing::FixturesDir();
  int compared = 0;
  for (const auto& rel : files) {
    std::string path = FixturePath(rel);
    std::string ver = testing::MdbVersion(path);
    auto format = DetectFile(path);
    ASSERT_TRUE(byName.count(ver)) << rel << ": " << ver;
    // mdbtools calls an MSISAM file JET4: it does not tell the two apart.
    bool msisam = rel.ends_with(".mny");
    EXPECT_EQ(format->EngineType, msisam ? jtJetMSISAM : byName.at(ver)) << rel;
    EXPECT_EQ(format->PageSize, format->EngineType == jtJet3 ? 2048 : 4096) << rel;
    ++compared;
  }
  EXPECT_GE(compared, 80);
}

TEST(JetFormat, DetectionFromTheVersionByte) {
  TempDir dir;
  // Twenty bytes end just before the version byte at offset 20, so this file counts as empty.
  EXPECT_EQ(DetectError(WriteFile(dir, "short", std::vector<uint8_t>(20, 0))), "Empty database file");
  EXPECT_EQ(DetectFile(WriteFile(dir, "v0", HeaderWithVersion(0)))->EngineType, jtJet3);
  EXPECT_EQ(DetectError(WriteFile(dir, "v4", HeaderWithVersion(4))), "Unsupported database verson");
  EXPECT_EQ(DetectError(WriteFile(dir, "v7", HeaderWithVersion(7))), "Unsupported database verson");
  struct Case { uint8_t version; TJetEngineType type; uint8_t codec; };
  for (Case c : {Case{1, jtJet4, 1}, {2, jtJet12, 3}, {3, jtJet14, 3}, {5, jtJet16, 3}, {6, jtJet17, 3}}) {
    auto f = DetectFile(WriteFile(dir, "v", HeaderWithVersion(c.version)));
    EXPECT_EQ(f->EngineType, c.type);
    EXPECT_EQ(f->CodecType, c.codec);
  }
  auto msisam = HeaderWithVersion(1);
  // The 15 characters fill offsets 4 to 18, and no terminating zero is copied. Changing offset 18
  // below spoils only the final 'e', and detection must then fall back to Jet 4, so the comparison
  // has to reach the last character.
  std::memcpy(msisam.data() + 4, "MSISAM Database", 15);
  auto f = DetectFile(WriteFile(dir, "msisam", msisam));
  EXPECT_EQ(f->EngineType, jtJetMSISAM);
  EXPECT_EQ(f->CodecType, 2);
  EXPECT_EQ(f->Name, "MSISAM");
  msisam[18] = 'X';
  EXPECT_EQ(DetectFile(WriteFile(dir, "almost", msisam))->EngineType, jtJet4);

  auto refused = DetectFile(FixturePath("refused/money2001.mny"));
  EXPECT_EQ(refused->EngineType, jtJetMSISAM);
  EXPECT_EQ(refused->CodecType, 2);
}

TEST(JetFormat, ConstantsPerGeneration) {
  TJetFormat j3(jtJet3), j4(jtJet4), j12(jtJet12), j14(jtJet14);
  EXPECT_EQ(j3.HeaderMask.size(), 126u);
  EXPECT_EQ(j4.HeaderMask.size(), 128u);
  EXPECT_EQ(j3.DefaultSortOrder, JetSortOrder97);
  EXPECT_EQ(j4.DefaultSortOrder, JetSortOrderGeneralLegacy);
  EXPECT_EQ(j12.DefaultSortOrder, JetSortOrderGeneralLegacy);
  EXPECT_EQ(j14.DefaultSortOrder, JetSortOrderGeneral);
  EXPECT_TRUE(j4.LegacyNumericIndexes);
  EXPECT_FALSE(j12.LegacyNumericIndexes);
  EXPECT_EQ(j4.TdefComplexAutoNumberOffset, -1);
  EXPECT_EQ(j12.TdefComplexAutoNumberOffset, 28);
  EXPECT_EQ(j12.ColumnComplexIdOffset, 11);
  EXPECT_EQ(j3.MaxDatabaseSize, 1073741824);
  EXPECT_EQ(j4.MaxDatabaseSize, 2147483648LL);
  EXPECT_EQ(j4.FormatSettings.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(j4.FormatSettings.ShortTimeFormat, "hh:nn:ss.zzzzzzz");

  // With code page 0, Jet 4 reports 1200 (UTF-16) for both values, while Jet 3 below keeps the 0
  // and changes only its encoding.
  j4.SetCodePage(0);
  EXPECT_EQ(j4.CodePage, 1200);
  EXPECT_EQ(j4.EncodingCodePage, 1200);
  j4.SetCodePage(1252);  // later generations keep UTF-16 text whatever the code page
  EXPECT_EQ(j4.CodePage, 1252);
  EXPECT_EQ(j4.EncodingCodePage, 1200);
  j3.SetCodePage(1251);
  EXPECT_EQ(j3.EncodingCodePage, 1251);
  j3.SetCodePage(0);
  EXPECT_EQ(j3.CodePage, 0);
  EXPECT_EQ(j3.EncodingCodePage, 1252);  // the system ANSI code page
}

TEST(JetFormat, HeaderMaskIsTheKeyStream) {
  // The first bytes of the RC4 key stream of C7 DA 39 6B.
  const uint8_t start[8] = {0xB5, 0x6F, 0x03, 0x62, 0x61, 0x08, 0xC2, 0x55};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(JetHeaderMask[static_cast<size_t>(i)], start[i]);
  TJetFormat j3(jtJet3);
  std::vector<uint8_t> page(2048, 0);
  // The mask starts at offset 24, so the 126 bytes of version 3 end at 24 + 125 = 149. Applying it
  // twice must cancel out, as XOR does. In the 30-byte image only 30 - 24 = 6 mask bytes fit, so
  // the last one is JetHeaderMask[5].
  j3.ApplyHeaderMask(page.data(), static_cast<int32_t>(page.size()));
  EXPECT_EQ(page[23], 0);
  EXPECT_EQ(page[24], 0xB5);
  EXPECT_EQ(page[149], JetHeaderMask[125]);
  EXPECT_EQ(page[150], 0);  // version 3 covers 126 bytes only
  j3.ApplyHeaderMask(page.data(), static_cast<int32_t>(page.size()));
  EXPECT_EQ(page, std::vector<uint8_t>(2048, 0));
  std::vector<uint8_t> tiny(30, 0);  // a short image is masked as far as it goes
  j3.ApplyHeaderMask(tiny.data(), 30);
  EXPECT_EQ(tiny[29], JetHeaderMask[5]);
}

}  // namespace
}  // namespace ostrix
