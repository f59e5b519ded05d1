// Saved-query text translated to SQLite SQL and run on small tables that
// hold values as the Access tables give them to SQLite (Yes/No as 1 or 0,
// dates as "yyyy-mm-dd hh:nn:ss" texts): each construct with the rows
// Access returns for it, and the refusals.
#include "provider/AccessQueryTranslator.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "provider/JetFunctionsSQLite.h"
#include "sqlengine/CRVirtualData.h"
#include "sqlengine/SQLiteHostTestSupport.h"
#include "tools/AwkwardNames.h"

namespace ostrix {
namespace {

class Database : public TAccessQueryCatalog {
public:
  Database() {
    host_.Open();
    RegisterJetFunctions(manager_);
    RegisterJetQueryFunctions(host_.api.Handle);
    for (const char* sql : {
             "CREATE TABLE Customers (ID INTEGER, Name VARCHAR(50), City VARCHAR(50), Active BOOLEAN, Joined DATETIME)",
             "INSERT INTO Customers VALUES (1, 'Alfreds', 'Berlin', 1, '1996-07-04 00:00:00'),"
             " (2, 'Ana', 'México', 0, '1997-01-15 13:30:00'), (3, 'antonio', NULL, 1, '1999-12-31 00:00:00'),"
             " (4, 'Around the Horn', 'London', 0, NULL), (5, 'B''s Beverages', 'London', 1, '2001-06-01 00:00:00'),"
             " (6, 'Ana', 'Madrid', 1, '2005-01-01 00:00:00')",
             "CREATE TABLE Orders (OrderID INTEGER, CustomerID INTEGER, Amount MONEY, Qty INTEGER, Price FLOAT,"
             " OrderDate DATETIME, ShippedDate DATETIME)",
             "INSERT INTO Orders VALUES (10, 1, 100.0, 2, 50.0, '1996-07-04 00:00:00', '1996-07-10 00:00:00'),"
             " (11, 1, 250.5, 5, 50.1, '1996-08-01 00:00:00', NULL),"
             " (12, 2, 80.0, 1, 80.0, '1997-01-20 00:00:00', '1997-01-21 12:00:00'),"
             " (13, 4, 250.5, 3, 83.5, '1998-03-03 00:00:00', '1998-03-05 00:00:00'),"
             " (14, 5, 40.0, 4, 10.0, '2001-06-02 00:00:00', '2001-06-02 00:00:00'),"
             " (15, 6, 30.0, 1, 30.0, '2005-02-02 00:00:00', NULL)",
         })
      EXPECT_EQ(host_.Query(sql), std::vector<std::string>()) << sql;
  }

  bool GetColumns(const std::string& table, std::vector<std::string>& names, std::vector<std::string>& types) override {
    names.clear();
    types.clear();
    for (const std::string& row : host_.Query("SELECT name, type FROM pragma_table_info(" + AccessQueryText(table) + ")")) {
      // Rows read "t:name|t:type".
      const size_t bar = row.find('|');
      names.push_back(row.substr(2, bar - 2));
      types.push_back(row.substr(bar + 3));
    }
    return !names.empty();
  }
  bool HasRowId(const std::string& table) override {
    return host_.Query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = " + AccessQueryText(table)) ==
           std::vector<std::string>{"i:1"};
  }
  std::vector<std::string> ResultColumns(const std::string& sql) override {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(host_.api.Handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      const std::string message = sqlite3_errmsg(host_.api.Handle);
      sqlite3_finalize(stmt);
      throw std::runtime_error(message);
    }
    std::vector<std::string> names;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) names.emplace_back(sqlite3_column_name(stmt, i));
    sqlite3_finalize(stmt);
    return names;
  }

  // The rows of the translated query (as TestHost writes them), or the
  // translator's refusal.
  std::vector<std::string> Run(const std::string& accessSQL, const std::set<std::string>& nulls = {}) {
    const TAccessQueryTranslation t = TranslateAccessQuery(accessSQL, *this, nulls);
    if (!t.Error.empty()) return {"refused: " + t.Error};
    return host_.Query(t.SQL);
  }

