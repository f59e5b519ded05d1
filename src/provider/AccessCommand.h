// The Access provider's command and parameters: the framework's command
// with the Access lexer (AccessCommand.cpp).
#pragma once

#include "framework/CRCommand.h"
#include "framework/CRParams.h"
#include "framework/CRSQLInfo.h"

namespace ostrix {

class TAccessParamDesc : public TParamDesc {
public:
  OSTRIX_CLASS(TAccessParamDesc, TParamDesc, TClassImpl<TAccessParamDesc, TParamDescClassImpl>)
};

class TAccessCommand;
class TAccessCommandClass : public TClassImpl<TAccessCommand, TCRCommandClass> {
public:
  using TClassImpl::TClassImpl;
  const TSQLInfoClass& GetSQLInfoClass() const override;
  TSQLParserClass GetParserClass() const override;
  const TParamDescClass& GetParamDescClass() const override;
  const TCRMapRulesClass& GetMapRulesClass() const override;
};

// The framework's command with the Access lexer: parameter markers,
// statement kind and table names of Access SQL. It runs nothing itself.
class TAccessCommand : public TCRCommand {
public:
  OSTRIX_CLASS(TAccessCommand, TCRCommand, TAccessCommandClass)
};

}  // namespace ostrix
