// The path manager's notify client: its remote notification entries are
// the notify stubs of this folder, and the notify binding of a path is a
// client handle of the RPC runtime made by the base library from the
// requester's notify address. The two record layouts are the same field
// for field; the copies below keep the two headers independent.
#include "jmbpanfy.h"
#include "jmbqzdsip.h"
#include "vpa1.h"

namespace jmbnotify {
namespace {

template <class To, class From> void copy_event(To *to, const From *from)
{
    to->method = from->method;
    memcpy(to->field, from->field, sizeof to->field);
    to->length = from->length;
    to->text = from->text;
}

uint32_t v90(void *binding, const vpa1::NotifyRecord90 *r, uint32_t status)
{
    NotifyRecord90 rec{};
    copy_event(&rec, r);
    return NotifyRequestorV90(binding, &rec, status);
}

NotifyRecord121 event_of(const vpa1::NotifyRecord121 *r)
{
    NotifyRecord121 rec{};
    rec.alias = r->alias;
    rec.check = r->check;
    memcpy(rec.eye, r->eye, 4);
    copy_event(&rec, r);
    return rec;
}

uint32_t v121(void *binding, const vpa1::NotifyRecord121 *r, uint32_t status)
{
    NotifyRecord121 rec = event_of(r);
    return NotifyRequestorV121(binding, &rec, status);
}

uint32_t v130(void *binding, const vpa1::NotifyRecord121 *r, uint32_t status, const vpa1::RowsetInfo *info,
              const vpa1::NotifyData *data)
{
    NotifyRecord121 rec = event_of(r);
    RowsetInfo rs{};
    memcpy(rs.word, info->word, sizeof rs.word);
    rs.further = info->further;
    NotifyDataBlock d{data->word, data->length, data->maximum, data->data};
    return NotifyRequestorV130(binding, &rec, status, &rs, &d);
}

uint32_t bind(const void *address_record, void **binding)
{
    return QZDSIP_BindServer(static_cast<const JMB_AddressRecord *>(address_record), binding);
}

void release(void *binding) { QZDSIP_FreeServerHandle(binding); }

const vpa1::NotifyClient client = {v90, v121, v130, bind, release};

} // namespace

const vpa1::NotifyClient *PathManagerClient() { return &client; }

} // namespace jmbnotify
