// Opening one package file from bytes and reading every stored value, for the
// whole-process comparison run by bench/open_compare.py. Prints the cells seen,
// the open time and the peak resident memory; with no argument it prints usage.
#include "brindlex/xlsx/reader/load.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

namespace {

using namespace brindlex;

// The resident set's high-water mark in bytes.
std::uint64_t peak_resident_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// Touches a value the way a reader would: numbers summed, texts measured.
void read_value(const workbook::CellValue& value, double& number_sum, std::uint64_t& text_bytes)
{
    switch (value.kind()) {
    case workbook::CellValueKind::Number:
        number_sum += value.as_number();
        break;
    case workbook::CellValueKind::Text:
        text_bytes += value.as_text().view().size();
        break;
    case workbook::CellValueKind::Blank:
    case workbook::CellValueKind::Logical:
    case workbook::CellValueKind::Error:
        break;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WORKBOOK.xlsx\n", argv[0]);
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    std::ifstream file(argv[1], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    auto loaded = xlsx::load_package_bytes(bytes, xlsx::ReadLimits{});
    if (!loaded) {
        std::fprintf(stderr, "open failed: %s\n", loaded.error().debug().c_str());
        return 1;
    }
    std::uint64_t cells = 0;
    std::uint64_t formulas = 0;
    std::uint64_t text_bytes = 0;
    double number_sum = 0;
    for (const auto& sheet : loaded->workbook.sheets)
        sheet.cells.for_each([&](workbook::CellView cell) {
            ++cells;
            if (!cell.is_formula()) {
                read_value(cell.value(), number_sum, text_bytes);
                return;
            }
            ++formulas;
            const workbook::FormulaCell formula = cell.formula();
            if (const auto* saved = std::get_if<workbook::CellValue>(&formula.saved_result))
                read_value(*saved, number_sum, text_bytes);
        });
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("cells %llu formulas %llu seconds %.3f peak_bytes %llu (sum %.1f, text bytes %llu)\n",
                static_cast<unsigned long long>(cells), static_cast<unsigned long long>(formulas), seconds,
                static_cast<unsigned long long>(peak_resident_bytes()), number_sum,
                static_cast<unsigned long long>(text_bytes));
    return 0;
}
