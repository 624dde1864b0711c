// Lexes and parses a million formulas typical of real workbooks and prints
// formulas per second and heap bytes allocated per formula.
#include "brindlex/calculation/formula/lexer.h"
#include "brindlex/calculation/formula/parser.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {
// Running totals since the program started: delete subtracts nothing, so a later reading minus an
// earlier one gives what was requested in between, freed or not.
std::atomic<std::uint64_t> allocated_bytes{0};
std::atomic<std::uint64_t> allocation_count{0};
} // namespace

// Replaces the global operator for the whole program; the default array form of new forwards here
// too. Sizes are counted as requested, without malloc's rounding.
void* operator new(std::size_t size)
{
    allocated_bytes.fetch_add(size, std::memory_order_relaxed);
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    // A zero-size request must still yield a non-null pointer, while malloc(0) may return null,
    // which would be taken here for exhausted memory.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

int main()
{
    using namespace brindlex::calculation;
    constexpr std::size_t formula_count = 1000000;
    std::vector<std::string> formulas;
    const char* patterns[] = {
        "SUM(A%d:A%d)*B2",
        "IF(C%d>0,VLOOKUP(D%d,Sheet2!$A:$C,3,FALSE),\"\")",
        "Sales[[#This Row],[Amount]]*(1+Rates[@Tax%d])",
        "ROUND(AVERAGE(IF(B%d:B%d>0,B2:B9)),2)",
        "A%d+B%d",
        "IFERROR(INDEX(Data!$B$2:$B$500,MATCH($A%d,Data!$A$2:$A$%d,0)),0)",
        "'Q1 Sales'!C%d/SUM('Q1 Sales'!C$2:C$%d)",
        "TEXT(DATE(2024,MONTH(A%d),1),\"mmm yyyy\")&\" \"&B%d",
    };
    const std::size_t pattern_count = sizeof patterns / sizeof patterns[0];
    formulas.reserve(4096);
    for (std::size_t i = 0; i < 4096; ++i) {
        char buffer[160];
        int row = static_cast<int>(i % 900 + 2);
        // Both arguments go to every pattern; a pattern with a single %d ignores the second. With
        // i = 0 the row is 2 and the text is SUM(A2:A12)*B2. Patterns repeat every 8 and rows
        // every 900, so the texts start over after 1,800.
        std::snprintf(buffer, sizeof buffer, patterns[i % pattern_count], row, row + 10);
        formulas.emplace_back(buffer);
    }
    CalculationLimits limits;
    std::uint64_t total_bytes = 0;
    // Warm up the per-thread buffers and the catalog index.
    for (const auto& formula : formulas)
        (void)parse_formula(formula, limits);

    std::uint64_t bytes_before = allocated_bytes.load();
    std::uint64_t count_before = allocation_count.load();
    std::size_t failures = 0;
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < formula_count; ++i) {
        // A reference, because a copied string could allocate and be counted as the parser's.
        const std::string& formula = formulas[i % formulas.size()];
        total_bytes += formula.size();
        // The result is destroyed at the end of each pass, so the time includes freeing it.
        auto parsed = parse_formula(formula, limits);
        if (!parsed)
            ++failures;
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double per_formula_bytes = static_cast<double>(allocated_bytes.load() - bytes_before) / formula_count;
    double per_formula_allocations = static_cast<double>(allocation_count.load() - count_before) / formula_count;

    std::printf("formulas parsed:       %zu (%zu failed)\n", formula_count, failures);
    std::printf("mean formula length:   %.1f bytes\n", static_cast<double>(total_bytes) / formula_count);
    std::printf("parse_formula:         %.0f formulas/s\n", formula_count / seconds);
    std::printf("heap per formula:      %.1f bytes in %.1f allocations\n", per_formula_bytes, per_formula_allocations);

    // One object takes every result, so storage it holds can serve the next formula. A lexing
    // failure only adds no tokens; the exit status comes from the parse loop alone.
    LexedFormula lexed;
    start = std::chrono::steady_clock::now();
    std::size_t tokens = 0;
    for (std::size_t i = 0; i < formula_count; ++i) {
        if (tokenize_formula_into(formulas[i % formulas.size()], limits.max_formula_tokens, lexed))
            tokens += lexed.tokens.size();
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("tokenize_formula_into: %.0f formulas/s (%zu tokens)\n", formula_count / seconds, tokens);
    return failures == 0 ? 0 : 1;
}
