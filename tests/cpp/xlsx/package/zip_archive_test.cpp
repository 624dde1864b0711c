#include "brindlex/xlsx/package/zip_archive.h"

#include "brindlex/xlsx/package/compression_ratio.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

namespace brindlex::xlsx {
namespace {

using testing::ZipBuilder;
using testing::ZipTestEntry;

std::string letters(std::size_t count)
{
    std::string text;
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245U + 12345U;
        text += static_cast<char>('a' + (seed >> 16) % 26);
    }
    return text;
}

TEST(ZipArchive, DeclaredSizeSizesTheBufferOnlyAsFarAsTheDataCanFill)
{
    const std::string large = letters(300000);
    const std::string tiny(1000, 'x');
    std::string bytes = ZipBuilder()
                            .add("exact.xml", large)
                            .add(ZipTestEntry{"short.xml", large, 8, 0, 1000})
                            .add(ZipTestEntry{"lying.xml", tiny, 8, 0, 4000000000U})
                            .build();
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive.has_value());

    // A true declared size is the one buffer: no doubling past it.
    auto exact = archive->read_uncompressed(0, UINT64_MAX);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(*exact, large);
    EXPECT_LE(exact->capacity(), large.size() + 64);

    // Too small a declared size: the buffer grows and the whole stream is read.
    auto short_declared = archive->read_uncompressed(1, UINT64_MAX);
    ASSERT_TRUE(short_declared.has_value());
    EXPECT_EQ(*short_declared, large);

    // Four gigabytes declared over a few compressed bytes: the buffer stays
    // within what 1032:1 inflation of those bytes (or the first chunk) needs.
    ASSERT_LT(archive->entry(2).compressed_size, 64U);
    auto lying = archive->read_uncompressed(2, UINT64_MAX);
    ASSERT_TRUE(lying.has_value());
    EXPECT_EQ(*lying, tiny);
    EXPECT_LE(lying->capacity(), std::size_t{64 * 1024});

    // The cap still bounds the buffer whatever the header says.
    auto capped = archive->read_uncompressed(0, 5000);
    ASSERT_TRUE(capped.has_value());
    EXPECT_EQ(*capped, large.substr(0, 5000));
    EXPECT_LE(capped->capacity(), std::size_t{5000 + 64});
}

TEST(ZipArchive, ChecksumIsCheckedWhateverTheDeclaredSize)
{
    std::string bytes = ZipBuilder().add(ZipTestEntry{"crc.xml", letters(2000), 8, 0, {}, 1234}).build();
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive.has_value());
    auto read = archive->read_uncompressed(0, UINT64_MAX);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().error.code, ZipErrorCode::ChecksumMismatch);
    EXPECT_EQ(read.error().error.message(), "CRC-32 checksum mismatch");
}

// An entry inflated whole in one call gives what the streaming inflate gives:
// the stream's own length whatever the header declares, and zlib's failures
// in zlib's words.
TEST(ZipArchive, WholeEntryInflateKeepsTheStreamingOutcomes)
{
    const std::string text = letters(5000);
    ZipTestEntry longer{"longer.xml", text, 8, 0, 6000};
    ZipTestEntry truncated{"truncated.xml", text};
    truncated.compressed = testing::deflate_raw(text).substr(0, 100);
    ZipTestEntry reserved{"reserved.xml", text};
    reserved.compressed = std::string("\x07") + std::string(200, '\0');
    std::string bytes = ZipBuilder().add(longer).add(truncated).add(reserved).build();
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive.has_value());

    auto read = archive->read_uncompressed(0, UINT64_MAX);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, text);

    struct Case {
        std::size_t index;
        ZipErrorCode code;
        std::string message;
    };
    for (const Case& failing : {Case{1, ZipErrorCode::UnexpectedDeflateEnd, ""},
                                Case{2, ZipErrorCode::CorruptDeflate, "invalid block type"}}) {
        SCOPED_TRACE(failing.index);
        auto failed = archive->read_uncompressed(failing.index, UINT64_MAX);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().error.code, failing.code);
        if (!failing.message.empty()) {
            EXPECT_NE(failed.error().error.message().find(failing.message), std::string::npos)
                << failed.error().error.message();
        }
    }
}

