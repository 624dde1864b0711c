// Changes one field of a record at a time, walking the record's field list,
// for the tests that every field reaches a copy or the fingerprint.
#pragma once

#include "brindlex/workbook/copy_support.h"
#include "brindlex/workbook/record_fields.h"

#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace brindlex::testing {

template <typename Part>
inline constexpr bool is_shared_pointer = false;
template <typename Element>
inline constexpr bool is_shared_pointer<std::shared_ptr<Element>> = true;

/// Makes the value differ from what it was (the tests check that it does):
/// a number one up, a flag or an enumeration flipped, an optional or a
/// pointer emptied or filled, a list one shorter (or one longer when empty),
/// a set emptied (or given one element), anything else its empty form. A
/// list or a pointer to values without a default is only ever shortened
/// or emptied.
template <typename Part>
void perturb(Part& value)
{
    if constexpr (std::is_same_v<Part, bool>)
        value = !value;
    else if constexpr (std::is_integral_v<Part>)
        value = static_cast<Part>(value + 1);
    else if constexpr (std::is_enum_v<Part>)
        value = static_cast<Part>(std::to_underlying(value) ^ 1);
    else if constexpr (workbook::detail::is_optional<Part>) {
        if (value)
            value.reset();
        else
            value.emplace();
    } else if constexpr (is_shared_pointer<Part>) {
        if (value)
            value.reset();
        else if constexpr (std::is_default_constructible_v<typename Part::element_type>)
            value = std::make_shared<std::remove_const_t<typename Part::element_type>>();
    } else if constexpr (workbook::detail::is_list<Part>) {
        if (!value.empty())
            value.pop_back();
        else if constexpr (std::is_default_constructible_v<typename Part::value_type>)
            value.emplace_back();
    } else if constexpr (workbook::detail::is_set<Part>) {
        if (value.empty())
            value.emplace();
        else
            value.clear();
    } else
        value = Part{};
}

/// For each field of `Record` in its list: a copy of `root` with that field
/// of the record `locate(root)` perturbed, passed as
/// `check(name, fingerprint, changed)`.
template <typename Record, typename Root, typename Locate, typename Check>
void for_each_perturbed_field(const Root& root, Locate locate, Check check)
{
    static constexpr auto fields = record_fields(std::type_identity<Record>{});
    std::apply(
        [&](const auto&... field) {
            auto one = [&]<typename Field>(const Field& row) {
                Root changed = root;
                Record& record = locate(changed);
                perturb(record.*Field::member);
                check(row.name, row.fingerprint, changed);
            };
            (one(field), ...);
        },
        fields);
}

} // namespace brindlex::testing
