// Opening a package of one million cells from bytes: 20 columns by 50,000
// rows of numbers, shared strings and (one cell in ten) formulas with saved
// results. Prints cells/s, the peak resident memory of the open per cell and
// the archive's uncompressed XML size. `xlsx_open_bench N [in-order]
// [whole|WINDOW]` splits the rows over N sheets, read side by side (or in
// order), each worksheet through the default window (or inflated whole, or a
// window of WINDOW bytes): run each form in its own process, so that the
// peaks compare; a fourth argument sets the part size from which a worksheet
// is inflated ahead on a second thread (or "never"). `xlsx_open_bench --write
// PATH` only writes the one-sheet package.
#include "brindlex/xlsx/reader/load.h"

#include "../tests/cpp/support/zip_builder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace brindlex::xlsx;

// The row total of the whole package, not of one sheet: main divides it over the sheets, so the
// cell count stays rows * columns = 1,000,000 for one sheet or for several.
constexpr unsigned rows = 50000;
constexpr unsigned columns = 20;
// Both the size of the shared string table and the modulus for the indices in the cells, so an
// index runs from 0 to 4999 and has an entry.
constexpr unsigned distinct_strings = 5000;

// Builds the letters from the right, taking one off before each division because the digits run
// from 1 to 26 with no zero. 20 gives T; 27 gives A, then (27 - 1) / 26 = 1 puts a second A in
// front, so AA. Zero gives an empty name.
std::string column_name(unsigned column)
{
    std::string name;
    for (; column > 0; column = (column - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
    return name;
}

// Both ends are included, and row numbers are those of the whole data set, so a second sheet does
// not start again at row 1. When last_row is one below first_row, the unsigned size sum wraps back
// to 0 and the loop does not run, which leaves a worksheet with no rows.
std::string worksheet_xml(unsigned first_row, unsigned last_row)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    // An estimate of 30 bytes a cell, 30,000,000 for all rows on one sheet, to save regrowth; the
    // string still grows if the text is longer.
    xml.reserve(std::size_t{last_row - first_row + 1} * columns * 30);
    // Slot 0 stays empty so that the 1-based column number is the index.
    std::string names[columns + 1];
    for (unsigned column = 1; column <= columns; ++column)
        names[column] = column_name(column);
    char buffer[256];
    for (unsigned row = first_row; row <= last_row; ++row) {
        std::snprintf(buffer, sizeof buffer, "<row r=\"%u\" spans=\"1:%u\">", row, columns);
        xml += buffer;
        for (unsigned column = 1; column <= columns; ++column) {
            const char* name = names[column].c_str();
            // Columns 10 and 20 take this formula branch, 3, 6, 9, 12, 15 and 18 the shared string
            // branch, and the other 12 hold numbers. Row 1 column 3 gets string index (20 + 3) %
            // 5000 = 23, row 250 column 3 gets 5003 % 5000 = 3, and row 2 column 4 gets the number
            // 8.4.
            if (column % 10 == 0)
                std::snprintf(buffer, sizeof buffer, "<c r=\"%s%u\"><f>%s%u*2+1</f><v>%u</v></c>", name, row,
                              names[column - 1].c_str(), row, row * 2 + 1);
            else if (column % 3 == 0)
                std::snprintf(buffer, sizeof buffer, "<c r=\"%s%u\" t=\"s\"><v>%u</v></c>", name, row,
                              (row * columns + column) % distinct_strings);
            else
                std::snprintf(buffer, sizeof buffer, "<c r=\"%s%u\"><v>%u.%u</v></c>", name, row, row * column,
                              column);
            xml += buffer;
        }
        xml += "</row>";
    }
    xml += "</sheetData></worksheet>";
    return xml;
}

// A cell refers to an entry by its zero-based position, so the loop order is the index: 23 in a
// cell means "text number 23".
std::string shared_strings_xml()
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    char buffer[64];
    for (unsigned i = 0; i < distinct_strings; ++i) {
        std::snprintf(buffer, sizeof buffer, "<si><t>text number %u</t></si>", i);
        xml += buffer;
    }
    return xml + "</sst>";
}

