/*
 * Turns sort order languages into message text and, separately, creates empty database files
 * through a replaceable creator object. The installed creator lives in one process-wide slot
 * behind a lock: SetJetDatabaseCreator swaps it, while CreateDatabaseByOdbc copies it out and
 * calls it with the lock released. An empty slot stands for the built-in creator, which raises on
 * each request, so a working one must be installed before a file can be made.
 */
#include "jet/JetConsts.h"

#include <memory>
#include <mutex>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"

namespace ostrix {

// The mask is computed at compile time, so a slip in its generator that changes one of these bytes
// stops the build.
static_assert(JetHeaderMask[0] == 0xB5 && JetHeaderMask[1] == 0x6F && JetHeaderMask[2] == 0x03,
              "the header mask starts B5 6F 03");

namespace {

// The languages of the sort orders a database may have (Windows language
// identifiers), by their English names; 1033 is Access's General order.
constexpr std::pair<int32_t, const char*> SortOrderLanguages[] = {
    {1025, "Arabic"},           {1026, "Bulgarian"},         {1027, "Catalan"},          {1028, "Chinese Taiwan"},
    {1029, "Czech"},            {1030, "Danish"},            {1031, "German"},           {1032, "Greek"},
    {1033, "General"},          {1034, "Spanish Traditional"}, {1035, "Finnish"},        {1036, "French"},
    {1037, "Hebrew"},           {1038, "Hungarian"},         {1039, "Icelandic"},        {1040, "Italian"},
    {1041, "Japanese"},         {1042, "Korean"},            {1043, "Dutch"},            {1044, "Norwegian"},
    {1045, "Polish"},           {1046, "Portuguese Brazil"}, {1048, "Romanian"},         {1049, "Russian"},
    {1050, "Croatian"},         {1051, "Slovak"},            {1052, "Albanian"},         {1053, "Swedish"},
    {1054, "Thai"},             {1055, "Turkish"},           {1056, "Urdu"},             {1057, "Indonesian"},
    {1058, "Ukrainian"},        {1059, "Belarusian"},        {1060, "Slovenian"},        {1061, "Estonian"},
    {1062, "Latvian"},          {1063, "Lithuanian"},        {1065, "Persian"},          {1066, "Vietnamese"},
    {1067, "Armenian"},         {1068, "Azerbaijani"},       {1069, "Basque"},           {1071, "Macedonian"},
    {1078, "Afrikaans"},        {1079, "Georgian"},          {1080, "Faroese"},          {1081, "Hindi"},
    {1086, "Malay"},            {1087, "Kazakh"},            {1089, "Swahili"},          {1091, "Uzbek"},
    {1092, "Tatar"},            {1094, "Punjabi"},           {1095, "Gujarati"},         {1097, "Tamil"},
    {1098, "Telugu"},           {1099, "Kannada"},           {1102, "Marathi"},          {1103, "Sanskrit"},
    {1104, "Mongolian"},        {1110, "Galician"},          {1111, "Konkani"},          {1114, "Syriac"},
    {1125, "Divehi"},           {2052, "Chinese PRC"},       {2070, "Portuguese"},       {2074, "Serbian Latin"},
    {3076, "Chinese Hong Kong"}, {3082, "Spanish Modern"},   {3098, "Serbian Cyrillic"}, {4100, "Chinese Singapore"},
    {5124, "Chinese Macao"}};

// No ODBC installer exists on this platform: every request fails as a
// machine without the installer library fails.
class TUnavailableDatabaseCreator final : public TJetDatabaseCreator {
public:
  void Create(const std::string&, bool) override { throw Exception("Cannot load library: odbccp32.dll"); }
};

std::mutex g_creatorLock;
// Built on the first call, so it works even while other static objects are being constructed; use
// the reference only with g_creatorLock held.
std::shared_ptr<TJetDatabaseCreator>& CurrentCreator() {
  static std::shared_ptr<TJetDatabaseCreator> creator;
  return creator;
}

}  // namespace

std::string JetSortOrderText(int32_t language) {
  // 1036 gives "French (1036)"; 1064, which the table lacks, gives "1064".
  for (const auto& [value, name] : SortOrderLanguages)
    if (value == language) return std::string(name) + " (" + std::to_string(language) + ")";
  return std::to_string(language);
}

std::shared_ptr<TJetDatabaseCreator> SetJetDatabaseCreator(std::shared_ptr<TJetDatabaseCreator> creator) {
  std::lock_guard<std::mutex> guard(g_creatorLock);
  // Moving the old creator out leaves the slot null, so the assignment destroys nothing under the
  // lock; the caller decides when the old object goes.
  std::shared_ptr<TJetDatabaseCreator> old = std::move(CurrentCreator());
  CurrentCreator() = std::move(creator);
  return old;
}

void CreateDatabaseByOdbc(const std::string& fileName, bool newFormat) {
  if (FileExists(fileName)) return;
  std::shared_ptr<TJetDatabaseCreator> creator;
  {
    // The copy keeps the creator alive if another thread replaces it, and unlocking before Create
    // lets that call install a creator itself without a deadlock.
    std::lock_guard<std::mutex> guard(g_creatorLock);
    creator = CurrentCreator();
  }
  // The fallback is never stored, so SetJetDatabaseCreator still returns nullptr for it, and
  // handing that back restores the default.
  if (!creator) creator = std::make_shared<TUnavailableDatabaseCreator>();
  creator->Create(fileName, newFormat);
}

}  // namespace ostrix
