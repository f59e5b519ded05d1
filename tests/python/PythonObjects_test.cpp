// The object framework (row container), the classification of Python values
// and the error routing, with the interpreter embedded.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "PyTestSupport.h"
#include "base/CRTypes.h"
#include "python/module/PythonAccess.h"
#include "python/module/PythonErrors.h"
#include "python/module/PythonModule.h"

namespace ostrix {
namespace {

using pytest::Eval;
using pytest::Exec;
using pytest::Str;
using pytest::TakeError;

// --- Row container

TEST(PythonSequence, BuiltContainers) {
  // Width 0 asks for plain items and a larger Width for rows that are tuples of that many items.
  // Empty cells hold None until they are filled.
  struct Case {
    TPythonType Kind;
    int64_t Rows, Width;
    const char* Expected;
  };
  // Row counts below one still build one cell: 0 gives "(None,)" and -5 gives "[None]". A dict has
  // no cells to reserve, so its row count of 3 leaves it empty.
  for (const Case& c : std::vector<Case>{{ptTuple, 0, 0, "(None,)"},
                                         {ptList, -5, 0, "[None]"},
                                         {ptTuple, 2, 2, "((None, None), (None, None))"},
                                         {ptList, 1, 3, "[(None, None, None)]"},
                                         {ptDict, 3, 0, "{}"}}) {
    TPythonSequence seq(c.Kind, c.Rows, c.Width);
    EXPECT_EQ(Str(seq.PyObj.get()), c.Expected);
    // The None placeholders do not count as filled, so Index starts at 0 however many cells were
    // built.
    EXPECT_EQ(seq.Index, 0);
  }
  // The inner handler checks the text and then rethrows, because EXPECT_THROW passes only if the
  // exception leaves the block.
  EXPECT_THROW(
      {
        try {
          TPythonSequence(ptUnicode, 1, 0);
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "unsupported seqence type");
          throw;
        }
      },
      Exception);
}

TEST(PythonSequence, FillingRows) {
  TPythonSequence rows(ptTuple, 2, 2);
  rows.SetItem(0, 0, PyLong_FromLong(1));
  rows.SetItem(0, 1, PyLong_FromLong(2));
  // Row 1, column 0 is skipped on purpose: cells may be set in any order, and one that was never
  // set keeps its None.
  rows.SetItem(1, 1, PyUnicode_FromString("x"));
  EXPECT_EQ(Str(rows.PyObj.get()), "((1, 2), (None, 'x'))");
  EXPECT_EQ(rows.Index, 3);

  TPythonSequence listRows(ptList, 1, 2);  // the rows of a list are tuples
  listRows.SetItem(0, 1, PyLong_FromLong(7));
  EXPECT_EQ(Str(listRows.PyObj.get()), "[(None, 7)]");

  // With Width 0, Append fills the reserved cells from the front and moves Index on by one each
  // time. Two rows therefore take two items, and the third has nowhere to go.
  TPythonSequence flat(ptTuple, 2, 0);
  flat.Append(PyLong_FromLong(1));
  flat.Append(PyLong_FromLong(2));
  EXPECT_EQ(Str(flat.PyObj.get()), "(1, 2)");
  try {
    flat.Append(PyLong_FromLong(3));
    FAIL() << "a full tuple took a third item";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "cannot add an item to the tuple");
  }
  // The refusal is a C++ exception only. A Python exception left pending here would surface later
  // in some unrelated call.
  EXPECT_FALSE(PyErr_Occurred());
  EXPECT_EQ(flat.Index, 2);

  // A list grows where a tuple fills up: Append puts 5 behind the reserved None instead of
  // replacing it.
  TPythonSequence list(ptList, 1, 0);
  list.Append(PyLong_FromLong(5));
  EXPECT_EQ(Str(list.PyObj.get()), "[None, 5]");

