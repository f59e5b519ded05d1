/*
 * Gives the base command an abstract Execute and plain setters for connection and text.
 */
#include "framework/CRAccess.h"

namespace ostrix {

void TCRCommand::Execute() { AbstractError(); }

void TCRCommand::SetConnection(TCRConnection* value) { Connection = value; }

void TCRCommand::SetSQL(const std::string& value) { SQL = value; }

}  // namespace ostrix