  litetest::TestHost host_;
  TJetFunctionManager manager_{&host_};
};

struct Case {
  std::string access;
  std::vector<std::string> rows;
  bool sorted = false;  // compare without regard to row order
};

void Check(Database& db, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::vector<std::string> rows = db.Run(c.access);
    std::vector<std::string> expected = c.rows;
    if (c.sorted) {
      std::sort(rows.begin(), rows.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(rows, expected) << c.access << "\n  as " << TranslateAccessQuery(c.access, db).SQL;
  }
}

TEST(AccessQueryTranslator, TextOperatorsAndComparisons) {
  Database db;
  Check(db, {
      // & treats Null as an empty text; Null & Null is Null.
      {"SELECT Name & \"-\" & City AS X FROM Customers WHERE ID <= 3 ORDER BY ID",
       {"t:Alfreds-Berlin", "t:Ana-México", "t:antonio-"}},
      {"SELECT City & Null AS X FROM Customers WHERE ID = 3", {"NULL"}},
      {"SELECT 1.5 & \"|\" & 3 & True AS X FROM Customers WHERE ID = 1", {"t:1.5|3-1"}},
      // + between texts concatenates, and Null propagates.
      {"SELECT Name + City AS X FROM Customers WHERE ID IN (1, 3) ORDER BY ID", {"t:AlfredsBerlin", "NULL"}},
      // A text in double quotes is a text, never a name.
      {"SELECT \"Name\" AS X, 'it''s' AS Y, \"say \"\"hi\"\"\" AS Z FROM Customers WHERE ID = 1",
       {"t:Name|t:it's|t:say \"hi\""}},
      // Text comparisons ignore case.
      {"SELECT ID FROM Customers WHERE City = \"london\" ORDER BY ID", {"i:4", "i:5"}},
      {"SELECT ID FROM Customers WHERE Name < \"b\" ORDER BY ID", {"i:1", "i:2", "i:3", "i:4", "i:6"}},
      {"SELECT ID FROM Customers WHERE City In (\"LONDON\", \"berlin\") ORDER BY ID", {"i:1", "i:4", "i:5"}},
      {"SELECT ID FROM Customers WHERE Name Between \"a\" And \"AM\" ORDER BY ID", {"i:1"}},
      {"SELECT ID FROM Customers WHERE City Is Null", {"i:3"}},
      {"SELECT ID FROM Customers WHERE City Is Not Null And ID Between 2 And 4 ORDER BY ID", {"i:2", "i:4"}},
      {"SELECT ID FROM Customers WHERE Not (ID > 1) ", {"i:1"}},
      // "--" and "/*" are operators in Access SQL, not comments.
      {"SELECT 5 --1 AS X FROM Customers WHERE ID = 1", {"i:6"}},
  });
}

TEST(AccessQueryTranslator, LikeWildcardsAndCase) {
  Database db;
  Check(db, {
      {"SELECT ID FROM Customers WHERE Name Like \"a*\" ORDER BY ID", {"i:1", "i:2", "i:3", "i:4", "i:6"}},
      {"SELECT ID FROM Customers WHERE Name Like \"A?A\" ORDER BY ID", {"i:2", "i:6"}},
      {"SELECT ID FROM Customers WHERE Name Like \"[!a]*\"", {"i:5"}},
      {"SELECT ID FROM Customers WHERE Name Like \"[b-c]*\"", {"i:5"}},
      {"SELECT ID FROM Customers WHERE Name Like \"*[']*\"", {"i:5"}},
      {"SELECT ID FROM Customers WHERE Name Not Like \"*a*\" ORDER BY ID", {}},
      {"SELECT OrderID FROM Orders WHERE CStr(OrderID) Like \"1#\" And OrderID < 12 ORDER BY OrderID",
       {"i:10", "i:11"}},
      {"SELECT ID FROM Customers WHERE City Like \"*o\"", {"i:2"}},
      // A pattern computed at run time; % and _ are no wildcards here.
      {"SELECT ID FROM Customers WHERE City Like \"*\" & \"ON\" & \"*\" ORDER BY ID", {"i:4", "i:5"}},
      {"SELECT ID FROM Customers WHERE Name Like \"%\"", {}},
      // Null on either side gives Null (no row).
      {"SELECT ID FROM Customers WHERE City Like \"*\" ORDER BY ID", {"i:1", "i:2", "i:4", "i:5", "i:6"}},
  });
}

TEST(AccessQueryTranslator, DatesBooleansAndArithmetic) {
  Database db;
  Check(db, {
      {"SELECT OrderID FROM Orders WHERE OrderDate >= #7/15/1996# And OrderDate < #1/1/98# ORDER BY OrderID",
       {"i:11", "i:12"}},
      // Two-digit years: 00 to 29 are 2000 to 2029, 30 to 99 are 1930 to 1999.
      {"SELECT ID FROM Customers WHERE Joined > #12/31/29# ORDER BY ID", {}},
      {"SELECT count(*) AS N FROM Customers WHERE Joined > #1/1/30#", {"i:5"}},
      {"SELECT ID FROM Customers WHERE Joined = #1/15/1997 1:30:00 PM#", {"i:2"}},
      {"SELECT ID FROM Customers WHERE Joined = #1999-12-31#", {"i:3"}},
      // Yes/No columns compare as Access's -1 and 0.
      {"SELECT ID FROM Customers WHERE Active = True ORDER BY ID", {"i:1", "i:3", "i:5", "i:6"}},
      {"SELECT ID FROM Customers WHERE Active = Yes And ID < 4 ORDER BY ID", {"i:1", "i:3"}},
      {"SELECT ID FROM Customers WHERE Active = -1 And ID < 4 ORDER BY ID", {"i:1", "i:3"}},
      {"SELECT ID FROM Customers WHERE Active = False ORDER BY ID", {"i:2", "i:4"}},
      {"SELECT ID FROM Customers WHERE Not Active ORDER BY ID", {"i:2", "i:4"}},
      {"SELECT ID FROM Customers WHERE Active And ID > 4 ORDER BY ID", {"i:5", "i:6"}},
      {"SELECT Active = True AS X, ID > 5 AS Y, Not 0 AS Z FROM Customers WHERE ID = 1", {"i:-1|i:0|i:-1"}},
      {"SELECT ID FROM Customers WHERE Active = On ORDER BY ID", {"i:1", "i:3", "i:5", "i:6"}},
      {"SELECT ID FROM Customers WHERE Active <> Yes ORDER BY ID", {"i:2", "i:4"}},
      {"SELECT ID FROM Customers WHERE Active = Off ORDER BY ID", {"i:2", "i:4"}},
      {"SELECT Sum(Active) AS S, Min(Active) AS M FROM Customers", {"i:-4|i:-1"}},
      // The built-in truth functions give 1 in SQL and Access's -1 in a
      // saved query's values, so they compare with True, Yes/No columns
      // and -1 as Access compares them.
      {"SELECT ID FROM Customers WHERE IsNull(City) = True", {"i:3"}},
      {"SELECT ID FROM Customers WHERE IsNull(City) = -1", {"i:3"}},
      {"SELECT ID FROM Customers WHERE IsNull(City)", {"i:3"}},
      {"SELECT ID FROM Customers WHERE Not IsNull(City) And ID < 3 ORDER BY ID", {"i:1", "i:2"}},
      {"SELECT ID FROM Customers WHERE Active = CBool(1) And ID < 4 ORDER BY ID", {"i:1", "i:3"}},
      {"SELECT ID FROM Customers WHERE Active = IsDate(\"2024-05-01\") And ID < 4 ORDER BY ID", {"i:1", "i:3"}},
      {"SELECT ID FROM Customers WHERE Active = (Name Like \"a*\") ORDER BY ID", {"i:1", "i:3", "i:6"}},
      {"SELECT CBool(5) AS B, IsNull(Null) + 0 AS N, (Name Like \"a*\") AS L FROM Customers WHERE ID = 1",
       {"i:-1|i:-1|i:-1"}},
      // \ and Mod round their operands to whole numbers (ties to even); the
      // remainder has the dividend's sign; / divides exactly.
      {"SELECT 7 Mod 3, -7 Mod 3, 7.5 Mod 2, 7 \\ 2, -7 \\ 2, 2.5 \\ 1, 3.5 \\ 1, 2 ^ 10, 7 / 2, -2 ^ 2 "
       "FROM Customers WHERE ID = 1",
       {"i:1|i:-1|i:0|i:3|i:-3|i:2|i:4|i:1024|r:3.5|i:-4"}},
      // Date arithmetic in days.
      {"SELECT ShippedDate - OrderDate AS Days FROM Orders WHERE OrderID IN (10, 12) ORDER BY OrderID",
       {"i:6", "r:1.5"}},
      {"SELECT OrderDate + 1 AS D, OrderDate - 4 AS E FROM Orders WHERE OrderID = 10",
       {"t:1996-07-05 00:00:00|t:1996-06-30 00:00:00"}},
      {"SELECT Qty * Price AS T, Qty + Price AS S, -Qty AS M FROM Orders WHERE OrderID = 10", {"r:100.0|r:52.0|i:-2"}},
  });
}

TEST(AccessQueryTranslator, PredicatesTopAndDistinctRow) {
  Database db;
  Check(db, {
      // TOP n with ORDER BY returns the rows tied with the last one.
      {"SELECT TOP 1 OrderID FROM Orders ORDER BY Amount DESC", {"i:11", "i:13"}, true},
      {"SELECT TOP 3 OrderID, Amount FROM Orders ORDER BY Amount DESC, OrderID",
       {"i:11|r:250.5", "i:13|r:250.5", "i:10|i:100"}},
      {"SELECT TOP 40 PERCENT OrderID FROM Orders ORDER BY OrderID", {"i:10", "i:11", "i:12"}},
      {"SELECT TOP 50 PERCENT OrderID FROM Orders ORDER BY OrderID DESC", {"i:15", "i:14", "i:13"}},
      {"SELECT count(*) FROM [SELECT TOP 2 OrderID FROM Orders]. AS t", {"i:2"}},
      {"SELECT DISTINCT TOP 2 Amount FROM Orders ORDER BY Amount DESC", {"r:250.5", "i:100"}},
      {"SELECT DISTINCTROW TOP 1 Customers.Name FROM Customers INNER JOIN Orders ON Customers.ID = "
       "Orders.CustomerID ORDER BY Customers.Name",
       {"t:Alfreds"}},
      // DISTINCTROW on a one-to-many join: one row per customer row (two
      // customers are called Ana); DISTINCT: one per name.
      {"SELECT DISTINCTROW Customers.Name FROM Customers INNER JOIN Orders ON Customers.ID = Orders.CustomerID "
       "ORDER BY Customers.Name",
       {"t:Alfreds", "t:Ana", "t:Ana", "t:Around the Horn", "t:B's Beverages"}},
      {"SELECT DISTINCT Customers.Name FROM Customers INNER JOIN Orders ON Customers.ID = Orders.CustomerID "
       "ORDER BY Customers.Name",
       {"t:Alfreds", "t:Ana", "t:Around the Horn", "t:B's Beverages"}},
      {"SELECT DISTINCTROW Name FROM Customers, Orders WHERE Customers.ID = Orders.CustomerID AND Amount > 200",
       {"t:Alfreds", "t:Around the Horn"}, true},
      // On one table DISTINCTROW changes nothing.
      {"SELECT DISTINCTROW Name FROM Customers WHERE Name = \"Ana\"", {"t:Ana", "t:Ana"}},
  });
}

// DISTINCTROW keeps one row per combination of rows of the tables whose
// columns are output, wherever a join nests them; a table inside a
// parenthesised join has its row id carried out.
TEST(AccessQueryTranslator, DistinctRowOverNestedJoins) {
  Database db;
  for (const char* sql : {
           "CREATE TABLE A (id INTEGER, k INTEGER, e INTEGER, d INTEGER, x VARCHAR(10))",
           "INSERT INTO A VALUES (1, 1, 1, 1, 'a1'), (2, 1, 2, 1, 'a2'), (3, 1, 2, 7, 'a3')",
           "CREATE TABLE B (k INTEGER, y VARCHAR(10))", "INSERT INTO B VALUES (1, 'b1')",
           "CREATE TABLE C (id INTEGER, z VARCHAR(10))", "INSERT INTO C VALUES (1, 'c1')",
           "CREATE TABLE D (id INTEGER, w VARCHAR(10))", "INSERT INTO D VALUES (1, 'd1'), (2, 'd2')",
           // Two rows of E for a1: a1 comes twice out of the joins.
           "CREATE TABLE E (k INTEGER, n VARCHAR(10))", "INSERT INTO E VALUES (1, 'e1'), (1, 'e1bis'), (2, 'e2')",
           // Two rows of F alike: two rows, for DISTINCTROW.
           "CREATE TABLE F (a INTEGER, c INTEGER, q VARCHAR(10))",
           "INSERT INTO F VALUES (1, 1, 'same'), (1, 1, 'same'), (2, 1, 'f2')",
           // A column named rowid: the row id is read by another name.
           "CREATE TABLE G (rowid INTEGER, g VARCHAR(10))", "INSERT INTO G VALUES (1, 'g'), (1, 'g')",
       })
    ASSERT_EQ(db.host_.Query(sql), std::vector<std::string>()) << sql;
  const std::string nested =
      "FROM D INNER JOIN (C INNER JOIN ((E INNER JOIN (B INNER JOIN A ON B.k = A.k) ON E.k = A.e) INNER JOIN F ON "
      "A.id = F.a) ON C.id = F.c) ON D.id = A.d";
  Check(db, {
      {"SELECT DISTINCTROW A.x, B.y, C.z, D.w, [F].q " + nested,
       {"t:a1|t:b1|t:c1|t:d1|t:same", "t:a1|t:b1|t:c1|t:d1|t:same", "t:a2|t:b1|t:c1|t:d1|t:f2"}, true},
      // Without the predicate every combination; with DISTINCT one per value.
      {"SELECT A.x " + nested, {"t:a1", "t:a1", "t:a1", "t:a1", "t:a2"}, true},
      {"SELECT DISTINCT A.x, F.q " + nested, {"t:a1|t:same", "t:a2|t:f2"}, true},
      // Columns of every table but E, named without their tables.
      {"SELECT DISTINCTROW x, y, z, w, q " + nested,
       {"t:a1|t:b1|t:c1|t:d1|t:same", "t:a1|t:b1|t:c1|t:d1|t:same", "t:a2|t:b1|t:c1|t:d1|t:f2"}, true},
      // Under an outer join: D's row without a match stays, once.
      {"SELECT DISTINCTROW A.x, D.w FROM D LEFT JOIN (A INNER JOIN E ON E.k = A.e) ON D.id = A.d",
       {"t:a1|t:d1", "t:a2|t:d1", "NULL|t:d2"}, true},
      {"SELECT DISTINCTROW A.x, D.w FROM D RIGHT JOIN (A INNER JOIN E ON E.k = A.e) ON D.id = A.d",
       {"t:a1|t:d1", "t:a2|t:d1", "t:a3|NULL"}, true},
      {"SELECT DISTINCTROW A.x, E.n FROM D INNER JOIN (A LEFT JOIN E ON E.k = A.e AND E.n <> 'e1') ON D.id = A.d",
       {"t:a1|t:e1bis", "t:a2|t:e2"}, true},
      // An alias, and "table.*" of a table whose row id is carried out.
      {"SELECT DISTINCTROW t.x FROM D INNER JOIN (A AS t INNER JOIN E ON E.k = t.e) ON D.id = t.d",
       {"t:a1", "t:a2"}, true},
      {"SELECT DISTINCTROW A.* FROM D INNER JOIN (A INNER JOIN E ON E.k = A.e) ON D.id = A.d",
       {"i:1|i:1|i:1|i:1|t:a1", "i:2|i:1|i:2|i:1|t:a2"}, true},
      {"SELECT DISTINCTROW G.g FROM D INNER JOIN (G INNER JOIN E ON E.k = G.rowid) ON D.id = 1", {"t:g", "t:g"}},
      // Columns of all the tables: DISTINCTROW changes nothing.
      {"SELECT DISTINCTROW * FROM D INNER JOIN (A INNER JOIN E ON E.k = A.e) ON D.id = A.d WHERE A.id = 1",
       {"i:1|t:d1|i:1|i:1|i:1|i:1|t:a1|i:1|t:e1", "i:1|t:d1|i:1|i:1|i:1|i:1|t:a1|i:1|t:e1bis"}, true},
      // A RIGHT JOIN after a comma joins its own entry only.
      {"SELECT A.x, D.w FROM B, D RIGHT JOIN A ON D.id = A.d WHERE B.k = A.k",
       {"t:a1|t:d1", "t:a2|t:d1", "t:a3|NULL"}, true},
  });
}

// TOP and TOP PERCENT ordered by columns of saved queries (views here) and
// derived tables, named with or without their table, aliased or not, with
// the rows tied at the boundary.
TEST(AccessQueryTranslator, TopOrderedByColumnsOfQueriesAndDerivedTables) {
  Database db;
  for (const char* sql : {"CREATE VIEW Q AS SELECT OrderID AS id, Amount AS Subtotal FROM Orders",
                          "CREATE VIEW V AS SELECT ID AS id, Name AS Company FROM Customers"})
    ASSERT_EQ(db.host_.Query(sql), std::vector<std::string>()) << sql;
  const std::string joined =
      " FROM V INNER JOIN (Orders INNER JOIN Q ON Orders.OrderID = Q.id) ON V.id = Orders.CustomerID ";
  Check(db, {
      {"SELECT DISTINCTROW TOP 10 Orders.OrderID, Q.Subtotal AS SaleAmount, V.Company AS CompanyName" + joined +
           "ORDER BY Q.Subtotal DESC",
       {"i:11|r:250.5|t:Alfreds", "i:13|r:250.5|t:Around the Horn", "i:10|i:100|t:Alfreds", "i:12|i:80|t:Ana",
        "i:14|i:40|t:B's Beverages", "i:15|i:30|t:Ana"}},
      {"SELECT DISTINCTROW TOP 1 Orders.OrderID, Q.Subtotal AS SaleAmount, V.Company AS CompanyName" + joined +
           "ORDER BY Q.Subtotal DESC",
       {"i:11|r:250.5|t:Alfreds", "i:13|r:250.5|t:Around the Horn"}, true},
      {"SELECT DISTINCTROW TOP 50 PERCENT Orders.OrderID, Q.Subtotal AS SaleAmount" + joined + "ORDER BY Subtotal",
       {"i:15|i:30", "i:14|i:40", "i:12|i:80"}},
      {"SELECT TOP 20 PERCENT Orders.OrderID, Q.Subtotal" + joined + "ORDER BY Q.Subtotal DESC",
       {"i:11|r:250.5", "i:13|r:250.5"}, true},
      // DISTINCT ranks the output: the ORDER BY term is the output column.
      {"SELECT DISTINCT TOP 2 Q.Subtotal AS S FROM Q ORDER BY Q.Subtotal DESC", {"r:250.5", "i:100"}},
      {"SELECT DISTINCT TOP 2 Q.Subtotal FROM Q ORDER BY Subtotal DESC", {"r:250.5", "i:100"}},
      {"SELECT DISTINCT TOP 2 Subtotal AS S FROM Q ORDER BY Q.Subtotal", {"i:30", "i:40"}},
      // DISTINCTROW over a query it does not output all tables of: distinct
      // output rows, ranked by the query's column.
      {"SELECT DISTINCTROW TOP 2 Q.Subtotal AS S, Customers.Name FROM Customers INNER JOIN (Orders INNER JOIN Q ON "
       "Orders.OrderID = Q.id) ON Customers.ID = Orders.CustomerID ORDER BY Q.Subtotal DESC",
       {"r:250.5|t:Alfreds", "r:250.5|t:Around the Horn"}, true},
      // Derived tables.
      {"SELECT DISTINCT TOP 1 t.Subtotal AS S FROM [SELECT Amount AS Subtotal FROM Orders]. AS t ORDER BY t.Subtotal",
       {"i:30"}},
      {"SELECT TOP 1 t.Amt FROM [SELECT Amount AS Amt, OrderID FROM Orders]. AS t ORDER BY t.Amt DESC",
       {"r:250.5", "r:250.5"}},
      {"SELECT DISTINCTROW TOP 1 PERCENT t.OrderID, Customers.Name FROM Customers INNER JOIN "
       "[SELECT OrderID, CustomerID, Amount FROM Orders]. AS t ON Customers.ID = t.CustomerID ORDER BY t.Amount DESC",
       {"i:11|t:Alfreds", "i:13|t:Around the Horn"}, true},
      // DISTINCT cannot order by what it does not output.
      {"SELECT DISTINCT TOP 1 Name FROM Customers ORDER BY City",
       {"refused: an ORDER BY term of its DISTINCT TOP select is not an output column"}},
  });
}

TEST(AccessQueryTranslator, NamesAliasesAndFunctions) {
  Database db;
  Check(db, {
      {"SELECT [Customers]![Name] FROM Customers WHERE [Customers].[ID] = 2", {"t:Ana"}},
      {"SELECT c.* FROM [Customers] AS c WHERE c.ID = 1", {"i:1|t:Alfreds|t:Berlin|i:1|t:1996-07-04 00:00:00"}},
      // An output alias used by a column before it, and a keyword of SQLite
      // as a name.
      {"SELECT [Sub Total] * 2 AS Twice, Qty * Price AS [Sub Total], \"Sale\" AS Transaction FROM Orders "
       "WHERE OrderID = 10",
       {"r:200.0|r:100.0|t:Sale"}},
      {"SELECT Customers.Name AS Who FROM Customers INNER JOIN Orders ON Customers.ID = Orders.CustomerID "
       "WHERE Orders.Amount > 200 ORDER BY Who",
       {"t:Alfreds", "t:Around the Horn"}},
      {"SELECT IIf(Active, \"y\", \"n\"), Nz(City, \"?\"), Left(Name, 2), Year(Joined), Format(Joined, \"yyyy-mm\"), "
       "CLng(2.5), CCur(1.23456), IsNull(City) FROM Customers WHERE ID = 3",
       {"t:y|t:?|t:an|i:1999|t:1999-12|i:2|r:1.2346|i:-1"}},
      {"SELECT CustomerID, Sum(Amount) AS S, Count(*) AS N, First(OrderID) AS F, Last(OrderID) AS L, "
       "Min(Qty), Max(Qty) FROM Orders GROUP BY CustomerID HAVING Count(*) > 1",
       {"i:1|r:350.5|i:2|i:10|i:11|i:2|i:5"}},
      {"SELECT VarP(Qty), Var(Qty) FROM Orders WHERE OrderID < 12", {"r:2.25|r:4.5"}},
      // A derived table in Access's own brackets.
      {"SELECT Home.Name FROM [SELECT Name, City FROM Customers WHERE City = \"London\"]. AS Home ORDER BY Home.Name",
       {"t:Around the Horn", "t:B's Beverages"}},
      {"SELECT ID FROM Customers WHERE ID In (SELECT CustomerID FROM Orders WHERE Amount > 200) ORDER BY ID",
       {"i:1", "i:4"}},
      {"SELECT ID FROM Customers AS c WHERE Not Exists (SELECT * FROM Orders WHERE Orders.CustomerID = c.ID)",
       {"i:3"}},
      {"SELECT Name FROM Customers WHERE ID = 1 UNION SELECT City FROM Customers WHERE ID = 1 ORDER BY Name",
       {"t:Alfreds", "t:Berlin"}},
      {"SELECT ID FROM Customers WHERE ID < 3 UNION ALL TABLE Customers", {"error 1: SELECTs to the left and right of "
                                                                           "UNION ALL do not have the same number of "
                                                                           "result columns"}},
      {"SELECT Customers.ID, Orders.OrderID FROM Customers LEFT JOIN Orders ON Customers.ID = Orders.CustomerID "
       "WHERE Customers.ID IN (3, 4) ORDER BY Customers.ID",
       {"i:3|NULL", "i:4|i:13"}},
  });
}

// Every output column is named as Access names it: its alias; else the
// column's name, or "table.column" where columns of two tables share a name;
// "Expr" and 1000 plus its position for an expression and for each but the
// last of a column output again. A view over a join nested on the right
// (which SQLite reads as a subquery, naming its columns "City:1") has these
// names too, and a query over such a view reads its columns by them.
TEST(AccessQueryTranslator, OutputColumnsCarryTheNamesAccessGivesThem) {
  Database db;
  for (const char* sql : {
           "CREATE TABLE Shippers (ShipperID INTEGER, Name VARCHAR(40))",
           "INSERT INTO Shippers VALUES (1, 'Speedy'), (2, 'United'), (5, 'Federal')",
           "CREATE TABLE Details (OrderID INTEGER, ProductID INTEGER, Qty INTEGER)",
           "INSERT INTO Details VALUES (10, 1, 2), (11, 2, 5), (12, 1, 1), (14, 2, 4)",
           "CREATE TABLE Products (ProductID INTEGER, Name VARCHAR(40))",
           "INSERT INTO Products VALUES (1, 'Chai'), (2, 'Chang')",
           "CREATE TABLE D (Day INTEGER)", "INSERT INTO D VALUES (1)",
           "CREATE TABLE C (Ch1 INTEGER, Ch2 INTEGER, Ch3 INTEGER, Ch4 INTEGER)", "INSERT INTO C VALUES (1, 2, 3, 4)",
       })
    ASSERT_EQ(db.host_.Query(sql), std::vector<std::string>()) << sql;
  // Northwind's Invoices in small: the same column names in the nested join.
  const std::string invoices =
      "SELECT Orders.CustomerID, Customers.City, Customers.Name, Shippers.Name, Details.OrderID, Details.Qty "
      "FROM Shippers INNER JOIN (Customers INNER JOIN (Orders INNER JOIN Details ON Orders.OrderID = "
      "Details.OrderID) ON Customers.ID = Orders.CustomerID) ON Shippers.ShipperID = Orders.Qty";
  // The columns of a view made of the translation, as SQLite names them.
  auto viewColumns = [&](const std::string& view, const std::string& access) {
    const TAccessQueryTranslation t = TranslateAccessQuery(access, db);
    EXPECT_EQ(t.Error, "") << access;
    EXPECT_EQ(db.host_.Query("CREATE VIEW " + AccessQueryIdentifier(view) + " AS " + t.SQL),
              std::vector<std::string>()) << t.SQL;
    const std::vector<std::string> names = db.ResultColumns("SELECT * FROM " + AccessQueryIdentifier(view));
    // Each one reads by its name.
    for (const std::string& name : names) {
      EXPECT_NO_THROW(db.ResultColumns("SELECT " + AccessQueryIdentifier(name) + " FROM " + AccessQueryIdentifier(view)))
          << name;
    }
    EXPECT_EQ(t.Columns, names);
    return names;
  };
  using Names = std::vector<std::string>;
  struct NameCase {
    std::string access;
    Names names;
  };
  const std::vector<NameCase> cases = {
      {invoices, {"CustomerID", "City", "Customers.Name", "Shippers.Name", "OrderID", "Qty"}},
      // Nested on the left.
      {"SELECT Customers.Name, Shippers.Name, Orders.OrderID FROM (Customers INNER JOIN Orders ON Customers.ID = "
       "Orders.CustomerID) INNER JOIN Shippers ON Shippers.ShipperID = Orders.Qty",
       {"Customers.Name", "Shippers.Name", "OrderID"}},
      // Three tables; names that differ in case only.
      {"SELECT Customers.Name, Shippers.Name, Products.Name, ID FROM Customers, Shippers, Products",
       {"Customers.Name", "Shippers.Name", "Products.Name", "ID"}},
      {"SELECT Customers.name, [Shippers].[NAME] FROM Customers, Shippers", {"Customers.name", "Shippers.NAME"}},
      // A self-join: the aliases as the text writes them.
      {"SELECT a.Name, b.Name, a.City FROM Customers AS a INNER JOIN Customers AS b ON a.City = b.City",
       {"a.Name", "b.Name", "City"}},
      // The same column again: each but the last is named by its position,
      // as Access names them.
      {"SELECT D.Day, C.Ch1, C.Ch2, C.Ch1, C.Ch3, C.Ch1, C.Ch4 FROM D, C",
       {"Day", "Expr1001", "Ch2", "Expr1003", "Ch3", "Ch1", "Ch4"}},
      {"SELECT Name, City, Customers.Name FROM Customers", {"Expr1000", "City", "Name"}},
      // Expressions by their position; aliases as written.
      {"SELECT Qty * Price, Amount AS Total, Qty + 1, Qty, [Amount] AS [Sub Total] FROM Orders",
       {"Expr1000", "Total", "Expr1002", "Qty", "Sub Total"}},
      // "*" over a join, and "table.*" beside other columns.
      {"SELECT * FROM Orders INNER JOIN Details ON Orders.OrderID = Details.OrderID",
       {"Orders.OrderID", "CustomerID", "Amount", "Orders.Qty", "Price", "OrderDate", "ShippedDate",
        "Details.OrderID", "ProductID", "Details.Qty"}},
      {"SELECT Details.*, Products.Name, 2 * Details.Qty FROM Products INNER JOIN (Orders INNER JOIN Details ON "
       "Orders.OrderID = Details.OrderID) ON Products.ProductID = Details.ProductID",
       {"OrderID", "ProductID", "Qty", "Name", "Expr1004"}},
      {"SELECT * FROM Customers", {"ID", "Name", "City", "Active", "Joined"}},
      // A union has the names of its first part.
      {"SELECT Customers.Name, Shippers.Name FROM Customers, Shippers UNION SELECT Name, Name FROM Products",
       {"Customers.Name", "Shippers.Name"}},
      // A derived table's columns carry the names too.
      {"SELECT t.CustomerID, t.[Shippers.Name] FROM [" + invoices + "]. AS t", {"CustomerID", "Shippers.Name"}},
      // An alias keeps its name beside a column of that name, which is
      // named with its table (Northwind 2007's Invoice Data); every name
      // stays one column's.
      {"SELECT Name, City AS Name FROM Customers", {"Customers.Name", "Name"}},
      {"SELECT [Orders].[OrderID], Details.ProductID AS [OrderID], Amount FROM Orders INNER JOIN Details ON "
       "Orders.OrderID = Details.OrderID",
       {"Orders.OrderID", "OrderID", "Amount"}},
      {"SELECT City AS Name, Shippers.Name, Customers.Name AS City FROM Customers, Shippers",
       {"Name", "Shippers.Name", "City"}},
      {"SELECT City AS X, Name AS X FROM Customers", {"X", "Expr1001"}},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(viewColumns("v" + std::to_string(i), cases[i].access), cases[i].names) << cases[i].access;

  // A query over Invoices reads its columns by Access's names.
  viewColumns("Invoices", invoices);
  const std::string byHand =
      " FROM Shippers, Customers, Orders, Details WHERE Orders.OrderID = Details.OrderID AND Customers.ID = "
      "Orders.CustomerID AND Shippers.ShipperID = Orders.Qty";
  EXPECT_EQ(db.Run("SELECT CustomerID, City FROM Invoices ORDER BY CustomerID"),
            db.host_.Query("SELECT Orders.CustomerID, Customers.City" + byHand + " ORDER BY 1"));
  EXPECT_EQ(db.Run("SELECT Invoices.[Shippers.Name], [Customers.Name], Qty FROM Invoices ORDER BY Qty"),
            db.host_.Query("SELECT Shippers.Name, Customers.Name, Details.Qty" + byHand + " ORDER BY 3"));
  EXPECT_EQ(db.Run("SELECT count(*) FROM Invoices"), std::vector<std::string>{"i:3"});
  EXPECT_EQ(viewColumns("OverInvoices",
                        "SELECT * FROM Invoices INNER JOIN Customers ON Invoices.CustomerID = Customers.ID"),
            (Names{"CustomerID", "Invoices.City", "Customers.Name", "Shippers.Name", "OrderID", "Qty", "ID", "Name",
                   "Customers.City", "Active", "Joined"}));
  // DISTINCT TOP orders by the output column the term names.
  EXPECT_EQ(db.Run("SELECT DISTINCT TOP 1 Customers.Name, Shippers.Name FROM Customers, Shippers "
                   "ORDER BY Shippers.Name DESC, Customers.Name"),
            std::vector<std::string>{"t:Alfreds|t:United"});
}

TEST(AccessQueryTranslator, RefusalsAndParameters) {
  Database db;
  Check(db, {
      {"SELECT DLookup(\"Name\", \"Customers\") FROM Customers", {"refused: unknown function \"DLookup\""}},
      {"SELECT Format(Joined, \"Long Date\") FROM Customers",
       {"refused: unknown function \"Format\" with format \"Long Date\""}},
      {"SELECT ID FROM Customers WHERE ID > ALL (SELECT CustomerID FROM Orders)",
       {"refused: ALL before a subquery is not supported"}},
      {"SELECT DISTINCTROW \r\nFROM [] WHERE ([__ID] = [ID (parent)])", {"refused: it selects no columns"}},
      {"\r\nUNION \r\n", {"refused: its text cannot be read: SELECT expected at \"UNION\""}},
      {"SELECT ID FROM Customers WHERE Joined = #13/45/2000#", {"refused: the date #13/45/2000# cannot be read"}},
      {"SELECT ID FROM Customers WHERE Name = 'x", {"refused: a text or date has no closing quote"}},
  });
  // A text that nests without end is refused, not followed down.
  for (const std::string& deep : {"SELECT " + std::string(100000, '('), "SELECT " + std::string(5000, '-') + "1",
                                  "SELECT 1 FROM " + std::string(3000, '(') + "Customers"}) {
    const std::vector<std::string> rows = db.Run(deep);
    EXPECT_EQ(rows, std::vector<std::string>{"refused: its text nests too deeply"}) << deep.substr(0, 20);
  }
  // Derived tables nested without end fail cleanly too.
  std::string derived = "Customers";
  for (int i = 0; i < 300; ++i) derived = "[SELECT * FROM " + derived + "]. AS t";
  const std::vector<std::string> rows = db.Run("SELECT * FROM " + derived);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0] == "refused: its text nests too deeply" || rows[0] == "error 1: parser stack overflow") << rows[0];
  // A name that is no column is a parameter: SQLite names it, and it is read
  // as NULL once listed.
  const TAccessQueryTranslation t =
      TranslateAccessQuery("SELECT ID FROM Customers WHERE City = [Forms]![Find]![City]", db);
  EXPECT_EQ(t.Error, "");
  EXPECT_EQ(db.host_.Query(t.SQL), std::vector<std::string>{"error 1: no such column: Forms.Find.City"});
  EXPECT_EQ(t.NameTexts.at("Forms.Find.City"), "[Forms]![Find]![City]");
  EXPECT_EQ(db.Run("SELECT ID FROM Customers WHERE City = [Forms]![Find]![City]", {"Forms.Find.City"}),
            std::vector<std::string>());
  // "@Name" (a parameter a PARAMETERS clause names so) is one name.
  const TAccessQueryTranslation at = TranslateAccessQuery("SELECT ID FROM Customers WHERE ID = @CustomerID", db);
  EXPECT_EQ(at.Error, "");
  EXPECT_EQ(db.host_.Query(at.SQL), std::vector<std::string>{"error 1: no such column: @CustomerID"});
  EXPECT_EQ(at.NameTexts.at("@CustomerID"), "@CustomerID");
  EXPECT_EQ(db.Run("SELECT ID FROM Customers WHERE ID = @CustomerID", {"@CustomerID"}), std::vector<std::string>());
  // A name however Access writes it, in the dotted form NameTexts uses.
  for (const auto& [written, dotted] : std::vector<std::pair<std::string, std::string>>{
           {"[Forms]![Find]![Who]", "Forms.Find.Who"},
           {"Forms!Sales by Year Dialog!BeginningDate", "Forms.Sales by Year Dialog.BeginningDate"},
           {"[Forms]![Sales by Year Dialog].[EndingDate]", "Forms.Sales by Year Dialog.EndingDate"},
           {"Start Date", "Start Date"},
           {"[Type 1.5 or more]", "Type 1.5 or more"},
           {"[Who!]", "Who!"},
           {"@CustomerID", "@CustomerID"}})
    EXPECT_EQ(AccessQueryDottedName(written), dotted) << written;
}

}  // namespace
}  // namespace ostrix

