// Which column caches the calling thread fills.
#include "brindlex/calculation/eval/context.h"

namespace brindlex::calculation {

namespace {
thread_local ColumnCaches* t_thread_caches = nullptr;
}

ColumnCaches& column_caches(const EvaluationContext& context)
{
    return t_thread_caches != nullptr ? *t_thread_caches : context.column_caches;
}

ThreadColumnCaches::ThreadColumnCaches(ColumnCaches& caches) : m_previous(t_thread_caches)
{
    // Only the address is kept, so `caches` must outlive this object.
    t_thread_caches = &caches;
}

// Restoring the previous pointer lets scopes nest, provided they end in reverse order on the
// thread that opened them.
ThreadColumnCaches::~ThreadColumnCaches() { t_thread_caches = m_previous; }

} // namespace brindlex::calculation
