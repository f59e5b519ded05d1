// The Access provider's command classes: the Access lexer, SQL info,
// parameters and mapping rules.
#include "provider/AccessCommand.h"
#include "provider/AccessDataTypeMap.h"
#include "provider/AccessParser.h"
#include "provider/AccessSQLInfo.h"

#define OSTRIX_UNIT "AccessClasses"

namespace ostrix {

const TSQLInfoClass& TAccessCommandClass::GetSQLInfoClass() const { return TAccessSQLInfo::Class; }
TSQLParserClass TAccessCommandClass::GetParserClass() const { return SQLParserClassOf<TAccessParser>(); }
const TParamDescClass& TAccessCommandClass::GetParamDescClass() const { return TAccessParamDesc::Class; }
const TCRMapRulesClass& TAccessCommandClass::GetMapRulesClass() const { return TAccessMapRules::Class; }

}  // namespace ostrix
