"""Packages as other writers leave them (UTF-16 parts, part names in another
case, prefixed roots), files in other formats, and Ctrl-C during an open."""

import io
import re
import signal
import threading
import time
import xml.etree.ElementTree as ElementTree
import zipfile

import openpyxl
import pytest

from brindlex._native import BrindlexError, Workbook

STANDARD_DECLARATION = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'


def parts_of(package: bytes) -> dict:
    with zipfile.ZipFile(io.BytesIO(package)) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


def package_of(parts: dict) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in parts.items():
            archive.writestr(name, data)
    return out.getvalue()


def source_value(workbook, sheet, address):
    return workbook.read_range(sheet, address, address)["cells"][0]["source_value"]["value"]


def utf16(xml: bytes, codec: str, mark: bool) -> bytes:
    text = xml.decode("utf-8").replace('encoding="UTF-8"', 'encoding="UTF-16"')
    if not text.startswith("<?xml"):
        text = '<?xml version="1.0" encoding="UTF-16"?>' + text
    data = text.encode(codec)
    return ("\ufeff".encode(codec) if mark else b"") + data


def test_utf16_parts_open_and_a_save_writes_the_rewritten_ones_in_utf8(openpyxl_bytes):
    parts = parts_of(openpyxl_bytes)
    # A mark in either order, or the declaration alone (big-endian), as real writers leave them.
    parts["xl/worksheets/sheet1.xml"] = utf16(parts["xl/worksheets/sheet1.xml"], "utf-16-be", False)
    parts["xl/workbook.xml"] = utf16(parts["xl/workbook.xml"], "utf-16-le", True)
    parts["xl/styles.xml"] = utf16(parts["xl/styles.xml"], "utf-16-be", True)
    parts["[Content_Types].xml"] = utf16(parts["[Content_Types].xml"], "utf-16-le", True)
    source = package_of(parts)
    workbook = Workbook.from_bytes(source)
    assert [sheet["name"] for sheet in workbook.summary()["sheets"]] == ["Data", "Other"]
    assert source_value(workbook, "Data", "A2") == 3.5
    assert source_value(workbook, "Data", "B1") == "text"

    workbook.set_number("Data", "A1", 4)
    workbook.calculate()
    saved = parts_of(workbook.to_bytes())
    # The rewritten worksheet is UTF-8 and says so; a part the save keeps keeps its bytes.
    assert saved["xl/worksheets/sheet1.xml"].startswith(b"<?xml ")
    declaration = saved["xl/worksheets/sheet1.xml"].split(b"?>")[0] + b"?>"
    assert declaration == STANDARD_DECLARATION
    assert saved["xl/styles.xml"] == parts["xl/styles.xml"]
    reopened = Workbook.from_bytes(package_of(saved))
    assert source_value(reopened, "Data", "A1") == 4
    assert source_value(reopened, "Data", "C1") == 7.5
    values = openpyxl.load_workbook(io.BytesIO(package_of(saved)), data_only=True)
    assert values["Data"]["A1"].value == 4 and values["Data"]["C1"].value == 7.5


def test_an_unpaired_surrogate_in_a_utf16_part_is_invalid_xml(openpyxl_bytes):
    parts = parts_of(openpyxl_bytes)
    sheet = utf16(parts["xl/worksheets/sheet1.xml"], "utf-16-le", True)
    cut = sheet.index("<sheetData".encode("utf-16-le"))
    parts["xl/worksheets/sheet1.xml"] = sheet[:cut] + b"\x00\xd8" + sheet[cut:]
    with pytest.raises(BrindlexError) as raised:
        Workbook.from_bytes(package_of(parts))
    assert raised.value.code == "xlsx.invalid_xml"
    assert "unpaired UTF-16 surrogate" in raised.value.details["detail"]


def renamed(parts: dict, renames: dict) -> dict:
    return {renames.get(name, name): data for name, data in parts.items()}


def test_part_names_are_found_whatever_their_case_and_keep_their_spelling(openpyxl_bytes):
    # The relationships and content types name xl/workbook.xml and xl/styles.xml.
    parts = renamed(parts_of(openpyxl_bytes),
                    {"xl/workbook.xml": "xl/WorkBook.xml", "xl/styles.xml": "xl/Styles.xml",
                     "xl/_rels/workbook.xml.rels": "xl/_rels/WORKBOOK.xml.rels"})
    workbook = Workbook.from_bytes(package_of(parts))
    assert source_value(workbook, "Data", "B1") == "text"
    workbook.set_text("Data", "B2", "new text")
    workbook.calculate()
    saved = parts_of(workbook.to_bytes())
    names = set(saved)
    assert {"xl/WorkBook.xml", "xl/Styles.xml", "xl/_rels/WORKBOOK.xml.rels"} <= names
    assert not {"xl/workbook.xml", "xl/styles.xml", "xl/_rels/workbook.xml.rels"} & names
    reopened = Workbook.from_bytes(package_of(saved))
    assert source_value(reopened, "Data", "B2") == "new text"


