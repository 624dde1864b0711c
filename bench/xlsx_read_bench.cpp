// Throughput of the two inner loops of package reading: tokenising a large
// worksheet-like XML part held in memory, and inflating a large DEFLATE entry.
#include "brindlex/xlsx/package/xml_tokenizer.h"
#include "brindlex/xlsx/package/zip_archive.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using namespace brindlex::xlsx;

// Decimal megabytes, matching the division by 1e6 in main, so the text is reported as 100.0 MB.
constexpr std::size_t target_bytes = 100 * 1000 * 1000;

std::string worksheet_xml()
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    // The last row starts below the target and adds at most five buffers of 255 characters, 1275
    // bytes, before the closing tags, so 4096 spare bytes rule out a regrowth.
    xml.reserve(target_bytes + 4096);
    char buffer[256];
    for (unsigned row = 1; xml.size() < target_bytes; ++row) {
        std::snprintf(buffer, sizeof buffer, "<row r=\"%u\" spans=\"1:4\">", row);
        xml += buffer;
        // The index cycles through 0 to 976. No string table goes with it, because main tokenises
        // and inflates this text but does not load it as a workbook.
        std::snprintf(buffer, sizeof buffer, "<c r=\"A%u\" t=\"s\"><v>%u</v></c>", row, row % 977);
        xml += buffer;
        std::snprintf(buffer, sizeof buffer, "<c r=\"B%u\" s=\"2\"><v>%u.25</v></c>", row, row * 3);
        xml += buffer;
        // The escaped ampersand puts an entity into the character data of each row, so the text is
        // not all plain characters.
        std::snprintf(buffer, sizeof buffer, "<c r=\"C%u\"><f>A%u*2&amp;B%u</f><v>%u</v></c>", row, row, row, row);
        xml += buffer;
        std::snprintf(buffer, sizeof buffer, "<c r=\"D%u\" t=\"inlineStr\"><is><t>text %u</t></is></c></row>", row,
                      row);
        xml += buffer;
    }
    xml += "</sheetData></worksheet>";
    return xml;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes the low byte first, as ZIP fields require: 0x1234 becomes 34 12. Higher bits are dropped.
void put16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
// Low half first, so 0x04034b50 comes out as 50 4b 03 04. Values must fit 32 bits, which the 100
// MB part does.
void put32(std::string& out, unsigned long value)
{
    put16(out, static_cast<unsigned>(value & 0xFFFF));
    put16(out, static_cast<unsigned>((value >> 16) & 0xFFFF));
}

// Lays out a ZIP with one entry: local header, name, compressed data, directory record, end
// record. The data is compressed first because the local header in front of it already states its
// CRC and both sizes.
std::string one_entry_zip(const std::string& data)
{
    z_stream stream{};
    // The negative window size asks for raw DEFLATE without the zlib header and trailer, which is
    // what method 8 in a ZIP holds.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the worst case, so the single Z_FINISH call below can complete
    // without a loop.
    std::string compressed(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    deflate(&stream, Z_FINISH);
    // Cuts the unused part of the bound, so that the size written in the headers is the number of
    // bytes really stored.
    compressed.resize(stream.total_out);
    deflateEnd(&stream);
    // Taken over the uncompressed text, as the format demands.
    unsigned long crc = zip_crc32(data);
    std::string name = "xl/worksheets/sheet1.xml";
    std::string out;
    put32(out, 0x04034b50);
    // Version 20, no flags, method 8 (DEFLATE), then time and date left at zero. With no flags
    // set, a reader expects the sizes here and not in a record after the data.
    put16(out, 20); put16(out, 0); put16(out, 8); put16(out, 0); put16(out, 0);
    put32(out, crc); put32(out, compressed.size()); put32(out, data.size());
    put16(out, static_cast<unsigned>(name.size())); put16(out, 0);
    out += name;
    out += compressed;
    // Noted before the directory record is added; the end record needs this offset, and the
    // directory size is measured from it.
    std::size_t directory_offset = out.size();
    put32(out, 0x02014b50);
    put16(out, 20); put16(out, 20); put16(out, 0); put16(out, 8); put16(out, 0); put16(out, 0);
    put32(out, crc); put32(out, compressed.size()); put32(out, data.size());
    put16(out, static_cast<unsigned>(name.size())); put16(out, 0); put16(out, 0); put16(out, 0); put16(out, 0);
    // The second zero is the offset of the local header, which is 0 because the archive begins
    // with it.
    put32(out, 0); put32(out, 0);
    out += name;
    std::size_t directory_size = out.size() - directory_offset;
    put32(out, 0x06054b50);
    // Both disk numbers are 0, and the entry count is 1 for this disk and in total.
    put16(out, 0); put16(out, 0); put16(out, 1); put16(out, 1);
    put32(out, directory_size); put32(out, directory_offset); put16(out, 0);
    return out;
}

} // namespace