// The inflater takes a sound deflated entry whole in one call, from its first
// byte whatever was streamed before; any other entry it leaves to the stream,
// which then gives what a fresh stream gives.
TEST(ZipArchive, InflaterTakesOnlyASoundEntryWhole)
{
    const std::string text = letters(70000);
    ZipTestEntry truncated{"truncated.xml", text};
    truncated.compressed = testing::deflate_raw(text).substr(0, 300);
    const ZipTestEntry entries[] = {
        {"sound.xml", text},
        {"stored.xml", text, 0},
        {"shorter.xml", text, 8, 0, 70010},
        {"longer.xml", text, 8, 0, 69990},
        {"checksum.xml", text, 8, 0, {}, 1234},
        truncated,
        {"lying.xml", std::string(1000, 'x'), 8, 0, 4000000000U},
    };
    ZipBuilder builder;
    for (const ZipTestEntry& entry : entries)
        builder.add(entry);
    const std::string bytes = builder.build();
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive.has_value());
    auto streamed = [&](ZipEntryInflater& inflater, std::string& out) {
        char buffer[4096];
        while (std::size_t got = inflater.read_some(buffer, sizeof buffer))
            out.append(buffer, got);
        return inflater.finish();
    };
    for (std::size_t index = 0; index < std::size(entries); ++index) {
        SCOPED_TRACE(entries[index].name);
        const std::uint64_t cap = 100000;
        auto fresh = ZipEntryInflater::open(*archive, index, cap);
        auto inflater = ZipEntryInflater::open(*archive, index, cap);
        ASSERT_TRUE(fresh.has_value() && inflater.has_value());
        char head[16];
        ASSERT_EQ(inflater->read_some(head, sizeof head), sizeof head);
        std::string whole(200000, '\0');
        std::optional<std::size_t> taken = inflater->read_whole(whole.data(), whole.size());
        std::string expected_bytes;
        auto expected = streamed(*fresh, expected_bytes);
        if (index == 0) {
            ASSERT_EQ(taken, text.size());
            EXPECT_EQ(whole.substr(0, *taken), text);
            char after[8];
            EXPECT_EQ(inflater->read_some(after, sizeof after), 0U);
            auto finished = inflater->finish();
            ASSERT_TRUE(finished.has_value() && expected.has_value());
            EXPECT_EQ(*finished, *expected);
            continue;
        }
        EXPECT_FALSE(taken.has_value());
        std::string rest(head, sizeof head);
        auto outcome = streamed(*inflater, rest);
        EXPECT_EQ(rest, expected_bytes);
        ASSERT_EQ(outcome.has_value(), expected.has_value());
        if (outcome)
            EXPECT_EQ(*outcome, *expected);
        else
            EXPECT_EQ(outcome.error().error, expected.error().error);
    }
    // Too little room is no whole read either.
    auto cramped = ZipEntryInflater::open(*archive, 0, 100000);
    ASSERT_TRUE(cramped.has_value());
    std::string small(text.size() - 1, '\0');
    EXPECT_FALSE(cramped->read_whole(small.data(), small.size()).has_value());
}

// The end record's comment length is 16 bits: a 65,535-byte comment is the
// longest there can be, and the search for the record looks back no further,
// so an end record followed by 65,536 bytes is not found.
TEST(ZipArchive, LongestCommentOpensAndOneByteMoreHidesTheEndRecord)
{
    const std::string archive_bytes = ZipBuilder().add("a.xml", "<a/>").build();
    auto with_comment = [&](std::size_t declared, std::size_t trailing) {
        std::string bytes = archive_bytes;
        bytes[bytes.size() - 2] = static_cast<char>(declared & 0xFF);
        bytes[bytes.size() - 1] = static_cast<char>(declared >> 8);
        return bytes + std::string(trailing, 'c');
    };

    const std::string longest = with_comment(65535, 65535);
    auto opened = ZipArchive::open(longest);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->comment(), std::string(65535, 'c'));
    ASSERT_EQ(opened->entry_count(), 1U);

    auto beyond = ZipArchive::open(with_comment(65535, 65536));
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().code, ZipErrorCode::EndRecordMissing);
    EXPECT_EQ(beyond.error().message(), "end-of-central-directory record not found");
}

TEST(ZipArchive, CompressionRatioBoundsEachEntryAndNeverWraps)
{
    struct Case {
        std::uint64_t compressed;
        std::uint64_t uncompressed;
        std::uint64_t ratio;
        bool within;
    };
    constexpr std::uint64_t largest = ~std::uint64_t{0};
    const Case cases[] = {
        {1, 200, 200, true},            // equal to the limit passes
        {1, 201, 200, false},
        {0, 0, 200, true},              // an empty entry holds nothing to inflate
        {0, 1, 200, false},             // bytes from nothing
        {5, 5, 1, true},                // a stored entry is within any ratio
        {largest / 2, largest, 200, true},  // the product is past 64 bits
        {1, largest, largest, true},
    };
    for (const Case& item : cases)
        EXPECT_EQ(within_compression_ratio(item.compressed, item.uncompressed, item.ratio), item.within)
            << item.compressed << " " << item.uncompressed << " " << item.ratio;
}

} // namespace
} // namespace brindlex::xlsx
