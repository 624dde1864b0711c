// Fast-call arguments bound with the runtime's own TypeError texts, then
// converted; a date given for a number is refused with the expression that
// turns it into its serial in the workbook's date system.
#include "brindlex/bindings/python/arguments.h"

#include "brindlex/bindings/python/error.h"
#include "brindlex/service/edit/edit_service.h"

#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace brindlex::python {

namespace {

// Python's bool is a subclass of int, so PyLong_Check alone would let True through as 1.
bool is_integer(PyObject* object) { return PyLong_Check(object) && !PyBool_Check(object); }

// The constant false lets a caller raise and leave in one return statement. The type name is cut
// at 200 bytes.
bool raise_type(const char* parameter, const char* expected, PyObject* object)
{
    PyErr_Format(PyExc_TypeError, "argument '%s' must be %s, not %.200s", parameter, expected, Py_TYPE(object)->tp_name);
    return false;
}

bool raise_own(service::InteropError error)
{
    raise_interop_error(std::move(error));
    return false;
}

/// The place of `name` among `names`.
std::optional<std::size_t> slot_of(std::initializer_list<const char*> names, const char* name)
{
    // Compares characters, not pointers, and answers nothing rather than a number for an unknown
    // name, since 0 is a valid slot.
    std::size_t slot = 0;
    for (const char* candidate : names) {
        if (std::strcmp(candidate, name) == 0)
            return slot;
        ++slot;
    }
    return std::nullopt;
}

/// An int (not a bool) that `Unsigned` holds; anything else raises `invalid()`.
template <typename Unsigned>
bool extract_unsigned(PyObject* object, service::InteropError (*invalid)(), Unsigned& out)
{
    if (!is_integer(object))
        return raise_own(invalid());
    unsigned long long value = PyLong_AsUnsignedLongLong(object);
    // The conversion returns the largest 64-bit value both for an error and for a genuine 2^64-1;
    // only PyErr_Occurred tells them apart. Negative and larger integers arrive here as errors,
    // while the second test catches values too wide for a smaller type, such as 4294967296 for 32
    // bits.
    if ((value == static_cast<unsigned long long>(-1) && PyErr_Occurred())
        || value > std::numeric_limits<Unsigned>::max()) {
        // Python's own OverflowError, if there is one, gives way to the engine's error.
        PyErr_Clear();
        return raise_own(invalid());
    }
    out = static_cast<Unsigned>(value);
    return true;
}

/// Null or None is 0; else as extract_unsigned.
template <typename Unsigned>
bool extract_optional_unsigned(PyObject* object, service::InteropError (*invalid)(), Unsigned& out)
{
    out = 0;
    if (!object || object == Py_None)
        return true;
    return extract_unsigned(object, invalid, out);
}

} // namespace

// The arguments come in the vectorcall layout: positional values first, then one value for each
// name in `kwnames`. For changes_since(5, limit=10), `nargs` is 1 and `args` holds 5 and 10; 5
// goes to slot 0, and "limit", the first keyword-only name, goes to slot 0 + 1. `values` needs a
// slot for each positional and each keyword-only parameter.
bool bind_arguments(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> values)
{
    const std::size_t positional_count = parameters.positional.size();
    // Null means "not given"; the duplicate and required tests below rely on it.
    for (PyObject*& value : values)
        value = nullptr;
    // Checked before copying, so the loop below cannot run past the positional slots. A method
    // with no positional names refuses any positional argument here.
    if (static_cast<std::size_t>(nargs) > positional_count) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional argument%s (%zd given)", parameters.method,
                     positional_count, positional_count == 1 ? "" : "s", nargs);
        return false;
    }
    for (Py_ssize_t index = 0; index < nargs; ++index)
        values[static_cast<std::size_t>(index)] = args[index];
    const Py_ssize_t keyword_count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t index = 0; index < keyword_count; ++index) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, index);
        const char* keyword_text = PyUnicode_AsUTF8(keyword);
        // The conversion fails for a name that has no UTF-8 form, such as one with a lone
        // surrogate; Python has set the error then.
        if (!keyword_text)
            return false;
        std::optional<std::size_t> slot = slot_of(parameters.positional, keyword_text);
        if (!slot) {
            slot = slot_of(parameters.keyword_only, keyword_text);
            if (slot)
                *slot += positional_count;
        }
        if (!slot) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", parameters.method,
                         keyword_text);
            return false;
        }
        // The slot is already filled when a parameter was passed by position and is now named as
        // well.
        if (values[*slot]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", parameters.method,
                         keyword_text);
            return false;
        }
        values[*slot] = args[nargs + index];
    }
    std::size_t slot = 0;
    for (const char* name : parameters.positional) {
        // Only positional parameters can be required. A keyword-only one that is missing stays
        // null, and the caller supplies its default.
        if (slot < parameters.required && !values[slot]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", parameters.method, name);
            return false;
        }
        ++slot;
    }
    return true;
}

