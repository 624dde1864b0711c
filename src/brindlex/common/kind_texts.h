// The code and message functions of a kind listed as an X-list of
// (name, code, message) rows, written once for every such list: a row added
// to the list has its texts without another case to write.
#pragma once

#include <string_view>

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
