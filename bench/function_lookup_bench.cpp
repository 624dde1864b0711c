// Function-name lookups per second: plain names, lower-case names, names with
// file-format prefixes and unknown names, as the parser and evaluator ask them.
#include "brindlex/calculation/catalog/registry.h"

#include <chrono>
#include <cstdio>
#include <string_view>

namespace {

using brindlex::calculation::lookup_function;

// The array is taken by reference so that its length stays part of the type and agrees with the 4
// in the rate below. Hits are added to the caller's count, which gives the lookups a visible
// result, so they cannot be dropped as dead work.
double lookups_per_second(std::string_view (&names)[4], std::size_t rounds, std::size_t& found)
{
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t round = 0; round < rounds; ++round)
        for (std::string_view name : names)
            found += lookup_function(name) != nullptr ? 1 : 0;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // With 2,500,000 rounds this is 10,000,000 lookups divided by the seconds they took.
    return static_cast<double>(rounds * 4) / elapsed.count();
}

} // namespace

int main()
{
    constexpr std::size_t rounds = 2'500'000;
    std::string_view plain[4] = {"SUM", "VLOOKUP", "IF", "INDEX"};
    std::string_view lower[4] = {"sum", "vlookup", "if", "index"};
    std::string_view prefixed[4] = {"_xlfn.XLOOKUP", "_xlfn._xlws.SORT", "_xlfn.STDEV.S", "_XLFN.FILTER"};
    std::string_view unknown[4] = {"NOSUCH", "MYFUNC", "_xlfn.NOSUCH", "A"};
    // Shared by the four runs and not reset between them: each name that is found adds 2,500,000
    // to the total printed last.
    std::size_t found = 0;
    std::printf("plain names:    %.0f lookups/s\n", lookups_per_second(plain, rounds, found));
    std::printf("lower case:     %.0f lookups/s\n", lookups_per_second(lower, rounds, found));
    std::printf("with prefixes:  %.0f lookups/s\n", lookups_per_second(prefixed, rounds, found));
    std::printf("unknown names:  %.0f lookups/s\n", lookups_per_second(unknown, rounds, found));
    std::printf("(found %zu)\n", found);
    return 0;
}
