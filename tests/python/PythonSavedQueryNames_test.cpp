// The columns of saved queries of many shapes, written into copies of a
// fixture, as cursor.description names them: the names Access gives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/Fixtures.h"
#include "tools/SavedQueryRows.h"

#include "PyTestSupport.h"

namespace ostrix {
namespace {

using pytest::Eval;
using pytest::Exec;
using testing::QueryRow;

// A Python text literal of a path.
std::string PyText(const std::string& text) {
  // Backslashes and quotes get a backslash in front, so a'b becomes 'a\'b'. Without it a path
  // could end the literal early or form an escape sequence.
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// The names cursor.description gives a statement's columns, joined by "|".
std::string DescriptionNames(const std::string& path, const std::string& sql) {
  // The expression calls a Python function that has to be defined beforehand by Exec. An empty
  // result from Eval means that the call raised, which shows up as "<raised>" in the comparison.
  TPyRef names = Eval("description_names(" + PyText(path) + ", " + PyText(sql) + ")");
  // The UTF-8 text belongs to the Python string, so it is copied into the result while names still
  // holds that string.
  return names ? PyUnicode_AsUTF8(names.get()) : std::string("<raised>");
}

// The rows of a statement, as their repr().
std::string Rows(const std::string& path, const std::string& sql) {
  // Comparing the repr() of all rows at once covers the values, their Python types and their
  // order.
  TPyRef rows = Eval("rows_of(" + PyText(path) + ", " + PyText(sql) + ")");
  return rows ? PyUnicode_AsUTF8(rows.get()) : std::string("<raised>");
}

struct Shape {
  const char* what;
  // Empty rows leave the SelectQuery of the fixture as it is.
  std::vector<QueryRow> select;  // the rows of SelectQuery
  std::vector<QueryRow> union_;  // the rows of UnionQuery (none: the file's own)
  std::string sql;               // run on the file
  std::string names;
};

TEST(SavedQueryNames, CursorDescriptionGivesTheNamesAccessGives) {
  // The reading helpers close their connection in a finally block, so the file is released even
  // when the statement raises. The function fill has to commit, as its rows are read later through
  // other connections.
  Exec(
      "def description_names(path, sql):\n"
      "    con = ostrix.connect(Database=path, ReadOnly=True)\n"
      "    try:\n"
      "        cur = con.cursor()\n"
      "        cur.execute(sql)\n"
      "        return '|'.join(d[0] for d in cur.description)\n"
      "    finally:\n"
      "        con.close()\n"
      "def rows_of(path, sql):\n"
      "    con = ostrix.connect(Database=path, ReadOnly=True)\n"
      "    try:\n"
      "        cur = con.cursor()\n"
      "        cur.execute(sql)\n"
      "        return repr(cur.fetchall())\n"
      "    finally:\n"
      "        con.close()\n"
      "def fill(path):\n"
      "    con = ostrix.connect(Database=path)\n"
      "    cur = con.cursor()\n"
      "    cur.execute(\"INSERT INTO Table1 VALUES ('k1', 'd1', 'x1'), ('k2', 'd2', 'x2'), ('k3', 'd3', 'x3')\")\n"
      "    cur.execute(\"INSERT INTO Table2 VALUES ('k1', 'e1', 'y1'), ('k2', 'e2', 'y2'), ('k2', 'e1', 'y3')\")\n"
      "    cur.execute(\"INSERT INTO Table3 VALUES ('e1', 'f1', 'z1'), ('e2', 'f2', 'z2')\")\n"
      "    con.commit()\n"
      "    con.close()\n");
  // Table1, Table2 and Table3 have the columns col1, col2 and col3.
  const std::vector<QueryRow> tablesCOS = {{5, "Table3", "S", 0}, {5, "Table1", "C", 0}, {5, "Table2", "O", 0}};
  // The first list is taken by value, so appending to it leaves the shared table rows unchanged
  // for the other shapes.
  auto with = [](std::vector<QueryRow> rows, const std::vector<QueryRow>& more) {
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
  };
  // Northwind's Invoices in small: S INNER JOIN (C INNER JOIN O ON ...) ON
  // ..., where SQLite names the columns of the nested join col1, col1:1 ...
  const std::vector<QueryRow> invoices =
      with({{6, "", "", 0, "O.col1"}, {6, "", "", 0, "C.col2"}, {6, "", "", 0, "C.col3"}, {6, "", "", 0, "S.col3"},
            {6, "", "", 0, "O.col2"}},
           with(tablesCOS, {{7, "C", "O", 1, "C.col1 = O.col1"}, {7, "S", "O", 1, "S.col1 = O.col2"}}));
  // A column keeps its table prefix only if another table in the result has a column of the same
  // name. In the first shape col1 is selected once and stays bare, while col2 comes from C and O
  // and gives "C.col2" and "O.col2". A repeated column or an expression without an alias is named
  // Expr plus 1000 plus its position from zero, so the one in fourth place is Expr1003. A union
  // takes its names from its first SELECT.
  const std::vector<Shape> shapes = {
      {"joins nested on the right", invoices, {}, "SELECT * FROM SelectQuery", "col1|C.col2|C.col3|S.col3|O.col2"},
      {"a program's statement over it", invoices, {}, "SELECT col1, [S.col3] FROM SelectQuery", "col1|S.col3"},
      {"joins nested on the left",
       with({{6, "", "", 0, "C.col1"}, {6, "", "", 0, "O.col1"}, {6, "", "", 0, "S.col2"}},
            with(tablesCOS, {{7, "C", "O", 1, "C.col1 = O.col1"}, {7, "O", "S", 1, "O.col2 = S.col1"}})),
       {}, "SELECT * FROM SelectQuery", "C.col1|O.col1|col2"},
      {"one column of three tables",
       with({{6, "", "", 0, "C.col3"}, {6, "", "", 0, "O.col3"}, {6, "", "", 0, "S.col3"}, {6, "", "", 0, "S.col1"}},
            tablesCOS),
       {}, "SELECT * FROM SelectQuery", "C.col3|O.col3|S.col3|col1"},
      {"a self-join through aliases",
       {{6, "", "", 0, "a.col1"}, {6, "", "", 0, "b.col1"}, {6, "", "", 0, "a.col2"}, {5, "Table1", "a", 0},
        {5, "Table1", "b", 0}, {7, "a", "b", 1, "a.col1 = b.col2"}},
       {}, "SELECT * FROM SelectQuery", "a.col1|b.col1|col2"},
      {"the same column twice, an expression and an alias",
       {{6, "", "", 0, "Table1.col1"}, {6, "", "", 0, "col2"}, {6, "", "", 0, "col1"}, {6, "", "", 0, "col1 & col2"},
        {6, "Third", "", 0, "col3"}, {5, "Table1", "", 0}},
       {}, "SELECT * FROM SelectQuery", "Expr1000|col2|col1|Expr1003|Third"},
      {"* over a join",
       {{3, "", "", 1}, {5, "Table1", "", 0}, {5, "Table2", "", 0}, {7, "Table1", "Table2", 1, "Table1.col1 = Table2.col1"}},
       {}, "SELECT * FROM SelectQuery",
       "Table1.col1|Table1.col2|Table1.col3|Table2.col1|Table2.col2|Table2.col3"},
      {"the file's own query: Table1.* and columns of two more tables", {}, {}, "SELECT * FROM SelectQuery",
       "Table1.col1|Table1.col2|Table1.col3|Table2.col1|Table2.col2|Table3.col3"},
      {"a union",
       {},
       {{5, "", "X7YZ_____1", 0, "SELECT Table1.col1, Table2.col1 FROM Table1 INNER JOIN Table2 ON Table1.col2 = Table2.col2"},
        {5, "", "X7YZ_____2", 0, "SELECT col1, col2 FROM Table3"}},
       "SELECT * FROM UnionQuery", "Table1.col1|Table2.col1"},
      {"a query over such a query",
       {{6, "", "", 0, "q.col1"}, {6, "", "", 0, "q.[S.col2]"}, {5, "UnionQuery", "q", 0}},
       {{5, "", "X7YZ_____1", 0,
         "SELECT O.col1, C.col2, S.col2 FROM Table3 AS S INNER JOIN (Table1 AS C INNER JOIN Table2 AS O ON "
         "C.col1 = O.col1) ON S.col1 = O.col2"},
        {5, "", "X7YZ_____2", 0, "SELECT col1, col2, col3 FROM Table3"}},
       "SELECT * FROM SelectQuery", "col1|S.col2"},
  };
  // Each shape runs against both file formats, as the names must not depend on the generation of
  // the file.
  for (const char* generation : {"V1997/queryTestV1997.mdb", "V2010/queryTestV2010.accdb"})
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(generation) + ": " + shape.what);
      // A fresh copy for each shape keeps the query rows written for one from reaching the next
      // and leaves the fixture untouched.
      testing::TempCopy copy(generation);
      // Filling comes first and closes its connection, so the query rows below are written while
      // no connection from these helpers is open.
      Exec("fill(" + PyText(copy.Path()) + ")");
      if (!shape.select.empty()) testing::AddQueryRows(copy.Path(), "SelectQuery", shape.select, true);
      if (!shape.union_.empty()) testing::AddQueryRows(copy.Path(), "UnionQuery", shape.union_, true);
      // The statement runs through a connection opened after the query rows were written, so it
      // sees the new definition.
      EXPECT_EQ(DescriptionNames(copy.Path(), shape.sql), shape.names);
      // Comparing the rows themselves also picks out the second shape that uses the same query.
      if (shape.select == invoices) {
        // Right names over the wrong columns would pass the check above, so the values are
        // compared with a plain join as well. Key k1 matches one row of Table2, k2 matches two and
        // k3 none, which gives three rows. The ORDER BY is needed because a join promises no
        // order.
        EXPECT_EQ(Rows(copy.Path(), "SELECT col1, [S.col3], [O.col2] FROM SelectQuery ORDER BY 1, 2, 3"),
                  Rows(copy.Path(), "SELECT O.col1, S.col3, O.col2 FROM Table3 AS S, Table1 AS C, Table2 AS O WHERE "
                                    "C.col1 = O.col1 AND S.col1 = O.col2 ORDER BY 1, 2, 3"));
      }
    }
}

}  // namespace
}  // namespace ostrix
