// The implementation families of the built-in functions and the named index of
// every row inside its family, so a body switches over names, not numbers.
// Each function is written here once; its name, its number inside the family,
// the families' sizes and the catalog's count are read off these lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

namespace brindlex::calculation {

/// Every family with its list, in family order: X(family, list). The order
/// numbers the families; each list, in index order, names the family's
/// functions and numbers them inside it.
#define BX_FUNCTION_FAMILIES(X) \
    X(Core, BX_CORE_FUNCTIONS) \
    X(Logical, BX_LOGICAL_FUNCTIONS) \
    X(Aggregate, BX_AGGREGATE_FUNCTIONS) \
    X(Grouping, BX_GROUPING_FUNCTIONS) \
    X(Math, BX_MATH_FUNCTIONS) \
    X(Trigonometry, BX_TRIGONOMETRY_FUNCTIONS) \
    X(Combinatorics, BX_COMBINATORICS_FUNCTIONS) \
    X(SumOfSquares, BX_SUM_OF_SQUARES_FUNCTIONS) \
    X(Engineering, BX_ENGINEERING_FUNCTIONS) \
    X(Lookup, BX_LOOKUP_FUNCTIONS) \
    X(Information, BX_INFORMATION_FUNCTIONS) \
    X(Text, BX_TEXT_FUNCTIONS) \
    X(TextAdditional, BX_TEXT_ADDITIONAL_FUNCTIONS) \
    X(RegexText, BX_REGEX_TEXT_FUNCTIONS) \
    X(Date, BX_DATE_FUNCTIONS) \
    X(Time, BX_TIME_FUNCTIONS) \
    X(Lambda, BX_LAMBDA_FUNCTIONS) \
    X(DynamicArray, BX_DYNAMIC_ARRAY_FUNCTIONS) \
    X(Statistical, BX_STATISTICAL_FUNCTIONS) \
    X(StatisticalAdditional, BX_STATISTICAL_ADDITIONAL_FUNCTIONS) \
    X(Financial, BX_FINANCIAL_FUNCTIONS) \
    X(FinancialAdditional, BX_FINANCIAL_ADDITIONAL_FUNCTIONS) \
    X(Legacy, BX_LEGACY_FUNCTIONS)

/// The implementation family; (family, index) selects the body.
#define BX_FAMILY_ENUMERATOR(family, list) family,
// Enumerators take their numbers from the order of BX_FUNCTION_FAMILIES: Core is 0, Logical 1,
// Lambda 16 and Legacy 22. Inserting a family in the middle renumbers those after it. Some family
// names, such as Date, Time, Lookup and Lambda, are also function names; both sides are scoped
// enums, so FunctionFamily::Date and DateFunction::Date do not clash.
enum class FunctionFamily : std::uint8_t {
    // The enumerator macro drops its second argument, so the per-family lists need not be defined
    // yet at this point.
    BX_FUNCTION_FAMILIES(BX_FAMILY_ENUMERATOR)
    Unknown, ///< what lookups of unknown names report
};
#undef BX_FAMILY_ENUMERATOR

// Holds only while Unknown stays the last enumerator, directly after the generated ones: with 23
// families Unknown is 23, which is also their count.
inline constexpr std::size_t function_family_count = static_cast<std::size_t>(FunctionFamily::Unknown);

/// The 0-based number of a function inside its family.
using FunctionIndex = std::uint8_t;

// One list per family, in index order: X(enumerator, catalog name[, alias]).
// The enumerator is the catalog name with each dotted part capitalised; the
// alias is the older name the application still takes for the function.
#define BX_CORE_FUNCTIONS(X) \
    X(If, "IF") \
    X(And, "AND") \
    X(Iferror, "IFERROR") \
    X(Lower, "LOWER") \
    X(Text, "TEXT") \
    X(Countif, "COUNTIF") \
    X(Countifs, "COUNTIFS") \
    X(Sumproduct, "SUMPRODUCT") \
    X(Index, "INDEX") \
    X(Match, "MATCH") \
    X(XludfDummyfunction, "__XLUDF.DUMMYFUNCTION")

// IF, AND and IFERROR are not here but in the Core list, so code that needs every logical function
// has to look at both families.
#define BX_LOGICAL_FUNCTIONS(X) \
    X(True, "TRUE") \
    X(False, "FALSE") \
    X(Not, "NOT") \
    X(Or, "OR") \
    X(Xor, "XOR") \
    X(Ifna, "IFNA") \
    X(Ifs, "IFS") \
    X(Switch, "SWITCH")

// COUNTIF, COUNTIFS and SUMPRODUCT belong to Core although their relatives SUMIF and SUMIFS are
// here; MAXIFS and MINIFS are in Statistical.
#define BX_AGGREGATE_FUNCTIONS(X) \
    X(Sum, "SUM") \
    X(Average, "AVERAGE") \
    X(Min, "MIN") \
    X(Max, "MAX") \
    X(Count, "COUNT") \
    X(Counta, "COUNTA") \
    X(Countblank, "COUNTBLANK") \
    X(Product, "PRODUCT") \
    X(Subtotal, "SUBTOTAL") \
    X(Sumif, "SUMIF") \
    X(Sumifs, "SUMIFS") \
    X(Averageif, "AVERAGEIF") \
    X(Averageifs, "AVERAGEIFS")

// PERCENTOF sits between the two grouping functions, so its index is 1 and PIVOTBY's is 2.
#define BX_GROUPING_FUNCTIONS(X) \
    X(Groupby, "GROUPBY") \
    X(Percentof, "PERCENTOF") \
    X(Pivotby, "PIVOTBY")

// A dotted name gives an enumerator without the dot: CEILING.MATH becomes CeilingMath, index 3,
// and ISO.CEILING becomes IsoCeiling, index 12. The text in quotes, not the enumerator, is what
// name_of returns.
#define BX_MATH_FUNCTIONS(X) \
    X(Abs, "ABS") \
    X(Base, "BASE") \
    X(Ceiling, "CEILING") \
    X(CeilingMath, "CEILING.MATH") \
    X(CeilingPrecise, "CEILING.PRECISE") \
    X(Decimal, "DECIMAL") \
    X(Even, "EVEN") \
    X(Exp, "EXP") \
    X(Floor, "FLOOR") \
    X(FloorMath, "FLOOR.MATH") \
    X(FloorPrecise, "FLOOR.PRECISE") \
    X(Int, "INT") \
    X(IsoCeiling, "ISO.CEILING") \
    X(Ln, "LN") \
    X(Log, "LOG") \
    X(Log10, "LOG10") \
    X(Mod, "MOD") \
    X(Mround, "MROUND") \
    X(Odd, "ODD") \
    X(Pi, "PI") \
    X(Power, "POWER") \
    X(Quotient, "QUOTIENT") \
    X(Round, "ROUND") \
    X(Rounddown, "ROUNDDOWN") \
    X(Roundup, "ROUNDUP") \
    X(Seriessum, "SERIESSUM") \
    X(Sign, "SIGN") \
    X(Sqrt, "SQRT") \
    X(Sqrtpi, "SQRTPI") \
    X(Trunc, "TRUNC")

// The two angle conversions, DEGREES and RADIANS, are numbered here as 15 and 16, between CSCH and
// SEC.
#define BX_TRIGONOMETRY_FUNCTIONS(X) \
    X(Acos, "ACOS") \
    X(Acosh, "ACOSH") \
    X(Acot, "ACOT") \
    X(Acoth, "ACOTH") \
    X(Asin, "ASIN") \
    X(Asinh, "ASINH") \
    X(Atan, "ATAN") \
    X(Atan2, "ATAN2") \
    X(Atanh, "ATANH") \
    X(Cos, "COS") \
    X(Cosh, "COSH") \
    X(Cot, "COT") \
    X(Coth, "COTH") \
    X(Csc, "CSC") \
    X(Csch, "CSCH") \
    X(Degrees, "DEGREES") \
    X(Radians, "RADIANS") \
    X(Sec, "SEC") \
    X(Sech, "SECH") \
    X(Sin, "SIN") \
    X(Sinh, "SINH") \
    X(Tan, "TAN") \
    X(Tanh, "TANH")

// Nine rows, so the valid indices run from 0 to 8; a new row at the end leaves them as they are,
// while one in the middle shifts every later number.
#define BX_COMBINATORICS_FUNCTIONS(X) \
    X(Combin, "COMBIN") \
    X(Combina, "COMBINA") \
    X(Fact, "FACT") \
    X(Factdouble, "FACTDOUBLE") \
    X(Gcd, "GCD") \
    X(Lcm, "LCM") \
    X(Multinomial, "MULTINOMIAL") \
    X(Permut, "PERMUT") \
    X(Permutationa, "PERMUTATIONA")

// SUMPRODUCT is not part of this family; it is index 7 of Core.
#define BX_SUM_OF_SQUARES_FUNCTIONS(X) \
    X(Sumsq, "SUMSQ") \
    X(Sumx2my2, "SUMX2MY2") \
    X(Sumx2py2, "SUMX2PY2") \
    X(Sumxmy2, "SUMXMY2")

// ERF and ERF.PRECISE are separate rows with their own indices, 12 and 13, not a name and its
// alias; the same holds for ERFC and ERFC.PRECISE at 14 and 15.
#define BX_ENGINEERING_FUNCTIONS(X) \
    X(Bin2dec, "BIN2DEC") \
    X(Bin2hex, "BIN2HEX") \
    X(Bin2oct, "BIN2OCT") \
    X(Bitand, "BITAND") \
    X(Bitlshift, "BITLSHIFT") \
    X(Bitor, "BITOR") \
    X(Bitrshift, "BITRSHIFT") \
    X(Bitxor, "BITXOR") \
    X(Dec2bin, "DEC2BIN") \
    X(Dec2hex, "DEC2HEX") \
    X(Dec2oct, "DEC2OCT") \
    X(Delta, "DELTA") \
    X(Erf, "ERF") \
    X(ErfPrecise, "ERF.PRECISE") \
    X(Erfc, "ERFC") \
    X(ErfcPrecise, "ERFC.PRECISE") \
    X(Gestep, "GESTEP") \
    X(Hex2bin, "HEX2BIN") \
    X(Hex2dec, "HEX2DEC") \
    X(Hex2oct, "HEX2OCT") \
    X(Oct2bin, "OCT2BIN") \
    X(Oct2dec, "OCT2DEC") \
    X(Oct2hex, "OCT2HEX")

// The order is not strictly alphabetical: ROWS is 9 and ROW is 10. Sorting the list would swap
// those two numbers. INDEX and MATCH are in Core, not here.
#define BX_LOOKUP_FUNCTIONS(X) \
    X(Address, "ADDRESS") \
    X(Choose, "CHOOSE") \
    X(Column, "COLUMN") \
    X(Columns, "COLUMNS") \
    X(Hlookup, "HLOOKUP") \
    X(Hyperlink, "HYPERLINK") \
    X(Indirect, "INDIRECT") \
    X(Lookup, "LOOKUP") \
    X(Offset, "OFFSET") \
    X(Rows, "ROWS") \
    X(Row, "ROW") \
    X(Sheet, "SHEET") \
    X(Sheets, "SHEETS") \
    X(Vlookup, "VLOOKUP") \
    X(Xmatch, "XMATCH") \
    X(Xlookup, "XLOOKUP")

// The functions named by MetadataReader are spread over three families: ISREF, ISFORMULA and
// FORMULATEXT are here, SHEET, SHEETS and the row and column functions are in Lookup, and AREAS is
// in Legacy. ISFORMULA follows ISODD, out of alphabetical order, at index 11.
#define BX_INFORMATION_FUNCTIONS(X) \
    X(ErrorType, "ERROR.TYPE") \
    X(Formulatext, "FORMULATEXT") \
    X(Isblank, "ISBLANK") \
    X(Iserr, "ISERR") \
    X(Iserror, "ISERROR") \
    X(Iseven, "ISEVEN") \
    X(Islogical, "ISLOGICAL") \
    X(Isna, "ISNA") \
    X(Isnontext, "ISNONTEXT") \
    X(Isnumber, "ISNUMBER") \
    X(Isodd, "ISODD") \
    X(Isformula, "ISFORMULA") \
    X(Isref, "ISREF") \
    X(Istext, "ISTEXT") \
    X(N, "N") \
    X(Na, "NA") \
    X(T, "T") \
    X(Type, "TYPE")

// LOWER and TEXT are in Core while UPPER is here, so FunctionFamily::Text does not cover the
// function TEXT, which is CoreFunction::Text.
#define BX_TEXT_FUNCTIONS(X) \
    X(Concat, "CONCAT") \
    X(Exact, "EXACT") \
    X(Find, "FIND") \
    X(Left, "LEFT") \
    X(Len, "LEN") \
    X(Mid, "MID") \
    X(Proper, "PROPER") \
    X(Replace, "REPLACE") \
    X(Rept, "REPT") \
    X(Right, "RIGHT") \
    X(Search, "SEARCH") \
    X(Substitute, "SUBSTITUTE") \
    X(Textjoin, "TEXTJOIN") \
    X(Trim, "TRIM") \
    X(Upper, "UPPER")

// CONCATENATE is a row of its own here, not an alias of CONCAT in the Text list, so the two have
// different families and indices.
#define BX_TEXT_ADDITIONAL_FUNCTIONS(X) \
    X(Char, "CHAR") \
    X(Clean, "CLEAN") \
    X(Concatenate, "CONCATENATE") \
    X(Dollar, "DOLLAR") \
    X(Textafter, "TEXTAFTER") \
    X(Textbefore, "TEXTBEFORE") \
    X(Unichar, "UNICHAR") \
    X(Unicode, "UNICODE") \
    X(Value, "VALUE") \
    X(Valuetotext, "VALUETOTEXT")

// Not only the REGEX functions: ARRAYTOTEXT has index 0 and TEXTSPLIT index 4, so belonging to
// this family does not mean that a call takes a pattern.
#define BX_REGEX_TEXT_FUNCTIONS(X) \
    X(Arraytotext, "ARRAYTOTEXT") \
    X(Regexextract, "REGEXEXTRACT") \
    X(Regexreplace, "REGEXREPLACE") \
    X(Regextest, "REGEXTEST") \
    X(Textsplit, "TEXTSPLIT")

// NOW and TODAY are both in this family, at 7 and 8, though NOW also carries a time of day.
#define BX_DATE_FUNCTIONS(X) \
    X(Date, "DATE") \
    X(Datedif, "DATEDIF") \
    X(Day, "DAY") \
    X(Edate, "EDATE") \
    X(Eomonth, "EOMONTH") \
    X(Month, "MONTH") \
    X(Networkdays, "NETWORKDAYS") \
    X(Now, "NOW") \
    X(Today, "TODAY") \
    X(Weekday, "WEEKDAY") \
    X(Workday, "WORKDAY") \
    X(Year, "YEAR") \
    X(Yearfrac, "YEARFRAC")

// DAYS, DAYS360, ISOWEEKNUM and WEEKNUM work on dates but are numbered here, so the family name
// alone does not tell a date function from a time function.
#define BX_TIME_FUNCTIONS(X) \
    X(Days, "DAYS") \
    X(Days360, "DAYS360") \
    X(Hour, "HOUR") \
    X(Isoweeknum, "ISOWEEKNUM") \
    X(Minute, "MINUTE") \
    X(Second, "SECOND") \
    X(Time, "TIME") \
    X(Weeknum, "WEEKNUM")

// FunctionDescriptor::is_let and is_lambda compare against the Let and Lambda rows of this list,
// indices 4 and 3. They use the names, so they follow when the list is reordered.
#define BX_LAMBDA_FUNCTIONS(X) \
    X(Bycol, "BYCOL") \
    X(Byrow, "BYROW") \
    X(Isomitted, "ISOMITTED") \
    X(Lambda, "LAMBDA") \
    X(Let, "LET") \
    X(Makearray, "MAKEARRAY") \
    X(Map, "MAP") \
    X(Reduce, "REDUCE") \
    X(Scan, "SCAN")

// MMULT and TRANSPOSE share this family with the spilling functions; SORT is 8 and SORTBY 9.
#define BX_DYNAMIC_ARRAY_FUNCTIONS(X) \
    X(Choosecols, "CHOOSECOLS") \
    X(Chooserows, "CHOOSEROWS") \
    X(Drop, "DROP") \
    X(Expand, "EXPAND") \
    X(Filter, "FILTER") \
    X(Hstack, "HSTACK") \
    X(Mmult, "MMULT") \
    X(Sequence, "SEQUENCE") \
    X(Sort, "SORT") \
    X(Sortby, "SORTBY") \
    X(Take, "TAKE") \
    X(Tocol, "TOCOL") \
    X(Torow, "TOROW") \
    X(Transpose, "TRANSPOSE") \
    X(Trimrange, "TRIMRANGE") \
    X(Unique, "UNIQUE") \
    X(Vstack, "VSTACK") \
    X(Wrapcols, "WRAPCOLS") \
    X(Wraprows, "WRAPROWS")

// A third entry is an alias and takes no index: COVAR shares index 1 with COVARIANCE.P. NORMSDIST
// is instead a full row beside NORM.S.DIST, and their enumerators Normsdist and NormSDist differ
// only in case.
#define BX_STATISTICAL_FUNCTIONS(X) \
    X(Correl, "CORREL") \
    X(CovarianceP, "COVARIANCE.P", "COVAR") \
    X(Intercept, "INTERCEPT") \
    X(Large, "LARGE") \
    X(Maxifs, "MAXIFS") \
    X(Median, "MEDIAN") \
    X(Minifs, "MINIFS") \
    X(ModeSngl, "MODE.SNGL", "MODE") \
    X(Normsdist, "NORMSDIST") \
    X(NormSDist, "NORM.S.DIST") \
    X(Pearson, "PEARSON") \
    X(PercentileInc, "PERCENTILE.INC", "PERCENTILE") \
    X(PercentrankInc, "PERCENTRANK.INC", "PERCENTRANK") \
    X(QuartileInc, "QUARTILE.INC", "QUARTILE") \
    X(RankEq, "RANK.EQ", "RANK") \
    X(Rsq, "RSQ") \
    X(Slope, "SLOPE") \
    X(Small, "SMALL") \
    X(StdevS, "STDEV.S", "STDEV") \
    X(VarS, "VAR.S", "VAR")

// The population forms STDEV.P and VAR.P are here, whereas the sample forms STDEV.S and VAR.S are
// in Statistical.
#define BX_STATISTICAL_ADDITIONAL_FUNCTIONS(X) \
    X(Avedev, "AVEDEV") \
    X(Averagea, "AVERAGEA") \
    X(Devsq, "DEVSQ") \
    X(ExponDist, "EXPON.DIST", "EXPONDIST") \
    X(Gauss, "GAUSS") \
    X(Geomean, "GEOMEAN") \
    X(Harmean, "HARMEAN") \
    X(Maxa, "MAXA") \
    X(Mina, "MINA") \
    X(NormDist, "NORM.DIST", "NORMDIST") \
    X(Phi, "PHI") \
    X(PoissonDist, "POISSON.DIST", "POISSON") \
    X(Standardize, "STANDARDIZE") \
    X(StdevP, "STDEV.P", "STDEVP") \
    X(VarP, "VAR.P", "VARP")

// XIRR closes this list at index 12; MIRR is in the additional financial list.
#define BX_FINANCIAL_FUNCTIONS(X) \
    X(Db, "DB") \
    X(Fv, "FV") \
    X(Ipmt, "IPMT") \
    X(Irr, "IRR") \
    X(Nper, "NPER") \
    X(Npv, "NPV") \
    X(Pmt, "PMT") \
    X(Ppmt, "PPMT") \
    X(Pv, "PV") \
    X(Rate, "RATE") \
    X(Sln, "SLN") \
    X(Syd, "SYD") \
    X(Xirr, "XIRR")

// Indices start again at 0 in each family, so DOLLARDE and DB are both 0 and only the pair of
// family and index identifies a function.
#define BX_FINANCIAL_ADDITIONAL_FUNCTIONS(X) \
    X(Dollarde, "DOLLARDE") \
    X(Dollarfr, "DOLLARFR") \
    X(Effect, "EFFECT") \
    X(Fvschedule, "FVSCHEDULE") \
    X(Ispmt, "ISPMT") \
    X(Mirr, "MIRR") \
    X(Nominal, "NOMINAL") \
    X(Pduration, "PDURATION") \
    X(Rri, "RRI")

// A list needs at least one row, as this one has: the name and alias arrays take their length from
// their initialisers, and an array without elements does not compile.
#define BX_LEGACY_FUNCTIONS(X) \
    X(Areas, "AREAS")

// `enum class <Family>Function : FunctionIndex`, one per family, with
// `family_of`, `name_of`, `alias_of` ("" for none) and `family_size` of its
// enumerators, all read off the family's list.
#define BX_FUNCTION_ENUMERATOR(name, text, ...) name,
// The variadic part swallows the alias, so rows with two and with three entries both fit.
#define BX_FUNCTION_NAME(name, text, ...) text,
// A row without an alias yields a default-constructed view, which keeps this array as long as the
// names and aligned with them. Only one alias fits: two would become two constructor arguments of
// a single view.
#define BX_FUNCTION_ALIAS(name, text, ...) std::string_view{__VA_ARGS__},
// Enumerators, names and aliases expand from the same list, so position i means the same function
// in all three. name_of and alias_of index without a bounds check and therefore need a real
// enumerator; function_at turns a raw number into one. An enumerator above 255 would not fit
// FunctionIndex and fails to compile.
#define BX_FAMILY_ENUM(family, list)                                                                                  \
    enum class family##Function : FunctionIndex { list(BX_FUNCTION_ENUMERATOR) };                                     \
    namespace detail {                                                                                                \
    inline constexpr std::string_view family##_names[] = {list(BX_FUNCTION_NAME)};                                    \
    inline constexpr std::string_view family##_aliases[] = {list(BX_FUNCTION_ALIAS)};                                 \
    }                                                                                                                 \
    [[nodiscard]] constexpr FunctionFamily family_of(family##Function) { return FunctionFamily::family; }             \
    [[nodiscard]] constexpr std::string_view name_of(family##Function which)                                          \
    {                                                                                                                 \
        return detail::family##_names[static_cast<std::size_t>(which)];                                               \
    }                                                                                                                 \
    [[nodiscard]] constexpr std::string_view alias_of(family##Function which)                                         \
    {                                                                                                                 \
        return detail::family##_aliases[static_cast<std::size_t>(which)];                                             \
    }                                                                                                                 \
    [[nodiscard]] constexpr std::size_t family_size(family##Function) { return std::size(detail::family##_names); }
// Has to stand after every list and before the helper macros are undefined, since the lists are
// expanded only here.
BX_FUNCTION_FAMILIES(BX_FAMILY_ENUM)
#undef BX_FAMILY_ENUM
#undef BX_FUNCTION_ALIAS
#undef BX_FUNCTION_NAME
#undef BX_FUNCTION_ENUMERATOR

/// The number of functions of a family, read off its list; none in Unknown.
[[nodiscard]] constexpr std::size_t family_size(FunctionFamily family)
{
    // There is no default label, so a compiler that checks switches over enums can report an
    // enumerator left without a case.
    switch (family) {
// The value-initialised enumerator only selects the overload for that family's enum; its value is
// not read. Scoped enums do not convert to each other, so this call cannot resolve back to the
// function it stands in.
#define BX_FAMILY_SIZE_CASE(family, list)                                                                             \
    case FunctionFamily::family: return family_size(family##Function{});
        // Expands to one case per family; for Grouping the returned size is 3.
        BX_FUNCTION_FAMILIES(BX_FAMILY_SIZE_CASE)
#undef BX_FAMILY_SIZE_CASE
    case FunctionFamily::Unknown: break;
    }
    // Reached for Unknown and for a number cast to FunctionFamily that matches no enumerator; with
    // size 0, no index counts as valid.
    return 0;
}

/// The index of a named row inside its family.
template <typename Named>
    requires requires(Named which) { family_of(which); }
// The constraint admits only types that have a family_of overload, so a plain integer or a
// FunctionFamily is refused at compile time. FunctionDescriptor::is compares this number together
// with family_of, because the index alone is ambiguous between families.
[[nodiscard]] constexpr FunctionIndex index_of(Named which)
{
    // Loses nothing, as FunctionIndex is the underlying type of every generated enum:
    // LambdaFunction::Map gives 6.
    return static_cast<FunctionIndex>(which);
}

/// The named row at `index` of Named's family; none past its last member, so
/// a body switching over the names never sees a number its list lacks.
template <typename Named>
    requires requires(Named which) { family_of(which); }
// Named cannot be deduced and must be written by the caller, who also has to know that the index
// belongs to that family: function_at<GroupingFunction>(1) answers Percentof wherever the 1 came
// from.
[[nodiscard]] constexpr std::optional<Named> function_at(FunctionIndex index)
{
    // For GroupingFunction the size is 3, so index 2 passes and gives Pivotby, while 3 gives no
    // value.
    if (index >= family_size(Named{}))
        return std::nullopt;
    // Valid because generated enumerators run from 0 without gaps, so every number below the size
    // names a row; this is the inverse of index_of.
    return static_cast<Named>(index);
}

} // namespace brindlex::calculation
