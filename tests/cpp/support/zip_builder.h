// Builds ZIP archives in memory for the package tests: stored and deflated
// entries, and deliberately wrong sizes, methods, flags and offsets.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlex::xlsx::testing {

// One archive entry as a test wants it written. An empty optional means that ZipBuilder::build
// works out the real value; a filled one replaces it in the headers without touching the other
// fields, which is how an entry comes to contradict itself.
struct ZipTestEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 8; // 0 stored, 8 deflate; anything else is written as stored bytes
    std::uint16_t flags = 0;
    // Goes into both the local header and the central record. With 5 bytes of data and a declared
    // size of 100, both say 100 while the data still inflates to 5.
    std::optional<std::uint32_t> declared_size;  // overrides the real uncompressed size
    std::optional<std::uint32_t> crc;            // overrides the real CRC-32
    // An index into the builder's entries in the order they were added. It must be smaller than
    // this entry's own index, since build has offsets only for the entries before it.
    std::optional<std::size_t> same_local_as;    // central record points at an earlier entry's local header
    // Not a constructor parameter, so it is assigned on a finished entry. The checksum and the
    // uncompressed size still come from `data` unless they are overridden too.
    std::optional<std::string> compressed;       // written as the entry's data instead of `data` deflated

    ZipTestEntry(std::string entry_name, std::string entry_data, std::uint16_t entry_method = 8,
                 std::uint16_t entry_flags = 0, std::optional<std::uint32_t> declared = std::nullopt,
                 std::optional<std::uint32_t> checksum = std::nullopt,
                 std::optional<std::size_t> local_of = std::nullopt)
        : name(std::move(entry_name)), data(std::move(entry_data)), method(entry_method), flags(entry_flags),
          declared_size(declared), crc(checksum), same_local_as(local_of)
    {
    }
};