namespace ostrix {
namespace {

// A saved query over tables and columns named by every SQLite keyword (in
// three cases) and by names no bare identifier holds: each name reaches
// SQLite quoted, as a table, a qualified column, an alias and an ORDER BY.
TEST(AccessQueryTranslator, NamesSQLiteReservesOrCannotReadBare) {
  for (int form = 0; form < 3; ++form) {
    SCOPED_TRACE(form);
    Database db;
    for (const std::string& name : testing::AwkwardNames(form)) {
      if (name.find(']') != std::string::npos) continue;  // no Access text can name it
      const std::string table = DoubleQuoted(name);
      ASSERT_EQ(db.host_.Query("CREATE TABLE " + table + " (" + table + " VARCHAR(20), \"n\" INTEGER)"),
                std::vector<std::string>())
          << name;
      ASSERT_EQ(db.host_.Query("INSERT INTO " + table + " VALUES ('b', 2), ('a', 1), ('c', 3)"),
                std::vector<std::string>());
      SCOPED_TRACE(name);
      const std::string b = "[" + name + "]";
      const bool bare = std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
      Check(db, {
          {"SELECT " + b + "." + b + " AS " + b + ", n FROM " + b + " WHERE " + b + "." + b + " <> \"c\" ORDER BY " + b,
           {"t:a|i:1", "t:b|i:2"}},
          {"SELECT t." + b + " FROM " + b + " AS t INNER JOIN " + b + " AS u ON t.n = u.n WHERE u." + b + " = \"c\"",
           {"t:c"}},
          // The FROM clause as the engine writes a saved query's table: bare
          // when the name is letters and digits only.
          {"SELECT " + b + " FROM " + (bare ? name : b) + " WHERE n = 3", {"t:c"}},
      });
    }
  }
}

}  // namespace
}  // namespace ostrix
