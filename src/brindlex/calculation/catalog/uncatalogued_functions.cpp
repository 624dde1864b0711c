// The one list of the application's worksheet functions outside the catalog,
// kept in byte order of the names for a binary search.
#include "brindlex/calculation/catalog/uncatalogued_functions.h"

#include "brindlex/calculation/catalog/file_prefix.h"
#include "brindlex/common/ascii.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace brindlex::calculation {

namespace {

// The application's worksheet functions (its public function reference,
// legacy compatibility names and the newest additions included) that have no
// catalog row, followed by the macro-sheet functions that defined names may
// call. When the catalog gains a function, its name leaves this list.
constexpr auto uncatalogued_names = std::to_array<std::string_view>({
    "ACCRINT", "ACCRINTM", "ACTIVE.CELL", "AGGREGATE", "AMORDEGRC", "AMORLINC", "ARABIC", "ASC", "BAHTTEXT",
    "BESSELI", "BESSELJ", "BESSELK", "BESSELY", "BETA.DIST", "BETA.INV", "BETADIST", "BETAINV", "BINOM.DIST",
    "BINOM.DIST.RANGE", "BINOM.INV", "BINOMDIST", "CALL", "CALLER", "CELL", "CHIDIST", "CHIINV", "CHISQ.DIST",
    "CHISQ.DIST.RT", "CHISQ.INV", "CHISQ.INV.RT", "CHISQ.TEST", "CHITEST", "CODE", "COMPLEX", "CONFIDENCE",
    "CONFIDENCE.NORM", "CONFIDENCE.T", "CONVERT", "COPILOT", "COUPDAYBS", "COUPDAYS", "COUPDAYSNC", "COUPNCD",
    "COUPNUM", "COUPPCD", "COVARIANCE.S", "CRITBINOM", "CUBEKPIMEMBER", "CUBEMEMBER", "CUBEMEMBERPROPERTY",
    "CUBERANKEDMEMBER", "CUBESET", "CUBESETCOUNT", "CUBEVALUE", "CUMIPMT", "CUMPRINC", "DATEVALUE", "DAVERAGE",
    "DBCS", "DCOUNT", "DCOUNTA", "DDB", "DETECTLANGUAGE", "DGET", "DIRECTORY", "DISC", "DMAX", "DMIN", "DOCUMENTS",
    "DPRODUCT", "DSTDEV", "DSTDEVP", "DSUM", "DURATION", "DVAR", "DVARP", "ECMA.CEILING", "ENCODEURL", "EUROCONVERT",
    "EVALUATE", "EXEC", "F.DIST", "F.DIST.RT", "F.INV", "F.INV.RT", "F.TEST", "FDIST", "FIELDVALUE", "FILES",
    "FILTERXML", "FINDB", "FINV", "FISHER", "FISHERINV", "FIXED", "FORECAST", "FORECAST.ETS", "FORECAST.ETS.CONFINT",
    "FORECAST.ETS.SEASONALITY", "FORECAST.ETS.STAT", "FORECAST.LINEAR", "FREQUENCY", "FTEST", "GAMMA", "GAMMA.DIST",
    "GAMMA.INV", "GAMMADIST", "GAMMAINV", "GAMMALN", "GAMMALN.PRECISE", "GET.CELL", "GET.DEF", "GET.DOCUMENT",
    "GET.FORMULA", "GET.NAME", "GET.NOTE", "GET.OBJECT", "GET.WINDOW", "GET.WORKBOOK", "GET.WORKSPACE",
    "GETPIVOTDATA", "GROWTH", "HYPGEOM.DIST", "HYPGEOMDIST", "IMABS", "IMAGE", "IMAGINARY", "IMARGUMENT",
    "IMCONJUGATE", "IMCOS", "IMCOSH", "IMCOT", "IMCSC", "IMCSCH", "IMDIV", "IMEXP", "IMLN", "IMLOG10", "IMLOG2",
    "IMPOWER", "IMPRODUCT", "IMREAL", "IMSEC", "IMSECH", "IMSIN", "IMSINH", "IMSQRT", "IMSUB", "IMSUM", "IMTAN",
    "INFO", "INTRATE", "ISTHAIDIGIT", "JIS", "KURT", "LEFTB", "LENB", "LINEST", "LOGEST", "LOGINV", "LOGNORM.DIST",
    "LOGNORM.INV", "LOGNORMDIST", "MDETERM", "MDURATION", "MIDB", "MINVERSE", "MODE.MULT", "MUNIT", "NEGBINOM.DIST",
    "NEGBINOMDIST", "NETWORKDAYS.INTL", "NORM.INV", "NORM.S.INV", "NORMINV", "NORMSINV", "NUMBERVALUE", "ODDFPRICE",
    "ODDFYIELD", "ODDLPRICE", "ODDLYIELD", "PERCENTILE.EXC", "PERCENTRANK.EXC", "PHONETIC", "PRICE", "PRICEDISC",
    "PRICEMAT", "PROB", "PY", "QUARTILE.EXC", "RAND", "RANDARRAY", "RANDBETWEEN", "RANK.AVG", "RECEIVED", "REGISTER",
    "REGISTER.ID", "REPLACEB", "RIGHTB", "ROMAN", "ROUNDBAHTDOWN", "ROUNDBAHTUP", "RTD", "SEARCHB", "SELECTION",
    "SKEW", "SKEW.P", "STDEVA", "STDEVPA", "STEYX", "STOCKHISTORY", "T.DIST", "T.DIST.2T", "T.DIST.RT", "T.INV",
    "T.INV.2T", "T.TEST", "TBILLEQ", "TBILLPRICE", "TBILLYIELD", "TDIST", "THAIDAYOFWEEK", "THAIDIGIT",
    "THAIMONTHOFYEAR", "THAINUMSOUND", "THAINUMSTRING", "THAISTRINGLENGTH", "THAIYEAR", "TIMEVALUE", "TINV",
    "TRANSLATE", "TREND", "TRIMMEAN", "TTEST", "USDOLLAR", "VARA", "VARPA", "VDB", "WEBSERVICE", "WEIBULL",
    "WEIBULL.DIST", "WORKDAY.INTL", "XNPV", "YIELD", "YIELDDISC", "YIELDMAT", "Z.TEST", "ZTEST",
});

// Binary search needs this order, so a misplaced name stops the build instead of being missed at
// run time. The order is by byte, where a dot comes before digits and letters: "T.TEST" stands
// before "TBILLEQ", and "T.INV" before "T.INV.2T". Two equal neighbours would still pass.
static_assert(std::ranges::is_sorted(uncatalogued_names), "the list is searched by name");

// As long as the longest listed name: a longer name is not looked up at all.
constexpr std::size_t max_listed_name_bytes = 24;

} // namespace

