// Binding of fast-call arguments to parameters, and the conversions of
// Python arguments to engine values. Every function answers false with a
// Python error set on failure: the runtime's TypeError naming the parameter,
// or a BrindlexError of kind input for the engine's own conversions.
#pragma once

#include "brindlex/bindings/python/py_ref.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brindlex::python {

struct Parameters {
    const char* method;
    std::initializer_list<const char*> positional; ///< positional-or-keyword, in order
    std::size_t required;                          ///< the first `required` positional ones
    std::initializer_list<const char*> keyword_only;
};

/// Fills `values` (positional parameters, then keyword-only ones; borrowed,
/// null when not given). Too many positional arguments, a missing required
/// one, an unknown keyword or a parameter given twice raise TypeError.
[[nodiscard]] bool bind_arguments(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames, std::span<PyObject*> values);

/// A float, an int or anything with __float__ or __index__; never a bool.
[[nodiscard]] bool extract_number(PyObject* object, double& out);
/// As extract_number for the value of a single-cell edit: the refusal quotes
/// the value (a short repr; a date's detail gives its serial, as refuse_date's)
/// and names the cell, "cell Sheet1!B2".
[[nodiscard]] bool extract_cell_number(PyObject* object, std::string_view date_system, std::string_view sheet,
                                       std::string_view address, double& out);
/// After a conversion of a single-cell edit's argument raised TypeError: the
/// same TypeError naming the cell too ("...; cell Sheet1!B2"). Any other error
/// stays as it is. Always false.
[[nodiscard]] bool name_cell_in_type_error(std::string_view sheet, std::string_view address);
/// After extract_number refused `object`: a datetime.date or datetime.datetime
/// is refused again with a detail that names `parameter`, says to give its
/// serial number and how to compute it in `date_system` ("excel_1900" or
/// "excel_1904"; empty when unknown: for both). Anything else keeps the error
/// set. Always false.
[[nodiscard]] bool refuse_date(PyObject* object, const char* parameter, std::string_view date_system);
/// The detail refuse_date gives for a datetime.date or datetime.datetime
/// (`parameter`, then its serial and how to compute it); none for anything
/// else. Keeps whatever Python error is set.
[[nodiscard]] std::optional<std::string> date_refusal_detail(PyObject* object, std::string_view parameter,
                                                             std::string_view date_system);
/// An int (not a bool) in 0 to 2^64-1.
[[nodiscard]] bool extract_revision_or_cursor(PyObject* object, std::uint64_t& out);
/// Null or None is 0; else an int (not a bool) in 0 to 2^32-1.
[[nodiscard]] bool extract_page_limit(PyObject* object, std::uint32_t& out);
/// Null or None is 0; else an int (not a bool) in 0 to 2^64-1.
[[nodiscard]] bool extract_page_offset(PyObject* object, std::uint64_t& out);

/// A str taken as UTF-8.
[[nodiscard]] bool extract_text(PyObject* object, const char* parameter, std::string& out);
/// Null or None gives nothing; else as extract_text.
[[nodiscard]] bool extract_optional_text(PyObject* object, const char* parameter, std::optional<std::string>& out);
/// Exactly a bool (or NumPy's boolean scalar); null keeps `out`.
[[nodiscard]] bool extract_boolean(PyObject* object, const char* parameter, bool& out);
/// A str or os.PathLike giving a str, encoded with the file-system encoding.
[[nodiscard]] bool extract_path(PyObject* object, const char* parameter, std::string& out);
/// A bytes object (or subclass), copied.
[[nodiscard]] bool extract_bytes(PyObject* object, const char* parameter, std::string& out);

} // namespace brindlex::python
