/*
 * Checks at compile time and at run time that the field lists describing edit records match the
 * records themselves. For each alternative of a variant, one helper collects member addresses
 * through structured bindings and another through the field list's member pointers, and the two
 * sequences must be equal. Further tests cover which fields are optional and what a tag lookup
 * gives for an unknown tag.
 */
#include "brindlex/service/edit/edit_records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

using namespace brindlex::service;

/// The record's members in declared order. A record whose member count
/// differs from its field list's fails to compile here.
template <typename Record>
std::vector<const void*> members_in_declared_order(Record& record)
{
    constexpr std::size_t count = field_count_of<Record>;
    // A record with six fields needs a new branch as well as a higher limit, because the last
    // branch binds exactly five names.
    static_assert(count <= 5, "bind more members for a longer record");
    if constexpr (count == 0) {
        // An empty record has nothing to bind, so a forgotten field list is caught by this
        // assertion instead of by a binding mismatch.
        static_assert(std::is_empty_v<Record>, "a record with members has a field per member");
        return {};
    } else if constexpr (count == 1) {
        // Binding by reference makes the address that of the record's own member; binding by value
        // would give addresses inside a copy, which could never match the field list's.
        auto& [first] = record;
        return {&first};
    } else if constexpr (count == 2) {
        auto& [first, second] = record;
        return {&first, &second};
    } else if constexpr (count == 3) {
        auto& [first, second, third] = record;
        return {&first, &second, &third};
    } else if constexpr (count == 4) {
        auto& [first, second, third, fourth] = record;
        return {&first, &second, &third, &fourth};
    } else {
        auto& [first, second, third, fourth, fifth] = record;
        return {&first, &second, &third, &fourth, &fifth};
    }
}

/// The members the field list fills, in its order.
template <typename Record>
std::vector<const void*> members_in_field_order(Record& record)
{
    // Unpacks the tuple of fields and applies each member pointer to the record. Casting to void
    // pointers lets members of different types share one vector.
    return std::apply(
        [&](const auto&... field) {
            return std::vector<const void*>{static_cast<const void*>(&(record.*field.member))...};
        },
        EditRecord<Record>::fields);
}

/// Every alternative: its field list names each member once, in declared
/// order (the order of the positional form), and its tag finds it.
template <typename Variant>
void expect_field_lists_follow_their_records()
{
    [&]<std::size_t... index>(std::index_sequence<index...>) {
        (
            [&] {
                using Record = std::variant_alternative_t<index, Variant>;
                // Both helpers must receive this same object, since they are compared by address.
                // Two fields of one type listed in swapped order still compile, but give {second,
                // first} against {first, second} and fail.
                Record record{};
                EXPECT_EQ(members_in_field_order(record), members_in_declared_order(record))
                    << "the field list of " << EditRecord<Record>::name;
                // The lookup returns a single index per tag, so two alternatives sharing a tag
                // would fail here for at least one of them.
                EXPECT_EQ(edit_tag_index<Variant>(EditRecord<Record>::tag), index) << EditRecord<Record>::tag;
            }(),
            ...);
    }(std::make_index_sequence<std::variant_size_v<Variant>>{});
}

TEST(EditRecords, FieldListsFollowTheirRecords)
{
    expect_field_lists_follow_their_records<CellValueVariant>();
    expect_field_lists_follow_their_records<WorkbookChangeVariant>();
    expect_field_lists_follow_their_records<TableChangeVariant>();
}

TEST(EditRecords, OptionalFieldsAreTheOptionalMembers)
{
    using Change = WorkbookChangeDto;
    // The array holds one flag per field in field-list order: of the four fields of SetFormula
    // only the last is optional.
    EXPECT_EQ(optional_fields_of<Change::SetFormula>, (std::array{false, false, false, true}));
    EXPECT_EQ(optional_fields_of<Change::SetCalculationHints>, (std::array{true, true, true, true, true}));
    EXPECT_EQ(optional_fields_of<TableChangeV2Dto::RenameTable>, (std::array{false, false}));
}

TEST(EditRecords, AnUnknownTagFindsNoAlternative)
{
    // An unknown tag, the empty one included, yields the variant's size, one past its last index.
    // Callers have to compare against that size before using the result as an index.
    EXPECT_EQ(edit_tag_index<WorkbookChangeVariant>("rename_table"), std::variant_size_v<WorkbookChangeVariant>);
    EXPECT_EQ(edit_tag_index<TableChangeVariant>("set_value"), std::variant_size_v<TableChangeVariant>);
    EXPECT_EQ(edit_tag_index<CellValueVariant>(""), std::variant_size_v<CellValueVariant>);
}

} // namespace