  TPythonSequence dict(ptDict, 1, 0);
  dict.Append(PyLong_FromLong(1));  // ignored
  EXPECT_EQ(dict.Index, 0);
  // SetDictItem is the way to fill a dict, and the empty string is a key like any other, not a
  // sign for "no key".
  dict.SetDictItem("a", PyLong_FromLong(1));
  dict.SetDictItem("", PyLong_FromLong(2));
  EXPECT_EQ(Str(dict.PyObj.get()), "{'a': 1, '': 2}");
  list.SetDictItem("a", PyLong_FromLong(1));  // ignored
  EXPECT_EQ(Str(list.PyObj.get()), "[None, 5]");
}

TEST(PythonSequence, ValuesTakenOverAreReleased) {
  // A fresh object() is referenced from nowhere else, so its count can be followed exactly. Shared
  // values such as None or small integers would not do, as other code holds them too.
  TPyRef value = Eval("object()");
  const Py_ssize_t before = Py_REFCNT(value.get());
  {
    TPythonSequence dict(ptDict, 1, 0);
    // Each call is given a new reference and takes it over even when the container cannot store
    // the value. A path that returned early without releasing it would leak one reference.
    dict.Append(value.NewRef());   // dropped
    dict.SetItem(0, 0, value.NewRef());  // dropped
    TPythonSequence tuple(ptTuple, 1, 0);
    tuple.Append(value.NewRef());
    tuple.SetDictItem("k", value.NewRef());  // dropped
    // Four references were handed over and only the tuple's Append kept one, hence before + 1 and
    // not before + 4.
    EXPECT_EQ(Py_REFCNT(value.get()), before + 1);
  }
  // The end of the block destroyed both containers, which gave back the one reference still
  // stored.
  EXPECT_EQ(Py_REFCNT(value.get()), before);
}

struct WrapCase {
  const char* Expression;
  TPythonType Kind;
  int64_t Count;
  std::vector<std::string> Items;  // str() of the items
  // A missing entry means GetItem must report an empty key, so the list stays empty for containers
  // without keys.
  std::vector<std::string> Keys;
};

TEST(PythonSequence, WrappedObjects) {
  // Only text and bytes keys have a name: the key 2 reads as "", and b'k\x00z' is cut at its zero
  // byte to "k". A single value such as 42 has Count 1 yet returns itself for index 0, 1 and 2,
  // and an unknown object has Count 0.
  const std::vector<WrapCase> cases = {
      {"(1, 'a')", ptTuple, 2, {"1", "a"}, {}},
      {"[1.5]", ptList, 1, {"1.5"}, {}},
      {"{'x': 1, 2: 'b', b'k\\x00z': 3}", ptDict, 3, {"1", "b", "3"}, {"x", "", "k"}},
      {"array.array('i', [4, 5])", ptArray, 2, {"4", "5"}, {}},
      {"(i * 2 for i in range(3))", ptIterator, 3, {"0", "2", "4"}, {}},
      {"iter([])", ptIterator, 0, {}, {}},
      {"'text'", ptUnicode, 1, {"text", "text"}, {}},
      {"42", ptLong, 1, {"42", "42", "42"}, {}},
      {"None", ptNone, 1, {"None"}, {}},
      {"object()", ptUnknown, 0, {}, {}},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.Expression);
    // Holding the object in obj for the whole pass keeps the raw pointer given to the sequence
    // valid.
    TPyRef obj = Eval(c.Expression);
    TPythonSequence seq(obj.get());
    EXPECT_EQ(seq.Kind, c.Kind);
    EXPECT_EQ(seq.Count, c.Count);
    for (size_t i = 0; i < c.Items.size(); ++i) {
      // A value no case expects shows whether GetItem writes the key at all. It has to clear it to
      // "" for containers that have none.
      std::string key = "unset";
      PyObject* item = seq.GetItem(static_cast<int64_t>(i), &key);
      EXPECT_EQ(Str(item), c.Items[i]);
      EXPECT_EQ(key, i < c.Keys.size() ? c.Keys[i] : "");
    }
  }
}

