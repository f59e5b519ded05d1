"""The binary type and Binary()."""
import array
import ctypes
import gc
import io

import pytest

import ostrix


@pytest.mark.parametrize("value,expected", [
    ("abc", b"abc"),
    (b"abc", b"abc"),
    (bytearray(b"\x00\x01"), b"\x00\x01"),
    (array.array("B", [1, 2, 3]), b"\x01\x02\x03"),
    (array.array("h", [1]), b"\x01\x00"),
    (memoryview(b"xyz")[1:], b"yz"),
    ("a\x00b", b"a"),              # a text ends at its first zero character
    ("äö", "äö".encode()),
    ("", b""),
])
def test_value_is_a_copy_of_the_bytes(value, expected):
    b = ostrix.binary(value)
    assert b.value == expected and type(b.value) is bytes
    assert bytes(b) == expected
    assert ostrix.Binary(value) == expected


def test_binary_of_a_binary():
    inner = ostrix.binary(b"abc")
    assert ostrix.binary(inner) == b"abc"
    assert ostrix.binary(value=b"kw").value == b"kw"


def test_mutable_sources_are_copied():
    source = bytearray(b"abc")
    b = ostrix.binary(source)
    source[0] = ord("x")
    assert b.value == b"abc"


@pytest.mark.parametrize("left,right,equal", [
    (ostrix.binary("abc"), b"abc", True),
    (ostrix.binary(b"abc"), "abc", True),
    (ostrix.binary(b"abc"), b"abd", False),
    (ostrix.binary(b"abc"), ostrix.binary("abc"), True),
    (ostrix.binary(b"ab"), b"abc", False),
    (ostrix.binary(b"a"), "a\x00c", True),       # the text ends at its zero character
    (ostrix.binary(b"a\x00b"), "a\x00b", False),
    (ostrix.binary(b"abc"), 1, False),
])
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


def test_ordering_is_not_defined():
    with pytest.raises(TypeError):
        ostrix.binary(b"a") < b"b"
    with pytest.raises(TypeError):
        ostrix.binary(b"a") >= ostrix.binary(b"b")


@pytest.mark.parametrize("args,kwargs", [((), {}), ((b"a", b"b"), {}), ((b"a",), {"value": b"b"})])
def test_wrong_argument_count(args, kwargs):
    with pytest.raises(ostrix.ProgrammingError, match="^incorrect number of arguments$"):
        ostrix.binary(*args, **kwargs)


def test_unknown_keyword_is_a_type_error():
    with pytest.raises(TypeError):
        ostrix.binary(data=b"a")


@pytest.mark.parametrize("value", [1, 1.5, None, object()])
def test_unusable_values(value):
    with pytest.raises(BufferError, match="^incorrect argument type$"):
        ostrix.binary(value)
    with pytest.raises(BufferError, match="^incorrect argument type$"):
        ostrix.Binary(value)


def test_setting_value():
    b = ostrix.binary(b"abc")
    b.value = "xyz"
    assert b.value == b"xyz"
    with pytest.raises(BufferError):
        b.value = 5
    assert b.value is None
    assert bytes(b) == b"" and str(b) == "b''" and b == b""
    b.value = b"again"
    del b.value
    assert b.value is None


def test_buffer_is_read_only():
    b = ostrix.binary(b"abc")
    view = memoryview(b)
    assert view.readonly and view.tobytes() == b"abc" and len(view) == 3
    with pytest.raises(TypeError):
        view[0] = 1
    view.release()
    # A writable export is refused: nothing can write into the held bytes.
    with pytest.raises((BufferError, TypeError)):
        ctypes.c_char.from_buffer(b)
    with pytest.raises((BufferError, TypeError)):
        (ctypes.c_char * 3).from_buffer(b)
    with pytest.raises((BufferError, TypeError)):
        io.BytesIO(b"xyz").readinto(b)
    assert b.value == b"abc" and bytes(b) == b"abc"


def test_views_outlive_a_new_value():
    b = ostrix.binary(b"first")
    view = memoryview(b)
    b.value = b"second"
    del b
    gc.collect()
    assert view.tobytes() == b"first"


def test_repr_and_str():
    b = ostrix.binary(b"a'b")
    assert repr(b).startswith("<ostrix.binary object at 0x")
    assert repr(b).endswith("; value=" + repr(b"a'b") + ">")
    assert str(b) == str(b"a'b")


class Sub(ostrix.binary):
    def __init__(self, value, tag):
        super().__init__(value)
        self.tag = tag


def test_subclass_objects_are_initialised_subclass_instances():
    s = Sub(b"data", "t")
    assert type(s) is Sub and isinstance(s, ostrix.binary)
    assert s.value == b"data" and s.tag == "t" and s == b"data"
    assert repr(s).startswith("<Sub object at 0x")
    assert bytes(memoryview(s)) == b"data"
    del s
    gc.collect()


def test_object_without_value_stays_usable():
    b = ostrix.binary.__new__(ostrix.binary)
    assert b.value is None and bytes(b) == b"" and b == b"" and str(b) == "b''"
    assert repr(b).endswith("value=b''>")
