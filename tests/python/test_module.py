"""The importable module: attributes, exception classes, documentation."""
import importlib
import sys

import pytest

import ostrix

EXCEPTIONS = {
    # name: base
    "Warning": Exception,
    "Error": Exception,
    "InterfaceError": "Error",
    "DatabaseError": "Error",
    "DataError": "DatabaseError",
    "OperationalError": "DatabaseError",
    "IntegrityError": "DatabaseError",
    "InternalError": "DatabaseError",
    "ProgrammingError": "DatabaseError",
    "NotSupportedError": "DatabaseError",
}

FUNCTIONS = ["connect", "Date", "Time", "Timestamp", "DateFromTicks", "TimeFromTicks",
             "TimestampFromTicks", "Binary"]


def test_constants():
    assert ostrix.apilevel == "2.0"
    assert ostrix.threadsafety == 2
    assert ostrix.paramstyle == "named"
    assert ostrix.version == "1.1.1"
    assert all(type(v) is t for v, t in [(ostrix.apilevel, str), (ostrix.threadsafety, int),
                                        (ostrix.paramstyle, str), (ostrix.version, str)])


def test_attributes_are_exactly_those_of_the_module():
    public = {name for name in dir(ostrix) if not name.startswith("__")}
    expected = set(EXCEPTIONS) | set(FUNCTIONS) | {
        "STRING", "BINARY", "NUMBER", "DATETIME", "ROWID", "binary", "specific", "NaN", "Infinity",
        "connection_pool", "apilevel", "threadsafety", "paramstyle", "version", "ProcedureNotSupportedError"}
    assert public == expected
    assert not hasattr(ostrix, "NegInfinity")


@pytest.mark.parametrize("name,base", EXCEPTIONS.items())
def test_exception_classes(name, base):
    cls = getattr(ostrix, name)
    expected_base = base if isinstance(base, type) else getattr(ostrix, base)
    assert cls.__bases__ == (expected_base,)
    assert cls.__module__ == "ostrix" and cls.__name__ == name
    assert f"{cls.__module__}.{cls.__qualname__}" == f"ostrix.{name}"
    assert cls.__doc__ and len(cls.__doc__) > 40


def test_the_procedure_call_error_is_of_both_classes_a_caller_may_catch():
    cls = ostrix.ProcedureNotSupportedError
    assert cls.__bases__ == (ostrix.NotSupportedError, ostrix.OperationalError)
    assert cls.__module__ == "ostrix" and cls.__doc__ and len(cls.__doc__) > 40


def test_exception_hierarchy():
    assert issubclass(ostrix.OperationalError, ostrix.DatabaseError)
    assert issubclass(ostrix.DatabaseError, ostrix.Error)
    assert not issubclass(ostrix.Warning, ostrix.Error)
    with pytest.raises(ostrix.Error):
        raise ostrix.IntegrityError("x")


def test_module_documentation():
    doc = ostrix.__doc__
    assert doc.startswith("ostrix for Access (DB API 2.0 interface)\r\n\r\n")
    assert "\r\nVersion: 1.1.1\r\n" in doc
    head, _, address = doc.rpartition("\r\n")
    assert head.endswith("\r\n\r\nHomepage:")
    assert address.startswith("    ") and address.strip().endswith("python/Access")
    assert "\n" not in doc.replace("\r\n", "")  # every line ends with CR LF


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_have_documentation(name):
    doc = getattr(ostrix, name).__doc__
    assert doc and "SYNTAX" in doc
    assert f"{name}(" in doc or name == "connect" and "connect(connection string" in doc


def test_connect_documentation_lists_the_connection_parameters():
    doc = ostrix.connect.__doc__
    assert "CONNECTION PARAMETERS" in doc
    for key in ("Database", "ReadOnly", "PoolId", "DisablePooling"):
        assert f"`{key}`" in doc


@pytest.mark.parametrize("obj", [ostrix.binary, ostrix.STRING, type(ostrix.NaN), type(ostrix.Infinity),
                                 type(-ostrix.Infinity)])
def test_types_have_documentation(obj):
    assert type(obj).__doc__ if not isinstance(obj, type) else obj.__doc__


def test_type_names():
    assert ostrix.binary.__name__ == "binary" and ostrix.binary.__module__ == "ostrix"
    assert type(ostrix.STRING).__name__ == "dbtype"
    assert type(ostrix.NaN).__qualname__ == "NaN"
    assert type(-ostrix.Infinity).__qualname__ == "-Infinity"


def test_reimport_gives_the_same_exception_classes():
    error = ostrix.Error
    binary = ostrix.binary
    del sys.modules["ostrix"]
    again = importlib.import_module("ostrix")
    assert again.Error is error and again.binary is binary