TEST(PythonSequence, WrappingDrainsTheIterator) {
  // An iterator cannot tell its length, so the constructor reads it to the end to know Count. The
  // items read are kept, which is why GetItem(2) still works afterwards.
  TPyRef it = Eval("iter([1, 2, 3])");
  TPythonSequence seq(it.get());
  EXPECT_EQ(seq.Count, 3);
  EXPECT_EQ(Str(seq.GetItem(2)), "3");
  // PyIter_Next returns null both at the end and on an error, so the check for a pending exception
  // is needed to tell the two apart.
  EXPECT_EQ(PyIter_Next(it.get()), nullptr);  // nothing left
  EXPECT_FALSE(PyErr_Occurred());
}

TEST(PythonSequence, AnIteratorThatRaisesIsNoEnd) {
  // The generator yields one value before it raises, so the failure arrives in the middle of the
  // reading and not at its first step.
  Exec(
      "def failing():\n"
      "    yield 1\n"
      "    raise ValueError('generator failed')\n");
  TPyRef gen = Eval("failing()");
  // EPythonError carries no text of its own here. The Python exception stays pending in the
  // interpreter, and TakeError reads it from there.
  EXPECT_THROW(TPythonSequence seq(gen.get()), EPythonError);
  EXPECT_EQ(TakeError(), "ValueError: generator failed");
}

TEST(PythonSequence, GetItemOutOfRange) {
  TPyRef obj = Eval("(1,)");
  TPythonSequence seq(obj.get());
  // Count is 1, so index 1 is the first one past the end. Index -1 is refused too and does not
  // mean the last item as it would in Python.
  EXPECT_THROW(seq.GetItem(1), EListError);
  EXPECT_THROW(seq.GetItem(-1), EListError);
}

// --- Classification

TEST(PythonClassification, Objects) {
  // S is a str only by inheritance, and Calls differs from Plain just by its __call__. These pairs
  // show which trait decides the kind.
  Exec(
      "class S(str): pass\n"
      "class Plain: pass\n"
      "class Calls:\n"
      "    def __call__(self): pass\n"
      "def function(): pass\n");
  // Several kinds overlap, and the narrower one has to win: bool derives from int, datetime from
  // date, and a class such as int is itself callable but counts as a type. NaN is known by its
  // type, so a second instance is NaN as well, while the two infinities are told apart by sign.
  const std::vector<std::pair<const char*, TPythonType>> cases = {
      {"None", ptNone},
      {"True", ptBool},
      {"1", ptLong},
      {"2 ** 100", ptLong},
      {"1.5", ptFloat},
      {"'s'", ptUnicode},
      {"S('x')", ptUnicode},
      {"b''", ptBytes},
      {"bytearray()", ptUnknown},
      {"ostrix.binary(b'')", ptBinary},
      {"datetime.date(2024, 1, 1)", ptDate},
      {"datetime.datetime(2024, 1, 1)", ptDateTime},
      {"datetime.time(1)", ptTime},
      {"()", ptTuple},
      {"[]", ptList},
      {"{}", ptDict},
      {"array.array('b')", ptArray},
      {"ostrix.STRING", ptDbType},
      {"ostrix.NaN", ptNaN},
      {"type(ostrix.NaN)()", ptNaN},
      {"ostrix.Infinity", ptInfinity},
      {"-ostrix.Infinity", ptNegInfinity},
      {"(i for i in ())", ptIterator},
      {"iter([])", ptIterator},
      {"function", ptCallable},
      {"Calls()", ptCallable},
      {"Plain()", ptUnknown},
      {"int", ptType},
      {"decimal.Decimal(1)", ptUnknown},
  };
  for (const auto& [expression, expected] : cases) {
    TPyRef obj = Eval(expression);
    EXPECT_EQ(GetObjectPythonType(obj.get()), expected) << expression;
  }
  // A null pointer is a permitted argument and is classified like an unknown object.
  EXPECT_EQ(GetObjectPythonType(nullptr), ptUnknown);
}

