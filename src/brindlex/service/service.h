// The session service as the binding sees it: sessions, queries, edits,
// calculation, saving, defined-name inspection, function usage, and the
// interop error every call answers with.
#pragma once

#include "brindlex/service/calculation.h"
#include "brindlex/service/defined_name_inspection.h"
#include "brindlex/service/edit/edit_batch_reader.h"
#include "brindlex/service/edit/edit_records.h"
#include "brindlex/service/edit/edit_service.h"
#include "brindlex/service/function_usage_query.h"
#include "brindlex/service/interop_error.h"
#include "brindlex/service/query.h"
#include "brindlex/service/save.h"
#include "brindlex/service/session.h"
