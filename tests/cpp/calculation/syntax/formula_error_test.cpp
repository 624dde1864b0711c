/*
 * Pins the numeric value, display text and debug name of formula errors, and the mapping between
 * limit kinds and their text keys. A resource limit error carries its kind in its value: different
 * kinds share one display text yet compare unequal, and the kind can be read back from the error.
 * Ordinary errors and unknown keys both yield the None kind.
 */
#include "brindlex/calculation/syntax/formula_error.h"

#include <gtest/gtest.h>

namespace brindlex::calculation {
namespace {

TEST(FormulaError, BytesTextsAndNames)
{
    // Values are written out rather than derived, so renumbering the enum fails here.
    const std::tuple<FormulaError, int, std::string_view, std::string_view> cases[] = {
        {FormulaError::Div0, 12, "#DIV/0!", "Div0"},
        {FormulaError::NA, 13, "#N/A", "NA"},
        {FormulaError::Name, 14, "#NAME?", "Name"},
        {FormulaError::Null, 15, "#NULL!", "Null"},
        {FormulaError::Num, 16, "#NUM!", "Num"},
        {FormulaError::Ref, 17, "#REF!", "Ref"},
        {FormulaError::Value, 18, "#VALUE!", "Value"},
        {FormulaError::Spill, 19, "#SPILL!", "Spill"},
        {FormulaError::Calc, 20, "#CALC!", "Calc"},
        {FormulaError::Unsupported, 21, "#UNSUPPORTED!", "Unsupported"},
        {resource_limit_error(LimitKind::ArrayCells), 6, "#RESOURCE!", "ResourceLimit(ArrayCells)"},
        {resource_limit_error(LimitKind::TextBytes), 7, "#RESOURCE!", "ResourceLimit(TextBytes)"},
    };
    for (auto [error, byte, text, name] : cases) {
        EXPECT_EQ(static_cast<int>(error), byte);
        EXPECT_EQ(formula_error_text(error), text);
        EXPECT_EQ(formula_error_debug_name(error), name);
    }
    EXPECT_NE(resource_limit_error(LimitKind::ArrayCells), resource_limit_error(LimitKind::TextBytes));
    EXPECT_EQ(error_limit_kind(resource_limit_error(LimitKind::LambdaDepth)), LimitKind::LambdaDepth);
    EXPECT_EQ(error_limit_kind(FormulaError::Value), LimitKind::None);
}

TEST(FormulaError, LimitKeys)
{
    // Keys match whole and case-sensitively; a key short of one letter is unknown.
    EXPECT_EQ(limit_key_to_kind("max_text_bytes"), LimitKind::TextBytes);
    EXPECT_EQ(limit_key_to_kind("MAX_TEXT_BYTES"), LimitKind::None);
    EXPECT_EQ(limit_key_to_kind("max_text_byte"), LimitKind::None);
    EXPECT_EQ(limit_key_to_kind(""), LimitKind::None);
    // Kinds must be numbered from 0 without gaps, and each needs its own key: two kinds sharing
    // one could not both map back.
    for (std::uint8_t byte = 0; byte < limit_kind_count; ++byte)
        EXPECT_EQ(limit_key_to_kind(limit_key(static_cast<LimitKind>(byte))), static_cast<LimitKind>(byte));
}

} // namespace
} // namespace brindlex::calculation
