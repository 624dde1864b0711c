// A formula as the model holds it, turned into the text a package stores:
// the file format spells newer functions and LET and LAMBDA names with
// prefixes that users never type. Every writer of formula text uses it, and
// everything that shows a stored text to a caller takes the prefixes off again.
#pragma once

#include "brindlex/workbook/validation_error.h"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::calculation {

/// The stored text: each call of a function the format added after its
/// first version gets "_xlfn." ("_xlfn._xlws." for SORT and FILTER), and
/// each LET name and LAMBDA parameter gets "_xlpm." where it is bound and
/// wherever it is used inside its scope. Names keep their letter case; text
/// literals, quoted and sheet names, structured references, references and
/// names that carry a prefix already stay as they are, so the result of a
/// stored text is that text. None when nothing changes, and for a text that
/// does not lex within the formula token limit (it is stored as it is).
[[nodiscard]] std::optional<std::string> stored_formula_text(std::string_view text);

/// The length in bytes of the stored text, counted without building it: the
/// text's own length when nothing changes.
[[nodiscard]] std::size_t stored_formula_bytes(std::string_view text);

/// FormulaTooLong (as check_formula_bytes reports it, `owner` leading the
/// limit's name) when the stored text of `text`, without its "=", is longer
/// than a package the save writes may hold and its reopen reads: the prefixes
/// the save adds count.
[[nodiscard]] std::expected<void, workbook::ValidationError> check_stored_formula_bytes(std::string_view text,
                                                                                        std::string_view owner = {});

/// The stored text as the user writes it: the inverse walk, which takes off
/// exactly the prefixes that `stored_formula_text` puts back ("_xlfn." or
/// "_xlfn._xlws." of a call of a listed function, "_xlpm." of a LET name or
/// LAMBDA parameter and its uses in scope), so storing the shown text gives
/// the same formula. Text literals, quoted and sheet names, references, the
/// prefix of a function that is stored bare or outside the list
/// (_xlfn.SINGLE, the implicit intersection, among them) stay as they are.
/// None when nothing changes: for a text without "_xl" in any letter case
/// (found without lexing) and for one that does not lex.
[[nodiscard]] std::optional<std::string> shown_formula_text(std::string_view stored);

/// A function's name without the leading "_xlfn." and "_xlws." of the file
/// format (in any letter case and number), as the user writes it; for names
/// shown alone (function usage, issue details), where nothing stores them back.
[[nodiscard]] std::string shown_function_name(std::string_view name);

} // namespace brindlex::calculation
