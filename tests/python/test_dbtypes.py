"""Type objects, NaN and Infinity."""
import pytest

import ostrix

# Every code a result column reports has a group: Yes/No and complex
# columns (whose value is the complex id) are numbers, a GUID and a NULL
# expression text.
GROUPS = {
    "STRING": {5001: "Short Text", 5032: "Long Text", 5037: "Replication ID", 5040: "Null"},
    "BINARY": {5031: "OLE Object", 5029: "Binary"},
    "NUMBER": {5008: "Byte", 5009: "Integer", 5010: "Long Integer", 5013: "Large Number", 5015: "Single",
               5016: "Double", 5019: "Decimal", 5018: "Currency", 5027: "Yes/No", 5012: "Complex",
               5020: "BCD", 5021: "Number"},
    "DATETIME": {5024: "Date/Time", 5025: "Date/Time Extended"},
    "ROWID": {},
    "specific": {},
}


@pytest.mark.parametrize("name,values", GROUPS.items())
def test_groups(name, values):
    obj = getattr(ostrix, name)
    assert type(obj).__name__ == "dbtype" and obj.name == name
    assert obj.values == values and list(obj.values) == list(values)  # in the group's order
    assert len(obj) == len(values)
    assert list(obj) == list(values.items())
    assert str(obj) == str(values)


@pytest.mark.parametrize("value,group,inside", [
    (5001, "STRING", True),
    ("Short Text", "STRING", True),
    ("short text", "STRING", False),
    (5027, "NUMBER", True),
    ("Yes/No", "NUMBER", True),
    (5027, "STRING", False),
    (5018, "NUMBER", True),
    (1, "ROWID", False),
    (2 ** 80, "NUMBER", False),
])
def test_containment(value, group, inside):
    assert (value in getattr(ostrix, group)) is inside


@pytest.mark.parametrize("value", [1.5, None, b"Short Text", True])
def test_containment_of_other_kinds(value):
    with pytest.raises(ostrix.NotSupportedError, match="^incorrect argument type$"):
        value in ostrix.ROWID


def test_items():
    assert ostrix.STRING[0] == (5001, "Short Text")
    assert ostrix.STRING[-1] == (5040, "Null")
    for index in (4, -5, 100):
        with pytest.raises(IndexError, match="^index out of range$"):
            ostrix.STRING[index]


def test_attributes_are_read_only():
    with pytest.raises(AttributeError):
        ostrix.STRING.name = "x"
    with pytest.raises(AttributeError):
        ostrix.STRING.values = {}


@pytest.mark.parametrize("name", ["STRING", "BINARY", "NUMBER", "DATETIME"])
def test_a_type_object_equals_every_code_it_holds_and_no_other(name):
    obj = getattr(ostrix, name)
    others = [getattr(ostrix, n) for n in GROUPS if n != name]
    for code in GROUPS[name]:
        assert code == obj and obj == code and not (code != obj)
        assert all(code != other and not (code == other) for other in others)
    assert obj == obj and all(obj != other for other in others)
    assert (obj == "Short Text") is False and (obj == 5001.0) is False and (obj == True) is False


def test_type_objects_stay_usable_as_keys():
    keys = {ostrix.STRING: "s", ostrix.NUMBER: "n"}
    assert keys[ostrix.STRING] == "s" and keys[ostrix.NUMBER] == "n"
    assert hash(ostrix.STRING) == hash(ostrix.STRING)
    assert len({ostrix.STRING, ostrix.STRING, ostrix.BINARY}) == 2


def test_type_object_made_from_python_is_harmless():
    empty = type(ostrix.STRING)()
    assert empty.name is None and empty.values is None
    assert len(empty) == 0 and str(empty) == "{}" and 5001 not in empty
    assert empty != 5001 and empty == empty and empty != ostrix.STRING
    with pytest.raises(IndexError):
        empty[0]


def test_nan():
    nan = ostrix.NaN
    assert (nan == nan) is True
    assert (nan != 0) is True
    assert (nan != nan) is False
    assert (nan == 0) is False
    for op in ("<", "<=", ">", ">="):
        assert eval(f"nan {op} 1") is False
    assert type(nan)() == nan  # every NaN object is a NaN


def test_infinity():
    neg = -ostrix.Infinity
    assert type(neg).__name__ == "-Infinity"
    assert f"{type(neg).__module__}.{type(neg).__qualname__}" == "ostrix.-Infinity"
    assert -ostrix.Infinity is neg
    with pytest.raises(TypeError):
        ostrix.Infinity + 1
    with pytest.raises(TypeError):
        -neg
