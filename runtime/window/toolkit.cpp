// Toolkit start-up, toolkit_flush and the event wait.
#include "runtime/window/toolkit.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <ctime>

#include "runtime/core/memory.h"
#include "runtime/window/events.h"

namespace {

struct CurrentEvent {
    int32_t code;
    ObjectId object;
    ObjectId window;
    intptr_t data;
    intptr_t extra;
    EventReleaseFn release;
    TransferRecord* transfer;
};

int32_t toolkit_started;
CurrentEvent current;

// Whatever the previous event carried is released only now, so the program
// may use it until it waits again.
void release_previous() {
    if (current.extra && current.release) {
        current.release(current.extra);
        current.extra = 0;
        current.release = nullptr;
    }
    TransferRecord* transfer = current.transfer;
    current.transfer = nullptr;
    transfer_free(transfer);
}

int32_t take() {
    return event_pop(&current.object, &current.window, &current.data, &current.extra, &current.release);
}

// The wall clock may be set back or forward while a wait runs; a wait must
// last its timeout all the same.
timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

int64_t elapsed_ms(const timespec& start) {
    timespec now = monotonic_now();
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
}

// Polling in plain sleeps adds no timer or idle source to the toolkit, so a
// program that waits with a timeout leaves the main loop as it found it.
bool poll_until_input(int32_t timeout_ms) {
    const timespec start = monotonic_now();
    const timespec step{0, 2'000'000};
    while (!gtk_events_pending()) {
        nanosleep(&step, nullptr);
        if (elapsed_ms(start) > timeout_ms) break;
    }
    return gtk_events_pending();
}

// Runs at most one toolkit iteration; true when one ran.
bool run_toolkit(int32_t timeout_ms) {
    if (timeout_ms < 0) {
        gtk_main_iteration();
        return true;
    }
    bool pending = timeout_ms == 0 ? gtk_events_pending() : poll_until_input(timeout_ms);
    if (pending) gtk_main_iteration_do(FALSE);
    return pending;
}

bool is_input(int x_type) {
    return x_type == KeyPress || x_type == KeyRelease || x_type == ButtonPress || x_type == ButtonRelease;
}

// Never matches, so the scan takes nothing out of the queue; it only notes
// whether input is among the events already received.
Bool note_input(Display*, XEvent* event, XPointer found) {
    if (is_input(event->type)) *reinterpret_cast<bool*>(found) = true;
    return False;
}

bool is_input(const GdkEvent* event) {
    switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
        return true;
    default:
        return false;
    }
}

}  // namespace

void toolkit_start(int* argc, char*** argv) {
    if (toolkit_started) return;
    gtk_init(argc, argv);
    toolkit_started = 1;
}

void transfer_free(TransferRecord* transfer) {
    if (!transfer) return;
    if (transfer->selection) gtk_selection_data_free(transfer->selection);
    mem_free(transfer);
}

void toolkit_flush() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// While server events wait, an iteration dispatches only sources of their
// priority, so idle work never runs in between.
void toolkit_flush_events() {
    while (gdk_events_pending()) gtk_main_iteration_do(FALSE);
}

int32_t toolkit_input_pending() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return 0;
    // The toolkit takes events from the server one at a time, so its own
    // queue holds at most the next one; the rest still wait in Xlib's queue
    // or on the connection, which the scan reads without blocking.
    if (GdkEvent* next = gdk_event_peek()) {
        bool input = is_input(next);
        gdk_event_free(next);
        if (input) return 1;
    }
    bool found = false;
    XEvent unused;
    XCheckIfEvent(GDK_DISPLAY_XDISPLAY(display), &unused, note_input, reinterpret_cast<XPointer>(&found));
    return found ? 1 : 0;
}

int32_t event_wait(int32_t timeout_ms) {
    release_previous();
    current.code = EVENT_NONE;
    current.object = 0;
    current.window = -1;
    current.data = 0;
    int32_t code = take();
    if (!code) {
        bool ran = run_toolkit(timeout_ms);
        code = take();
        if (!code) code = ran ? EVENT_TOOLKIT_ACTIVITY : EVENT_NONE;
    }
    if (code == EVENT_TRANSFER_A || code == EVENT_TRANSFER_B) {
        current.transfer = reinterpret_cast<TransferRecord*>(current.data);
        current.data = 0;
    }
    current.code = code;
    return code;
}

ObjectId event_object() { return current.object; }
intptr_t event_data() { return current.data; }
ObjectId event_window() { return current.window; }
