// Collations: descriptors, the compare callback, the manager and UniNoCase.
#include "sqlengine/SQLiteCollation.h"

#include <sqlite3.h>

#include <cstring>

#include "platform/CodePages.h"
#include "platform/Unicode.h"

namespace ostrix {

namespace {

// SQLite's comparison of two texts; a failing comparison counts as equal.
int CompareCallback(void* userData, int lengthA, const void* a, int lengthB, const void* b) {
  // The user data is the descriptor address given to SQLite in Register, so the descriptor must
  // stay at that address for as long as SQLite holds it.
  auto* desc = static_cast<TCustomLiteCollationDesc*>(userData);
  if (desc == nullptr) return 0;
  // SQLite's C code makes this call, and a C++ exception must not unwind through its frames.
  try {
    return desc->Compare(lengthA, a, lengthB, b);
  } catch (...) {
    return 0;
  }
}

std::string Bytes(int32_t length, const void* text) {
  // Checked before the cast below, where a negative length would turn into a huge size.
  if (text == nullptr || length <= 0) return {};
  return std::string(static_cast<const char*>(text), static_cast<size_t>(length));
}

// The whole UTF-16 code units of a text; an odd last byte is dropped.
std::u16string CodeUnits(int32_t length, const void* text) {
  std::u16string result;
  if (text == nullptr || length <= 1) return result;
  // Integer division drops the odd byte: 5 bytes give 2 code units, and the copy below takes 4
  // bytes.
  result.resize(static_cast<size_t>(length) / 2);
  std::memcpy(result.data(), text, result.size() * sizeof(char16_t));
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Descriptors

TCustomLiteCollationDesc::TCustomLiteCollationDesc(SQLiteHost* connection, std::string name)
    : connection_(connection),
      name_(std::move(name)),
      textRepresentation_(connection->UTF8Mode() ? SQLITE_UTF16 : SQLITE_UTF8) {}

void TCustomLiteCollationDesc::Register() {
  // Without a database nothing is registered and holds_ stays 0, so Retire later frees the
  // descriptor at once.
  if (!connection_->Connected()) return;
  TSQLite3API& api = connection_->SQLiteAPI();
  // SQLite calls the destroy callback only for a collation it took, so the
  // hold is counted once the call succeeded.
  if (api.sqlite3_create_collation_v2(api.Handle, name_.c_str(), textRepresentation_, this, CompareCallback,
                                      ReleaseHold) == SQLITE_OK)
    ++holds_;
}

// A null compare function makes SQLite drop the collation. When it does, it calls ReleaseHold
// during this call and holds_ goes down; when it refuses because a statement is running, the hold
// stays. The name and text representation must be those used in Register, since SQLite tells
// collations apart by both.
void TCustomLiteCollationDesc::Unregister() {
  if (!connection_->Connected()) return;
  TSQLite3API& api = connection_->SQLiteAPI();
  api.sqlite3_create_collation(api.Handle, name_.c_str(), textRepresentation_, nullptr, nullptr);
}

void TCustomLiteCollationDesc::ReleaseHold(void* userData) noexcept {
  auto* desc = static_cast<TCustomLiteCollationDesc*>(userData);
  if (desc == nullptr || desc->holds_ <= 0) return;
  // Reaching 0 is not enough to delete: until Retire has run, the manager's pointer still owns the
  // object. A normal removal goes from 1 to 0 with retired_ false, and Retire then frees it. After
  // a refused removal, Retire sets retired_ while holds_ is 1, and the later release deletes it
  // here.
  if (--desc->holds_ == 0 && desc->retired_) ObjectDeleter()(desc);
}

void TCustomLiteCollationDesc::Retire(TObjectPtr<TCustomLiteCollationDesc> desc) {
  if (!desc || desc->holds_ == 0) return;  // freed with the pointer
  desc->retired_ = true;
  desc.release();  // SQLite's last release frees it
}

TLiteCollationDesc::TLiteCollationDesc(SQLiteHost* connection, std::string name, TLiteCollationMethod compareMethod)
    : TCustomLiteCollationDesc(connection, std::move(name)), CompareMethod(std::move(compareMethod)) {}

int32_t TLiteCollationDesc::Compare(int32_t lengthA, const void* a, int32_t lengthB, const void* b) {
  std::string textA, textB;
  // SQLite passes texts in the representation chosen at registration, so the same value decides
  // how the bytes are read.
  if (TextRepresentation() == SQLITE_UTF16) {
    textA = Utf16ToUtf8(CodeUnits(lengthA, a));
    textB = Utf16ToUtf8(CodeUnits(lengthB, b));
  } else {
    textA = Bytes(lengthA, a);
    textB = Bytes(lengthB, b);
  }
  // The method wins over the function when both are set; with neither, all texts compare as equal.
  if (CompareMethod) return CompareMethod(textA, textB);
  return CompareFunction != nullptr ? CompareFunction(textA, textB) : 0;
}

TLiteWideCollationDesc::TLiteWideCollationDesc(SQLiteHost* connection, std::string name,
                                               TLiteWideCollation compareFunction)
    : TCustomLiteCollationDesc(connection, std::move(name)), CompareFunction(compareFunction) {}

int32_t TLiteWideCollationDesc::Compare(int32_t lengthA, const void* a, int32_t lengthB, const void* b) {
  std::u16string textA, textB;
  if (TextRepresentation() == SQLITE_UTF16) {
    textA = CodeUnits(lengthA, a);
    textB = CodeUnits(lengthB, b);
  } else {
    // The byte length counts UTF-8 bytes, so the text is cut to length first and widened
    // afterwards.
    textA = Utf8ToUtf16(Bytes(lengthA, a));
    textB = Utf8ToUtf16(Bytes(lengthB, b));
  }
  if (CompareMethod) return CompareMethod(textA, textB);
  return CompareFunction != nullptr ? CompareFunction(textA, textB) : 0;
}

// ---------------------------------------------------------------------------
// TSQLiteCollationManager

TSQLiteCollationManager::~TSQLiteCollationManager() {
  // An exception that left a destructor would end the program.
  try {
    UnregisterAll();
  } catch (...) {
  }
}

void TSQLiteCollationManager::RegisterCollation(std::string_view name, TLiteCollationMethod compareMethod) {
  AddCollation(CreateObject<TLiteCollationDesc>(connection_, std::string(name), std::move(compareMethod)));
}

void TSQLiteCollationManager::RegisterWideCollation(std::string_view name, TLiteWideCollation compareFunction) {
  AddCollation(CreateObject<TLiteWideCollationDesc>(connection_, std::string(name), compareFunction));
}

void TSQLiteCollationManager::AddCollation(TObjectPtr<TCustomLiteCollationDesc> desc) {
  if (!desc) return;
  // The old descriptor goes first: both share one name, so unregistering it after the new one was
  // registered could remove the new registration.
  if (TCustomLiteCollationDesc* old = FindCollation(desc->Name())) RemoveCollation(old);
  // SQLite stores the object's address, which does not change when the owning pointer moves into
  // items_.
  if (connection_->Connected()) desc->Register();
  items_.push_back(std::move(desc));
}

void TSQLiteCollationManager::RemoveCollation(TCustomLiteCollationDesc* desc) {
  // Unregistering comes before Retire, which reads holds_ to decide whether SQLite still needs the
  // object.
  desc->Unregister();
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() != desc) continue;
    // Ownership is taken out before the erase; otherwise the erase would destroy a descriptor that
    // SQLite may still call.
    TObjectPtr<TCustomLiteCollationDesc> owned = std::move(*it);
    items_.erase(it);
    TCustomLiteCollationDesc::Retire(std::move(owned));
    return;
  }
}

// The returned pointer is borrowed and the manager keeps ownership, so it must not be used after
// the collation is removed.
TCustomLiteCollationDesc* TSQLiteCollationManager::FindCollation(std::string_view name) const {
  for (const auto& desc : items_)
    if (desc->Name() == name) return desc.get();
  return nullptr;
}

void TSQLiteCollationManager::UnregisterCollation(std::string_view name) {
  if (TCustomLiteCollationDesc* desc = FindCollation(name)) RemoveCollation(desc);
}

void TSQLiteCollationManager::RegisterDefaultCollations() { RegisterWideCollation("UniNoCase", UniNoCaseCompare); }

void TSQLiteCollationManager::UnregisterDefaultCollations() { UnregisterCollation("UniNoCase"); }

void TSQLiteCollationManager::UnregisterAll() { UnregisterAndRetireAll<TCustomLiteCollationDesc>(items_, connection_->Connected()); }

// ---------------------------------------------------------------------------
// UniNoCase

int32_t UniNoCaseCompare(const std::u16string& s1, const std::u16string& s2) {
  const size_t n = s1.size() < s2.size() ? s1.size() : s2.size();
  for (size_t i = 0; i < n; ++i) {
    // Upper-casing also affects the order against other characters: "_" is 0x5F and "a" becomes
    // 0x41, so "_" sorts after "a", although it comes before "a" (0x61) by plain value.
    const char16_t a = UpperChar(s1[i]);
    const char16_t b = UpperChar(s2[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  // Reached when the common part agrees: "ab" and "ABC" match over 2 units, then 2 < 3 gives -1.
  if (s1.size() == s2.size()) return 0;
  return s1.size() < s2.size() ? -1 : 1;
}

}  // namespace ostrix
