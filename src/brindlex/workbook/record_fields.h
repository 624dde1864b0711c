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

/// The value given for the field `Member` of a record build_record makes;
/// it holds a reference, so it lives no longer than the call it is passed to.
template <auto Member, typename Value>
struct FieldValue {
    Value&& value;
};

/// The value `value` for the field `Member`.
template <auto Member, typename Value>
[[nodiscard]] constexpr FieldValue<Member, Value> field_value(Value&& value)
{
    return {std::forward<Value>(value)};
}

namespace detail {

template <auto First, auto Second>
[[nodiscard]] consteval bool same_member()
{
    if constexpr (std::is_same_v<decltype(First), decltype(Second)>)
        return First == Second;
    else
        return false;
}

} // namespace detail

/// Whether `Members` are the fields of the record's own list, each once and
/// in the list's order.
template <typename Record, auto... Members>
[[nodiscard]] consteval bool names_every_listed_field()
{
    using Fields = decltype(record_fields(std::type_identity<Record>{}));
    if constexpr (std::tuple_size_v<Fields> != sizeof...(Members))
        return false;
    else
        return []<std::size_t... Index>(std::index_sequence<Index...>) {
            return (detail::same_member<std::tuple_element_t<Index, Fields>::member, Members>() && ...);
        }(std::make_index_sequence<sizeof...(Members)>{});
}

/// The record with each field set from its value, given in the order of the
/// record's list (a record built on a base has no such form): a call that
/// leaves a field of the list out does not compile, so a field added to the
/// record and its list cannot be forgotten where the record is assembled.
template <typename Record, auto... Members, typename... Values>
    requires(HasFieldList<Record> && !requires { record_base(std::type_identity<Record>{}); } &&
             names_every_listed_field<Record, Members...>())
[[nodiscard]] Record build_record(FieldValue<Members, Values>... fields)
{
    Record record;
    ((record.*Members = std::forward<Values>(fields.value)), ...);
    return record;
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