TEST(PythonClassification, Types) {
  // GetPythonType answers for the instances of a type. The class int gives ptLong here, whereas
  // GetObjectPythonType, given the same class as an object, gives ptType.
  const std::vector<std::pair<const char*, TPythonType>> cases = {
      {"bool", ptBool},          {"int", ptLong},
      {"str", ptUnicode},        {"type", ptType},
      {"ostrix.binary", ptBinary}, {"type(ostrix.STRING)", ptDbType},
      {"datetime.datetime", ptDateTime}, {"type(iter(()))", ptIterator},
      {"object", ptUnknown},
  };
  for (const auto& [expression, expected] : cases) {
    TPyRef type = Eval(expression);
    // The cast holds because each expression in the table evaluates to a type object. An
    // expression that yields an instance would make it invalid.
    EXPECT_EQ(GetPythonType(reinterpret_cast<PyTypeObject*>(type.get())), expected) << expression;
  }
  EXPECT_EQ(GetPythonType(PythonKnownTypes().Specific), ptSpecific);
}

TEST(PythonClassification, DisplayNames) {
  // The position of a name is the numeric value of its kind, so "type" at position 2 belongs to
  // value 2. A kind added to the enumeration needs its name at the same place, since the loop
  // below runs up to ptObject and indexes this array with it.
  const char* expected[] = {"Unknown",  "None",        "type",     "int",       "float",     "Unicode",
                            "bytes",    "binary",      "datetime.date", "datetime.time", "datetime.datetime",
                            "bool",     "tuple",       "list",     "dict",      "array.array", "dbtype",
                            "description", "callable", "iterator", "specific", "NaN",       "Infinity",
                            "-Infinity", "Object"};
  for (int i = 0; i <= ptObject; ++i) EXPECT_EQ(PythonTypeName(static_cast<TPythonType>(i)), expected[i]);
  // A number outside the enumeration must not index past the table of names. It reads as
  // "Unknown".
  EXPECT_EQ(PythonTypeName(static_cast<TPythonType>(99)), "Unknown");
}

TEST(PythonHelpers, ArgumentCountAndText) {
  TPyRef args = Eval("(1, 2)");
  TPyRef kwds = Eval("{'a': 1}");
  // Positional and keyword arguments are added up: two in the tuple and one in the dict make 3.
  // Null and None in either place count as zero.
  EXPECT_EQ(GetArgumentCount(args.get(), kwds.get()), 3);
  EXPECT_EQ(GetArgumentCount(nullptr, kwds.get()), 1);
  EXPECT_EQ(GetArgumentCount(Py_None, Py_None), 0);

  // Text comes out as UTF-8 and ends at the first zero byte, so 'a\x00b' gives "a". Values that
  // are neither str nor bytes give "". So does a lone surrogate, which UTF-8 cannot encode, and
  // the encoding error must not stay pending.
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"'abc'", "abc"}, {"'a\\x00b'", "a"}, {"b'x\\x00y'", "x"}, {"None", ""}, {"5", ""}, {"'\\u00e4'", "\xc3\xa4"},
      {"'\\udc80'", ""}};
  for (const auto& [expression, expected] : texts) {
    TPyRef obj = Eval(expression);
    EXPECT_EQ(PyObjectToString(obj.get()), expected) << expression;
    EXPECT_FALSE(PyErr_Occurred());
  }
  // PyObjectToBytes returns a new reference, which Steal takes over. The temporary from Eval lives
  // until the end of the statement, long enough for the conversion.
  TPyRef bytes = TPyRef::Steal(PyObjectToBytes(Eval("'\\u00e4'").get()));
  EXPECT_EQ(Str(bytes.get()), "b'\\xc3\\xa4'");
  // Null without a pending exception is the answer for a value that is not text, so a caller has
  // to test the pointer and cannot rely on PyErr_Occurred.
  EXPECT_EQ(PyObjectToBytes(Eval("1").get()), nullptr);
  EXPECT_FALSE(PyErr_Occurred());
}

