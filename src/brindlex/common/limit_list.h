// What every limit family makes of its one list, written once: the record's
// fields and accessor, the count, and each limit's name and reason. A family
// header states its list and only what is its own (codes, kinds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A limit list is an X-list of rows X(field, default, reason, family
// columns...): the field is the limit's name, the default its value unless a
// caller sets it, the reason what it protects against. The row order is the
// kinds' order. These macros read the first three columns and pass over the
// family's own.
#define BX_LIMIT_LIST_ENUMERATOR(field, fallback, reason, ...) field,
#define BX_LIMIT_LIST_FIELD(field, fallback, reason, ...) std::uint64_t field = fallback;
#define BX_LIMIT_LIST_ONE(field, fallback, reason, ...) +1
#define BX_LIMIT_LIST_VALUE_CASE(field, fallback, reason, ...)                                                        \
    case LimitField::field: return field;
#define BX_LIMIT_LIST_NAME_CASE(field, fallback, reason, ...)                                                         \
    case LimitField::field: return #field;
#define BX_LIMIT_LIST_REASON_CASE(field, fallback, reason, ...)                                                       \
    case LimitField::field: return reason;
/// The first family column, for a family's own lookup (its refusal code).
#define BX_LIMIT_LIST_COLUMN_CASE(field, fallback, reason, column, ...)                                               \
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
/// its default; `Field`, the rows in order, named by field; and
/// `limit(Kind)`, the value of the kind's field (0 for a kind past the list).
#define BX_LIMIT_RECORD(Record, Kind, LIST)                                                                           \
    LIST(BX_LIMIT_LIST_FIELD)                                                                                         \
    enum class Field : std::uint8_t { LIST(BX_LIMIT_LIST_ENUMERATOR) };                                               \
    [[nodiscard]] constexpr std::uint64_t limit(Kind kind) const                                                      \
    {                                                                                                                 \
        BX_LIMIT_SWITCH(Record, kind, LIST, BX_LIMIT_LIST_VALUE_CASE)                                                 \
        return 0;                                                                                                     \
    }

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
