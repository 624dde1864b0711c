// Failure propagation shared by every layer: errors are values, never exceptions.
#pragma once

#include <expected>
#include <utility>

/// Evaluates an expression yielding std::expected; on failure returns its error
/// from the enclosing function, otherwise yields the value (a GCC/Clang
/// statement expression, so the main path reads straight down the page).
#define BX_TRY(expression)                                                   \
    ({                                                                       \
        auto&& bx_try_result_ = (expression);                                \
        if (!bx_try_result_.has_value())                                     \
            return std::unexpected(std::move(bx_try_result_).error());       \
        std::move(bx_try_result_).value();                                   \
    })
