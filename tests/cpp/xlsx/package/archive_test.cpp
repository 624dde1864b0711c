/*
 * Builds small ZIP archives, many with false sizes, checksums or names, and checks what is refused
 * and at which stage. check_archive looks at the archive as a whole and yields the part entries;
 * read_part, read_part_in_place and PartChunks then take those entries and inflate single parts,
 * checking the real bytes against the declared ones. Both stages take limits, so a test can pass
 * the first under the defaults and meet a tighter limit in the second. Read totals are kept by the
 * caller and passed from read to read.
 */
#include "brindlex/xlsx/package/archive.h"

#include "support/read_error.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace brindlex::xlsx {
namespace {

using testing::ZipBuilder;
using testing::ZipTestEntry;

using ExpectedError = brindlex::testing::ExpectedReadError;
using brindlex::testing::expect_read_error;

// Each case must fail in check_archive itself, before a part is read. The expected error lists
// code, detail and part name; an empty pair of braces stands for a field that is not set.
TEST(Archive, ArchiveLevelRefusals)
{
    ReadLimits limits;
    struct Case {
        const char* label;
        std::string bytes;
        ExpectedError expected;
        // Carried per case because two of them need a tighter limit than the default to fail for
        // the intended reason.
        ReadLimits limits;
    };
    ReadLimits small_archive = limits;
    small_archive.max_archive_bytes = 10;
    ReadLimits two_entries = limits;
    two_entries.max_entries = 2;
    std::string valid = ZipBuilder().add("a.xml", "<a/>").build();
    // The end record is at least 22 bytes long, so the cut leaves its signature in place but the
    // record incomplete. It must be treated as absent.
    std::string truncated = valid.substr(0, valid.size() - 5);
    const std::string no_end_record = "no end of central directory: truncated or not a ZIP archive";
    const std::string text_file = "no end of central directory: the file is text, not a ZIP package: save it as "
                                  ".xlsx from a spreadsheet application";
    // In the test entries the values after name and content are method, flags, declared size,
    // checksum and offset. The overlap case gives its second entry offset 0, where the first one
    // starts. Part names are compared after normalising: "xl//workbook.xml" and "./a.xml" collide
    // with their plain forms, and case is ignored. The error shows the second name, normalised but
    // in its own case. The binary case passes the length 10 because its literal holds a zero byte
    // that would otherwise end the string.
    std::vector<Case> cases = {
        {"too long", valid, {"xlsx.archive_too_large", std::to_string(valid.size()), {}}, small_archive},
        // Files that are no ZIP archive say which they are.
        {"empty", "", {"xlsx.invalid_zip", "empty file", {}}, limits},
        {"truncated end record", truncated, {"xlsx.invalid_zip", no_end_record, {}}, limits},
        {"text", "name,value\nrate,0.05\n", {"xlsx.invalid_zip", text_file, {}}, limits},
        {"UTF-8 text", "\xEF\xBB\xBFnom;montant\r\ncaf\xC3\xA9;2\r\n", {"xlsx.invalid_zip", text_file, {}}, limits},
        // Control bytes, or a ZIP signature further on, make it no text.
        {"binary", std::string("name\0value", 10), {"xlsx.invalid_zip", no_end_record, {}}, limits},
        {"signature inside", "text, then PK\x05\x06", {"xlsx.invalid_zip", no_end_record, {}}, limits},
        {"short", "PK", {"xlsx.invalid_zip", no_end_record, {}}, limits},
        {"compound file", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'),
         {"xlsx.invalid_zip", "an encrypted workbook: save it unencrypted first", {}}, limits},
        {"too many entries",
         ZipBuilder().add("a", "1").add("b", "2").add("c", "3").build(),
         {"xlsx.too_many_entries", "3", {}},
         two_entries},
        {"overlap",
         ZipBuilder().add("a.xml", "abc", 0).add(ZipTestEntry{"b.xml", "abc", 0, 0, {}, {}, 0}).build(),
         {"xlsx.overlapping_entries", {}, {}},
         limits},
        {"duplicate",
         ZipBuilder().add("xl/workbook.xml", "1").add("xl//workbook.xml", "2").build(),
         {"xlsx.duplicate_part", {}, "xl/workbook.xml"},
         limits},
        // "." segments drop out as in any part name; ".." is refused in an entry name.
        {"bad name", ZipBuilder().add("xl/../../a.xml", "1").build(),
         {"xlsx.invalid_part_name", "xl/../../a.xml", {}}, limits},
        {"parent segment", ZipBuilder().add("xl/../a.xml", "1").build(),
         {"xlsx.invalid_part_name", "xl/../a.xml", {}}, limits},
        {"case twin", ZipBuilder().add("xl/workbook.xml", "1").add("xl/WorkBook.xml", "2").build(),
         {"xlsx.duplicate_part", {}, "xl/WorkBook.xml"}, limits},
        {"dot segment twin", ZipBuilder().add("a.xml", "1").add("./a.xml", "2").build(),
         {"xlsx.duplicate_part", {}, "a.xml"}, limits},
        {"encrypted", ZipBuilder().add(ZipTestEntry{"a.xml", "1", 0, 1}).build(), {"xlsx.encrypted_entry", {}, "a.xml"},
         limits},
        {"method", ZipBuilder().add("a.xml", "1", 12).build(),
         {"xlsx.unsupported_compression", "Unsupported(12)", "a.xml"}, limits},
    };
    // The ASSERT ends the test at the first archive that is wrongly accepted, since there is then
    // no error to compare.
    for (const Case& test : cases) {
        auto checked = check_archive(test.bytes, test.limits);
        ASSERT_FALSE(checked.has_value()) << test.label;
        SCOPED_TRACE(test.label);
        expect_read_error(checked.error(), test.expected);
    }
}

TEST(Archive, ArchiveOfExactlyTheLimitPasses)
{
    std::string bytes = ZipBuilder().add("a.xml", "<a/>").build();
    ReadLimits limits;
    // The limit is inclusive: only a longer archive is refused.
    limits.max_archive_bytes = bytes.size();
    EXPECT_TRUE(check_archive(bytes, limits).has_value());
}

// These refusals rest on the sizes declared in the archive; nothing has been inflated yet.
TEST(Archive, DeclaredSizesAndRatios)
{
    ReadLimits limits;
    limits.max_entry_uncompressed_bytes = 100;
    // Stored with 101 bytes against a limit of 100, the entry is refused by one byte, and the
    // detail gives its size.
    auto too_large = check_archive(ZipBuilder().add("a.xml", std::string(101, 'x'), 0).build(), limits);
    ASSERT_FALSE(too_large.has_value());
    expect_read_error(too_large.error(), {"xlsx.entry_too_large", "101", "a.xml"});

    // The two entries hold 3 + 3 = 6 bytes against a total of 5. Neither is too large alone, so
    // the error names no part.
    ReadLimits total = ReadLimits{};
    total.max_total_uncompressed_bytes = 5;
    auto over_total = check_archive(ZipBuilder().add("a", "123", 0).add("b", "456", 0).build(), total);
    ASSERT_FALSE(over_total.has_value());
    expect_read_error(over_total.error(), {"xlsx.total_uncompressed_too_large", {}, {}});

    // 1000 stored bytes may declare 200000; one byte more is a bomb.
    ReadLimits defaults;
    std::string thousand(1000, 'x');
    // The accepted ratio is 200 to 1, inclusive: 200000 / 1000 is exactly 200, and 200001 is over
    // it.
    EXPECT_TRUE(check_archive(ZipBuilder().add(ZipTestEntry{"a", thousand, 0, 0, 200000}).build(), defaults));
    auto bomb = check_archive(ZipBuilder().add(ZipTestEntry{"a", thousand, 0, 0, 200001}).build(), defaults);
    ASSERT_FALSE(bomb.has_value());
    expect_read_error(bomb.error(), {"xlsx.compression_ratio_exceeded", {}, "a"});
    // With zero compressed bytes there is no ratio to compute, so a nonzero declared size must be
    // refused as such. An entry with zero bytes on both sides is an ordinary empty part and
    // passes.
    auto nothing_compressed = check_archive(ZipBuilder().add(ZipTestEntry{"a", "", 0, 0, 5}).build(), defaults);
    ASSERT_FALSE(nothing_compressed.has_value());
    EXPECT_EQ(nothing_compressed.error().code_text(), "xlsx.compression_ratio_exceeded");
    EXPECT_TRUE(check_archive(ZipBuilder().add("empty", "", 0).build(), defaults));
}

TEST(Archive, DirectoriesAreNoParts)
{
    // Names that end in a slash, the bare "/" included, are skipped without an error; the one real
    // part remains.
    auto checked = check_archive(ZipBuilder().add("xl/", "", 0).add("/", "", 0).add("xl/a.xml", "1").build(), {});
    ASSERT_TRUE(checked.has_value());
    ASSERT_EQ(checked->part_entries.size(), 1U);
    EXPECT_EQ(checked->part_entries.begin()->first.text(), "xl/a.xml");
}

// Checks the second stage: the archive passes with wrong sizes and checksums, and the faults show
// when the part concerned is read.
TEST(Archive, ReadPartCountsAndChecksWhatIsInflated)
{
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += static_cast<char>('a' + (i * 7919) % 26);
    // The entry short.xml declares 4 bytes but holds 3, and crc.xml carries a checksum that is not
    // that of its content.
    std::string bytes = ZipBuilder()
                            .add("a.xml", big)
                            .add(ZipTestEntry{"short.xml", "abc", 8, 0, 4})
                            .add(ZipTestEntry{"crc.xml", "abc", 8, 0, {}, 1234})
                            .build();
    ReadLimits limits;
    auto checked = check_archive(bytes, limits);
    ASSERT_TRUE(checked.has_value());
    std::uint64_t total = 0;
    auto part = read_part(checked->archive, checked->part_entries, PartName::from_canonical("a.xml"), limits, total);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(*part, big);
    // Reading the same part again counts again: 5000 + 5000 gives the 10000 below. The total
    // measures inflated work, not distinct parts.
    EXPECT_TRUE(read_part(checked->archive, checked->part_entries, PartName::from_canonical("a.xml"), limits, total));
    EXPECT_EQ(total, 10000U);

    auto mismatch =
        read_part(checked->archive, checked->part_entries, PartName::from_canonical("short.xml"), limits, total);
    ASSERT_FALSE(mismatch.has_value());
    expect_read_error(mismatch.error(), {"xlsx.declared_size_mismatch", "declared 4 bytes, read 3 bytes", "short.xml"});

    auto crc = read_part(checked->archive, checked->part_entries, PartName::from_canonical("crc.xml"), limits, total);
    ASSERT_FALSE(crc.has_value());
    expect_read_error(crc.error(), {"xlsx.invalid_zip", {}, "crc.xml"});
    // A checksum failure is wrapped as an Io cause, while the outer code is that of a broken ZIP.
    EXPECT_EQ(crc.error().source()->kind, ReadErrorCauseKind::Io);

    auto missing =
        read_part(checked->archive, checked->part_entries, PartName::from_canonical("none.xml"), limits, total);
    ASSERT_FALSE(missing.has_value());
    expect_read_error(missing.error(), {"xlsx.missing_part", {}, "none.xml"});

    ReadLimits tight = limits;
    tight.max_total_uncompressed_bytes = 12000;
    // A separate running total makes the sum exact whatever the failed reads above did to the
    // other one: 10000 + 5000 = 15000, over the limit of 12000. The detail reports the total that
    // would have been reached.
    std::uint64_t running = 10000;
    auto over = read_part(checked->archive, checked->part_entries, PartName::from_canonical("a.xml"), tight, running);
    ASSERT_FALSE(over.has_value());
    expect_read_error(over.error(), {"xlsx.total_uncompressed_too_large", "15000", {}});
}

// In place or not, the read gives read_part's bytes, total and failures; only
// a stored entry that read_part would accept as it stands is not copied.
TEST(Archive, ReadPartInPlaceGivesWhatReadPartGives)
{
    const std::string text = "<worksheet><sheetData/></worksheet>";
    // Little-endian UTF-16: the byte order mark FF FE, then each ASCII character followed by a
    // zero byte. The entry is stored uncompressed and still must not be served in place.
    std::string utf16 = "\xFF\xFE";
    for (char character : std::string("<a/>")) {
        utf16 += character;
        utf16 += '\0';
    }
    std::string bytes = ZipBuilder()
                            .add(ZipTestEntry{"stored.xml", text, 0})
                            .add("deflated.xml", text)
                            .add(ZipTestEntry{"crc.xml", text, 0, 0, {}, 1234})
                            .add(ZipTestEntry{"short.xml", text, 0, 0, 4})
                            .add(ZipTestEntry{"utf16.xml", utf16, 0})
                            .build();
    ReadLimits limits;
    auto checked = check_archive(bytes, limits);
    ASSERT_TRUE(checked.has_value());
    struct Case {
        const char* part;
        // Whether the view must point into the archive. It is false for entries that are deflated,
        // fail their checks, need more than the stored bytes as they stand, or do not exist.
        bool in_place;
    };
    for (const Case& test : {Case{"stored.xml", true}, Case{"deflated.xml", false}, Case{"crc.xml", false},
                             Case{"short.xml", false}, Case{"utf16.xml", false}, Case{"none.xml", false}}) {
        SCOPED_TRACE(test.part);
        const PartName name = PartName::from_canonical(test.part);
        // Both totals start at 5 and not at 0, so a reader that overwrote the total instead of
        // adding to it would differ from one that adds.
        std::uint64_t copied_total = 5;
        std::uint64_t in_place_total = 5;
        auto copied = read_part(checked->archive, checked->part_entries, name, limits, copied_total);
        auto read = read_part_in_place(checked->archive, checked->part_entries, name, limits, in_place_total);
        ASSERT_EQ(read.has_value(), copied.has_value());
        EXPECT_EQ(in_place_total, copied_total);
        // Failures must agree in their full debug text, not only in their code. There is no value
        // to compare after that.
        if (!copied) {
            EXPECT_EQ(read.error().debug(), copied.error().debug());
            continue;
        }
        EXPECT_EQ(read->view(), *copied);
        EXPECT_EQ(read->is_in_place, test.in_place);
        // The address lies inside the caller's own string, which shows that neither the archive
        // nor the read copied it. Such a view is valid only while those bytes live.
        if (test.in_place) {
            EXPECT_TRUE(read->view().data() >= bytes.data() && read->view().data() < bytes.data() + bytes.size());
        }
    }
    // The archive was checked under the default limits, so the refusal has to come from the read:
    // 35 bytes of text against a limit of 4.
    ReadLimits small = limits;
    small.max_entry_uncompressed_bytes = 4;
    std::uint64_t total = 0;
    auto over = read_part_in_place(checked->archive, checked->part_entries, PartName::from_canonical("stored.xml"),
                                   small, total);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().code_text(), "xlsx.entry_too_large");
}

