// The embedded interpreter of the test program (a global test environment)
// and the helpers of PyTestSupport.h.
#include "PyTestSupport.h"

#include "python/module/PythonAccess.h"

namespace ostrix::pytest {

namespace {

// Runs one embedded interpreter for the whole test program and gives the helpers a shared
// dictionary to evaluate in. The environment fills that dictionary in SetUp and drops it in
// TearDown. Eval and Exec use it as globals and locals at once, so a name bound by one Exec stays
// visible to later calls, across tests too. Failures become text through TakeError, which clears
// the pending exception.
PyObject* g_namespace = nullptr;

class PythonEnvironment : public testing::Environment {
public:
  void SetUp() override {
    // Has to precede initialization: the interpreter reads its table of built-in modules then, and
    // the import in SetUp relies on the entry.
    PyImport_AppendInittab("ostrix", PyInit_ostrix);
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    ASSERT_FALSE(PyStatus_Exception(status)) << (status.err_msg ? status.err_msg : "");
    g_namespace = PyDict_New();
    PyDict_SetItemString(g_namespace, "__builtins__", PyEval_GetBuiltins());
    Exec("import ostrix, datetime, array, decimal");
  }
  void TearDown() override {
    // The dictionary is released while the interpreter still runs; a decref after finalization
    // would be invalid.
    Py_CLEAR(g_namespace);
    Py_FinalizeEx();
  }
};

const auto* const g_environment = testing::AddGlobalTestEnvironment(new PythonEnvironment);

}  // namespace

TPyRef Eval(const std::string& expression) {
  TPyRef value = TPyRef::Steal(PyRun_String(expression.c_str(), Py_eval_input, g_namespace, g_namespace));
  // The message is built only on failure, so TakeError runs only when an exception is pending. The
  // caller then gets an empty reference.
  EXPECT_TRUE(value) << expression << ": " << TakeError();
  return value;
}

void Exec(const std::string& statements) {
  TPyRef value = TPyRef::Steal(PyRun_String(statements.c_str(), Py_file_input, g_namespace, g_namespace));
  EXPECT_TRUE(value) << statements << ": " << TakeError();
}

std::string Str(PyObject* obj) {
  TPyRef text = TPyRef::Steal(PyObject_Str(obj));
  if (!text) return "<str() failed: " + TakeError() + ">";
  return PyUnicode_AsUTF8(text.get());
}

std::string TakeError() {
  if (!PyErr_Occurred()) return {};
  PyObject *type, *value, *traceback;
  // Fetching clears the error indicator and hands over the references, so the Python calls below
  // start without a pending exception.
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  // The class by its module and name ("ostrix.Error"; built-ins by name).
  TPyRef module = TPyRef::Steal(PyObject_GetAttrString(type, "__module__"));
  TPyRef name = TPyRef::Steal(PyObject_GetAttrString(type, "__qualname__"));
  std::string text = Str(name.get());
  if (module && Str(module.get()) != "builtins") text = Str(module.get()) + "." + text;
  text += ": " + Str(value);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  return text;
}

std::string PendingErrorCode() {
  if (!PyErr_Occurred()) return {};
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  std::string code;
  if (PyObject_HasAttrString(value, "error_code")) {
    TPyRef attr = TPyRef::Steal(PyObject_GetAttrString(value, "error_code"));
    TPyRef repr = TPyRef::Steal(PyObject_Repr(attr.get()));
    code = PyUnicode_AsUTF8(repr.get());
  }
  // Restoring takes the references back, so nothing is released here, unlike in TakeError.
  PyErr_Restore(type, value, traceback);
  return code;
}

}  // namespace ostrix::pytest
