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

constexpr FilePrefix future = FilePrefix::Future;
constexpr FilePrefix worksheet = FilePrefix::FutureWorksheet;

// The catalog's functions among those the format added after its first
// version (the list public package writers carry); every other catalog
// function is stored bare.
constexpr auto prefixed_names = std::to_array<PrefixedName>({
    {"ACOT", future}, {"ACOTH", future}, {"ARRAYTOTEXT", future}, {"BASE", future}, {"BITAND", future},
    {"BITLSHIFT", future}, {"BITOR", future}, {"BITRSHIFT", future}, {"BITXOR", future}, {"BYCOL", future},
    {"BYROW", future}, {"CEILING.MATH", future}, {"CEILING.PRECISE", future}, {"CHOOSECOLS", future},
    {"CHOOSEROWS", future}, {"COMBINA", future}, {"CONCAT", future}, {"COT", future}, {"COTH", future},
    {"COVARIANCE.P", future}, {"CSC", future}, {"CSCH", future}, {"DAYS", future}, {"DECIMAL", future},
    {"DROP", future}, {"ERF.PRECISE", future}, {"ERFC.PRECISE", future}, {"EXPAND", future}, {"EXPON.DIST", future},
    {"FILTER", worksheet}, {"FLOOR.MATH", future}, {"FLOOR.PRECISE", future}, {"FORMULATEXT", future},
    {"GAUSS", future}, {"GROUPBY", future}, {"HSTACK", future}, {"IFNA", future}, {"IFS", future},
    {"ISFORMULA", future}, {"ISOMITTED", future}, {"ISOWEEKNUM", future}, {"LAMBDA", future}, {"LET", future},
    {"MAKEARRAY", future}, {"MAP", future}, {"MAXIFS", future}, {"MINIFS", future}, {"MODE.SNGL", future},
    {"NORM.DIST", future}, {"NORM.S.DIST", future}, {"PDURATION", future}, {"PERCENTILE.INC", future},
    {"PERCENTOF", future}, {"PERCENTRANK.INC", future}, {"PERMUTATIONA", future}, {"PHI", future}, {"PIVOTBY", future},
    {"POISSON.DIST", future}, {"QUARTILE.INC", future}, {"RANK.EQ", future}, {"REDUCE", future},
    {"REGEXEXTRACT", future}, {"REGEXREPLACE", future}, {"REGEXTEST", future}, {"RRI", future}, {"SCAN", future},
    {"SEC", future}, {"SECH", future}, {"SEQUENCE", future}, {"SHEET", future}, {"SHEETS", future}, {"SORT", worksheet},
    {"SORTBY", future}, {"STDEV.P", future}, {"STDEV.S", future}, {"SWITCH", future}, {"TAKE", future},
    {"TEXTAFTER", future}, {"TEXTBEFORE", future}, {"TEXTJOIN", future}, {"TEXTSPLIT", future}, {"TOCOL", future},
    {"TOROW", future}, {"TRIMRANGE", future}, {"UNICHAR", future}, {"UNICODE", future}, {"UNIQUE", future},
    {"VALUETOTEXT", future}, {"VAR.P", future}, {"VAR.S", future}, {"VSTACK", future}, {"WRAPCOLS", future},
    {"WRAPROWS", future}, {"XLOOKUP", future}, {"XMATCH", future}, {"XOR", future},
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
