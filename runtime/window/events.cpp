// The event queue: a singly linked list of pool records with head and tail.
#include "runtime/window/events.h"

#include "runtime/window/toolkit.h"

namespace event_detail {

EventQueue queue;

void release_extra(intptr_t extra, EventReleaseFn release) {
    if (extra && release) release(extra);
}

void discard(int32_t code, intptr_t data, intptr_t extra, EventReleaseFn release) {
    release_extra(extra, release);
    // Transfer events own the TransferRecord in data, so dropping one must free it.
    if (code == EVENT_TRANSFER_A || code == EVENT_TRANSFER_B) transfer_free(reinterpret_cast<TransferRecord*>(data));
}

}  // namespace event_detail

using event_detail::queue;

void events_start() {
    if (queue.pool) return;
    queue.pool = pool_new(sizeof(EventRecord), 16, 256, 2);
    // The held record is taken once and never given back, so the pool's first block stays
    // allocated.
    if (queue.pool) queue.held = pool_take(queue.pool);
}

int32_t event_peek_code() { return queue.head ? queue.head->code : 0; }

int32_t event_peek(ObjectId* object, ObjectId* window, intptr_t* data) {
    const EventRecord* record = queue.head;
    if (!record) return 0;
    if (object) *object = record->object;
    if (window) *window = record->window;
    if (data) *data = record->data;
    return record->code;
}

void event_purge_window(ObjectId window) {
    EventRecord* purged = nullptr;
    EventRecord** purged_end = &purged;
    // Walking a pointer to each link lets the head be unlinked like any other record, with no
    // special case.
    EventRecord** link = &queue.head;
    EventRecord* last = nullptr;
    while (EventRecord* record = *link) {
        if (record->window == window) {
            *link = record->next;
            *purged_end = record;
            // Purged records are appended through purged_end, so they keep their queue order.
            purged_end = &record->next;
        } else {
            last = record;
            link = &record->next;
        }
    }
    *purged_end = nullptr;
    // The last kept record becomes the tail; if every record was purged, this is null, matching
    // the emptied head.
    queue.tail = last;
    // Released only once the queue is whole again: a release may post.
    while (EventRecord* record = purged) {
        purged = record->next;
        // Fields are copied before pool_give, because the record may be handed out again during
        // the release.
        const EventRecord gone = *record;
        pool_give(queue.pool, record);
        event_detail::discard(gone.code, gone.data, gone.extra, gone.release);
    }
}
