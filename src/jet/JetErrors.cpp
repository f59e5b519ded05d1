#include "jet/JetErrors.h"

namespace ostrix {

std::string EJetDamage::PlacedMessage(std::string_view subject) const {
  if (placed_) return Message;
  // What was found follows the colon as a clause of the sentence: its
  // first word loses its capital ("Invalid row bounds" becomes "invalid
  // row bounds"); a name ("RowId") keeps it.
  std::string what = Message;
  if (what.size() > 1 && what[0] >= 'A' && what[0] <= 'Z' && what[1] >= 'a' && what[1] <= 'z')
    what[0] = static_cast<char>(what[0] - 'A' + 'a');
  return std::string(subject).append(" is damaged: ").append(what);
}

void EJetDamage::Place(std::string_view subject) {
  if (placed_) return;
  Message = PlacedMessage(subject);
  placed_ = true;
}

void RaiseDamage(std::string_view subject, std::string_view format, std::initializer_list<FormatArg> args) {
  EJetDamage damage(format, args);
  damage.Place(subject);
  throw damage;
}

std::string TableDamageSubject(std::string_view tableName) {
  const std::string table = std::string("table \"").append(tableName).append("\"");
  if (tableName == "MSysObjects") return "The catalog (" + table + ")";
  return "T" + table.substr(1);
}

void PlaceTableDamage(EJetDamage& damage, std::string_view tableName) { damage.Place(TableDamageSubject(tableName)); }

}  // namespace ostrix
