// A formula as the model holds it, turned into the text a package stores:
// the file format spells newer functions and LET and LAMBDA names with
// prefixes that users never type. Every writer of formula text uses it.
#pragma once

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

} // namespace brindlex::calculation
