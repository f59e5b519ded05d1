// A value written into an Access file through an encrypting parameter: the
// independent reader (mdb-export) sees the envelope as tag-first hexadecimal
// text; the record set reads it plain through its encrypted-field list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/MemDataBlob.h"
#include "framework/CREncryption.h"
#include "framework/CRProps.h"
#include "provider/JetVirtualConnection.h"
#include "tools/Fixtures.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using testing::FixturePath;

// Each tag byte becomes two digits, so the text is twice as long as the tag. The comparisons below
// take 32 characters of the stored value, which match only a tag of 16 bytes.
std::string TagHex() {
  std::string hex;
  // Two digits and the terminating zero that snprintf writes.
  char digits[3];
  for (uint8_t b : EncryptedDataTag) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    hex += digits;
  }
  return hex;
}

// Blowfish (block 8) and SHA-1 (digest 20): the encrypted part of a plain
// value of n bytes.
size_t EncryptedSize(size_t n) { return 8 * ((n + 28) / 8 + 1); }

// Each case works on its own copy of the fixture named by the parameter, in a temporary directory
// that carries the process id, so runs side by side do not share a file.
class JetEncryptedValueTest : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    encryptor->SetPassword("secret");
    dir = std::filesystem::temp_directory_path() / ("ostrix-enc-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string source = FixturePath(GetParam());
    copy = (dir / std::filesystem::path(source).filename()).string();
    // Overwriting lets a copy left behind under the same process id be replaced instead of failing
    // the set-up.
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  TObjectPtr<TJetVirtualConnection> Open() {
    auto connection = CreateObject<TJetVirtualConnection>();
    // Connect gets an empty string, so the path has to be set as a property first.
    connection->SetProp(prDatabase, Variant(copy));
    connection->Connect(std::string());
    return connection;
  }

  TObjectPtr<TCREncryptor> encryptor = CreateObject<TCREncryptor>();
  std::filesystem::path dir;
  std::string copy;
};

TEST_P(JetEncryptedValueTest, MdbExportSeesTagFirstHexTheRecordSetPlainValues) {
  // The memo column col1 of the table test takes text and memo parameters;
  // col2 tells the rows apart.
  const std::vector<std::string> texts = {"a", "seven!!", std::string(40, 'x')};
  const std::string memoText(100, 'm');
  {
    // The writing connection lives in this block only: it is disconnected before mdb-export opens
    // the same file.
    auto connection = Open();
    // Parameters are taken by position: 0 is :v, the value for col1, and 1 is :k, the key for
    // col2.
    auto insert = [&](int key, uint16_t dataType, const Variant& value, bool encrypted) {
      TObjectPtr<TCRCommand> command = connection->GetCommandClass().Create();
      command->SetConnection(connection.get());
      command->SetSQL("INSERT INTO test (col1, col2) VALUES (:v, :k)");
      TParamDesc* param = command->Params.GetItem(0);
      param->SetDataType(dataType);
      if (encrypted) param->SetEncryptor(TCREncryptorUtils::GetEncryptValueFunc(encryptor.get()));
      // A memo arrives as a reference to a blob and goes in as an object; a string goes in as a
      // value.
      if (value.VType() == varObjectRef)
        param->SetObject(TSharedObject::FromVariant(value));
      else
        param->SetValue(value);
      command->Params.GetItem(1)->SetDataType(dtInteger);
      command->Params.GetItem(1)->SetValue(Variant(key));
      command->Execute();
    };
    for (size_t i = 0; i < texts.size(); ++i) insert(static_cast<int>(100 + i), dtString, Variant(texts[i]), true);
    TBlob* memo = NewSharedObject<TBlob>(false);
    memo->SetAsString(memoText);
    insert(200, dtMemo, Variant::ObjectRef(memo), true);
    // The test's own reference is given up only after the insert has used the blob.
    memo->Release();
    insert(300, dtString, Variant("plain"), false);
    connection->Disconnect();
  }

  // mdb-export: text of 2 x (24 + D) upper-case hexadecimal digits, the tag
  // first; the plain value as written.
  const testing::CsvTable table = testing::MdbExport(copy, "test");
  std::map<std::string, std::string> byKey;
  // Rows with a null in either column are passed over, since both cells are dereferenced.
  for (const auto& row : table.Rows)
    if (row.size() >= 2 && row[0] && row[1]) byKey[*row[1]] = *row[0];
  auto isHex = [](const std::string& s) { return s.find_first_not_of("0123456789ABCDEF") == std::string::npos; };
  for (size_t i = 0; i < texts.size(); ++i) {
    // A missing key yields an empty string here, so a lost row fails the size check instead of
    // ending the test.
    const std::string& stored = byKey[std::to_string(100 + i)];
    // "a" gives 2 x (24 + 32) = 112 digits, "seven!!" 2 x (24 + 40) = 128, and the forty x 2 x (24
    // + 72) = 192.
    EXPECT_EQ(stored.size(), 2 * (24 + EncryptedSize(texts[i].size()))) << stored;
    EXPECT_EQ(stored.substr(0, 32), TagHex());
    EXPECT_TRUE(isHex(stored)) << stored;
  }
  // 100 + 28 fills exactly sixteen blocks and still gains one more: 136 bytes, so 2 x (24 + 136) =
  // 320 digits.
  EXPECT_EQ(byKey["200"].size(), 2 * (24 + EncryptedSize(memoText.size())));
  EXPECT_EQ(byKey["200"].substr(0, 32), TagHex());
  EXPECT_EQ(byKey["300"], "plain");

  // Read back plain through the encrypted-field list.
  auto connection = Open();
  TObjectPtr<TCRRecordSet> rs = connection->GetRecordSetClass().Create();
  rs->SetConnection(connection.get());
  // The condition keeps the rows inserted above, and the order 100, 101, 102, 200, 300 is that of
  // the expected lists.
  rs->SetSQL("SELECT col2, col1 FROM test WHERE col2 >= 100 ORDER BY col2");
  rs->Encryptor = encryptor.get();
  rs->SetProp(prEncryptedFields, Variant("col1"));
  rs->SetProp(prFetchAll, Variant(true));
  rs->Open();
  std::vector<std::string> values;
  std::vector<bool> encryptedBits;
  for (TItemHeader* item = rs->FirstItem; item; item = item->Next) {
    Variant value;
    rs->GetFieldAsVariant(rs->FindField("col1"), rs->ItemRecord(item), value, false);
    values.push_back(VarToStr(value));
    // The bit is asked for per row: the last row holds unencrypted text in the same column and
    // must report false.
    encryptedBits.push_back(rs->GetEncryptionBit(rs->FindField("col1"), rs->ItemRecord(item)));
  }
  rs->Close();
  EXPECT_EQ(values, (std::vector<std::string>{texts[0], texts[1], texts[2], memoText, "plain"}));
  EXPECT_EQ(encryptedBits, (std::vector<bool>{true, true, true, true, false}));
}

INSTANTIATE_TEST_SUITE_P(Generations, JetEncryptedValueTest,
                         ::testing::Values("V2003/fixedNumericTestV2003.mdb", "V2010/fixedNumericTestV2010.accdb"));

}  // namespace
}  // namespace ostrix
