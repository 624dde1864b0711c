// The one list of catalog functions that a package stores with a prefix, kept
// in byte order of the names for a binary search.
#include "brindlex/calculation/catalog/file_prefix.h"

#include "brindlex/common/ascii.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace brindlex::calculation {

namespace {

struct PrefixedName {
    std::string_view name;
    FilePrefix prefix;
};

constexpr FilePrefix X = FilePrefix::Future;
constexpr FilePrefix W = FilePrefix::FutureWorksheet;

// The catalog's functions among those the format added after its first
// version (the list public package writers carry); every other catalog
// function is stored bare.
constexpr auto prefixed_names = std::to_array<PrefixedName>({
    {"ACOT", X}, {"ACOTH", X}, {"ARRAYTOTEXT", X}, {"BASE", X}, {"BITAND", X}, {"BITLSHIFT", X}, {"BITOR", X},
    {"BITRSHIFT", X}, {"BITXOR", X}, {"BYCOL", X}, {"BYROW", X}, {"CEILING.MATH", X}, {"CEILING.PRECISE", X},
    {"CHOOSECOLS", X}, {"CHOOSEROWS", X}, {"COMBINA", X}, {"CONCAT", X}, {"COT", X}, {"COTH", X}, {"COVARIANCE.P", X},
    {"CSC", X}, {"CSCH", X}, {"DAYS", X}, {"DECIMAL", X}, {"DROP", X}, {"ERF.PRECISE", X}, {"ERFC.PRECISE", X},
    {"EXPAND", X}, {"EXPON.DIST", X}, {"FILTER", W}, {"FLOOR.MATH", X}, {"FLOOR.PRECISE", X}, {"FORMULATEXT", X},
    {"GAUSS", X}, {"GROUPBY", X}, {"HSTACK", X}, {"IFNA", X}, {"IFS", X}, {"ISFORMULA", X}, {"ISOMITTED", X},
    {"ISOWEEKNUM", X}, {"LAMBDA", X}, {"LET", X}, {"MAKEARRAY", X}, {"MAP", X}, {"MAXIFS", X}, {"MINIFS", X},
    {"MODE.SNGL", X}, {"NORM.DIST", X}, {"NORM.S.DIST", X}, {"PDURATION", X}, {"PERCENTILE.INC", X}, {"PERCENTOF", X},
    {"PERCENTRANK.INC", X}, {"PERMUTATIONA", X}, {"PHI", X}, {"PIVOTBY", X}, {"POISSON.DIST", X}, {"QUARTILE.INC", X},
    {"RANK.EQ", X}, {"REDUCE", X}, {"REGEXEXTRACT", X}, {"REGEXREPLACE", X}, {"REGEXTEST", X}, {"RRI", X},
    {"SCAN", X}, {"SEC", X}, {"SECH", X}, {"SEQUENCE", X}, {"SHEET", X}, {"SHEETS", X}, {"SORT", W}, {"SORTBY", X},
    {"STDEV.P", X}, {"STDEV.S", X}, {"SWITCH", X}, {"TAKE", X}, {"TEXTAFTER", X}, {"TEXTBEFORE", X}, {"TEXTJOIN", X},
    {"TEXTSPLIT", X}, {"TOCOL", X}, {"TOROW", X}, {"TRIMRANGE", X}, {"UNICHAR", X}, {"UNICODE", X}, {"UNIQUE", X},
    {"VALUETOTEXT", X}, {"VAR.P", X}, {"VAR.S", X}, {"VSTACK", X}, {"WRAPCOLS", X}, {"WRAPROWS", X}, {"XLOOKUP", X},
    {"XMATCH", X}, {"XOR", X},
});

static_assert(std::ranges::is_sorted(prefixed_names, {}, &PrefixedName::name), "the list is searched by name");

// As long as the longest listed name: a longer name is not looked up at all.
constexpr std::size_t max_listed_name_bytes = 15;

} // namespace

FilePrefix file_prefix_of(std::string_view function_name)
{
    if (function_name.empty() || function_name.size() > max_listed_name_bytes)
        return FilePrefix::None;
    std::array<char, max_listed_name_bytes> upper{};
    for (std::size_t position = 0; position < function_name.size(); ++position)
        upper[position] = to_ascii_upper(function_name[position]);
    const std::string_view name(upper.data(), function_name.size());
    auto found = std::ranges::lower_bound(prefixed_names, name, {}, &PrefixedName::name);
    return found != prefixed_names.end() && found->name == name ? found->prefix : FilePrefix::None;
}

std::string_view file_prefix_text(FilePrefix prefix)
{
    switch (prefix) {
    case FilePrefix::None: return "";
    case FilePrefix::Future: return "_xlfn.";
    case FilePrefix::FutureWorksheet: return "_xlfn._xlws.";
    }
    return "";
}

} // namespace brindlex::calculation
