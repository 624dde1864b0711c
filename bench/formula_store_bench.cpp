// How a package's formulas are stored once opened, read in order and read
// split into chunks on threads: formula cells, the templates their runs of
// copies share, the formulas keeping a record of their own, and the live
// heap the opened workbook holds (counted at every allocation, on every
// thread), a formula: the open's copy of the package's bytes among it. With no argument it prints usage.
#include "brindlex/xlsx/reader/load.h"
#include "live_heap.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <string>

namespace {

using namespace brindlex;

struct StoreFigures {
    std::uint64_t formulas = 0;
    std::uint64_t own_records = 0;
    std::set<const void*> templates;
};

void count_sheet(const workbook::Sheet& sheet, StoreFigures& figures)
{
    sheet.cells.for_each([&](workbook::CellView cell) {
        if (!cell.is_formula())
            return;
        ++figures.formulas;
        if (const auto shared = cell.formula_template())
            figures.templates.insert(shared->identity);
        else
            ++figures.own_records;
    });
}

int open_once(const std::string& bytes, const char* label, const xlsx::WorksheetWindow& window)
{
    const std::uint64_t before = bench::live_heap_bytes.load();
    const auto start = std::chrono::steady_clock::now();
    auto loaded = xlsx::load_package_bytes(bytes, xlsx::ReadLimits{}, xlsx::SheetThreads::PerSheet, window);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!loaded) {
        std::fprintf(stderr, "%s: open failed: %s\n", label, loaded.error().debug().c_str());
        return 1;
    }
    StoreFigures figures;
    for (const workbook::Sheet& sheet : loaded->workbook.sheets)
        count_sheet(sheet, figures);
    // What the open holds, its copy of the package's bytes among it.
    const std::uint64_t sheets_bytes = bench::live_heap_bytes.load() - before;
    std::printf("%-9s formulas %llu  templates %zu  own records %llu  open holds %.1f MiB  %.1f bytes a formula  open %.3f s\n",
                label, static_cast<unsigned long long>(figures.formulas), figures.templates.size(),
                static_cast<unsigned long long>(figures.own_records), static_cast<double>(sheets_bytes) / (1024.0 * 1024.0),
                figures.formulas == 0 ? 0.0 : static_cast<double>(sheets_bytes) / static_cast<double>(figures.formulas),
                seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WORKBOOK.xlsx\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    xlsx::WorksheetWindow in_order;
    in_order.split_from_bytes = xlsx::WorksheetWindow::never;
    if (int failed = open_once(bytes, "in order", in_order))
        return failed;
    return open_once(bytes, "split", xlsx::WorksheetWindow{});
}
