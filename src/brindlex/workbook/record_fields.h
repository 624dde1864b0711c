// The field list of a record, written once beside it: the cancellable copy
// walks it field by field, and a compile-time check refuses the record once
// it has a field the list does not name, so a new field is never dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace brindlex::workbook {

/// How the copy takes a field: by its type (see copy_part_cancellable), or
/// by its type after one poll of its own, where a long stretch of work
/// without any poll would come before it.
enum class FieldCopy : std::uint8_t { ByType, AfterPoll };

/// What the semantic fingerprint makes of a field: writes it; leaves it out
/// as an index or cache rebuilt from fields it writes; or leaves it out as
/// no input of any result (a revision, the provider, the diagnostics).
enum class FieldFingerprint : std::uint8_t { Written, Derived, Omitted };

/// One row of a field list; `fingerprint` is set for the records the
/// fingerprint reads.
template <auto Member, FieldCopy Copy>
struct RecordField {
    static constexpr auto member = Member;
    static constexpr FieldCopy copy = Copy;
    std::string_view name;
    std::optional<FieldFingerprint> fingerprint;
};

template <typename Record>
concept HasFieldList = requires { record_fields(std::type_identity<Record>{}); };

namespace detail {

/// Converts to any field type, so that a brace list of N of them is valid
/// exactly when the aggregate has at least N fields (its base counting as one).
struct AnyField {
    template <typename Field>
    operator Field() const;
};

template <typename Record, std::size_t... Index>
[[nodiscard]] consteval bool brace_initializes(std::index_sequence<Index...>)
{
    return requires { Record{(void(Index), AnyField{})...}; };
}

} // namespace detail

/// Whether the aggregate has exactly `count` fields.
template <typename Record, std::size_t count>
[[nodiscard]] consteval bool has_field_count()
{
    return detail::brace_initializes<Record>(std::make_index_sequence<count>{}) &&
           !detail::brace_initializes<Record>(std::make_index_sequence<count + 1>{});
}

/// Whether the list names each field of the record once: its names are
/// members (or it would not compile), none twice, and as many as the record
/// has, so none is left out.
template <typename Record>
[[nodiscard]] consteval bool lists_every_field()
{
    constexpr auto fields = record_fields(std::type_identity<Record>{});
    constexpr std::size_t listed = std::tuple_size_v<decltype(fields)>;
    const auto names = std::apply([](const auto&... field) { return std::array<std::string_view, listed>{field.name...}; }, fields);
    for (std::size_t first = 0; first < listed; ++first) {
        for (std::size_t second = first + 1; second < listed; ++second) {
            if (names[first] == names[second])
                return false;
        }
    }
    if constexpr (requires { record_base(std::type_identity<Record>{}); })
        return has_field_count<Record, listed + 1>();
    else
        return has_field_count<Record, listed>();
}

} // namespace brindlex::workbook

/// One row of a list `X(field, copy)` or `X(field, copy, fingerprint)`.
#define BX_RECORD_FIELD_ROW(field, copy, ...)                                                                    \
    ::brindlex::workbook::RecordField<&Self::field, ::brindlex::workbook::FieldCopy::copy>{                     \
        #field, std::optional<::brindlex::workbook::FieldFingerprint>(__VA_OPT__(                               \
                    ::brindlex::workbook::FieldFingerprint::__VA_ARGS__))},

/// Declares `Record`'s field list, in the record's namespace, from the list
/// macro `FIELDS(X)`, and checks that it names every field.
#define BX_RECORD_FIELDS(Record, FIELDS)                                                                         \
    [[nodiscard]] constexpr auto record_fields(std::type_identity<Record>)                                       \
    {                                                                                                            \
        using Self = Record;                                                                                     \
        return std::tuple{FIELDS(BX_RECORD_FIELD_ROW)};                                                          \
    }                                                                                                            \
    static_assert(::brindlex::workbook::lists_every_field<Record>(), "the field list of " #Record " misses a field")

/// The same for a record built on `Base`: its list names its own fields,
/// the base's list the rest, and the copy takes the base's fields first.
#define BX_DERIVED_RECORD_FIELDS(Record, Base, FIELDS)                                                           \
    [[nodiscard]] constexpr std::type_identity<Base> record_base(std::type_identity<Record>) { return {}; }      \
    BX_RECORD_FIELDS(Record, FIELDS)
