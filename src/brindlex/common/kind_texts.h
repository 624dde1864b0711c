// What a kind listed as an X-list makes of its rows, written once for every
// such list: the enumerators and the count of any list whose rows start with
// the name, the code and message functions of (name, code, message) rows, and
// the text function of (name, text) rows.
// A row added to the list has its kind and texts without another case to write.
#pragma once

#include <cstddef>
#include <string_view>

/// The kinds of a list whose rows start with the kind's name, in row order:
/// `enum class Kind : std::uint8_t { LIST(BX_KIND_ENUMERATOR) };`, and the
/// number of its rows, whatever columns follow the name.
#define BX_KIND_ENUMERATOR(name, ...) name,
#define BX_KIND_LIST_ONE(name, ...) +1
#define BX_KIND_COUNT(LIST) std::size_t{0 LIST(BX_KIND_LIST_ONE)}

#define BX_KIND_TEXTS_CODE_CASE(name, code, message) \
    case ListKind::name: return code;
#define BX_KIND_TEXTS_MESSAGE_CASE(name, code, message) \
    case ListKind::name: return message;

/// Defines `std::string_view code_function(Kind)` and
/// `std::string_view message_function(Kind)` over the rows of `LIST`.
#define BX_DEFINE_KIND_TEXTS(Kind, LIST, code_function, message_function) \
    std::string_view code_function(Kind kind)                              \
    {                                                                      \
        using ListKind = Kind;                                             \
        switch (kind) { LIST(BX_KIND_TEXTS_CODE_CASE) }                    \
        return {};                                                         \
    }                                                                      \
    std::string_view message_function(Kind kind)                           \
    {                                                                      \
        using ListKind = Kind;                                             \
        switch (kind) { LIST(BX_KIND_TEXTS_MESSAGE_CASE) }                 \
        return {};                                                         \
    }

#define BX_KIND_NAME_CASE(name, text) \
    case ListKind::name: return text;

/// Defines `std::string_view function(Kind)` over the rows of `LIST`, each
/// (name, text): the kind's text, and `fallback` for a value outside the list.
#define BX_DEFINE_KIND_NAME(Kind, LIST, function, fallback) \
    std::string_view function(Kind kind)                    \
    {                                                       \
        using ListKind = Kind;                              \
        switch (kind) { LIST(BX_KIND_NAME_CASE) }           \
        return fallback;                                    \
    }