TEST(Archive, InflationStopsAtTheEntryLimit)
{
    // The central directory lies about the size; the inflater must stop at limit + 1.
    std::string big(100000, 'z');
    // The entry declares 10 bytes, which passes the limit of 1000 in check_archive, but inflates
    // to 100000. The error must be the entry limit and not a size mismatch, since the inflater
    // gives up before it knows the real size.
    std::string bytes = ZipBuilder().add(ZipTestEntry{"a.xml", big, 8, 0, 10}).build();
    ReadLimits limits;
    limits.max_entry_uncompressed_bytes = 1000;
    auto checked = check_archive(bytes, limits);
    ASSERT_TRUE(checked.has_value());
    std::uint64_t total = 0;
    auto part = read_part(checked->archive, checked->part_entries, PartName::from_canonical("a.xml"), limits, total);
    ASSERT_FALSE(part.has_value());
    expect_read_error(part.error(), {"xlsx.entry_too_large", {}, "a.xml"});
}

// Opens the archive without check_archive and looks at an entry as stored. Size and checksum
// describe the 300 inflated bytes, while raw_data returns the deflated ones, so its length must
// equal compressed_size.
TEST(Archive, RawEntryAccessForWriters)
{
    std::string bytes = ZipBuilder().add("a.xml", std::string(300, 'q')).build();
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive.has_value());
    const ZipEntry& entry = archive->entry(0);
    EXPECT_EQ(entry.method, zip_method_deflate);
    EXPECT_EQ(entry.uncompressed_size, 300U);
    EXPECT_EQ(entry.crc32, zip_crc32(std::string(300, 'q')));
    auto raw = archive->raw_data(0);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->size(), entry.compressed_size);
}

