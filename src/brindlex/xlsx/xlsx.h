// Packages as the service sees them: the error types of both directions, the
// save limits and options, and the package a save returns. Opening
// (reader/load.h) and saving (write/save_dispatch.h, with the calculation a
// save reads in write/materialization.h) take the model, the archive and the
// calculation records, so only the files that open or save include them.
#pragma once

#include "brindlex/xlsx/package/read_error.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/saved_package.h"
#include "brindlex/xlsx/write/write_error.h"