// --- Error routing

TEST(PythonErrors, ClassesAreSortedAndFoundInAnyCase) {
  TPythonErrorType& errors = *ModuleType->ErrorType;
  std::vector<std::string> names;
  for (int i = 0; i < errors.ExceptionCount(); ++i) names.emplace_back(errors.ExceptionNameAt(i));
  // The order ignores case. "DatabaseError" stands before "DataError" because b sorts before e,
  // whereas a comparison by bytes would put the capital E first.
  EXPECT_EQ(names, (std::vector<std::string>{"DatabaseError", "DataError", "Error", "IntegrityError",
                                             "InterfaceError", "InternalError", "NotSupportedError",
                                             "OperationalError", "ProcedureNotSupportedError", "ProgrammingError",
                                             "Warning"}));
  // An index equal to the count gives null instead of an exception.
  EXPECT_EQ(errors.ExceptionAt(errors.ExceptionCount()), nullptr);
  // Comparing pointers shows that the lookup returns the very class Python code sees, so an except
  // clause for ostrix.OperationalError catches what is raised through it.
  EXPECT_EQ(errors.FindException("operationalerror"), Eval("ostrix.OperationalError").get());
  EXPECT_EQ(errors.FindException("Nope"), nullptr);
  // "WARNING" clashes with the registered "Warning" because names are compared without case.
  // Accepting it would make a lookup ambiguous.
  EXPECT_THROW(errors.NewException("WARNING", PyExc_Exception, ""), Exception);
}

TEST(PythonErrors, ReporterLooksUpClassesByName) {
  TPythonErrorHandler& handler = ModuleErrorHandler();
  handler.RaiseError("operationalError", "failed");
  EXPECT_EQ(TakeError(), "ostrix.OperationalError: failed");
  // ImportError is no class of the module, so the name is found among Python's own exceptions,
  // again in any case.
  handler.RaiseError("IMPORTERROR", "import failed");
  EXPECT_EQ(TakeError(), "ImportError: import failed");
  // An unknown class name must still leave an exception pending. The reporter raises ImportError
  // naming the class, and the original message "x" is not part of it.
  handler.RaiseError("NoSuchError", "x");
  EXPECT_EQ(TakeError(), "ImportError: exception class \"NoSuchError\" does not exist");
  handler.RaiseException("ImportError", Exception("plain"));
  EXPECT_EQ(TakeError(), "ImportError: plain");
  handler.RaiseBuiltinError(PyExc_IndexError, "index out of range");
  EXPECT_EQ(TakeError(), "IndexError: index out of range");
  handler.RaiseError("Error", "bad \xff byte");  // a message that is no UTF-8 still reaches Python
  EXPECT_EQ(TakeError(), "ostrix.Error: bad \xef\xbf\xbd byte");
}

TEST(PythonErrors, EngineErrorsCarryTheirCodeAsText) {
  TPythonErrorHandler& handler = ModuleErrorHandler();
  // Code 0 is a code like any other and must not be taken for "no code". The quotes in the
  // expected value show that it is stored as text.
  handler.RaiseException("OperationalError", ECRError(0, "engine failure"));
  // The code has to be read before TakeError, which takes the pending exception away.
  EXPECT_EQ(pytest::PendingErrorCode(), "'0'");
  EXPECT_EQ(TakeError(), "ostrix.OperationalError: engine failure");
  handler.RaiseException("operationalerror", ECRError(-1, "minus one"));
  EXPECT_EQ(pytest::PendingErrorCode(), "'-1'");
  TakeError();
  // EConvertError is not an engine error and has no code, so none is attached.
  handler.RaiseException("DataError", EConvertError("not a number"));
  EXPECT_EQ(pytest::PendingErrorCode(), "");
  EXPECT_EQ(TakeError(), "ostrix.DataError: not a number");
}

