// Binding names of LET and LAMBDA: the one key every binding is stored and
// looked up by.
#pragma once

#include <string>
#include <string_view>

namespace brindlex::calculation {

/// One leading "_xlpm." (any ASCII case) dropped, the rest lower-cased as a
/// whole text, capital sigma at the end of a word becoming final sigma.
[[nodiscard]] std::string normalize_binding_name(std::string_view name);

} // namespace brindlex::calculation