// Compresses the whole input in one call. An empty input still gives a short, nonempty deflate
// stream.
inline std::string deflate_raw(const std::string& data)
{
    // Zero initialization leaves the allocator fields null, which makes zlib use its own default
    // allocation functions.
    z_stream stream{};
    // The negative window size asks for a raw deflate stream with a 32 KiB window. ZIP entries
    // hold raw streams, without the zlib header and checksum trailer that a positive 15 would add.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound depends on the parameters just set, so it follows deflateInit2. Room for the
    // worst case lets a single Z_FINISH call complete the stream without a loop.
    std::string out(deflateBound(&stream, data.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Entries are only collected by add; all encoding happens in build, which leaves them unchanged
// and can therefore be called again after more entries are added.
class ZipBuilder {
public:
    ZipBuilder& add(std::string name, std::string data, std::uint16_t method = 8)
    {
        m_entries.push_back(ZipTestEntry{std::move(name), std::move(data), method});
        return *this;
    }
    ZipBuilder& add(ZipTestEntry entry)
    {
        m_entries.push_back(std::move(entry));
        return *this;
    }

    // One pass fills two buffers: `out` takes the local headers with their data, `directory` the
    // central records. The directory is appended afterwards because each of its records needs the
    // offset of a local header already placed.
    [[nodiscard]] std::string build() const
    {
        std::string out;
        std::string directory;
        // Holds one offset for each entry, including those that share a header, so that positions
        // here match positions in m_entries.
        std::vector<std::uint32_t> offsets;
        for (const ZipTestEntry& entry : m_entries) {
            // Explicit compressed bytes win over the method. Otherwise only method 8 is deflated,
            // so an entry with method 99 has its plain bytes written under that number.
            std::string stored = entry.compressed ? *entry.compressed
                                 : entry.method == 8 ? deflate_raw(entry.data)
                                                     : entry.data;
            // ZIP checksums cover the uncompressed bytes, so this reads `data` and not `stored`.
            std::uint32_t crc = entry.crc.value_or(
                static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                                 static_cast<uInt>(entry.data.size()))));
            std::uint32_t size = entry.declared_size.value_or(static_cast<std::uint32_t>(entry.data.size()));
            std::uint32_t offset;
            // A shared entry adds no local header and no data, only a central record. If entry 1
            // points at entry 0, both records carry offset 0.
            if (entry.same_local_as) {
                offset = offsets[*entry.same_local_as];
            } else {
                offset = static_cast<std::uint32_t>(out.size());
                // Local file header: 30 fixed bytes, then the name and the data. A 5-byte name
                // with 10 stored bytes therefore puts the next header 45 bytes further on. The
                // field order and widths are set by the ZIP format.
                put32(out, 0x04034b50);
                put16(out, 20);
                put16(out, entry.flags);
                put16(out, entry.method);
                put16(out, 0);
                put16(out, 0);
                put32(out, crc);
                put32(out, static_cast<std::uint32_t>(stored.size()));
                put32(out, size);
                put16(out, static_cast<std::uint16_t>(entry.name.size()));
                put16(out, 0);
                out += entry.name;
                out += stored;
            }
            offsets.push_back(offset);
            // The central record repeats the local fields, with a second version number in front
            // and the comment length, disk number, attributes and header offset behind.
            put32(directory, 0x02014b50);
            put16(directory, 20);
            put16(directory, 20);
            put16(directory, entry.flags);
            put16(directory, entry.method);
            put16(directory, 0);
            put16(directory, 0);
            put32(directory, crc);
            put32(directory, static_cast<std::uint32_t>(stored.size()));
            put32(directory, size);
            put16(directory, static_cast<std::uint16_t>(entry.name.size()));
            put16(directory, 0);
            put16(directory, 0);
            put16(directory, 0);
            put16(directory, 0);
            put32(directory, 0);
            put32(directory, offset);
            directory += entry.name;
        }
        // Taken before the directory is appended, as it must be the position where the directory
        // starts.
        auto directory_offset = static_cast<std::uint32_t>(out.size());
        out += directory;
        // End of central directory record. The entry count is written twice, for this disk and for
        // the whole archive, and each is cut to 16 bits.
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        put16(out, static_cast<std::uint16_t>(m_entries.size()));
        put16(out, static_cast<std::uint16_t>(m_entries.size()));
        put32(out, static_cast<std::uint32_t>(directory.size()));
        put32(out, directory_offset);
        put16(out, 0);
        return out;
    }

private:
    // Writes the low byte first, as ZIP requires whatever the host's byte order: 20 becomes 14 00
    // in hex.
    static void put16(std::string& out, std::uint16_t value)
    {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>(value >> 8);
    }
    static void put32(std::string& out, std::uint32_t value)
    {
        put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
        put16(out, static_cast<std::uint16_t>(value >> 16));
    }
    std::vector<ZipTestEntry> m_entries;
};

/// The parts of a small valid package: content types, package and workbook
/// relationships, a workbook with one sheet, and that worksheet.
struct TestPackage {
    // Kept in order of insertion, which is also the order of the entries in the archive. Names
    // stay unique as long as parts are added through set.
    std::vector<std::pair<std::string, std::string>> parts;

    /// The content types of the minimal package, with `overrides` (more
    /// Override elements) after its own; `declared` puts the XML declaration
    /// before them, as most writers do.
    static std::string content_types(std::string_view overrides = "", bool declared = true)
    {
        std::string text = declared ? "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" : "";
        text +=
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/xl/workbook.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
            "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        text += overrides;
        text += "</Types>";
        return text;
    }

    // The parts refer to each other: the package relationships lead to xl/workbook.xml, whose
    // sheet names rId1, which the workbook's relationships resolve to worksheets/sheet1.xml
    // relative to xl/. Replacing one part may require changing its partners.
    static TestPackage minimal()
    {
        TestPackage package;
        package.set("[Content_Types].xml", content_types());
        package.set("_rels/.rels",
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                    "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
        package.set("xl/_rels/workbook.xml.rels",
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                    "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
        package.set("xl/workbook.xml",
                    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                    "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
        package.set("xl/worksheets/sheet1.xml",
                    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                    "<sheetData/></worksheet>");
        return package;
    }

    // An existing part is replaced where it stands, so the archive order does not change; a new
    // name goes to the end.
    TestPackage& set(const std::string& name, std::string data)
    {
        for (auto& part : parts)
            if (part.first == name) {
                part.second = std::move(data);
                return *this;
            }
        parts.emplace_back(name, std::move(data));
        return *this;
    }

    // A name that is not there leaves the package as it was.
    TestPackage& remove(const std::string& name)
    {
        std::erase_if(parts, [&](const auto& part) { return part.first == name; });
        return *this;
    }

    [[nodiscard]] std::string zip() const
    {
        ZipBuilder builder;
        for (const auto& [name, data] : parts)
            builder.add(name, data);
        return builder.build();
    }
};

} // namespace brindlex::xlsx::testing
