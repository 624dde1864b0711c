// The source-preserving save of a document opened from a package.
#include "brindlex/xlsx/write/save_dispatch.h"

namespace brindlex::xlsx {

std::expected<SavedPackage, XlsxWriteError> save_document_backed(const SaveDocument&, const SaveCalculation&,
                                                                 const SaveOptions&)
{
    // FIXME: the rewrite of a source package (patched worksheets, workbook part,
    // relationships and content types, the archive rewrite) is not built yet;
    // until it is, an opened workbook cannot be saved rather than losing content.
    return std::unexpected(make_write_error(XlsxWriteErrorKind::UnsupportedPreservation,
                                            "source-preserving saves are not available yet"));
}

} // namespace brindlex::xlsx