def test_entries_named_with_dot_segments_are_saved_under_their_part_names(openpyxl_bytes):
    # Sheet1 is edited (its entry replaced), sheet2 kept as it is.
    stored = {"xl/worksheets/sheet1.xml": "xl/./worksheets/sheet1.xml",
              "xl/worksheets/sheet2.xml": "xl//worksheets/%73heet2.xml"}
    source = parts_of(openpyxl_bytes)
    workbook = Workbook.from_bytes(package_of(renamed(source, stored)))
    workbook.set_number("Data", "A1", 4)
    workbook.calculate()
    saved_bytes = workbook.to_bytes()
    saved = parts_of(saved_bytes)
    assert set(stored) <= set(saved) and not set(stored.values()) & set(saved)
    assert saved["xl/worksheets/sheet2.xml"] == source["xl/worksheets/sheet2.xml"]
    # Another reader finds both sheets where the relationships put them.
    values = openpyxl.load_workbook(io.BytesIO(saved_bytes), data_only=True)
    assert values["Data"]["A1"].value == 4 and values["Other"]["B2"].value == 7


@pytest.mark.parametrize("stored_as", ["xl/../xl/worksheets/sheet1.xml", "xl/%2E%2E/xl/worksheets/sheet1.xml"])
def test_an_entry_name_with_a_parent_segment_is_refused_as_written(openpyxl_bytes, stored_as):
    parts = renamed(parts_of(openpyxl_bytes), {"xl/worksheets/sheet1.xml": stored_as})
    with pytest.raises(BrindlexError) as raised:
        Workbook.from_bytes(package_of(parts))
    assert (raised.value.code, raised.value.details.get("detail")) == ("xlsx.invalid_part_name", stored_as)


def without_cell_formats(package: bytes) -> dict:
    parts = parts_of(package)
    parts["xl/styles.xml"] = re.sub(rb"<cellXfs.*?</cellXfs>|<cellXfs[^>]*/>", b'<cellXfs count="0"/>',
                                    parts["xl/styles.xml"], flags=re.S)
    assert b'<cellXfs count="0"/>' in parts["xl/styles.xml"]
    return parts


def test_a_styles_part_without_cell_formats_reads_as_the_general_format(openpyxl_bytes):
    parts = without_cell_formats(openpyxl_bytes)
    workbook = Workbook.from_bytes(package_of(parts))
    assert source_value(workbook, "Data", "A2") == 3.5
    workbook.set_number("Data", "A1", 4)
    workbook.calculate()
    assert source_value(Workbook.from_bytes(workbook.to_bytes()), "Data", "A1") == 4
    # A cell naming a format the part does not hold is still refused.
    sheet = parts["xl/worksheets/sheet1.xml"]
    parts["xl/worksheets/sheet1.xml"] = sheet.replace(b'<c r="A2"', b'<c r="A2" s="1"', 1)
    assert parts["xl/worksheets/sheet1.xml"] != sheet
    with pytest.raises(BrindlexError) as raised:
        Workbook.from_bytes(package_of(parts))
    assert raised.value.code == "xlsx.invalid_style_index"


def test_always_calculate_array_on_a_normal_formula_is_read_and_kept(openpyxl_bytes):
    parts = parts_of(openpyxl_bytes)
    sheet = parts["xl/worksheets/sheet1.xml"]
    parts["xl/worksheets/sheet1.xml"] = sheet.replace(b"<f>SUM(A1:A2)</f>", b'<f aca="true">SUM(A1:A2)</f>', 1)
    assert parts["xl/worksheets/sheet1.xml"] != sheet
    workbook = Workbook.from_bytes(package_of(parts))
    workbook.set_number("Data", "A1", 4)
    workbook.calculate()
    saved = workbook.to_bytes()
    assert b'<f aca="true">SUM(A1:A2)</f>' in parts_of(saved)["xl/worksheets/sheet1.xml"]
    assert openpyxl.load_workbook(io.BytesIO(saved), data_only=True)["Data"]["C1"].value == 7.5


def test_two_entries_that_differ_only_in_case_are_one_part_twice(openpyxl_bytes):
    parts = parts_of(openpyxl_bytes)
    parts["xl/Worksheets/Sheet1.xml"] = parts["xl/worksheets/sheet1.xml"]
    with pytest.raises(BrindlexError) as raised:
        Workbook.from_bytes(package_of(parts))
    assert (raised.value.code, raised.value.details.get("source_id")) == ("xlsx.duplicate_part", "xl/Worksheets/Sheet1.xml")


