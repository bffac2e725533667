// The value services of the probe services vector: entry points that
// probes and the evaluation engine call, forwarding to the routines the
// rowset service installs in words 10 to 14 when it starts. A word still
// empty answers 105 (operation not supported).
#include "prb1.h"

namespace {
template <class F> F routine(uint32_t word)
{
    void *v = nullptr;
    PRB1_SetupServices(&v);
    auto *s = static_cast<PRB1_services_t *>(v);
    return reinterpret_cast<F>(__atomic_load_n(&s->word[word], __ATOMIC_ACQUIRE));
}
constexpr uint32_t NOT_SUPPORTED = 105;
} // namespace

JMB_API uint32_t ProduceColumnInfo(uint32_t column_id, void *column, void **info)
{
    auto f = routine<PRB1_producecolumninfo_t>(PRB1_SVC_PRODUCECOLUMNINFO);
    return f ? f(column_id, column, info) : NOT_SUPPORTED;
}

JMB_API uint32_t ProduceValue(uint32_t value_id, void *value, void **data, uint32_t *length)
{
    auto f = routine<PRB1_producevalue_t>(PRB1_SVC_PRODUCEVALUE);
    return f ? f(value_id, value, data, length) : NOT_SUPPORTED;
}

JMB_API uint32_t PRB1_EmitValue(uint32_t column_id, void *column, const void *data, int32_t length)
{
    auto f = routine<PRB1_emitvalue_t>(PRB1_SVC_EMITVALUE);
    return f ? f(column_id, column, data, length) : NOT_SUPPORTED;
}

JMB_API uint32_t PRB1_EmitNull(uint32_t column_id, void *column)
{
    auto f = routine<PRB1_emitnull_t>(PRB1_SVC_EMITNULL);
    return f ? f(column_id, column) : NOT_SUPPORTED;
}

JMB_API uint32_t PRB1_EmitRow(uint32_t view_id, void *view, const void *row, const JMB_Handle *columns, uint32_t count)
{
    auto f = routine<PRB1_emitrow_t>(PRB1_SVC_EMITROW);
    return f ? f(view_id, view, row, columns, count) : NOT_SUPPORTED;
}
