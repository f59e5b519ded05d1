// Constants shared by the units of the storage engine, and the routine that
// makes a new, empty database file through an outside database creator.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrix {

// File format generations.
enum TJetEngineType : uint8_t { jtJet3, jtJet4, jtJetMSISAM, jtJet12, jtJet14, jtJet16, jtJet17 };

inline constexpr std::array<const char*, 7> JetEngineTypeNames = {
    "VERSION_3", "VERSION_4", "MSISAM", "VERSION_12", "VERSION_14", "VERSION_16", "VERSION_17"};

// A sort order: a 16-bit language value and a 16-bit version.
struct TJetSortOrder {
  int16_t Value = 0;
  int16_t Version = 0;
  friend bool operator==(const TJetSortOrder&, const TJetSortOrder&) = default;
};

inline constexpr TJetSortOrder JetSortOrder97{1033, -1};
inline constexpr TJetSortOrder JetSortOrderGeneralLegacy{1033, 0};
inline constexpr TJetSortOrder JetSortOrderGeneral{1033, 1};

// French: Access keys its texts as the General orders of language 1033 do.
inline constexpr int16_t JetLanguageFrench = 1036;

// Whether this engine builds the index keys of texts of the sort order as
// Access does: the three General orders of language 1033, and French in the
// versions of those three. Rows of an index over a text column of any other
// sort order are never written: the keys built here would not be Access's.
constexpr bool JetSortOrderKeysBuilt(const TJetSortOrder& order) {
  if (order == JetSortOrder97 || order == JetSortOrderGeneralLegacy || order == JetSortOrderGeneral) return true;
  return order.Value == JetLanguageFrench &&
         (order.Version == JetSortOrder97.Version || order.Version == JetSortOrderGeneralLegacy.Version ||
          order.Version == JetSortOrderGeneral.Version);
}

// A sort order's language as a message names it: "Korean (1042)", "General
// (1033)"; a language value not among the sort orders of Access is its
// number alone.
std::string JetSortOrderText(int32_t language);

namespace jet_consts_detail {
// The header page mask: the RC4 key stream of the key C7 DA 39 6B.
constexpr std::array<uint8_t, 128> MakeHeaderMask() {
  const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) s[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  int j = 0;
  for (int i = 0; i < 256; ++i) {
    j = (j + s[static_cast<size_t>(i)] + key[i % 4]) & 0xFF;
    uint8_t t = s[static_cast<size_t>(i)];
    s[static_cast<size_t>(i)] = s[static_cast<size_t>(j)];
    s[static_cast<size_t>(j)] = t;
  }
  std::array<uint8_t, 128> out{};
  int x = 0;
  j = 0;
  for (size_t n = 0; n < out.size(); ++n) {
    x = (x + 1) & 0xFF;
    j = (j + s[static_cast<size_t>(x)]) & 0xFF;
    uint8_t t = s[static_cast<size_t>(x)];
    s[static_cast<size_t>(x)] = s[static_cast<size_t>(j)];
    s[static_cast<size_t>(j)] = t;
    out[n] = s[static_cast<size_t>((s[static_cast<size_t>(x)] + s[static_cast<size_t>(j)]) & 0xFF)];
  }
  return out;
}
}  // namespace jet_consts_detail

inline constexpr std::array<uint8_t, 128> JetHeaderMask = jet_consts_detail::MakeHeaderMask();

// Catalog column and object names.
enum TJetCatalogName {
  jcnId, jcnName, jcnOwner, jcnParentId, jcnType, jcnDateCreate, jcnDateUpdate, jcnFlags, jcnLvProp,
  jcnDatabase, jcnForeignName, jcnConnect,
  jcnObjectId, jcnAttribute, jcnFlag, jcnExpression, jcnName1, jcnName2,
  jcnTables, jcnDatabases, jcnRelationships, jcnMSysACEs, jcnMSysRelationships, jcnMSysQueries,
  jcnMSysComplexColumns, jcnMSysDb, jcnSummaryInfo, jcnUserDefined
};

inline constexpr std::array<const char*, 28> JetCatalogNames = {
    "Id", "Name", "Owner", "ParentId", "Type", "DateCreate", "DateUpdate", "Flags", "LvProp",
    "Database", "ForeignName", "Connect",
    "ObjectId", "Attribute", "Flag", "Expression", "Name1", "Name2",
    "Tables", "Databases", "Relationships", "MSysACEs", "MSysRelationships", "MSysQueries",
    "MSysComplexColumns", "MSysDb", "SummaryInfo", "UserDefined"};

inline constexpr std::array<uint8_t, 4> JetReleasedPageFill = {0, 0, 0, 0};
inline constexpr std::array<uint8_t, 2> JetCompressedTextMarker = {0xFF, 0xFE};
inline constexpr std::array<uint8_t, 7> JetTextKeySuffix = {0, 0, 0, 0, 0, 0, 2};
inline constexpr std::array<uint8_t, 5> JetTextKeyCodeSuffix = {0xFF, 0x02, 0x80, 0xFF, 0x80};
inline const std::vector<uint8_t> JetEmptyBytes{};

// Something that can create a new, empty database file. The system's own
// creator reports that no ODBC installer is available; a real one can be
// installed with SetJetDatabaseCreator.
class TJetDatabaseCreator {
public:
  virtual ~TJetDatabaseCreator() = default;
  // Creates an empty database of the new (.accdb) or old (.mdb) generation at
  // FileName. Raises a plain Exception on failure with one of the texts
  // "Cannot load library: odbccp32.dll", "SQLConfigDataSource function is not
  // linked" or "Cannot create ODBC alias".
  virtual void Create(const std::string& fileName, bool newFormat) = 0;
};

// Replaces the creator (nullptr restores the default); returns the previous one.
std::shared_ptr<TJetDatabaseCreator> SetJetDatabaseCreator(std::shared_ptr<TJetDatabaseCreator> creator);

// Makes a new, empty database file unless a file of that name exists (then
// nothing is done and nothing is raised).
void CreateDatabaseByOdbc(const std::string& fileName, bool newFormat);

}  // namespace ostrix