TEST(Archive, ReadPartOverTheFirstInflateChunkTrustsNoDeclaredSize)
{
    // The content must be long and compress poorly. A linear congruential generator supplies it:
    // unsigned arithmetic wraps by definition, and the shift by 16 skips the low bits, which
    // repeat after short periods. The fixed seed makes each run identical.
    std::string large;
    std::uint32_t seed = 1;
    for (int i = 0; i < 300000; ++i) {
        seed = seed * 1103515245U + 12345U;
        large += static_cast<char>('a' + (seed >> 16) % 26);
    }
    std::string bytes = ZipBuilder()
                            .add("exact.xml", large)
                            .add(ZipTestEntry{"under.xml", large, 8, 0, 100000})
                            .add(ZipTestEntry{"over.xml", large, 8, 0, 400000})
                            .add(ZipTestEntry{"crc.xml", large, 8, 0, {}, 1234})
                            .build();
    ReadLimits limits;
    auto checked = check_archive(bytes, limits);
    ASSERT_TRUE(checked.has_value()) << checked.error().debug();
    std::uint64_t total = 0;
    auto exact = read_part(checked->archive, checked->part_entries, PartName::from_canonical("exact.xml"), limits, total);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(*exact, large);
    // A declared size is only a buffer hint: too small or too large, the
    // whole stream is still inflated and the mismatch reported.
    struct Case {
        const char* name;
        ExpectedError error;
    };
    // All three inflate to 300000 bytes. The size errors quote that real count, so reading neither
    // stops at 100000 nor fails early for want of 400000.
    const Case cases[] = {
        {"under.xml", {"xlsx.declared_size_mismatch", "declared 100000 bytes, read 300000 bytes", "under.xml"}},
        {"over.xml", {"xlsx.declared_size_mismatch", "declared 400000 bytes, read 300000 bytes", "over.xml"}},
        {"crc.xml", {"xlsx.invalid_zip", {}, "crc.xml"}},
    };
    for (const Case& c : cases) {
        auto part = read_part(checked->archive, checked->part_entries, PartName::from_canonical(c.name), limits, total);
        ASSERT_FALSE(part.has_value()) << c.name;
        expect_read_error(part.error(), c.error);
    }
}

