"""pandas reads a whole table through a connection of the module."""
import os
import warnings

import pandas

import ostrix
from conftest import fixtures_dir

ORDERS = os.path.join(fixtures_dir(), "large", "orders50k_v2010.accdb")


def test_read_sql_gives_every_row_with_its_dtype():
    con = ostrix.connect(Database=ORDERS, ReadOnly=True)
    try:
        with warnings.catch_warnings():
            # pandas asks for SQLAlchemy connectables and warns about any
            # other DB-API connection.
            warnings.filterwarnings("ignore", message=".*SQLAlchemy.*", category=UserWarning)
            frame = pandas.read_sql("SELECT * FROM Orders", con)
    finally:
        con.close()
    assert len(frame) == 50000
    assert {name: str(dtype) for name, dtype in frame.dtypes.items()} == {
        "OrderID": "int64", "Customer": "object", "Region": "object", "Quantity": "int64", "Price": "float64",
        "Amount": "float64", "OrderDate": "datetime64[ns]", "Shipped": "bool", "Notes": "object",
    }
    assert frame["OrderID"].is_unique
    # Notes is filled in every tenth row.
    assert frame["Notes"].notna().sum() == 5000