namespace {

/// What keeps `object` from being a number; nothing, and `out` set, for one.
/// No Python error is left set.
std::optional<service::NumberProblem> number_problem(PyObject* object, double& out)
{
    // Tested first, because PyFloat_AsDouble would turn True into 1.0 without complaint.
    if (PyBool_Check(object))
        return service::NumberProblem::Boolean;
    double value = PyFloat_AsDouble(object);
    // -1.0 is both a legitimate number and the sign of failure, so the error indicator decides.
    if (value == -1.0 && PyErr_Occurred()) {
        // Must be asked before the error is cleared. An int such as 10**400 raises OverflowError
        // and counts as too large; any other exception, including one from the object's own
        // __float__, counts as not a number.
        const bool too_large = PyErr_ExceptionMatches(PyExc_OverflowError);
        PyErr_Clear();
        return too_large ? service::NumberProblem::TooLarge : service::NumberProblem::NotANumber;
    }
    out = value;
    return std::nullopt;
}

/// Longest repr a refusal quotes; a longer one is not quoted.
constexpr Py_ssize_t max_quoted_repr_bytes = 64;

/// repr(object) when it is short; keeps whatever Python error is set.
std::optional<std::string> short_repr(PyObject* object)
{
    std::optional<std::string> shown;
    // Takes the pending error out of the interpreter, since repr may run Python code and must not
    // start with an exception set. It is put back below, and a null puts back "no error".
    PyObject* raised = PyErr_GetRaisedException();
    if (PyRef repr{PyObject_Repr(object)}) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(repr.get(), &size);
        // The limit counts UTF-8 bytes, not characters: 64 bytes are still quoted, 65 are not.
        if (text && size <= max_quoted_repr_bytes)
            shown.emplace(text, static_cast<std::size_t>(size));
    }
    // Drops an error raised by repr or by the conversion to UTF-8; such an object is simply not
    // quoted.
    PyErr_Clear();
    PyErr_SetRaisedException(raised);
    return shown;
}

} // namespace

bool extract_number(PyObject* object, double& out)
{
    auto problem = number_problem(object, out);
    if (!problem)
        return true;
    return raise_own(service::number_invalid_error(*problem, Py_TYPE(object)->tp_name));
}

bool extract_cell_number(PyObject* object, std::string_view date_system, std::string_view sheet,
                         std::string_view address, double& out)
{
    auto problem = number_problem(object, out);
    if (!problem)
        return true;
    std::optional<std::string> detail = date_refusal_detail(object, "value", date_system);
    // A date's detail comes first, as it already tells the caller what to write instead. Otherwise
    // the repr is quoted: the text 'abc' gives "value: 'abc'".
    if (!detail && *problem != service::NumberProblem::TooLarge) {
        if (auto shown = short_repr(object))
            detail = "value: " + *shown;
    }
    // An int too large for a float is not quoted: its digits could be countless.
    service::InteropError error = service::number_invalid_error(*problem, Py_TYPE(object)->tp_name, std::move(detail));
    return raise_own(service::single_cell_refusal(std::move(error), sheet, address));
}

