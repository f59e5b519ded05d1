/*
 * Holds the documentation texts and the format settings that the Python tier shares across the
 * process. PythonConstsInitialize builds the settings, copies them into the process defaults and
 * passes the constant texts one by one to SetModuleDocEntry, which converts their line ends and
 * stores them in a table on the heap. ModuleDocEntry then hands out views into that table, and
 * PythonFormatSettings hands out a reference to the settings. PythonConstsFinalize deletes both,
 * so neither views nor references may be used after it.
 */
#include "python/PythonConsts.h"

#include <array>
#include <mutex>
#include <utility>

namespace ostrix {

namespace {

// The documentation texts, written with "\n" line ends; the table keeps them
// with CR LF. Entries not listed are not used.
constexpr std::pair<TModuleDocEntry, std::string_view> kDocTexts[] = {
    {mdDate, R"(Creates a date value.

SYNTAX
    Date(year, month, day)

ARGUMENTS
    `year`, `month`, `day`
        Integers giving the date.

RETURN VALUE
    A `datetime.date` object.)"},
    {mdTime, R"(Creates a time value.

SYNTAX
    Time(hour, minute, second[, timezone])

ARGUMENTS
    `hour`, `minute`
        Integers giving the time of day.
    `second`
        An `int`, or a `float` that gives seconds and microseconds.
    `timezone`
        An optional `datetime.tzinfo` object or `None`.

RETURN VALUE
    A `datetime.time` object.)"},
    {mdTimestamp, R"(Creates a time stamp value.

SYNTAX
    Timestamp(year, month, day[, hour[, minute[, second[, timezone]]]])

ARGUMENTS
    `year`, `month`, `day`
        Integers giving the date.
    `hour`, `minute`
        Integers giving the time of day; 0 when not given.
    `second`
        An `int`, or a `float` that gives seconds and microseconds; 0 when
        not given.
    `timezone`
        An optional `datetime.tzinfo` object or `None`.

RETURN VALUE
    A `datetime.datetime` object.)"},
    {mdDateFromTicks, R"(Creates a date value from a number of seconds since the epoch.

SYNTAX
    DateFromTicks(ticks)

ARGUMENTS
    `ticks`
        A `float`: the number of seconds since the Unix epoch
        (1970-01-01 00:00 UTC).

RETURN VALUE
    A `datetime.date` object holding the local date of that moment.)"},
    {mdTimeFromTicks, R"(Creates a time value from a number of seconds since the epoch.

SYNTAX
    TimeFromTicks(ticks)

ARGUMENTS
    `ticks`
        A `float`: the number of seconds since the Unix epoch
        (1970-01-01 00:00 UTC).

RETURN VALUE
    A `datetime.time` object holding the local time of that moment.)"},
    {mdTimestampFromTicks, R"(Creates a time stamp value from a number of seconds since the epoch.

SYNTAX
    TimestampFromTicks(ticks)

ARGUMENTS
    `ticks`
        A `float`: the number of seconds since the Unix epoch
        (1970-01-01 00:00 UTC).

RETURN VALUE
    A `datetime.datetime` object holding the local date and time of that
    moment.)"},
    {mdBinary, R"(Creates a binary value.

SYNTAX
    Binary(value)

ARGUMENTS
    `value`
        A `str`, `bytes`, `bytearray`, `array.array` or `binary` object.

RETURN VALUE
    A `binary` object.)"},
    {mdConnection, R"(The connection object encapsulates a database session. It provides
methods for creating cursors, for type casting and for transaction control.
Connection objects are created by the `connect()` function.)"},
    {mdConnectionClose, R"(Closes the connection.

SYNTAX
    close()

REMARKS
    Closing a connection without committing the changes first rolls them
    back. Using the closed connection or its cursors afterwards raises
    `InterfaceError`.)"},
    {mdConnectionCursor, R"(Creates a new cursor object on the connection.

SYNTAX
    cursor()

RETURN VALUE
    A `cursor` object.)"},
    {mdConnectionCommit, R"(Commits the pending transaction.

SYNTAX
    commit())"},
    {mdConnectionRollback, R"(Rolls the pending transaction back.

SYNTAX
    rollback()

REMARKS
    Closing a connection without committing the changes first rolls them
    back.)"},
    {mdConnectionId, "Description of the `id` connection attribute is not available yet."},
    {mdConnectionPooled, "Description of the `pooled` connection attribute is not available yet."},
    {mdConnectionPoolId, "Description of the `pool_id` connection attribute is not available yet."},
    {mdConnectionConnectString, R"(A read-only attribute giving the parameters of the connection as a text of
the form "parameter=value;parameter=value".)"},
    {mdConnectionAutocommit, "Description of the `autocommit` connection member is not available yet."},
    {mdConnectionAddTypeCast, R"(Adds a type-cast rule: values of the given database types or columns are
fetched as the given Python type.

SYNTAX
    addtypecast(database type|module type object|column name|description|dictionary[, Python type])

ARGUMENTS
    `database type`
        A database type code (the `type_code` of a `description` item).
    `module type object`
        One of the type objects `STRING`, `BINARY`, `NUMBER`, `DATETIME`
        or `ROWID`.
    `column name`
        The name of a result column.
    `description`
        An item of a cursor's `description`: the rule is for its
        `type_code`, so for every column of that database type.
    `dictionary`
        Keys of the forms above, each with its Python type as value.
    `Python type`
        The type the values are fetched as.

REMARKS
    The rule affects every cursor of the connection.)"},
    {mdConnectionClearTypeCast, R"(Removes the type-cast rules of the connection.

SYNTAX
    cleartypecast()

REMARKS
    The rules of single cursors are not removed.)"},
    {mdCursor, R"(The cursor object runs statements on its connection and fetches their
result rows. Cursors are created by the `cursor()` method of a connection.)"},
    {mdCursorSetInputSizes, R"(Predefines the sizes of the parameters of the next statement.

SYNTAX
    setinputsizes(sizes)

ARGUMENTS
    `sizes`
        A sequence with one item per parameter: a type object, a Python type
        or an integer size.)"},
    {mdCursorExecute, R"(Prepares and runs a statement.

SYNTAX
    execute(operation[, parameters])

ARGUMENTS
    `operation`
        The SQL statement.
    `parameters`
        A sequence or a dictionary of parameter values.)"},
    {mdCursorExecuteMany, R"(Prepares a statement and runs it once for every set of parameters.

SYNTAX
    executemany(operation, seq_of_parameters)

ARGUMENTS
    `operation`
        The SQL statement.
    `seq_of_parameters`
        A sequence of sequences or dictionaries of parameter values.)"},
    {mdCursorClose, R"(Closes the cursor.

SYNTAX
    close())"},
    {mdCursorFetchOne, R"(Fetches the next row of the result.

SYNTAX
    fetchone()

RETURN VALUE
    A row, or `None` when no more rows are available.)"},
    {mdCursorFetchMany, R"(Fetches the next rows of the result.

SYNTAX
    fetchmany([size])

ARGUMENTS
    `size`
        The number of rows to fetch; `arraysize` when not given.

RETURN VALUE
    A list of rows.)"},
    {mdCursorFetchAll, R"(Fetches all remaining rows of the result.

SYNTAX
    fetchall()

RETURN VALUE
    A list of rows.)"},
    {mdCursorRowCount, "The number of rows that the last statement produced or changed; -1 when it is not known."},
    {mdCursorLastRowId, "The row id of the last inserted row, or `None`."},
    {mdCursorArraySize, "The number of rows `fetchmany()` fetches at a time; 1 by default."},
    {mdCursorDescription, "A sequence of `description` objects, one per result column; `None` when the statement returns no rows."},
    {mdCursorRowNumber, "The 0-based index of the cursor in the result, or `None`."},
    {mdCursorNext, R"(Returns the next row of the result.

SYNTAX
    next())"},
    {mdCursorScroll, R"(Moves the cursor in the result.

SYNTAX
    scroll(value[, mode])

ARGUMENTS
    `value`
        The number of rows to move, or the target row.
    `mode`
        "relative" (the default) or "absolute".)"},
    {mdCursorSetOutputSize, R"(Predefines the buffer size for fetching large columns.

SYNTAX
    setoutputsize(size[, column]))"},
    {mdCursorConnection, "The connection the cursor was created on."},
    {mdCursorCallProc, R"(Calls a stored procedure.

SYNTAX
    callproc(procname[, parameters])

ARGUMENTS
    `procname`
        The name of the procedure.
    `parameters`
        A sequence of parameter values.)"},
    {mdCursorAddTypeCast, R"(Adds a type-cast rule to the cursor.

SYNTAX
    addtypecast(database type|module type object|column name|description|dictionary[, Python type])

REMARKS
    The cursor's rules take precedence over those of its connection.)"},
    {mdCursorClearTypeCast, R"(Removes the type-cast rules of the cursor.

SYNTAX
    cleartypecast())"},
    {mdCursorRowType, "The form of fetched rows: tuple, list or dict."},
    {mdWarning, R"(Exception raised for important warnings like data truncations while
inserting. It is a subclass of the Python `Exception` class.)"},
    {mdError, R"(Exception that is the base class of all other error exceptions. It is a
subclass of the Python `Exception` class.)"},
    {mdInterfaceError, R"(Exception raised for errors that are related to the database interface
rather than the database itself. It is a subclass of `Error`.)"},
    {mdDatabaseError, R"(Exception raised for errors that are related to the database. It is a
subclass of `Error`.)"},
    {mdDataError, R"(Exception raised for errors that are due to problems with the processed
data, like division by zero or a numeric value out of range. It is a subclass
of `DatabaseError`.)"},
    {mdOperationalError, R"(Exception raised for errors that are related to the database's operation
and not necessarily under the control of the programmer, for example a file
that cannot be opened. It is a subclass of `DatabaseError`.)"},
    {mdIntegrityError, R"(Exception raised when the relational integrity of the database is
affected, for example when a foreign key check fails. It is a subclass of
`DatabaseError`.)"},
    {mdInternalError, R"(Exception raised when the database encounters an internal error. It is a
subclass of `DatabaseError`.)"},
    {mdProgrammingError, R"(Exception raised for programming errors, like a wrong number of arguments
or a syntax error in a statement. It is a subclass of `DatabaseError`.)"},
    {mdNotSupportedError, R"(Exception raised when a method or database API is used that is not
supported by the database. It is a subclass of `DatabaseError`.)"},
    {mdBinaryType, R"(The binary object holds an immutable sequence of bytes: long binary
values of the database are fetched as binary objects, and binary objects
can be passed as parameters.

SYNTAX
    binary(value)

ARGUMENTS
    `value`
        A `str`, `bytes`, `bytearray`, `array.array` or `binary` object.

ATTRIBUTES
    `value`
        The bytes held, as a `bytes` object.)"},
    {mdBinaryValue, "The bytes held by the binary object, as a `bytes` object."},
    {mdDescription, R"(The description object describes one result column: `name`, `type_code`,
`display_size`, `internal_size`, `precision`, `scale` and `null_ok`, also
readable as a sequence of these seven items.)"},
    {mdDescriptionName, "The name of the column."},
    {mdDescriptionTypeCode, "The database type code of the column."},
    {mdDescriptionDisplaySize, "The display size of the column, or `None`."},
    {mdDescriptionInternalSize, "The internal size of the column."},
    {mdDescriptionPrecision, "The precision of a numeric column, or `None`."},
    {mdDescriptionScale, "The scale of a numeric column, or `None`."},
    {mdDescriptionNullOk, "`True` when the column accepts NULL values."},
    {mdDbType, R"(Type objects establish the correspondence between database types and
Python types; they can be given to `addtypecast()`. A type object compares
equal to the type codes of its group: `code in STRING` tests a type code or
a type name.

    `STRING`
        The text types.
    `BINARY`
        The long binary types.
    `NUMBER`
        The numeric types.
    `DATETIME`
        The date and time types.
    `ROWID`
        The row id types.)"},
    {mdSpecificType, "Description of the `specific` class is not available yet."},
    {mdNaN, "Description of the `NaN` type is not available yet."},
    {mdInfinity, "Description of the `Infinity` type is not available yet."},
    {mdNegInfinity, "Description of the `NegInfinity` type is not available yet."},
    {mdConnectionPool, "Description of the `connection_pool` class is not available yet."},
    {mdPoolEnabled, "Description of the `connection_pool.enabled` attribute is not available yet."},
    {mdPoolId, "Description of the `connection_pool.id` attribute is not available yet."},
    {mdPoolMinSize, "Description of the `connection_pool.min_size` attribute is not available yet."},
    {mdPoolMaxSize, "Description of the `connection_pool.max_size` attribute is not available yet."},
    {mdPoolLifetime, "Description of the `connection_pool.lifetime` attribute is not available yet."},
    {mdPoolValidate, "Description of the `connection_pool.validate` attribute is not available yet."},
};

// Guards g_docs and the strings in it. It is not recursive, so code that holds it must not call
// ModuleDocEntry or SetModuleDocEntry.
std::mutex g_docLock;
// Null until the first SetModuleDocEntry call and again after PythonConstsFinalize. ModuleDocEntry
// treats null as a table whose entries are all empty.
std::array<std::string, ModuleDocCount>* g_docs = nullptr;
// Owned here: set by PythonConstsInitialize and deleted by PythonConstsFinalize. While it is null,
// PythonFormatSettings returns default-constructed settings instead.
TFormatSettings* g_pythonSettings = nullptr;

// Puts a CR before each LF and copies every other character unchanged, so "a\nb" (3 characters)
// becomes "a\r\nb" (4 characters). The text must come with bare LF line ends: an existing CR LF
// would turn into CR CR LF. For the same reason a text read back from the table must not be stored
// again through SetModuleDocEntry.
std::string WithCrLf(std::string_view text) {
  std::string out;
  // Leaves room for one added CR per 32 characters: a text of 640 characters reserves 660, enough
  // for 20 line ends. A text with more line ends still comes out right, as the string grows by
  // itself.
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

// Returns a view into the stored string, not a copy. The lock covers the lookup alone and is
// released on return, so the view stays valid only until the same entry is stored again or
// PythonConstsFinalize deletes the table. A caller that needs the text for longer must copy it.
std::string_view ModuleDocEntry(int index) {
  std::lock_guard<std::mutex> guard(g_docLock);
  // The null test comes first because lookups may happen before start-up or after shut-down. Valid
  // indexes run from 0 to 86; -1 and 87 both give an empty view.
  if (!g_docs || index < 0 || index >= ModuleDocCount) return {};
  // An entry that was never stored is an empty string, so a gap in the numbering, such as 21,
  // gives an empty view as well.
  return (*g_docs)[static_cast<size_t>(index)];
}

// Stores a converted copy, so the caller's text need not outlive the call. Storing an entry twice
// replaces the first text and ends the validity of views taken of it.
void SetModuleDocEntry(int index, std::string_view text) {
  std::lock_guard<std::mutex> guard(g_docLock);
  // Creating the table on demand lets the start-up units store their entries in either order. The
  // parentheses value-initialize the array, so all 87 strings start empty.
  if (!g_docs) g_docs = new std::array<std::string, ModuleDocCount>();
  // An index outside the table is ignored without an error, so a new entry numbered 87 or above
  // would be lost unless ModuleDocCount grows with it.
  if (index >= 0 && index < ModuleDocCount) (*g_docs)[static_cast<size_t>(index)] = WithCrLf(text);
}

// The reference points at the current settings object. Another PythonConstsInitialize call or
// PythonConstsFinalize deletes that object, so callers should ask again rather than keep the
// reference.
const TFormatSettings& PythonFormatSettings() {
  // Being static, the fallback outlives the call, which makes it valid to return by reference. It
  // has the default values of TFormatSettings, not the Python tier's separators.
  static const TFormatSettings empty;
  return g_pythonSettings ? *g_pythonSettings : empty;
}

// May be called again: the settings are replaced and the listed texts are stored anew, while
// mdModule and mdConnect keep what they hold because kDocTexts has no items for them. It must not
// take g_docLock itself, since each SetModuleDocEntry call below locks it.
void PythonConstsInitialize() {
  // English (United States) defaults with the tier's separators and formats.
  auto* fs = new TFormatSettings();
  // Together with the next separator, a grouped 1234567.5 reads "1 234 567.5".
  fs->DecimalSeparator = '.';
  fs->ThousandSeparator = ' ';
  fs->DateSeparator = '-';
  // Year first with two-digit month and day: 5 March 2024 is written "2024-03-05".
  fs->ShortDateFormat = "yyyy-mm-dd";
  fs->TimeSeparator = ':';
  fs->LongTimeFormat = "hh:mm:ss";
  // The new object is filled before it replaces the old one, so the pointer never leads to
  // half-set values. On the first call the old pointer is null and the delete does nothing. From
  // here g_pythonSettings owns the object, and fs remains usable for the copies below.
  delete std::exchange(g_pythonSettings, fs);
  // The process defaults take the same settings.
  TFormatSettings& defaults = DefaultFormatSettings();
  // Six fields are copied one by one rather than the whole object, so the other process defaults
  // keep their values. A setting added above needs its own line here to reach the defaults.
  defaults.DecimalSeparator = fs->DecimalSeparator;
  defaults.ThousandSeparator = fs->ThousandSeparator;
  defaults.DateSeparator = fs->DateSeparator;
  defaults.ShortDateFormat = fs->ShortDateFormat;
  defaults.TimeSeparator = fs->TimeSeparator;
  defaults.LongTimeFormat = fs->LongTimeFormat;
  // The entry number travels with its text in each pair, so the order of kDocTexts does not
  // matter. If a number were listed twice, the later text would win.
  for (const auto& [index, text] : kDocTexts) SetModuleDocEntry(index, text);
}

// Leaves the process defaults as PythonConstsInitialize set them. Afterwards lookups give empty
// texts and fallback settings, and PythonConstsInitialize can fill both again.
void PythonConstsFinalize() {
  std::lock_guard<std::mutex> guard(g_docLock);
  // Setting the pointer to null along with the delete makes a second call harmless and lets a
  // later store allocate a fresh table.
  delete std::exchange(g_docs, nullptr);
  delete std::exchange(g_pythonSettings, nullptr);
}

}  // namespace ostrix
