#include "brindlex/xlsx/package/sliced_deflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {
namespace {

// zlib's inflate, not the library that wrote the stream, reads it back.
std::optional<std::string> inflated(std::string_view stream, std::size_t expected_size)
{
    z_stream inflater{};
    if (inflateInit2(&inflater, -15) != Z_OK)
        return std::nullopt;
    std::string out(expected_size + 16, '\0');
    inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    inflater.avail_in = static_cast<uInt>(stream.size());
    inflater.next_out = reinterpret_cast<Bytef*>(out.data());
    inflater.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&inflater, Z_FINISH);
    const bool whole = status == Z_STREAM_END && inflater.avail_in == 0;
    out.resize(out.size() - inflater.avail_out);
    inflateEnd(&inflater);
    if (!whole)
        return std::nullopt;
    return out;
}

std::string worksheet_rows(std::size_t bytes)
{
    std::string xml = "<sheetData>";
    for (std::uint32_t row = 1; xml.size() < bytes; ++row)
        xml += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) + "\"><v>" +
               std::to_string(row * 0.25) + "</v></c><c r=\"B" + std::to_string(row) + "\" t=\"inlineStr\"><is><t>text " +
               std::to_string(row % 977) + "</t></is></c></row>";
    return xml + "</sheetData>";
}

std::string noise(std::size_t bytes)
{
    std::string text;
    std::uint32_t seed = 99;
    for (std::size_t index = 0; index < bytes; ++index) {
        seed = seed * 1664525u + 1013904223u;
        text += static_cast<char>(seed >> 24);
    }
    return text;
}

std::string one_libdeflate_call(std::string_view data)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(deflate_default_level);
    std::string out(libdeflate_deflate_compress_bound(compressor, data.size()), '\0');
    out.resize(libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

// The slices are joined through each kind of last block libdeflate ends one
// in: Huffman-coded with codes of its own (text), stored (noise) and with
// the fixed codes (very short slices), and a last slice shorter than the rest.
TEST(SlicedDeflate, JoinedSlicesInflateToThePartWhateverTheirLastBlocks)
{
    struct Case {
        const char* name;
        std::string data;
        std::size_t slice_bytes;
    };
    const Case cases[] = {
        {"worksheet rows", worksheet_rows(700000), 65536},
        {"incompressible", noise(300000), 65536},
        {"short slices", worksheet_rows(3000), 100},
        {"mixed", worksheet_rows(90000) + noise(70000) + worksheet_rows(50000), 40000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto one_thread = deflate_raw(test.data, deflate_default_level, test.slice_bytes, 1);
        ASSERT_TRUE(one_thread.has_value());
        EXPECT_EQ(inflated(*one_thread, test.data.size()), test.data);
        // The stream is the same however many threads compressed its slices.
        EXPECT_EQ(deflate_raw(test.data, deflate_default_level, test.slice_bytes, 4), one_thread);
        // One stream, one final block, at its very end.
        auto last = find_last_deflate_block(*one_thread);
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ((last->end_bit + 7) / 8, one_thread->size());
        EXPECT_NE(*one_thread, one_libdeflate_call(test.data));
    }
}

// A part handed over in pieces as it is written gives the stream of the
// whole part, whatever the pieces, the threads and where the part ends
// against the slices; more slices than may wait at once make the writer
// compress some itself.
TEST(SlicedDeflate, APartStreamedInPiecesGivesTheWholePartsStream)
{
    const std::size_t slice = 4096;
    const std::string rows = worksheet_rows(200000);
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::size_t> pieces;  // repeated until the data ends
    };
    const Case cases[] = {
        {"byte by byte, then large pieces", rows, {1, 1, 1, 50000}},
        {"pieces around the slice", rows, {slice - 1, slice, slice + 1, 3 * slice}},
        {"ending on a slice boundary", rows.substr(0, 20 * slice), {777}},
        {"one slice exactly", rows.substr(0, slice), {100}},
        {"shorter than a slice", rows.substr(0, 1000), {7}},
        {"nothing", "", {1}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto whole = deflate_raw(test.data, deflate_default_level, slice, 1);
        ASSERT_TRUE(whole.has_value());
        for (unsigned threads : {1u, 3u}) {
            SlicedDeflateStream stream(deflate_default_level, slice, threads);
            std::string_view rest = test.data;
            for (std::size_t index = 0; !rest.empty(); ++index) {
                const std::size_t piece = std::min(rest.size(), test.pieces[index % test.pieces.size()]);
                stream.append(rest.substr(0, piece));
                rest.remove_prefix(piece);
            }
            EXPECT_EQ(stream.size(), test.data.size());
            EXPECT_EQ(stream.crc32(), libdeflate_crc32(0, test.data.data(), test.data.size()));
            EXPECT_EQ(stream.finish(), whole) << threads << " threads";
        }
        EXPECT_EQ(inflated(*whole, test.data.size()), test.data);
        if (test.data.size() <= slice) {
            EXPECT_EQ(*whole, one_libdeflate_call(test.data));
        }
    }
    // Left unfinished, a stream stops its workers.
    SlicedDeflateStream abandoned(deflate_default_level, slice, 3);
    abandoned.append(rows);
}

TEST(SlicedDeflate, APartNoLongerThanASliceIsOneCall)
{
    const std::string part = worksheet_rows(65536);
    EXPECT_EQ(deflate_raw(part, deflate_default_level, part.size(), 4), one_libdeflate_call(part));
    EXPECT_EQ(deflate_raw("", deflate_default_level, 100, 4), one_libdeflate_call(""));
}

TEST(SlicedDeflate, TheWalkRefusesWhatIsNotOneWholeStream)
{
    const std::string stream = one_libdeflate_call(worksheet_rows(200000));
    ASSERT_TRUE(find_last_deflate_block(stream).has_value());
    EXPECT_FALSE(find_last_deflate_block(stream.substr(0, stream.size() / 2)).has_value());
    EXPECT_FALSE(find_last_deflate_block(stream + "x").has_value());
    EXPECT_FALSE(find_last_deflate_block("").has_value());
    EXPECT_FALSE(find_last_deflate_block("\x07").has_value());  // final block of the reserved type
}

} // namespace
} // namespace brindlex::xlsx
