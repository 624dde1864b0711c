// The tree-independent rules of call binding: which default stands in for an
// absent or empty argument, and whether the written forms of a call's
// arguments (empty, bare name, anything else) fit a function's descriptor.
#pragma once

#include "brindlex/calculation/catalog/descriptor.h"

#include <cstdint>

namespace brindlex::calculation {

/// An argument is absent when the call has fewer arguments than its
/// position, empty when written as nothing between commas, as in F(a,,c).
enum class ArgumentSituation : std::uint8_t {
    Absent = 0,
    Empty = 1,
};

/// The written form of one argument, all that validation needs to know.
enum class ArgumentForm : std::uint8_t {
    Other = 0,
    Empty = 1,    ///< an empty argument of the syntax tree
    BareName = 2, ///< a bare name of the syntax tree
};

/// The default for `position` in `situation`: the first fixed-position entry
/// that matches, only then the first repeated entry; null when none matches.
[[nodiscard]] constexpr const DefaultValue* find_argument_default(const FunctionDescriptor& descriptor,
                                                                  std::uint64_t position,
                                                                  ArgumentSituation situation)
{
    const auto admits = [situation](AppliesWhen when) {
        return situation == ArgumentSituation::Empty ? applies_to_empty(when) : applies_to_absent(when);
    };
    for (const OmittedArgumentDefault& entry : descriptor.omitted_defaults)
        if (entry.position == position && admits(entry.applies_when))
            return &entry.value;
    for (const RepeatedArgumentDefault& entry : descriptor.repeated_defaults)
        if (entry.matches(position) && admits(entry.applies_when))
            return &entry.value;
    return nullptr;
}

/// Whether the binder writes something for this default: a number, a
/// boolean, #N/A, #CALC! or a copy of the first argument. Every other tag is a
/// marker of the function's own handling and leaves the argument as written.
[[nodiscard]] constexpr bool default_substitutes(DefaultTag tag)
{
    return default_substitute(tag) != DefaultSubstitute::None;
}

/// The count and form checks of a call: the arity rule (max_arity_count or
/// more arguments always fail), a kind for every position, a bare name wherever
/// a name is required (LET names, LAMBDA parameters, ISOMITTED), and no empty
/// callable without a default unless the function accepts one. `form_of(i)`
/// answers the ArgumentForm of argument i. LET's name rules beyond the form
/// and LAMBDA's signature are checked by the callers that hold the tree.
template <typename FormOf>
[[nodiscard]] constexpr bool argument_forms_fit(const FunctionDescriptor& descriptor, std::uint64_t count,
                                                FormOf&& form_of)
{
    if (!descriptor.arity.accepts(count))
        return false;
    for (std::uint64_t position = 0; position < count; ++position) {
        const auto kind = descriptor.argument_kind(position, count);
        if (!kind)
            return false;
        const ArgumentForm form = form_of(position);
        if (*kind == ArgumentKind::BareName) {
            if (form != ArgumentForm::BareName)
                return false;
            continue;
        }
        if (form != ArgumentForm::Empty)
            continue;
        if (*kind == ArgumentKind::Callable && !descriptor.allows_empty_callable &&
            find_argument_default(descriptor, position, ArgumentSituation::Empty) == nullptr)
            return false;
    }
    return true;
}

/// Walks the defaults of a call in binding order without touching the tree:
/// first every empty argument that a substituting default replaces
/// (`substitute(position, value)`, positions ascending), then, when the
/// function has a maximum and the call is shorter, the absent trailing
/// arguments (`append(position, value)`) until the first position without a
/// substituting default. A FirstArgument default stands for a copy of the
/// call's first argument as it is at that moment; it is never appended to a
/// call without arguments.
template <typename FormOf, typename Substitute, typename Append>
constexpr void walk_argument_defaults(const FunctionDescriptor& descriptor, std::uint64_t count, FormOf&& form_of,
                                      Substitute&& substitute, Append&& append)
{
    for (std::uint64_t position = 0; position < count; ++position) {
        if (form_of(position) != ArgumentForm::Empty)
            continue;
        const DefaultValue* value = find_argument_default(descriptor, position, ArgumentSituation::Empty);
        if (value != nullptr && default_substitutes(value->tag))
            substitute(position, *value);
    }
    if (!descriptor.arity.max_args)
        return;
    for (std::uint64_t position = count; position < *descriptor.arity.max_args; ++position) {
        const DefaultValue* value = find_argument_default(descriptor, position, ArgumentSituation::Absent);
        if (value == nullptr || !default_substitutes(value->tag))
            return;
        if (value->tag == DefaultTag::FirstArgument && count == 0)
            return;
        append(position, *value);
    }
}

} // namespace brindlex::calculation
