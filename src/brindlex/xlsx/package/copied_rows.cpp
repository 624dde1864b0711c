// The digests of copied runs, taken where the save copies them and where the
// check reads them back.
#include "brindlex/xlsx/package/copied_rows.h"

#include <libdeflate.h>

#include <algorithm>
#include <utility>

namespace brindlex::xlsx {

std::uint64_t copied_run_digest(std::string_view bytes)
{
    const std::uint64_t crc = libdeflate_crc32(0, bytes.data(), bytes.size());
    const std::uint64_t adler = libdeflate_adler32(1, bytes.data(), bytes.size());
    return crc << 32 | adler;
}

CopiedRowsOfPart copied_rows_of_part(std::string_view source, std::vector<CopiedRows> runs)
{
    CopiedRowsOfPart part;
    part.source_size = source.size();
    // A run past the source's end is refused by its place before its digest is read.
    for (CopiedRows& run : runs)
        if (run.source_begin <= source.size() && run.size <= source.size() - run.source_begin)
            run.source_digest = copied_run_digest(source.substr(run.source_begin, run.size));
    const std::size_t head = runs.empty() ? source.size() : std::min(runs.front().source_begin, source.size());
    part.source_head = std::make_shared<const std::string>(source.substr(0, head));
    part.runs = std::move(runs);
    return part;
}

} // namespace brindlex::xlsx
