// Name lookup over the function table: names and aliases in any ASCII letter
// case, the file-format prefixes, the narrow questions the parser, the walks
// and the evaluator ask; the sorted catalog the host API publishes is in
// function_catalog.h.
#pragma once

#include "brindlex/calculation/catalog/descriptor.h"
#include "brindlex/calculation/catalog/function_catalog.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

/// Looks up a name that is already upper-case in ASCII: first the whole name,
/// then the name without its leading "_XLFN.", "_XLWS." and "_XLUDF."
/// prefixes (stacked in any order and number). Null when unknown, for an
/// empty name and for a name made only of prefixes.
[[nodiscard]] const FunctionDescriptor* lookup_descriptor(std::string_view upper_name);

/// As `lookup_descriptor` after upper-casing the ASCII letters a to z only;
/// other characters, non-ASCII letters included, stay as written. Allocates
/// nothing for names of up to 64 bytes.
[[nodiscard]] const FunctionDescriptor* lookup_function(std::string_view name);

/// The canonical name of a known function; for an unknown name the upper-cased
/// name without its leading prefixes ("_xlfn.foo" gives "FOO").
[[nodiscard]] std::string canonical_function_name(std::string_view name);

/// The descriptor of a built-in callable's function. The id must come from a
/// descriptor's `callable_id` or `id`; anything else is a bug (asserted).
[[nodiscard]] const FunctionDescriptor& descriptor_for_id(FunctionId id);

/// The row with that (family, index) pair; for `Legacy` the index is not
/// compared. Null when no row has the pair.
[[nodiscard]] const FunctionDescriptor* descriptor_at(FunctionFamily family, FunctionIndex index);

/// The row of a named index, as in `descriptor_at(LambdaFunction::Let)`; never
/// null, since the names are checked against the table.
template <typename Named>
    requires requires(Named which) { family_of(which); }
[[nodiscard]] const FunctionDescriptor& descriptor_at(Named which)
{
    return *descriptor_at(family_of(which), index_of(which));
}

/// The `callable_id` of the named function (SUM, AVERAGE, MIN, MAX, COUNT,
/// COUNTA, PRODUCT and PERCENTOF carry one, equal to their canonical name);
/// none for other and for unknown names.
[[nodiscard]] std::optional<FunctionId> function_descriptor_field(std::string_view name);

struct FunctionFamilyIndex {
    FunctionFamily family = FunctionFamily::Unknown;
    FunctionIndex index = 0; ///< meaningless when the family is Unknown

    friend constexpr bool operator==(const FunctionFamilyIndex&, const FunctionFamilyIndex&) = default;
};

/// (family, index) of the named function; family Unknown (23) when the
/// catalog does not have the name.
[[nodiscard]] FunctionFamilyIndex function_family_index(std::string_view name);

/// The reference behaviour of the named function; tag UnknownFunction (4)
/// when the catalog does not have the name.
[[nodiscard]] ReferenceBehaviour function_reference_behaviour(std::string_view name);

/// The sheet-span policy of the named function; NoPolicy (25) when unknown.
[[nodiscard]] SheetSpanPolicy function_sheet_span_policy(std::string_view name);

/// For a function name written as a LAMBDA value, "_XLETA.SUM" (after any
/// format prefixes, any case), the `callable_id` of the function it names.
/// None without the "_XLETA." mark, for unknown functions and for functions
/// that carry no callable id.
[[nodiscard]] std::optional<FunctionId> resolve_eta_lambda_name(std::string_view name);

/// Whether position `position` of a call of `name` with `count` arguments
/// takes a callable; false for unknown names, for positions without a kind
/// and for LET and LAMBDA; for the MAP form only the last position.
[[nodiscard]] bool argument_takes_lambda(std::string_view name, std::uint64_t position, std::uint64_t count);
[[nodiscard]] bool argument_takes_lambda(const FunctionDescriptor& function, std::uint64_t position,
                                         std::uint64_t count);

/// The arity rule of the function with that id (max_arity_count or more: false).
[[nodiscard]] bool arity_accepts(FunctionId id, std::uint64_t count);

/// The arity rule of the named function; false for unknown names.
[[nodiscard]] bool arity_accepts(std::string_view name, std::uint64_t count);

/// Whether `text` holds one of `upper_names` anywhere, its ASCII letters a to
/// z compared as upper case and every other byte as written. A screen before
/// any parse: a name inside a longer name or inside a string counts too.
/// False for an empty text or list; each name must be upper case and not empty.
[[nodiscard]] bool text_mentions_any_name(std::string_view text, std::span<const std::string_view> upper_names);

} // namespace brindlex::calculation
