// The abstract provider classes of the data-access framework: the connection
// (CRConnection.h), its transaction (CRTransaction.h), commands
// (CRCommand.h) and their parameters (CRParams.h), the SQL text services
// (CRSQLInfo.h), the record set that fetches a command's rows into the
// in-memory dataset (CRRecordSet.h) and its field descriptors
// (CRFieldDesc.h), metadata record sets (CRMetaData.h), the bulk loader
// (CRLoader.h) and the SQL generator (CRSQLGenerator.h, DASQLGenerator.h).
// Every provider derives its classes from these and hands them out through
// the connection's class getters, so a client never names a provider class
// after it has chosen the connection class.
//
// This header holds what the families share: the forward declarations by
// which one family names another, the messages of more than one family, the
// property-id helpers of the SetProp/GetProp chains and the notification
// callback type.
//
// Construction and destruction follow src/platform/ClassDesc.h: create
// through a class reference (TXxx::Class.Create()) or CreateObject<T>(), own
// through TObjectPtr. A provider that overrides AfterConstruction or
// BeforeDestruction calls the inherited one (AfterConstruction first,
// BeforeDestruction last).
#pragma once

#include <cstdint>
#include <functional>

#include "framework/CRProps.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"

namespace ostrix {

class TCRCommand;
class TCRConnection;
class TCRConnectionPool;
class TCRTransaction;
class TCRRecordSet;
class TCRLoader;
class TCRMetaData;
class TSQLInfo;
class TCRTableInfo;
class TCRTablesInfo;
class TParamDesc;
class TSQLGenerator;
class TCRRecordSetClass;
class TCRLoaderClass;
class TCRMetaDataClass;
class TCRColumnsInfo;
class TDAParamsInfo;
class TCRCommandClass;
class TCRTransactionClass;
class TDataHelper;
// The state of a record set's staged (smart) fetch.
class TSmartFetchInfo;

inline constexpr const char* SOperationNotSupported = "Operation is not supported by the database";
inline constexpr const char* SMustBeOverrided = "Must be overrided";

// ---------------------------------------------------------------------------
// Property-id helpers shared by the framework's base classes

// An id that no class of a SetProp/GetProp chain accepts: fails the unit's
// internal check with the id in decimal as the message,
// "<id> (CRAccess, line <line>)".
[[noreturn]] void PropIdNotHandled(TPropId id, int line);
// A "byte" property value: the Variant converted as an integer, its low byte.
uint8_t PropValueByte(const Variant& value);

// A callback without arguments (the connection's reconnect events, the
// record set's hooks).
using TNotifyProc = std::function<void()>;

}  // namespace ostrix