// What a walk reads of a part in reads of `room` bytes, inflated ahead or
// not, and what finish says after it stopped once it had `stop_after` bytes.
struct ChunkWalk {
    std::string bytes;
    // The outcome of finish as one string: "ok" with the total, or the error's debug text. Two
    // walks can then be compared with a single equality.
    std::string finished;
};

// Runs the same read loop over the chunks directly or through InflateAhead, then calls finish on
// the chunks in both cases.
ChunkWalk walk_part(const CheckedArchive& checked, const ReadLimits& limits, std::string_view name, std::size_t room,
                    std::size_t stop_after, bool ahead)
{
    auto chunks = PartChunks::open(checked.archive, checked.part_entries, PartName::from_canonical(std::string(name)), limits);
    EXPECT_TRUE(chunks.has_value());
    ChunkWalk walk;
    std::string buffer(room, '\0');
    // Takes the common base class, so both sources go through identical calls. The stop is tested
    // before each read, so a walk can overshoot stop_after by less than one read of room bytes. A
    // return of 0 ends the walk, be it at the end of the part or at a failure; finish tells which.
    auto read_all = [&](XmlChunkSource& source) {
        while (walk.bytes.size() < stop_after) {
            std::size_t got = source.read_some(buffer.data(), room);
            if (got == 0)
                break;
            walk.bytes.append(buffer.data(), got);
        }
    };
    // The inner scope matters: the InflateAhead object is destroyed at its end, so finish below
    // works on chunks that nothing else is reading from.
    if (ahead) {
        InflateAhead inflate_ahead(*chunks);
        read_all(inflate_ahead);
    } else {
        read_all(*chunks);
    }
    std::uint64_t total = 0;
    auto finished = chunks->finish(total);
    walk.finished = finished ? "ok " + std::to_string(total) : finished.error().debug();
    return walk;
}

