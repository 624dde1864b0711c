// Reading and converting edit batches: the JSON text of N cell changes (as
// json.dumps writes it) read into second-version records, then converted
// into edit operations against a one-sheet workbook. Prints the bytes per
// change and the changes per second of each step.
// Usage: edit_batch_reader_bench [changes=100000] [repeats=5]
#include "brindlex/service/edit/detail/change_conversion.h"
#include "brindlex/service/edit/edit_batch_reader.h"
#include "brindlex/workbook/workbook_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace brindlex;

namespace {

using Clock = std::chrono::steady_clock;

// Both ends of each interval come from the steady clock, so a change of the system time during a
// run cannot distort the result.
double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// One number, text or formula change per row, spread over columns A to C.
std::string batch_text(std::size_t changes)
{
    std::string text = "{\"changes\": [";
    for (std::size_t index = 0; index < changes; ++index) {
        // Three changes in a row share one sheet row: indexes 0, 1 and 2 write A1, B1 and C1, and
        // index 3 starts again at A2.
        std::string row = std::to_string(index / 3 + 1);
        if (index > 0)
            text += ", ";
        switch (index % 3) {
        case 0:
            // Appending .5 to the index gives each number a fraction, so index 3 is written as
            // 3.5.
            text += "{\"kind\": \"set_value\", \"sheet\": \"Sheet1\", \"address\": \"A" + row
                    + "\", \"value\": {\"kind\": \"number\", \"value\": " + std::to_string(index) + ".5}}";
            break;
        case 1:
            text += "{\"kind\": \"set_value\", \"sheet\": \"Sheet1\", \"address\": \"B" + row
                    + "\", \"value\": {\"kind\": \"text\", \"value\": \"item " + row + "\"}}";
            break;
        default:
            // The formula reads the number cell written two changes earlier in the same row: index
            // 5 gives C2 the formula =A2*2.
            text += "{\"kind\": \"set_formula\", \"sheet\": \"Sheet1\", \"address\": \"C" + row
                    + "\", \"formula\": \"=A" + row + "*2\", \"dynamic_range\": null}";
            break;
        }
    }
    text += "]}";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t changes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    std::string text = batch_text(changes);
    workbook::WorkbookModel model = workbook::new_workbook();
    std::printf("%zu changes, %.1f bytes per change\n", changes, static_cast<double>(text.size()) / changes);
    // Both start far above a real measurement in seconds, so the first repeat replaces them.
    double best_read = 1e9;
    double best_convert = 1e9;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        auto start = Clock::now();
        // The text is read anew in each repeat, because the conversion below takes the changes out
        // of the batch.
        auto batch = service::read_edit_batch_v2(text);
        double read = seconds_since(start);
        if (!batch) {
            std::printf("read failed: %s\n", batch.error().message.c_str());
            return 1;
        }
        start = Clock::now();
        auto operations = service::convert_changes_v2(model, std::move(batch->changes));
        double convert = seconds_since(start);
        // The rates divide by the number of changes, so a conversion that yields another number of
        // operations counts as a failure too.
        if (!operations || operations->size() != changes) {
            std::printf("conversion failed\n");
            return 1;
        }
        best_read = std::min(best_read, read);
        best_convert = std::min(best_convert, convert);
    }
    std::printf("read_edit_batch_v2: %.2f ms, %.0f changes/s, %.0f MB/s\n", best_read * 1e3, changes / best_read,
                static_cast<double>(text.size()) / best_read / 1e6);
    std::printf("convert_changes_v2: %.2f ms, %.0f changes/s\n", best_convert * 1e3, changes / best_convert);
    // The two best times may come from different repeats, so this is the rate of the sum and not
    // of one measured pass.
    std::printf("read and convert: %.0f changes/s\n", changes / (best_read + best_convert));
    return 0;
}
