// Packages as the service sees them: loading a package into a document, and
// saving one (source-preserving or canonical) under the save limits, with the
// error types of both directions.
#pragma once

#include "brindlex/xlsx/package/read_error.h"
#include "brindlex/xlsx/reader/load.h"
#include "brindlex/xlsx/write/materialization.h"
#include "brindlex/xlsx/write/save_dispatch.h"
#include "brindlex/xlsx/write/save_document.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/saved_package.h"
#include "brindlex/xlsx/write/write_error.h"
