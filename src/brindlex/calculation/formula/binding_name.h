// The key of a LET binding or LAMBDA parameter name, and which keys may name
// one: letters, digits and underscores that do not read as an A1 or R1C1 cell
// reference.
#pragma once

#include <string>
#include <string_view>

namespace brindlex::calculation {

enum class BindingNameUse : bool { LetName = false, Parameter = true };

/// Whether a normalised binding key is valid: 1 to 255 characters, first an
/// ASCII or Unicode letter, a backslash or an underscore; later ones letters,
/// Unicode numerals, underscores, and (LET names only) full stops; and not a
/// cell reference inside the sheet grid in A1 or R1C1 form.
[[nodiscard]] bool is_valid_binding_key(std::string_view key, BindingNameUse use);

/// The binding key: a leading "_xlpm." dropped (ASCII case-insensitively), the
/// rest lower-cased with the full mapping and the final-sigma rule.
[[nodiscard]] std::string normalize_binding_name(std::string_view name);

} // namespace brindlex::calculation