int main()
{
    std::string xml = worksheet_xml();
    double megabytes = static_cast<double>(xml.size()) / 1e6;

    // Each pass makes a new tokenizer, since the previous one has been read to its end. The second
    // pass works on memory already touched by the first.
    for (int pass = 0; pass < 2; ++pass) {
        auto start = std::chrono::steady_clock::now();
        XmlTokenizer tokenizer(xml);
        std::size_t events = 0;
        while (true) {
            auto event = tokenizer.next();
            if (!event) {
                std::printf("tokenizer error: %s\n", event.error().display().c_str());
                return 1;
            }
            if (event->kind == XmlEventKind::EndOfInput)
                break;
            ++events;
        }
        double elapsed = seconds_since(start);
        std::printf("tokenise:              %.1f MB in %.3f s = %.0f MB/s (%zu events)\n", megabytes, elapsed,
                    megabytes / elapsed, events);
    }

    {
        // An error ends this loop like the end of input, with no message; the passes above have
        // already read the same text through without one.
        auto start = std::chrono::steady_clock::now();
        XmlTokenizer tokenizer(xml);
        std::size_t attributes = 0;
        while (true) {
            auto event = tokenizer.next();
            if (!event || event->kind == XmlEventKind::EndOfInput)
                break;
            if (event->kind == XmlEventKind::StartElement || event->kind == XmlEventKind::EmptyElement) {
                XmlAttributeCursor cursor(event->content);
                while (true) {
                    auto attribute = cursor.next();
                    // Two different ends: a false result is an error, while a result without a
                    // value means that the element has no more attributes. The generator writes
                    // nine attributes a row, two on the row and 2 + 2 + 1 + 2 on its cells.
                    if (!attribute || !attribute->has_value())
                        break;
                    ++attributes;
                }
            }
        }
        double elapsed = seconds_since(start);
        std::printf("tokenise + attributes: %.1f MB in %.3f s = %.0f MB/s (%zu attributes)\n", megabytes, elapsed,
                    megabytes / elapsed, attributes);
    }

    std::string archive_bytes = one_entry_zip(xml);
    auto archive = ZipArchive::open(archive_bytes);
    if (!archive) {
        std::printf("zip error: %s\n", archive.error().message().c_str());
        return 1;
    }
    for (int pass = 0; pass < 2; ++pass) {
        auto start = std::chrono::steady_clock::now();
        auto inflated = archive->read_uncompressed(0, xml.size() + 1);
        // Stops the clock before the comparison with the source text, so that the check is not
        // counted in the throughput.
        double elapsed = seconds_since(start);
        if (!inflated || *inflated != xml) {
            std::printf("inflate failed\n");
            return 1;
        }
        std::printf("inflate + CRC-32:      %.1f MB (from %.1f MB) in %.3f s = %.0f MB/s\n", megabytes,
                    static_cast<double>(archive_bytes.size()) / 1e6, elapsed, megabytes / elapsed);
    }
    return 0;
}
