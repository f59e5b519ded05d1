// The framework's class families have one header each (see
// CRDeclarations.h); until every include names the header it needs, this one
// includes them all.
#pragma once

#include "framework/CRCommand.h"
#include "framework/CRConnection.h"
#include "framework/CRDeclarations.h"
#include "framework/CRFieldDesc.h"
#include "framework/CRLoader.h"
#include "framework/CRMetaData.h"
#include "framework/CRParams.h"
#include "framework/CRRecordSet.h"
#include "framework/CRSQLGenerator.h"
#include "framework/CRSQLInfo.h"
#include "framework/CRTransaction.h"