bool name_cell_in_type_error(std::string_view sheet, std::string_view address)
{
    // Python requires an error to be set when this is asked, so the function may only be called
    // after a failed conversion.
    if (!PyErr_ExceptionMatches(PyExc_TypeError))
        return false;
    PyObject* raised = PyErr_GetRaisedException();
    PyRef text(PyObject_Str(raised));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (!utf8) {
        // The message could not be read, so the original exception goes back unchanged;
        // SetRaisedException takes over the reference held in `raised`.
        PyErr_Clear();
        PyErr_SetRaisedException(raised);
        return false;
    }
    std::string message = std::string(utf8) + "; " + service::single_cell_text(sheet, address);
    // Here the original is not put back, so its reference must be released. A new TypeError
    // carries its text with the cell appended.
    Py_DECREF(raised);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
}

namespace {

enum class DateKind : std::uint8_t { NotADate, Date, DateTime };

/// Whether the object is a datetime.datetime, another datetime.date, or
/// neither; nothing with a Python error set when the module cannot be had.
std::optional<DateKind> date_kind_of(PyObject* object)
{
    PyRef module(PyImport_ImportModule("datetime"));
    if (!module)
        return std::nullopt;
    // datetime.datetime is a subclass of datetime.date and has to be tested first; in the other
    // order each datetime would be reported as a plain date.
    for (auto [name, kind] : {std::pair{"datetime", DateKind::DateTime}, std::pair{"date", DateKind::Date}}) {
        PyRef type(PyObject_GetAttrString(module.get(), name));
        if (!type)
            return std::nullopt;
        // The answer is 1, 0 or, when the check itself raised, -1.
        const int is = PyObject_IsInstance(object, type.get());
        if (is < 0)
            return std::nullopt;
        if (is == 1)
            return kind;
    }
    return DateKind::NotADate;
}

/// The expression that turns `value` (Python source) into its serial in the
/// date system, as the README's recipe writes it.
std::string serial_expression(std::string_view value, DateKind kind, std::string_view date_system)
{
    const bool from_1904 = date_system == "excel_1904";
    std::string text = "(";
    text += value;
    if (kind == DateKind::Date) {
        // The 1900 system counts a 29 February 1900 that never existed. Starting from 1899-12-30
        // makes up for it from 1 March 1900 on: that day gives 61, and 2024-01-01 gives 45292. In
        // the 1904 system 1904-01-01 is 0.
        text += from_1904 ? " - datetime.date(1904, 1, 1)).days" : " - datetime.date(1899, 12, 30)).days";
    } else {
        text += from_1904 ? " - datetime.datetime(1904, 1, 1))" : " - datetime.datetime(1899, 12, 30))";
        // Dividing by one day keeps the time as a fraction, which `.days` would drop: noon on 1
        // March 1900 gives 61.5.
        text += " / datetime.timedelta(days=1)";
    }
    return text;
}

} // namespace

std::optional<std::string> date_refusal_detail(PyObject* object, std::string_view parameter,
                                               std::string_view date_system)
{
    // The caller's error is set aside, because importing datetime and checking the type may raise
    // errors of their own. Those are cleared, so a failed check reads as "not a date".
    PyObject* raised = PyErr_GetRaisedException();
    auto kind = date_kind_of(object);
    PyErr_Clear();
    PyErr_SetRaisedException(raised);
    if (!kind || *kind == DateKind::NotADate)
        return std::nullopt;
    // A repr too long to quote is written `value`.
    std::string operand = short_repr(object).value_or("value");
    std::string detail(parameter);
    detail += *kind == DateKind::Date ? ": a date is given as its serial number, the days since the epoch of the "
                                        "workbook's date system; "
                                      : ": a datetime is given as its serial number, the days since the epoch of the "
                                        "workbook's date system with the time of day as the fraction; ";
    // With the date system unknown, both expressions are given and the reader picks the one that
    // fits the workbook.
    if (date_system.empty()) {
        detail += "for excel_1900 (dates from 1900-03-01 on) " + serial_expression(operand, *kind, "excel_1900")
                  + ", for excel_1904 " + serial_expression(operand, *kind, "excel_1904");
    } else {
        detail += "this workbook's is ";
        detail += date_system;
        detail += date_system == "excel_1904" ? ": " : " (dates from 1900-03-01 on): ";
        detail += serial_expression(operand, *kind, date_system);
    }
    return detail;
}