TEST(PythonErrors, GuardRoutesEveryFailure) {
  // The guard is given the class for ordinary failures, the result to return on failure and the
  // body. The parameter is auto because each lambda has a type of its own.
  auto run = [](auto body) { return PyGuard("OperationalError", -1, body); };
  EXPECT_EQ(run([] { return 5; }), 5);
  // A lambda that only throws would be deduced to return void, so the result type is spelled out
  // for the guard to return -1 in its place.
  EXPECT_EQ(run([]() -> int { throw ECRError(19, "constraint"); }), -1);
  EXPECT_EQ(pytest::PendingErrorCode(), "'19'");
  EXPECT_EQ(TakeError(), "ostrix.OperationalError: constraint");
  // EPythonError tells the guard that Python already has the exception. The KeyError must come
  // through as it is and not be replaced by OperationalError.
  EXPECT_EQ(run([]() -> int {
              PyErr_SetString(PyExc_KeyError, "pending");
              throw EPythonError();
            }),
            -1);
  EXPECT_EQ(TakeError(), "KeyError: 'pending'");
  // Running out of memory becomes Python's MemoryError and not the class named in the call.
  EXPECT_EQ(run([]() -> int { throw std::bad_alloc(); }), -1);
  EXPECT_EQ(TakeError(), "MemoryError: ");
  EXPECT_EQ(run([]() -> int { throw std::runtime_error("std failure"); }), -1);
  EXPECT_EQ(TakeError(), "ostrix.OperationalError: std failure");
  // Even a thrown value that is no exception class has to be stopped here, since a C++ exception
  // must not unwind through the interpreter's C code.
  EXPECT_EQ(run([]() -> int { throw 42; }), -1);
  EXPECT_EQ(TakeError(), "ostrix.OperationalError: unknown error");
  EXPECT_EQ(run([]() -> int { throw EPythonError(); }), -1);  // nothing pending: still an exception
  EXPECT_EQ(TakeError(), "SystemError: error return without exception set");
}

TEST(PythonErrors, DeallocatorFailureIsUnraisableAndKeepsThePendingException) {
  // The hook keeps only the class name and the text. Storing the exception object itself could
  // keep it alive in a reference cycle.
  Exec(
      "import sys\n"
      "unraisable = []\n"
      "sys.unraisablehook = lambda u: unraisable.append((type(u.exc_value).__name__, str(u.exc_value)))\n");
  TPyRef obj = Eval("ostrix.binary(b'')");
  // This stands for an object being freed while another exception is on its way up. The guard has
  // to set the KeyError aside, report its own failure and put the KeyError back.
  PyErr_SetString(PyExc_KeyError, "kept");
  PyDeallocGuard(obj.get(), "OperationalError", [] { throw ECRError(0, "close failed"); });
  EXPECT_EQ(TakeError(), "KeyError: 'kept'");
  EXPECT_EQ(Str(Eval("unraisable").get()), "[('OperationalError', 'close failed')]");
  // Without restoring the default hook, failures in later tests would go silently into this list.
  Exec("sys.unraisablehook = sys.__unraisablehook__");
}

