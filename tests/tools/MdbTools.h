// Runs the independent mdbtools reader on a database file and parses what it
// prints, so that tests can compare the engine's view of a file with it.
//
// The Mdb* functions keep what mdbtools printed, in the process and in
// mdbtools-cache/ of the build folder, by the file's content (SHA-256), the
// arguments, the MDB* environment variables and the installed program: the
// same question about the same bytes starts mdbtools once, and a file a test
// has changed is read again.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrix::testing {

struct ToolResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Runs a program with arguments (no shell) and captures its output.
ToolResult RunTool(const std::vector<std::string>& argv);
// The same with the given environment ("NAME=value" each) instead of the
// process's own.
ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>* environment);

// Path of one of the project's command-line tools (jetdump, jetsql) in the
// build folder.
inline std::string ToolPath(const std::string& tool) { return std::string(OSTRIX_TOOLS_DIR) + "/" + tool; }

// mdb-ver: "JET3", "JET4", "ACE12", "ACE14", "ACE16", "ACE17".
std::string MdbVersion(const std::string& file);

// mdb-tables -1: the user tables, in the order printed.
std::vector<std::string> MdbTables(const std::string& file);

// mdb-count.
long MdbCount(const std::string& file, const std::string& table);

// mdb-export as parsed CSV. Null fields are nullopt (exported with an
// unquoted empty field), empty text is "". Dates come as
// "YYYY-MM-DD HH:MM:SS", binary values as upper-case hexadecimal.
struct CsvTable {
  std::vector<std::string> Header;
  std::vector<std::vector<std::optional<std::string>>> Rows;
};
CsvTable MdbExport(const std::string& file, const std::string& table);

// Parses CSV text of RFC 4180 (quoted fields with doubled quotes); an unquoted
// empty field is null. Shared by tests that read our own dump utility.
CsvTable ParseCsv(const std::string& text);

// mdb-schema for one table (the whole output text).
std::string MdbSchema(const std::string& file, const std::string& table);

// mdb-prop: for each name block ("(none)" for the table itself, else a column
// name), its property names and values as printed.
using PropertyBlocks = std::map<std::string, std::map<std::string, std::string>>;
PropertyBlocks MdbProp(const std::string& file, const std::string& table);

}  // namespace ostrix::testing