// Does not ask the catalog itself: a catalog function gives false only because the list leaves it
// out, and "_xludf.SUM" gives true. Callers therefore look the name up in the catalog first.
bool is_uncatalogued_application_function(std::string_view name)
{
    // The list is upper-case and compared byte for byte, so the name is raised first. The string
    // stays in a local because the views below need its characters alive.
    std::string upper = to_ascii_upper(name);
    const std::string_view rest = without_name_prefixes(upper, {NamePrefix::Future, NamePrefix::Worksheet});
    // The user-defined prefix is not among those removed above, so it still leads here:
    // "_xlfn._xludf.foo" leaves "_XLUDF.FOO", which counts whatever follows the prefix. This comes
    // before the length test, since such a name may be longer than any listed one. The bare prefix
    // names nothing and falls through to the list, which does not hold it.
    if (leading_name_prefix(rest) == NamePrefix::UserDefined
        && rest.size() > name_prefix_text(NamePrefix::UserDefined).size())
        return true;
    // Nothing is left of an empty name or of one made only of removed prefixes. The limit is
    // inclusive: "FORECAST.ETS.SEASONALITY" has exactly 24 bytes. A longer name added to the list
    // would compile but never be found until the limit is raised with it.
    if (rest.empty() || rest.size() > max_listed_name_bytes)
        return false;
    // Only a whole name matches: "_xlfn.stdeva" is found as "STDEVA", while "STDEV" is not.
    return std::ranges::binary_search(uncatalogued_names, rest);
}

// The span views a constant array of static storage, so it stays valid for the whole run. Names
// accepted for their user-defined prefix are not in it.
std::span<const std::string_view> uncatalogued_function_names() { return uncatalogued_names; }

} // namespace brindlex::calculation
