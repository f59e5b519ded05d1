// The bulk loader of an Access file's connection (JetVirtualLoader.cpp).
#pragma once

#include "framework/CRCommand.h"
#include "framework/CRLoader.h"

namespace ostrix {

// The bulk loader: one INSERT per row through a TJetVirtualCommand.
class TJetVirtualLoader : public TCRSimpleLoader {
public:
  OSTRIX_CLASS(TJetVirtualLoader, TCRSimpleLoader, TClassImpl<TJetVirtualLoader, TCRLoaderClass>)

  TObjectPtr<TCRCommand> CreateCommand() override;
};

}  // namespace ostrix
