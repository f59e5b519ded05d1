// The Jet virtual record set: column names of function calls as written;
// the engine connection of a generic Access connection.
#include "framework/CRProps.h"
#include "provider/JetVirtualCommand.h"
#include "provider/JetVirtualConnection.h"
#include "provider/JetVirtualRecordSet.h"

namespace ostrix {

void TJetVirtualRecordSet::CreateCommand() { SetCommand(TJetVirtualCommand::Class.Create()); }

void TJetVirtualRecordSet::SetConnection(TCRConnection* value) {
  TJetVirtualConnection* engine = JetEngineConnection(value);
  TCRVirtualRecordSet::SetConnection(engine ? engine : value);
}

void TJetVirtualRecordSet::InternalInitFieldDescs() {
  TCRVirtualRecordSet::InternalInitFieldDescs();
  // A column named after its expression shows the words as written.
  const auto* command = dynamic_cast<const TJetVirtualCommand*>(Command.get());
  if (!command || command->Parsed.QuotedFunctionWords.empty()) return;
  for (const auto& f : *Fields) {
    const std::string name = UnquoteFunctionKeywords(f->Name, command->Parsed.QuotedFunctionWords);
    if (name == f->Name) continue;
    if (f->ActualName == f->Name) f->ActualName = name;
    f->Name = name;
  }
}

bool TJetVirtualRecordSet::SetProp(TPropId id, const Variant& value) {
  if (id == prCommandOption89) return true;
  return TCRVirtualRecordSet::SetProp(id, value);
}

bool TJetVirtualRecordSet::GetProp(TPropId id, Variant& value) {
  if (id == prCommandOption89) {
    value = Variant(false);
    return true;
  }
  return TCRVirtualRecordSet::GetProp(id, value);
}

}  // namespace ostrix
