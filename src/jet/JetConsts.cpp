#include "jet/JetConsts.h"

#include <memory>
#include <mutex>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"

namespace ostrix {

static_assert(JetHeaderMask[0] == 0xB5 && JetHeaderMask[1] == 0x6F && JetHeaderMask[2] == 0x03,
              "the header mask starts B5 6F 03");

namespace {

// No ODBC installer exists on this platform: every request fails as a
// machine without the installer library fails.
class TUnavailableDatabaseCreator final : public TJetDatabaseCreator {
public:
  void Create(const std::string&, bool) override { throw Exception("Cannot load library: odbccp32.dll"); }
};

std::mutex g_creatorLock;
std::shared_ptr<TJetDatabaseCreator>& CurrentCreator() {
  static std::shared_ptr<TJetDatabaseCreator> creator;
  return creator;
}

}  // namespace

std::shared_ptr<TJetDatabaseCreator> SetJetDatabaseCreator(std::shared_ptr<TJetDatabaseCreator> creator) {
  std::lock_guard<std::mutex> guard(g_creatorLock);
  std::shared_ptr<TJetDatabaseCreator> old = std::move(CurrentCreator());
  CurrentCreator() = std::move(creator);
  return old;
}

void CreateDatabaseByOdbc(const std::string& fileName, bool newFormat) {
  if (FileExists(fileName)) return;
  std::shared_ptr<TJetDatabaseCreator> creator;
  {
    std::lock_guard<std::mutex> guard(g_creatorLock);
    creator = CurrentCreator();
  }
  if (!creator) creator = std::make_shared<TUnavailableDatabaseCreator>();
  creator->Create(fileName, newFormat);
}

}  // namespace ostrix