// The resident set's high-water mark, or its current size, in bytes.
std::uint64_t status_bytes(const char* field)
{
    // The file has lines such as VmRSS: followed by blanks, a number and kB. The field must carry
    // its colon; stoull then skips the blanks and stops at the unit, and 1024 turns the kB into
    // bytes.
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t length = std::char_traits<char>::length(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::stoull(line.substr(length)) * 1024;
    // Also reached when the file cannot be opened, so callers get 0 rather than an error.
    return 0;
}

void reset_peak()
{
    // On Linux, writing 5 here sets the peak back to the current resident size. Without it VmHWM
    // would still hold the peak of building the archive. A failed write is not reported.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Measures one open in a fixed order: resident size, peak reset, clock, load, clock, then both
// sizes while the workbook is still alive. The workbook is released on return, so a later call
// does not count it as live data.
void report(const char* label, const std::string& archive, std::uint64_t xml_bytes, SheetThreads threads,
            WorksheetWindow window)
{
    const std::uint64_t cells = std::uint64_t{rows} * columns;
    // Already includes the archive bytes, which main keeps for the whole run, so the differences
    // below count what the open adds to them.
    const std::uint64_t baseline = status_bytes("VmRSS:");
    reset_peak();
    auto start = std::chrono::steady_clock::now();
    auto loaded = load_package_bytes(archive, ReadLimits{}, threads, window);
    // Taken before the status file is read, so that the reading is not timed.
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t peak = status_bytes("VmHWM:");
    const std::uint64_t after = status_bytes("VmRSS:");
    if (!loaded) {
        std::printf("open failed: %s\n", loaded.error().debug().c_str());
        std::exit(1);
    }
    // The sizes are unsigned, so a peak below the baseline would wrap to a huge number; it counts
    // as 0 instead.
    std::uint64_t increase = peak > baseline ? peak - baseline : 0;
    // The count comes from the generator's constants, not from the loaded workbook: 1,000,000
    // cells in 0.125 s print as 8000000 cells/s.
    std::printf("%s: cells: %llu in %.3f s: %.0f cells/s\n", label, static_cast<unsigned long long>(cells), seconds,
                static_cast<double>(cells) / seconds);
    std::printf("archive: %llu bytes; uncompressed XML: %llu bytes\n", static_cast<unsigned long long>(archive.size()),
                static_cast<unsigned long long>(xml_bytes));
    std::printf("peak RSS during open: %llu bytes (%.1f bytes/cell), %llu above the %llu before it (%.1f bytes/cell, "
                "%.2fx the uncompressed XML)\n",
                static_cast<unsigned long long>(peak), static_cast<double>(peak) / static_cast<double>(cells),
                static_cast<unsigned long long>(increase), static_cast<unsigned long long>(baseline),
                static_cast<double>(increase) / static_cast<double>(cells),
                static_cast<double>(increase) / static_cast<double>(xml_bytes));
    // What the opened workbook itself holds: the peak can be no lower.
    std::uint64_t kept = after > baseline ? after - baseline : 0;
    std::printf("resident after the open: %llu above the %llu before it (%.2fx the uncompressed XML)\n",
                static_cast<unsigned long long>(kept), static_cast<unsigned long long>(baseline),
                static_cast<double>(kept) / static_cast<double>(xml_bytes));
}

} // namespace

int main(int argc, char** argv)
{
    // `--write PATH` only writes the one-sheet package, as the input of the
    // benchmarks that read a file.
    const bool write_only = argc > 2 && std::string_view(argv[1]) == "--write";
    // atoi gives 0 for text that is not a number. The lower bound lifts that and negative counts
    // to one sheet; a negative one would otherwise become a huge unsigned count.
    const unsigned sheets = argc > 1 && !write_only ? static_cast<unsigned>(std::max(1, std::atoi(argv[1]))) : 1;
    const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    // The trailing slash is for the type names appended below; the r namespace of the workbook
    // part is the same text with that last character cut off.
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::string archive;
    std::uint64_t xml_bytes = 0;
    {
        // The part strings and the builder live in this block alone, so they are released before
        // report takes its baseline; the archive and the byte total outlive it.
        std::string overrides;
        std::string relationships;
        std::string sheet_entries;
        // The three lists must agree on each sheet. Sheet 3 is sheet3.xml, Data3 and rId4; the id
        // is one higher than the number because rId1 of the workbook's relationships belongs to
        // the shared strings.
        for (unsigned sheet = 1; sheet <= sheets; ++sheet) {
            std::string number = std::to_string(sheet);
            overrides += "<Override PartName=\"/xl/worksheets/sheet" + number + ".xml\" ContentType=\"" + ct +
                         "worksheet+xml\"/>";
            relationships += "<Relationship Id=\"rId" + std::to_string(sheet + 1) + "\" Type=\"" + rel +
                             "worksheet\" Target=\"worksheets/sheet" + number + ".xml\"/>";
            sheet_entries += "<sheet name=\"Data" + number + "\" sheetId=\"" + number + "\" r:id=\"rId" +
                             std::to_string(sheet + 1) + "\"/>";
        }
        std::vector<std::pair<std::string, std::string>> parts = {
            {"[Content_Types].xml",
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + ct + "sheet.main+xml\"/>" + overrides +
             "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + ct + "sharedStrings+xml\"/></Types>"},
            {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                            "<Relationship Id=\"rId1\" Type=\"" + rel + "officeDocument\" Target=\"xl/workbook.xml\"/>"
                            "</Relationships>"},
            {"xl/_rels/workbook.xml.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + relationships +
             "<Relationship Id=\"rId1\" Type=\"" + rel + "sharedStrings\" Target=\"sharedStrings.xml\"/>"
             "</Relationships>"},
            {"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                "xmlns:r=\"" + rel.substr(0, rel.size() - 1) + "\"><sheets>" + sheet_entries +
                                "</sheets></workbook>"},
            {"xl/sharedStrings.xml", shared_strings_xml()},
        };
        for (unsigned sheet = 1; sheet <= sheets; ++sheet) {
            // Multiplying before dividing spreads the remainder and leaves no gap: three sheets
            // get rows 1 to 16666, 16667 to 33333 and 33334 to 50000. With more sheets than rows
            // some ranges are empty.
            unsigned first_row = (sheet - 1) * rows / sheets + 1;
            unsigned last_row = sheet * rows / sheets;
            parts.emplace_back("xl/worksheets/sheet" + std::to_string(sheet) + ".xml", worksheet_xml(first_row, last_row));
        }
        testing::ZipBuilder builder;
        for (auto& [name, data] : parts) {
            // Must come before the move, after which the size of data can no longer be relied on.
            // The small package parts count too, not just the worksheets.
            xml_bytes += data.size();
            builder.add(name, std::move(data));
        }
        archive = builder.build();
    }
    if (write_only) {
        std::ofstream file(argv[2], std::ios::binary);
        file.write(archive.data(), static_cast<std::streamsize>(archive.size()));
        // A path that could not be opened shows here too, as writing to an unopened stream leaves
        // it failed.
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    // Any other word in second place means side by side, so a placeholder is needed there to reach
    // the later arguments.
    const bool in_order = argc > 2 && std::string_view(argv[2]) == "in-order";
    WorksheetWindow window;
    if (argc > 3)
        window.bytes = std::string_view(argv[3]) == "whole" ? WorksheetWindow::whole_part
                                                            : static_cast<std::size_t>(std::atoll(argv[3]));
    if (argc > 4)
        window.inflate_ahead_bytes = std::string_view(argv[4]) == "never"
                                         ? WorksheetWindow::never
                                         : static_cast<std::uint64_t>(std::atoll(argv[4]));
    // Prints the form before measuring it, so a failed open still shows which form it was. The
    // strings built in the arguments last until printf returns, which keeps their c_str pointers
    // valid.
    auto run = [&](WorksheetWindow form) {
        std::printf("%u sheet(s), read %s, worksheets %s, %s, %s\n", sheets,
                    in_order ? "in order" : "side by side",
                    form.bytes == WorksheetWindow::whole_part
                        ? "inflated whole"
                        : ("through a window of " + std::to_string(form.bytes) + " bytes").c_str(),
                    form.inflate_ahead_bytes == WorksheetWindow::never
                        ? "inflated on the walk's thread"
                        : ("inflated ahead from " + std::to_string(form.inflate_ahead_bytes) + " bytes").c_str(),
                    form.split_from_bytes == WorksheetWindow::never
                        ? "rows read in order"
                        : ("rows split over " + std::to_string(form.split_threads) + " threads from " +
                           std::to_string(form.split_from_bytes) + " bytes").c_str());
        report("open", archive, xml_bytes, in_order ? SheetThreads::One : SheetThreads::PerSheet, form);
    };
    // A fifth argument sets how many threads share the rows of a worksheet. One thread switches
    // the splitting off; a higher count leaves the size it starts from at its default.
    if (argc > 5) {
        window.split_threads = static_cast<unsigned>(std::max(1, std::atoi(argv[5])));
        if (window.split_threads == 1)
            window.split_from_bytes = WorksheetWindow::never;
        run(window);
        return 0;
    }
    // With no arguments the unsplit read runs first, to compare with the default form. Both share
    // a process: baseline and peak are taken anew, but memory the allocator keeps from the first
    // run can count in the second baseline.
    if (argc == 1) {
        WorksheetWindow sequential = window;
        sequential.split_from_bytes = WorksheetWindow::never;
        run(sequential);
        std::printf("\n");
    }
    run(window);
    // hardware_concurrency may return 0 when the number is not known.
    std::printf("aim: at least 8000000 cells/s for the one sheet on 4 cores (this machine has %u hardware threads)\n",
                std::thread::hardware_concurrency());
    return 0;
}
