// The one error record that leaves the service layer: a kind, a stable dotted
// code, a fixed English message and up to three optional texts. Every engine
// error family becomes one through its own mapper.
#pragma once

#include "brindlex/common/kind_texts.h"
#include "brindlex/service/interop_error_list.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The engine errors the mappers take, declared only: each mapper's caller has
// the family it maps.
namespace brindlex::workbook {
class ValidationError;
struct WorkbookModel;
} // namespace brindlex::workbook
namespace brindlex::xlsx {
struct XlsxReadError;
struct XlsxWriteError;
} // namespace brindlex::xlsx
namespace brindlex::calculation {
struct SessionError;
struct DefinedNameAnalysisError;
} // namespace brindlex::calculation

namespace brindlex::service {

enum class InteropErrorKind : std::uint8_t { Input = 0, Validation = 1, Read = 2, Write = 3, State = 4 };

/// "input", "validation", "read", "write", "state".
[[nodiscard]] std::string_view interop_error_kind_text(InteropErrorKind kind);

enum class InteropCode : std::uint8_t { BX_INTEROP_ERRORS(BX_KIND_ENUMERATOR) };

[[nodiscard]] std::string_view interop_code_text(InteropCode code);
[[nodiscard]] std::string_view interop_code_message(InteropCode code);
[[nodiscard]] InteropErrorKind interop_code_kind(InteropCode code);

struct InteropErrorExtras {
    std::optional<std::string> source_code;
    std::optional<std::string> source_id;
    std::optional<std::string> detail;
};

/// Holds the optional texts in a block of their own, so a result that may
/// carry an error stays small. Moved, never shared.
class InteropError {
public:
    InteropError(InteropErrorKind kind, std::string code, std::string message, InteropErrorExtras extras);
    InteropError(InteropError&&) noexcept = default;
    InteropError& operator=(InteropError&&) noexcept = default;

    [[nodiscard]] InteropErrorKind kind() const { return m_kind; }
    [[nodiscard]] const std::string& code() const { return m_code; }
    [[nodiscard]] const std::string& message() const { return m_message; }
    [[nodiscard]] const std::optional<std::string>& source_code() const { return m_extras->source_code; }
    [[nodiscard]] const std::optional<std::string>& source_id() const { return m_extras->source_id; }
    [[nodiscard]] const std::optional<std::string>& detail() const { return m_extras->detail; }
    /// The message, then ": " and the detail where the message does not
    /// already end with them (read and write errors fold their detail in).
    [[nodiscard]] std::string display() const;

private:
    std::string m_code;
    std::string m_message;
    std::unique_ptr<InteropErrorExtras> m_extras;
    InteropErrorKind m_kind;
};

/// Copies the borrowed code and message; the extras are moved in.
[[nodiscard]] InteropError interop_error_new(InteropErrorKind kind, std::string_view code, std::string_view message,
                                             InteropErrorExtras extras = {});
/// As interop_error_new with a message formatted at run time.
[[nodiscard]] InteropError interop_error_with_message(InteropErrorKind kind, std::string_view code, std::string message,
                                                     InteropErrorExtras extras = {});

/// A boundary error by its code, with its fixed kind and message, no source
/// code and no source id; `detail` only where the code carries one.
[[nodiscard]] InteropError interop_error(InteropCode code, std::optional<std::string> detail = std::nullopt);

/// The sheets a not-found detail names before it only counts the rest.
inline constexpr std::size_t max_detail_sheet_names = 5;

/// "interop.sheet.not_found" whose detail names the sheet asked for and the
/// sheets there are: `first_names` (the first few, in workbook order), then
/// `sheet_count`, the number of them all.
[[nodiscard]] InteropError sheet_not_found_error(std::string_view asked, std::span<const std::string_view> first_names,
                                                 std::size_t sheet_count);
/// The same with the sheets of the workbook.
[[nodiscard]] InteropError sheet_not_found_error(std::string_view asked, const workbook::WorkbookModel& workbook);

[[nodiscard]] InteropError session_unavailable_error();
[[nodiscard]] InteropError change_invalid_error(std::string detail);
/// What was wrong with a value given as a number; the message says which.
enum class NumberProblem : std::uint8_t { Boolean, NotANumber, TooLarge };
/// Boolean keeps the code's fixed message; NotANumber names `type_name`.
/// `detail`, when given, says more (a date's serial, the value, the cell).
[[nodiscard]] InteropError number_invalid_error(NumberProblem problem = NumberProblem::Boolean,
                                                std::string_view type_name = {},
                                                std::optional<std::string> detail = std::nullopt);
[[nodiscard]] InteropError session_closed_error();
[[nodiscard]] InteropError page_limit_invalid_error();
[[nodiscard]] InteropError page_offset_invalid_error();
[[nodiscard]] InteropError change_payload_invalid_error(std::string detail);
[[nodiscard]] InteropError calculation_mode_invalid_error();
[[nodiscard]] InteropError revision_or_cursor_invalid_error();
[[nodiscard]] InteropError arithmetic_semantics_invalid_error();
[[nodiscard]] InteropError request_id_exhausted_error();
[[nodiscard]] InteropError financial_solver_semantics_invalid_error();

/// "session.cancelled" as the calculation commit reports a request that is no
/// longer current: its own message, no optional text.
[[nodiscard]] InteropError calculation_superseded_error();

/// Kind validation; the message is the rendered validation message.
[[nodiscard]] InteropError interop_error_from_validation(const workbook::ValidationError& error);
/// As interop_error_from_validation, with `detail` as the detail.
[[nodiscard]] InteropError interop_error_from_validation(const workbook::ValidationError& error, std::string detail);

/// What an address argument must hold: one cell ("B2"), or a range of two
/// cells joined by ":" ("B2:D5").
enum class AddressForm : std::uint8_t { Cell, Range };

/// The validation error of an address that does not parse, with a detail
/// that names the argument (or batch field), quotes its text and says what
/// the argument takes: `start: "A1:B2" is not one cell address; ...`.
[[nodiscard]] InteropError interop_error_from_address(const workbook::ValidationError& error,
                                                      std::string_view argument, std::string_view text,
                                                      AddressForm form);

/// Kind read; the cause is dropped.
[[nodiscard]] InteropError interop_error_from_read(xlsx::XlsxReadError error);
/// Kind write; the cause is dropped.
[[nodiscard]] InteropError interop_error_from_write(xlsx::XlsxWriteError error);
/// Kind state; the fixed message, the session's detail kept.
[[nodiscard]] InteropError interop_error_from_session(calculation::SessionError error);
/// Kind input for an unknown current sheet, state otherwise.
[[nodiscard]] InteropError interop_error_from_defined_name(calculation::DefinedNameAnalysisError error);

} // namespace brindlex::service
