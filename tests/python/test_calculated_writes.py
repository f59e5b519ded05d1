"""Calculated columns on writes through SQL (calcFieldTestV2010's Table1):
an UPDATE that gives no input of a calculated column a new value keeps its
stored bytes; a recomputed Decimal result of +, - and * over Decimal,
Currency and integer operands is Access's Decimal arithmetic (checked
against Python's decimal); a value given to a calculated column is refused
and nothing is written."""
import csv
import io
import subprocess
from decimal import ROUND_HALF_EVEN, Decimal, localcontext

import pytest

import ostrix
from conftest import copy_of, tool_path

CALC_DB = "V2010/calcFieldTestV2010.accdb"
# BigNumTest's expression as the file stores it (UTF-16LE, in the table's
# property block).
BIG_NUM_EXPRESSION = "([Salary]*[MonthlySalary]/[DecimalTest])*34.12342134"


def jetdump(path, table="Table1"):
    """The table as jetdump prints it (every stored digit), by ID."""
    out = subprocess.run([tool_path("jetdump"), path, table], check=True, capture_output=True,
                         text=True).stdout
    rows = list(csv.DictReader(io.StringIO(out, newline="")))
    return {int(row["ID"]): row for row in rows}


def calculated_decimal(value):
    """A Decimal as a calculated Decimal holds it: the most places (at most
    28) whose coefficient fits 96 bits, rounded half to even."""
    places = max(-value.as_tuple().exponent, 0)
    for p in range(min(places, 28), -1, -1):
        q = value.quantize(Decimal(1).scaleb(-p), rounding=ROUND_HALF_EVEN)
        if abs(q.scaleb(p)) < 2 ** 96:
            return q
    raise OverflowError(value)


def patch_big_num_expression(path, expression):
    """Gives BigNumTest another expression of at most the same length
    (filled with spaces), in every copy of the property text."""
    assert len(expression) <= len(BIG_NUM_EXPRESSION)
    old = BIG_NUM_EXPRESSION.encode("utf-16-le")
    new = expression.ljust(len(BIG_NUM_EXPRESSION)).encode("utf-16-le")
    with open(path, "rb") as f:
        data = f.read()
    assert old in data
    with open(path, "wb") as f:
        f.write(data.replace(old, new))


def test_an_update_keeps_calculated_values_whose_inputs_it_keeps(tmp_path):
    path = copy_of(tmp_path, CALC_DB)
    with open(path, "rb") as f:
        original = f.read()
    before = jetdump(path)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    # Nothing changes: nothing is written, not even the calculated values
    # Access computed in Decimal arithmetic (BigNumTest) or stored with
    # their zeros (DecimalTest 50.325000).
    cur.execute("UPDATE Table1 SET FirstName = FirstName")
    assert cur.rowcount == 4
    # Every column given the value SQL reads from it (a Currency amount and
    # a Decimal as their nearest doubles) is no change either.
    cur.execute("SELECT * FROM Table1")
    names = [d[0] for d in cur.description]
    cur.fetchall()
    cur.execute("UPDATE Table1 SET " + ", ".join(f'"{n}" = "{n}"' for n in names))
    assert cur.rowcount == 4
    con.commit()
    with open(path, "rb") as f:
        assert f.read() == original
    # Another column changes: the row is rewritten, its calculated values
    # keep their stored digits.
    cur.execute("UPDATE Table1 SET City = 'Gotham'")
    con.commit()
    con.close()
    after = jetdump(path)
    calculated = ["LastFirst", "LastFirstLen", "MonthlySalary", "IsRich", "AllNames", "WeeklySalary", "SalaryTest",
                  "BoolTest", "DecimalTest", "FloatTest", "BigNumTest"]
    for key, row in before.items():
        assert {c: after[key][c] for c in calculated} == {c: row[c] for c in calculated}, key
        assert after[key]["City"] == "Gotham"
    assert before[1]["BigNumTest"] == "56505085819.424791296572280180"
    assert before[1]["DecimalTest"] == "50.325000"


# (Salary, Popularity, ID) set by the UPDATE; texts keep every digit.
INPUTS = [
    ("1000000.5", "50.325", 1),  # Popularity as stored: Salary alone changes
    ("123456.7891", "102030405060.654321", 2),
    ("-922337203685.4775", "0.000001", 3),
    ("0.0001", "-999999999999.999999", 4),
]


@pytest.mark.parametrize("salary,popularity,key", INPUTS)
def test_a_recomputed_decimal_is_computed_in_decimal_arithmetic(tmp_path, salary, popularity, key):
    path = copy_of(tmp_path, CALC_DB)
    expression = "[Salary]*[Popularity]*[Popularity]-[ID]+[Salary]"
    patch_big_num_expression(path, expression)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("UPDATE Table1 SET Salary = ?, Popularity = ? WHERE ID = ?", (salary, popularity, key))
    assert cur.rowcount == 1
    con.commit()
    con.close()
    row = jetdump(path)[key]
    s, p = Decimal(row["Salary"]), Decimal(row["Popularity"])
    assert (s, p) == (Decimal(salary), Decimal(popularity))
    # Currency enters with its 4 places, Decimal(18, 6) with its 6; every
    # result is rounded as Access's Decimal arithmetic leaves it.
    with localcontext() as context:
        context.prec = 200
        s = s.quantize(Decimal("0.0001"))
        p = p.quantize(Decimal("0.000001"))
        expected = calculated_decimal(s * p)
        expected = calculated_decimal(expected * p)
        expected = calculated_decimal(expected - key)
        expected = calculated_decimal(expected + s)
    assert row["BigNumTest"] == str(expected)


def test_division_and_doubles_stay_double(tmp_path):
    """The fixture's own BigNumTest divides: recomputed, it is the double
    Access's Decimal result comes close to (the README says so)."""
    path = copy_of(tmp_path, CALC_DB)
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    cur.execute("UPDATE Table1 SET Salary = Salary + 1 WHERE ID = 1")
    con.commit()
    con.close()
    row = jetdump(path)[1]
    value = (Decimal("1000001") * Decimal(row["MonthlySalary"]) / Decimal("50.325")) * Decimal("34.12342134")
    assert float(row["BigNumTest"]) == pytest.approx(float(value), rel=1e-14)
    assert len(row["BigNumTest"].replace("-", "").replace(".", "").lstrip("0")) <= 17


@pytest.mark.parametrize("statement,column", [
    ("UPDATE Table1 SET BigNumTest = 1 WHERE ID = 1", "BigNumTest"),
    ("UPDATE Table1 SET City = 'x', LastFirst = 'Someone' WHERE ID = 2", "LastFirst"),
    ("UPDATE Table1 SET IsRich = NOT IsRich", "IsRich"),
    ("INSERT INTO Table1 (ID, FirstName, LastName, AllNames) VALUES (9, 'a', 'b', 'c')", "AllNames"),
])
def test_a_value_for_a_calculated_column_is_refused(tmp_path, statement, column):
    path = copy_of(tmp_path, CALC_DB)
    with open(path, "rb") as f:
        original = f.read()
    con = ostrix.connect(Database=path)
    cur = con.cursor()
    with pytest.raises(ostrix.OperationalError) as raised:
        cur.execute(statement)
    assert f'Column "{column}" is calculated from an expression: it cannot be given a value' in str(raised.value)
    con.commit()
    con.close()
    with open(path, "rb") as f:
        assert f.read() == original