def test_prefixed_roots_open_and_save(openpyxl_bytes):
    # ElementTree writes every namespace with a prefix of its own (ns0, ns1...).
    parts = parts_of(openpyxl_bytes)
    for name, data in list(parts.items()):
        if name.endswith((".xml", ".rels")) and not name.startswith("docProps/"):
            root = ElementTree.fromstring(data)
            parts[name] = ElementTree.tostring(root, xml_declaration=True, encoding="UTF-8")
    assert parts["_rels/.rels"].split(b"\n", 1)[1].startswith(b"<ns0:Relationships ")
    source = package_of(parts)
    workbook = Workbook.from_bytes(source)
    assert source_value(workbook, "Data", "B1") == "text"
    assert source_value(workbook, "Other", "B2") == 7
    workbook.set_number("Data", "A1", 4)
    workbook.calculate()
    saved = workbook.to_bytes()
    assert source_value(Workbook.from_bytes(saved), "Data", "A1") == 4
    assert openpyxl.load_workbook(io.BytesIO(saved), data_only=True)["Data"]["C1"].value == 7.5


def test_an_opendocument_spreadsheet_says_what_it_is(tmp_path):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        archive.writestr("content.xml", "<office:document-content/>")
    path = tmp_path / "book.ods"
    path.write_bytes(out.getvalue())
    detail = "an OpenDocument spreadsheet (.ods): brindlex reads .xlsx and .xlsm"
    with pytest.raises(BrindlexError) as raised:
        Workbook.open_path(path)
    assert (raised.value.code, raised.value.details["detail"]) == ("xlsx.missing_part", f"{path}: {detail}")
    with pytest.raises(BrindlexError) as raised:
        Workbook.from_bytes(out.getvalue())
    assert (raised.value.code, raised.value.details["detail"]) == ("xlsx.missing_part", detail)


def large_package() -> bytes:
    # Three sheets of 1.6 million number cells: an open of a good fraction of a second at least.
    columns = [chr(ord("A") + index // 26) + chr(ord("A") + index % 26) for index in range(40)]
    row = "".join(f'<c r="{column}{{0}}"><v>{index}</v></c>' for index, column in enumerate(columns))
    template = '<row r="{0}">' + row + "</row>"
    body = "".join(template.format(number) for number in range(1, 40001))
    sheet = ('<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
             + body + "</sheetData></worksheet>").encode()
    book = openpyxl.Workbook()
    book.active.title = "S1"
    book.create_sheet("S2")
    book.create_sheet("S3")
    base = io.BytesIO()
    book.save(base)
    parts = parts_of(base.getvalue())
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        for name, data in parts.items():
            archive.writestr(name, sheet if name.startswith("xl/worksheets/sheet") else data)
    return out.getvalue()


@pytest.fixture
def default_sigint_handler():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def test_ctrl_c_stops_an_open_within_bounded_time(tmp_path, default_sigint_handler):
    path = tmp_path / "large.xlsx"
    path.write_bytes(large_package())
    started = time.monotonic()
    Workbook.open_path(path).close()
    whole = time.monotonic() - started
    for open_it in (lambda: Workbook.open_path(path), lambda: Workbook.from_bytes(path.read_bytes())):
        sent = []

        def interrupt_soon():
            time.sleep(whole / 8)
            sent.append(time.monotonic())
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

        sender = threading.Thread(target=interrupt_soon)
        sender.start()
        finished = []
        with pytest.raises(KeyboardInterrupt):
            open_it()
            finished.append(True)
            time.sleep(60)  # an open that ended before the signal: it is raised here
        raised = time.monotonic()
        sender.join(timeout=60)
        assert not finished, "the open ended before the interrupt"
        assert raised - sent[0] < max(0.5, whole / 4)


def compound_file(streams) -> bytes:
    """A compound file of 512-byte sectors: header, allocation table, one directory sector."""
    import struct

    header = bytearray(512)
    header[0:8] = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
    struct.pack_into("<HHHHH", header, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<III", header, 44, 1, 1, 0)
    struct.pack_into("<III", header, 56, 4096, 0xFFFFFFFE, 0)
    struct.pack_into("<II", header, 68, 0xFFFFFFFE, 0)
    struct.pack_into("<109I", header, 76, 0, *([0xFFFFFFFF] * 108))
    table = struct.pack("<128I", 0xFFFFFFFD, 0xFFFFFFFE, *([0xFFFFFFFF] * 126))
    directory = bytearray(512)
    for index, (name, kind) in enumerate([("Root Entry", 5)] + [(name, 2) for name in streams]):
        encoded = name.encode("utf-16-le")
        directory[index * 128:index * 128 + len(encoded)] = encoded
        struct.pack_into("<HB", directory, index * 128 + 64, len(encoded) + 2, kind)
    return bytes(header) + table + bytes(directory)


@pytest.mark.parametrize("streams, detail", [
    (["Workbook", "\x05SummaryInformation"], "a binary .xls workbook: save it as .xlsx"),
    (["EncryptionInfo", "EncryptedPackage"], "an encrypted workbook: save it unencrypted first"),
], ids=["xls", "encrypted"])
def test_a_compound_file_is_told_by_its_streams(tmp_path, streams, detail):
    path = tmp_path / "book.xls"
    path.write_bytes(compound_file(streams))
    with pytest.raises(BrindlexError) as raised:
        Workbook.open_path(path)
    assert (raised.value.code, raised.value.details["detail"]) == ("xlsx.invalid_zip", f"{path}: {detail}")
