// Checks of model validation errors: the exact code and message.
#pragma once

#include "brindlex/workbook/validation_error.h"

#include <gtest/gtest.h>

#include <string>

/// The result failed with exactly this code and message.
#define EXPECT_VALIDATION_ERROR(result, expected_code, expected_message)        \
    do {                                                                        \
        const auto& bx_result_ = (result);                                      \
        ASSERT_FALSE(bx_result_.has_value()) << "expected " << (expected_code); \
        EXPECT_EQ(bx_result_.error().code(), (expected_code));                  \
        EXPECT_EQ(bx_result_.error().message(), (expected_message));            \
    } while (false)
