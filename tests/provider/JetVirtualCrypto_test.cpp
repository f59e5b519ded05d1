// The cryptographic library is loaded at its first use, not at start-up: an
// Access file opens and answers without it, an encrypted SQLite file and an
// encrypting cipher load it when they need it, in whichever order they come
// in one process, and a provider that cannot be loaded still fails clearly
// when its algorithm is needed. Each case runs in a child process of its own
// (fork), which starts with the library not loaded, as a fresh process does.
// The same holds for ICU, watched through the dynamic loader of a tool run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/MemData.h"
#include "framework/CRCipher.h"
#include "framework/CRProps.h"
#include "framework/CRRecordSet.h"
#include "framework/CryptoLibrary.h"
#include "provider/JetVirtualConnection.h"
#include "sqlengine/SQLiteConnection.h"
#include "sqlengine/SQLiteProps.h"
#include "sqlengine/SQLiteTestSupport.h"
#include "tools/Fixtures.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using testing::FixturePath;

// Runs body in a child made by fork, after the cryptographic library was put
// back to its state at start-up; body returns an empty text when it went
// right, else what went wrong. The child's answer comes back through a pipe.
std::string InChild(const std::function<std::string()>& body) {
  int channel[2];
  if (pipe(channel) != 0) return "pipe failed";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    std::string outcome;
    try {
      CryptoLibraryFinalize();
      CryptoLibraryInitialize();
      outcome = CryptoLibraryLoaded() ? "loaded before any use" : body();
    } catch (const std::exception& e) {
      outcome = std::string("exception: ") + e.what();
    }
    if (outcome.empty()) outcome = "ok";
    const ssize_t written = write(channel[1], outcome.data(), outcome.size());
    _exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
  }
  close(channel[1]);
  std::string outcome;
  char buffer[512];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<size_t>(n));
  close(channel[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + outcome;
  return outcome == "ok" ? std::string() : outcome;
}

// The rows of Table1 of a plain Access file, through a read-only connection.
std::string AccessCount(const std::string& file) {
  auto connection = CreateObject<TJetVirtualConnection>();
  connection->SetProp(prDatabase, Variant(FixturePath(file)));
  connection->SetProp(prReadOnly, Variant(true));
  connection->Connect(std::string());
  TObjectPtr<TCRRecordSet> rs = connection->GetRecordSetClass().Create();
  rs->SetConnection(connection.get());
  rs->SetSQL("SELECT count(*) FROM Table1");
  rs->Open();
  TDataHelper helper(rs.get());
  helper.AllocBuffer();
  std::string text;
  if (helper.NextRecord()) {
    Variant v;
    helper.GetFieldValue(1, v);
    text = v.AsString();
  }
  rs->Close();
  connection->Disconnect();
  return text;
}

// The message opening a refused (encrypted) Access file fails with.
std::string RefusedMessage(const std::string& file) {
  auto connection = CreateObject<TJetVirtualConnection>();
  connection->SetProp(prDatabase, Variant(FixturePath(file)));
  connection->SetProp(prReadOnly, Variant(true));
  try {
    connection->Connect(std::string());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "opened";
}

// Writes rows into a new SQLite file keyed with Blowfish (a cipher of the
// legacy provider), opens it again with its key and counts them.
std::string KeyedSQLiteCount(const std::string& path) {
  auto open = [&](bool create) {
    return litetest::OpenWith(path, [&](TSQLiteConnection& c) {
      c.SetProp(prLiteCreateDatabase, Variant(create));
      c.SetProp(prEncryptionAlgorithm, Variant(int(leBlowfish)));
      c.SetProp(prLiteEncryptionKey, Variant(std::string("s3cret")));
    });
  };
  {
    auto c = open(true);
    litetest::Exec(*c, "CREATE TABLE t(a)");
    litetest::Exec(*c, "INSERT INTO t VALUES (1), (2), (3)");
  }
  return litetest::Scalar(open(false)->Handle(), "SELECT count(*) FROM t");
}

struct Step {
  const char* Name;
  std::function<std::string()> Run;  // empty: right
};

TEST(JetVirtualCrypto, PlainAndEncryptedFilesWorkInEitherOrderAndOnlyEncryptionLoadsTheLibrary) {
  testing::TempDir dir;
  const std::string keyed = dir.File("keyed.db");
  auto expect = [](const std::string& what, const std::string& got, const std::string& wanted) {
    return got == wanted ? std::string() : what + ": got \"" + got + "\", wanted \"" + wanted + "\"";
  };
  const Step access{"access", [&] {
                      for (const char* file : {"V2010/testV2010.accdb", "V2003/testV2003.mdb", "V1997/testV1997.mdb"})
                        if (std::string e = expect(file, AccessCount(file), "2"); !e.empty()) return e;
                      for (const char* file : {"refused/db-enc.mdb", "refused/db2007-enc.accdb"})
                        if (RefusedMessage(file).find("Encrypted databases are not supported yet") == std::string::npos)
                          return std::string(file) + ": " + RefusedMessage(file);
                      return std::string();
                    }};
  const Step encrypted{"encrypted", [&] {
                         std::remove(keyed.c_str());
                         return expect("keyed SQLite file", KeyedSQLiteCount(keyed), "3");
                       }};
  for (const std::vector<const Step*>& order : {std::vector<const Step*>{&access, &encrypted, &access},
                                                std::vector<const Step*>{&encrypted, &access, &encrypted}}) {
    const std::string outcome = InChild([&] {
      for (const Step* step : order) {
        const bool loadedBefore = CryptoLibraryLoaded();
        if (std::string e = step->Run(); !e.empty()) return std::string(step->Name) + ": " + e;
        // The plain files never load the library; the encrypted one does.
        if (step == &access && CryptoLibraryLoaded() != loadedBefore)
          return std::string("the plain files loaded the cryptographic library");
        if (step == &encrypted && !CryptoLibraryLoaded()) return std::string("the keyed file did not load it");
      }
      return std::string();
    });
    EXPECT_EQ(outcome, "") << order.front()->Name << " first";
  }
}

// OpenSSL looks for its loadable providers (the legacy one) in the folder
// OPENSSL_MODULES names: pointing it at an empty folder before the first use
// makes that provider fail to load, as on a system without it. The ciphers it
// supplies then fail when keyed, naming the class and the provider, while
// those of the built-in default provider work.
TEST(JetVirtualCrypto, AMissingProviderFailsClearlyWhenItsCipherIsNeeded) {
  testing::TempDir dir;
  const std::string outcome = InChild([&] {
    if (setenv("OPENSSL_MODULES", dir.Path().c_str(), 1) != 0) return std::string("setenv failed");
    if (AccessCount("V2010/testV2010.accdb") != "2") return std::string("the Access file did not read");
    auto blowfish = TCipher_Blowfish::Class.Create();
    try {
      blowfish->SetKey(std::vector<uint8_t>(8, 1));
      return std::string("Blowfish was keyed without its provider");
    } catch (const Exception& e) {
      if (e.Message.find("TCipher_Blowfish is not available") == std::string::npos ||
          e.Message.find("legacy provider") == std::string::npos || e.Message.find("BF-ECB") == std::string::npos)
        return "unclear message: " + e.Message;
    }
    auto aes = TCipher_Rijndael::Class.Create();
    aes->SetKey(std::vector<uint8_t>(16, 1));
    return aes->Initialized ? std::string() : std::string("AES was not keyed");
  });
  EXPECT_EQ(outcome, "");
}

// A tool run that needs neither library does not load them (the dynamic
// loader names every library it loads, LD_DEBUG=files); a statement that maps
// the case of a non-ASCII letter loads ICU then, and answers as before.
TEST(JetVirtualCrypto, ToolsLoadICUAndLibcryptoOnlyWhenATextOrACipherNeedsThem) {
  const std::vector<std::string> environment = {"LD_DEBUG=files"};
  struct Case {
    const char* File;
    const char* Sql;
    const char* Out;
    bool Icu;
  } cases[] = {
      {"V2010/testV2010.accdb", "SELECT 1", "1\n1\n", false},
      {"V1997/testV1997.mdb", "SELECT count(*) FROM Table1", "count(*)\n2\n", false},
      {"V2003/queryTestV2003.mdb", "SELECT 1", "1\n1\n", false},
      {"V2010/testV2010.accdb", "SELECT UCase('\xC3\xA9t\xC3\xA9') AS u", "u\n\xC3\x89T\xC3\x89\n", true},
  };
  for (const Case& c : cases) {
    const testing::ToolResult r =
        testing::RunTool({testing::ToolPath("jetsql"), FixturePath(c.File), c.Sql}, &environment);
    EXPECT_EQ(r.ExitCode, 0) << c.Sql << r.Err.substr(r.Err.size() > 2000 ? r.Err.size() - 2000 : 0);
    EXPECT_EQ(r.Out, c.Out) << c.Sql;
    EXPECT_EQ(r.Err.find("libicuuc") != std::string::npos, c.Icu) << c.File << ": " << c.Sql;
    EXPECT_EQ(r.Err.find("libicui18n"), std::string::npos) << c.File << ": " << c.Sql;
    EXPECT_EQ(r.Err.find("libcrypto"), std::string::npos) << c.File << ": " << c.Sql;
  }
}

}  // namespace
}  // namespace ostrix
