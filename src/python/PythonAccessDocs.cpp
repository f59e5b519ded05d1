/*
 * Fills the two documentation entries that PythonConstsInitialize leaves alone, the module's body
 * text and the text of connect(). Both texts are constants, and SetModuleDocEntry stores converted
 * copies in the shared table. The table is created by whichever store comes first, but this must
 * run before PythonConstsFinalize, since a later store would allocate the table anew.
 */
#include "python/PythonAccessDocs.h"

#include "python/PythonConsts.h"

namespace ostrix {

namespace {

// Line ends are written as "\n" here; the table keeps CR LF.
constexpr std::string_view kModuleBody =
    R"(ostrix gives Python programs direct access to Microsoft Access databases
through the DB API 2.0 interface. It reads and writes .mdb and .accdb files
itself: neither a Microsoft driver nor Microsoft Access needs to be installed.

A database can also be opened in read-only multi-user mode (the `ReadOnly`
connection parameter), in which several programs read the same file while
none of them changes it.)";

// The keys described here are registered elsewhere, PoolId and DisablePooling by
// TPythonConnectionStringBuilder::InitParams, so a change there needs this text changed too.
constexpr std::string_view kConnect =
    R"(Opens a connection to an Access database file.

SYNTAX
    connect(connection string|connection parameters)

ARGUMENTS
    `connection string`
        A text of the form "parameter=value;parameter=value".
    `connection parameters`
        A sequence of named parameters, for example
        connect(Database="c:\data\sales.accdb", ReadOnly=True). Named
        parameters are added to the connection string.

CONNECTION PARAMETERS
    `Database`
        The path to the database file.
    `ReadOnly`
        Opens the database in read-only multi-user mode. `True` or `False`;
        the default is `False`.
    `PoolId`
        The pool whose settings the connection uses when pooling is enabled
        (see `connection_pool`).
    `DisablePooling`
        `True` takes the connection out of the pool. `True` or `False`; the
        default is `False`.

RETURN VALUE
    A `connection` object.)";

}  // namespace

void PythonAccessDocsInitialize() {
  SetModuleDocEntry(mdModule, kModuleBody);
  SetModuleDocEntry(mdConnect, kConnect);
}

}  // namespace ostrix