TEST(PythonObjects, TypeCastOperationsOfTheBaseRaise) {
  TObjectPtr<TPythonObject> obj = TPythonDbObject::Class.Create();
  // The cast holds because the object was created through the class reference of TPythonDbObject.
  auto* db = static_cast<TPythonDbObject*>(obj.get());
  ASSERT_NE(db->ErrorHandler, nullptr);
  // The handler points back to the object that owns it, so the two have to be set up together.
  EXPECT_EQ(db->ErrorHandler->Owner, db);
  // An empty result means that nothing was thrown. A call that succeeds by mistake then shows up
  // as a mismatch with the expected text.
  auto message = [](auto call) {
    try {
      call();
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // AddTypeCast is overloaded for a type number and for a column name. The explicit uint16_t and
  // string_view arguments pick the overload in each check.
  EXPECT_EQ(message([&] { db->AddTypeCast(uint16_t{5001}, dtString, 10); }),
            "The AddTypeCast procedure must be overriden");
  EXPECT_EQ(message([&] { db->AddTypeCast(std::string_view("col"), dtString, 10); }),
            "The AddTypeCast procedure must be overriden");
  EXPECT_EQ(message([&] { db->ClearTypeCast(); }), "The ClearTypeCast procedure must be overriden");
}

TEST(PythonBinaryBuffer, WritableExportIsRefused) {
  TPyRef binary = Eval("ostrix.binary(b'abc')");
  Py_buffer view;
  // A refused request leaves nothing to release, so the same view can be used for the next
  // request.
  EXPECT_EQ(PyObject_GetBuffer(binary.get(), &view, PyBUF_WRITABLE), -1);
  EXPECT_EQ(TakeError(), "BufferError: Object is not writable.");
  // ASSERT ends the test on failure, because the lines below read a view that is filled in only on
  // success.
  ASSERT_EQ(PyObject_GetBuffer(binary.get(), &view, PyBUF_FULL_RO), 0);
  EXPECT_EQ(view.readonly, 1);
  EXPECT_EQ(view.len, 3);
  EXPECT_EQ(std::string(static_cast<const char*>(view.buf), 3), "abc");
  // Each successful PyObject_GetBuffer needs its release. Until then the view holds a reference to
  // the binary object.
  PyBuffer_Release(&view);
}

TEST(PythonModuleObject, FreeingAModuleObjectFreesItsOwnNativeModule) {
  // Two more module objects (as further interpreters would make); freeing
  // the older of them must leave the latest and its objects alone.
  TPythonModule* first = Module;
  ASSERT_NE(first, nullptr);
  TPyRef second = TPyRef::Steal(PyInit_ostrix());
  ASSERT_TRUE(second) << TakeError();
  TPyRef third = TPyRef::Steal(PyInit_ostrix());
  ASSERT_TRUE(third) << TakeError();
  // Each initialisation makes Module point to the newest native module, so the value is saved here
  // to compare with after the others are freed.
  TPythonModule* thirdNative = Module;
  EXPECT_NE(thirdNative, first);
  EXPECT_EQ(thirdNative->PyObj, third.get());
  // The classes belong to the module type: every module object has the same.
  EXPECT_EQ(TPyRef::Steal(PyObject_GetAttrString(second.get(), "Error")).get(), Eval("ostrix.Error").get());

  second.reset();  // its functions refer to it (a cycle): the collector frees it
  PyGC_Collect();
  EXPECT_EQ(Module, thirdNative);
  EXPECT_EQ(thirdNative->PyObj, third.get());
  // Negating the latest module's Infinity must give that module's own NegInfinity object. It would
  // not if freeing the second module had taken shared state with it.
  TPyRef negative = TPyRef::Steal(PyNumber_Negative(thirdNative->Infinity.get()));
  EXPECT_EQ(negative.get(), thirdNative->NegInfinity.get());

  third.reset();
  PyGC_Collect();
  // With the third module gone and the second freed before it, Module has to fall back to the
  // first one, which is still imported.
  EXPECT_EQ(Module, first);
  // Only the length of the text is checked, ten characters as in "1970-01-01", because the day of
  // tick 0 depends on the local time zone.
  EXPECT_EQ(pytest::Str(Eval("ostrix.DateFromTicks(0)").get()).size(), 10u);
}

}  // namespace
}  // namespace ostrix
