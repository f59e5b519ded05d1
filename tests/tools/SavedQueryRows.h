// Writes the MSysQueries rows of a saved query into a copy of a file, so that
// tests can hold saved queries of any shape.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrix::testing {

// One MSysQueries row: its attribute, Name1, Name2, Flag and Expression.
struct QueryRow {
  int32_t Attribute;
  std::string Name1, Name2;
  int32_t Flag;
  std::string Expression = {};
  bool operator==(const QueryRow&) const = default;
};

// Adds rows to MSysQueries of the file for the saved query of that name
// (which the file must hold). With replace, the query's rows there are
// deleted first.
void AddQueryRows(const std::string& path, const std::string& queryName, const std::vector<QueryRow>& rows,
                  bool replace = false);
// Adds a saved query of that name to the file: its catalog row (of the
// query type in flags: 0 select, 16 crosstab, 128 union) and its rows.
void AddSavedQuery(const std::string& path, const std::string& queryName, int32_t flags,
                   const std::vector<QueryRow>& rows);

}  // namespace ostrix::testing