bool refuse_date(PyObject* object, const char* parameter, std::string_view date_system)
{
    auto detail = date_refusal_detail(object, parameter, date_system);
    // No detail means the object is no date, and the error already set by the caller's conversion
    // stays.
    if (!detail)
        return false;
    PyErr_Clear();
    return raise_own(
        service::number_invalid_error(service::NumberProblem::NotANumber, Py_TYPE(object)->tp_name, std::move(*detail)));
}

bool extract_revision_or_cursor(PyObject* object, std::uint64_t& out)
{
    // None is refused here, unlike in the two page conversions below; a caller that allows it must
    // test for it first.
    return extract_unsigned(object, service::revision_or_cursor_invalid_error, out);
}

bool extract_page_limit(PyObject* object, std::uint32_t& out)
{
    return extract_optional_unsigned(object, service::page_limit_invalid_error, out);
}

bool extract_page_offset(PyObject* object, std::uint64_t& out)
{
    return extract_optional_unsigned(object, service::page_offset_invalid_error, out);
}

bool extract_text(PyObject* object, const char* parameter, std::string& out)
{
    if (!PyUnicode_Check(object))
        return raise_type(parameter, "str", object);
    Py_ssize_t size = 0;
    // The buffer belongs to the str object, so it is copied into `out`. Passing the size keeps
    // embedded null characters.
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    if (!text)
        return false;
    out.assign(text, static_cast<std::size_t>(size));
    return true;
}

bool extract_optional_text(PyObject* object, const char* parameter, std::optional<std::string>& out)
{
    out.reset();
    if (!object || object == Py_None)
        return true;
    // Extracted into a local first, so `out` stays empty when the conversion fails.
    std::string text;
    if (!extract_text(object, parameter, text))
        return false;
    out = std::move(text);
    return true;
}

bool extract_boolean(PyObject* object, const char* parameter, bool& out)
{
    // A caller sets its default in `out` beforehand. None does not count as "not given" and is
    // refused below.
    if (!object)
        return true;
    if (PyBool_Check(object)) {
        out = object == Py_True;
        return true;
    }
    // NumPy's boolean scalar converts through its truth value.
    const char* type_name = Py_TYPE(object)->tp_name;
    // Matching the type by name needs no NumPy header or import; both spellings of the name are
    // accepted.
    if (std::strcmp(type_name, "numpy.bool") == 0 || std::strcmp(type_name, "numpy.bool_") == 0) {
        int truth = PyObject_IsTrue(object);
        if (truth < 0)
            return false;
        out = truth == 1;
        return true;
    }
    return raise_type(parameter, "bool", object);
}

bool extract_path(PyObject* object, const char* parameter, std::string& out)
{
    PyRef path(PyOS_FSPath(object));
    if (!path) {
        // Only a TypeError is reworded to name the parameter. Whatever else an object's own
        // __fspath__ raises reaches the caller as it is.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            return raise_type(parameter, "str or os.PathLike", object);
        }
        return false;
    }
    // PyOS_FSPath also lets bytes through, so they are refused here. The message names the type of
    // the path obtained, not that of the object passed.
    if (!PyUnicode_Check(path.get()))
        return raise_type(parameter, "str or os.PathLike giving str", path.get());
    PyRef encoded(PyUnicode_EncodeFSDefault(path.get()));
    if (!encoded)
        return false;
    out.assign(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
    // C file functions stop at the first null byte, so "a\0b" would otherwise name the file "a".
    if (out.find('\0') != std::string::npos) {
        PyErr_Format(PyExc_ValueError, "argument '%s' contains an embedded null byte", parameter);
        return false;
    }
    return true;
}

bool extract_bytes(PyObject* object, const char* parameter, std::string& out)
{
    if (!PyBytes_Check(object))
        return raise_type(parameter, "bytes", object);
    out.assign(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
    return true;
}

} // namespace brindlex::python
