#include "numeric_cases.h"

namespace brindlex::calculation::testing {
namespace {

TEST_F(NumericFunctionTest, BaseConversions)
{
    const NumericCase rows[] = {
        {"DEC2BIN(9,8)", t("00001001")},
        {"DEC2BIN(9)", t("1001")},
        {"DEC2BIN(-1)", t("1111111111")},
        {"DEC2BIN(-1,3)", t("1111111111")},
        {"DEC2BIN(-512)", t("1000000000")},
        {"DEC2BIN(511)", t("111111111")},
        {"DEC2BIN(512)", num_error},
        {"DEC2BIN(-513)", num_error},
        {"DEC2BIN(9,0)", num_error},
        {"DEC2BIN(9,11)", num_error},
        {"DEC2BIN(9,3)", num_error},
        {"DEC2BIN(-1,11)", num_error}, // places are checked for negative values too
        {"DEC2BIN(1E300)", num_error},
        {"DEC2HEX(-1)", t("FFFFFFFFFF")},
        {"DEC2HEX(255.9)", t("FF")},
        {"DEC2HEX(549755813887)", t("7FFFFFFFFF")},
        {"DEC2HEX(549755813888)", num_error},
        {"DEC2OCT(-1)", t("7777777777")},
        {"DEC2OCT(8,3)", t("010")},
        {"BIN2DEC(1111111111)", n(-1)},
        {"BIN2DEC(111111111)", n(511)},
        {"BIN2DEC(\"+101\")", n(5)},
        {"BIN2DEC(\"+\")", num_error},
        {"BIN2DEC(\"-1\")", num_error},
        {"BIN2DEC(\"12\")", num_error},
        {"BIN2DEC(\"11111111111\")", num_error},
        {"BIN2DEC(B9)", num_error}, // an empty cell
        {"HEX2DEC(\"ff\")", n(255)},
        {"HEX2DEC(\"FF\")", n(255)},
        {"HEX2DEC(\"FFFFFFFFFF\")", n(-1)},
        {"HEX2DEC(\"8000000000\")", n(-549755813888)},
        {"HEX2DEC(\"G\")", num_error},
        {"HEX2BIN(\"FFFFFFFE00\")", t("1000000000")},
        {"HEX2BIN(\"200\")", num_error},
        {"HEX2BIN(\"F\",8)", t("00001111")},
        {"HEX2OCT(\"FFFFFFFFFF\")", t("7777777777")},
        {"OCT2DEC(\"7777777777\")", n(-1)},
        {"OCT2DEC(\"8\")", num_error},
        {"OCT2BIN(\"777\")", t("111111111")},
        {"OCT2HEX(\"7777777777\")", t("FFFFFFFFFF")},
        {"BIN2HEX(\"1111111111\")", t("FFFFFFFFFF")},
        {"BIN2OCT(\"111\",3)", t("007")},
        {"BIN2DEC(1/0)", div0_error},
        {"HEX2DEC(\"1\",2)", value_error},
    };
    check(rows);
}

TEST_F(NumericFunctionTest, BitwiseBoundsAt48Bits)
{
    const NumericCase rows[] = {
        {"BITAND(12,10)", n(8)},
        {"BITOR(12,10)", n(14)},
        {"BITXOR(12,10)", n(6)},
        {"BITAND(281474976710655,281474976710655)", n(281474976710655)},
        {"BITAND(281474976710656,1)", num_error},
        {"BITAND(1.5,1)", num_error},
        {"BITAND(-1,1)", num_error},
        {"BITOR(1,2^48)", num_error},
        {"BITAND(1.5,1/0)", num_error}, // the first argument's problem wins
        {"BITAND(1/0,1.5)", div0_error},
        {"BITAND(1,1/0)", div0_error},
        {"BITLSHIFT(1,47)", n(140737488355328)},
        {"BITLSHIFT(1,48)", num_error},
        {"BITLSHIFT(4,-2)", n(1)},
        {"BITLSHIFT(281474976710655,53)", num_error},
        {"BITLSHIFT(0,53)", n(0)},
        {"BITRSHIFT(13,2)", n(3)},
        {"BITRSHIFT(1,-47)", n(140737488355328)},
        {"BITRSHIFT(1,54)", num_error},
        {"BITRSHIFT(1,-54)", num_error},
        {"BITRSHIFT(281474976710655,53)", n(0)},
        {"BITRSHIFT(-1,1/0)", num_error}, // the shift is not read after a bad number
    };
    check(rows);
}

TEST_F(NumericFunctionTest, StepAndErrorFunctions)
{
    const NumericCase rows[] = {
        {"DELTA(5)", n(0)},
        {"DELTA(0)", n(1)},
        {"DELTA(5,5)", n(1)},
        {"GESTEP(-1)", n(0)},
        {"GESTEP(0)", n(1)},
        {"GESTEP(5,6)", n(0)},
        {"ERF(1)", n(0.8427007929497149)},
        {"ERF(0,1)", n(0.8427007929497149)},
        {"ERF(1,2)", n(std::erf(2.0) - std::erf(1.0))},
        {"ERF.PRECISE(-1)", n(-0.8427007929497149)},
        {"ERFC(0)", n(1)},
        {"ERFC.PRECISE(1)", n(0.15729920705028513)},
        {"ERF.PRECISE(1,2)", value_error},
    };
    check(rows);
}

} // namespace
} // namespace brindlex::calculation::testing