// Inflated ahead, a part gives the walk the very bytes, in any read size, and
// finish the same outcome, whether the walk read it all or stopped early:
// across many hand-overs of its buffers, past the part limit, with a bad
// checksum and with a stream corrupt after its first megabyte.
TEST(Archive, InflateAheadGivesTheBytesOfTheChunks)
{
    std::string large;
    std::uint32_t seed = 7;
    for (int i = 0; i < 1500000; ++i) {
        seed = seed * 1103515245U + 12345U;
        large += static_cast<char>('a' + (seed >> 16) % 8);
    }
    std::string corrupt;
    // Writes a deflate stream by hand from stored blocks. A block's length field has 16 bits,
    // hence at most 65535 bytes each: 1100000 bytes make 16 full blocks and a last one of 51440.
    for (std::size_t at = 0; at < 1100000; at += 65535) {
        std::size_t length = std::min<std::size_t>(65535, 1100000 - at);
        corrupt += '\0'; // not final, stored
        // A stored block starts with its length and the ones' complement of it, low byte first.
        // For 51440, which is C8F0 in hexadecimal, the bytes are F0 C8 0F 37.
        for (std::size_t value : {length, length ^ 0xFFFF}) {
            corrupt += static_cast<char>(value & 0xFF);
            corrupt += static_cast<char>((value >> 8) & 0xFF);
        }
        corrupt += large.substr(at, length);
    }
    // The bits are 111: the lowest marks the final block and the next two give type 3, which
    // deflate reserves. The inflater fails here, after 1100000 good bytes.
    corrupt += '\x07'; // final, reserved block type
    ZipTestEntry corrupt_entry{"corrupt.xml", large};
    // Replaces the entry's compressed data with the broken stream, while its content remains the
    // intact text.
    corrupt_entry.compressed = corrupt;
    std::string bytes = ZipBuilder()
                            .add("large.xml", large)
                            .add(ZipTestEntry{"crc.xml", large, 8, 0, {}, 1234})
                            .add(corrupt_entry)
                            .add(ZipTestEntry{"stored.xml", large, 0})
                            .build();
    ReadLimits limits;
    ReadLimits part_limit;
    // This limit is below both the 1500000 bytes of the parts and the 1100000 at which the corrupt
    // stream breaks, so with it the cut comes before the corruption. It is above 900000, so the
    // walks that stop early do so before reaching it.
    part_limit.max_entry_uncompressed_bytes = 1000000;
    // The archive passes its checks under the default limits; the part limit
    // then cuts the inflate of the chunks (as a lying declared size would).
    auto checked = check_archive(bytes, limits);
    ASSERT_TRUE(checked.has_value()) << checked.error().debug();
    // Two limits, four parts, three read sizes and three stopping points give 72 combinations,
    // each walked twice.
    for (const ReadLimits* tried : {&limits, &part_limit}) {
        for (std::string_view name : {"large.xml", "crc.xml", "corrupt.xml", "stored.xml"})
            for (std::size_t room : {std::size_t{1000}, std::size_t{65536}, std::size_t{1} << 20})
                for (std::size_t stop_after : {std::size_t{3000}, std::size_t{900000}, SIZE_MAX}) {
                    ChunkWalk direct = walk_part(*checked, *tried, name, room, stop_after, false);
                    ChunkWalk ahead = walk_part(*checked, *tried, name, room, stop_after, true);
                    std::string label = std::string(name) + ", room " + std::to_string(room) + ", stop after " +
                                        std::to_string(stop_after);
                    // A walk that stops may have read a little past the point, as much as
                    // its last read gave: only the bytes up to it must agree.
                    const std::size_t compared = std::min({stop_after, ahead.bytes.size(), direct.bytes.size()});
                    // Compares how far the two walks got, counted up to the stopping point.
                    // Without it a walk that ended too soon would pass, because the byte
                    // comparison below covers just the common length.
                    EXPECT_EQ(std::min(stop_after, ahead.bytes.size()), std::min(stop_after, direct.bytes.size()))
                        << label;
                    // Wrapped in EXPECT_TRUE, a mismatch prints the label; EXPECT_EQ on the
                    // strings would print up to 1500000 characters of each.
                    EXPECT_TRUE(ahead.bytes.compare(0, compared, direct.bytes, 0, compared) == 0) << label;
                    // Inflating ahead may have run further than the walk did, but finish must
                    // still report the same total or the same error.
                    EXPECT_EQ(ahead.finished, direct.finished) << label;
                    // Two walks could agree and both be wrong. This ties the direct one to the
                    // known content, in the case where the part is intact, unlimited and read to
                    // its end.
                    if (stop_after == SIZE_MAX && tried == &limits && name == "large.xml") {
                        EXPECT_TRUE(direct.bytes == large);
                    }
                }
    }
}

} // namespace
} // namespace brindlex::xlsx
