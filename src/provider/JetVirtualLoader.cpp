// The Jet virtual loader: its rows go in through a Jet virtual command.
#include "provider/JetVirtualCommand.h"
#include "provider/JetVirtualLoader.h"

namespace ostrix {

TObjectPtr<TCRCommand> TJetVirtualLoader::CreateCommand() { return TJetVirtualCommand::Class.Create(); }

}  // namespace ostrix
