// What every limit family makes of its one list, written once: the kinds, the
// record's fields, accessor, checks and equality, the count, each limit's name
// and reason, and the lookup of a family's own column. A family header states
// its list and only what is its own (codes, kinds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A limit list is an X-list of rows X(field, default, basis, reason, family
// columns...): the field is the limit's name, the default its value unless a
// caller sets it, the basis why the default is that value ("" where nothing
// but the choice itself sets it; a default written as another limit's says
// which and why), the reason what it protects against. The row order is the
// kinds' order. These macros read the first four columns and pass over the
// family's own.
#define BX_LIMIT_LIST_ENUMERATOR(field, fallback, basis, reason, ...) field,
#define BX_LIMIT_LIST_FIELD(field, fallback, basis, reason, ...) std::uint64_t field = fallback;
#define BX_LIMIT_LIST_ONE(field, fallback, basis, reason, ...) +1
#define BX_LIMIT_LIST_VALUE_CASE(field, fallback, basis, reason, ...)                                                 \
    case LimitField::field: return field;
#define BX_LIMIT_LIST_NAME_CASE(field, fallback, basis, reason, ...)                                                  \
    case LimitField::field: return #field;
#define BX_LIMIT_LIST_REASON_CASE(field, fallback, basis, reason, ...)                                                \
    case LimitField::field: return reason;
/// The first family column, for a family's own lookup (its refusal code).
#define BX_LIMIT_LIST_COLUMN_CASE(field, fallback, basis, reason, column, ...)                                        \
    case LimitField::field: return column;

/// The number of rows of `LIST`.
#define BX_LIMIT_LIST_COUNT(LIST) std::size_t{0 LIST(BX_LIMIT_LIST_ONE)}

/// A switch over `kind`, a kind of the limits of `Record` (in its row order),
/// that returns what `CASE` makes of the kind's row; it falls through for a
/// kind past the list. A switch, not a table: the compiler turns it into one
/// lookup, and a table built in a constexpr function is copied on each call.
#define BX_LIMIT_SWITCH(Record, kind, LIST, CASE)                                                                     \
    {                                                                                                                 \
        using LimitField = Record::Field;                                                                             \
        switch (static_cast<LimitField>(kind)) { LIST(CASE) }                                                         \
    }

/// Inside `struct Record`: one std::uint64_t field per row of `LIST`, holding
/// its default; `Field`, the rows in order, named by field; `limit(Kind)`,
/// the value of the kind's field (0 for a kind past the list);
/// `within(Kind, actual)`, whether `actual` is within it; `remaining(Kind,
/// used)`, what is left of it once `used` is spent (0 once `used` has reached
/// it, so a count that must stay below the limit is refused when nothing
/// remains); and field-wise equality.
#define BX_LIMIT_RECORD(Record, Kind, LIST)                                                                           \
    LIST(BX_LIMIT_LIST_FIELD)                                                                                         \
    enum class Field : std::uint8_t { LIST(BX_LIMIT_LIST_ENUMERATOR) };                                               \
    [[nodiscard]] constexpr std::uint64_t limit(Kind kind) const                                                      \
    {                                                                                                                 \
        BX_LIMIT_SWITCH(Record, kind, LIST, BX_LIMIT_LIST_VALUE_CASE)                                                 \
        return 0;                                                                                                     \
    }                                                                                                                 \
    [[nodiscard]] constexpr bool within(Kind kind, std::uint64_t actual) const { return actual <= limit(kind); }      \
    [[nodiscard]] constexpr std::uint64_t remaining(Kind kind, std::uint64_t used) const                              \
    {                                                                                                                 \
        const std::uint64_t bound = limit(kind);                                                                      \
        return used < bound ? bound - used : 0;                                                                       \
    }                                                                                                                 \
    friend constexpr bool operator==(const Record&, const Record&) = default;

/// `name_function(Kind)`, the field name of the kind's row, and
/// `reason_function(Kind)`, its reason: both "" for a kind past the list.
#define BX_DEFINE_LIMIT_TEXTS(Record, Kind, LIST, name_function, reason_function)                                     \
    [[nodiscard]] constexpr std::string_view name_function(Kind kind)                                                 \
    {                                                                                                                 \
        BX_LIMIT_SWITCH(Record, kind, LIST, BX_LIMIT_LIST_NAME_CASE)                                                  \
        return {};                                                                                                    \
    }                                                                                                                 \
    [[nodiscard]] constexpr std::string_view reason_function(Kind kind)                                               \
    {                                                                                                                 \
        BX_LIMIT_SWITCH(Record, kind, LIST, BX_LIMIT_LIST_REASON_CASE)                                                \
        return {};                                                                                                    \
    }

/// A family's whole record, from its list: `enum class Kind`, its rows in
/// order, named by field; `count`, the number of rows; `struct Record`, the
/// fields with limit(Kind), within, remaining and equality
/// (BX_LIMIT_RECORD); and the texts of BX_DEFINE_LIMIT_TEXTS.
#define BX_DEFINE_LIMIT_FAMILY(Record, Kind, LIST, count, name_function, reason_function)                             \
    enum class Kind : std::uint8_t { LIST(BX_LIMIT_LIST_ENUMERATOR) };                                                \
    inline constexpr std::size_t count = BX_LIMIT_LIST_COUNT(LIST);                                                   \
    struct Record {                                                                                                   \
        BX_LIMIT_RECORD(Record, Kind, LIST)                                                                           \
    };                                                                                                                \
    BX_DEFINE_LIMIT_TEXTS(Record, Kind, LIST, name_function, reason_function)

/// `function(Kind)`, the first family column of the kind's row as a `Type`,
/// the column naming members of `Enum` bare; `fallback` for a kind past the
/// list.
#define BX_DEFINE_LIMIT_COLUMN(Record, Kind, LIST, Type, Enum, function, fallback)                                    \
    [[nodiscard]] constexpr Type function(Kind kind)                                                                  \
    {                                                                                                                 \
        using enum Enum;                                                                                              \
        BX_LIMIT_SWITCH(Record, kind, LIST, BX_LIMIT_LIST_COLUMN_CASE)                                                \
        return fallback;                                                                                              \
    }
