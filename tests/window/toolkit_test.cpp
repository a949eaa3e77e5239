// The event wait against a real toolkit main loop on a private display: when
// the toolkit runs, how long a timed wait takes, and when what an event
// carried is released.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <sys/time.h>

#include <chrono>
#include <ctime>

#include "runtime/core/memory.h"
#include "runtime/window/events.h"
#include "runtime/window/toolkit.h"
#include "tests/support/xtest.h"

// Xlib's macros would clash with the test framework's names.
#include <gdk/gdkx.h>

namespace {

const auto* const display = xtest::add_display_environment(xtest::WITHOUT_WINDOW_MANAGER);

// The binary is linked with the wall-clock reads and the freeing of
// selection data wrapped: a test can set the wall clock back, and count the
// transfer records that are freed.
int wall_reads = -1;  // -1: the wall clock runs true
constexpr time_t WALL_CLOCK_SET_BACK_S = 3;
int selections_freed;

}  // namespace

extern "C" {
int __real_gettimeofday(timeval* now, void* zone);
int __real_clock_gettime(clockid_t clock, timespec* now);
void __real_gtk_selection_data_free(GtkSelectionData* data);

// Every read after the first one since arming comes back set back.
int __wrap_gettimeofday(timeval* now, void* zone) {
    int result = __real_gettimeofday(now, zone);
    if (now && wall_reads >= 0 && wall_reads++ > 0) now->tv_sec -= WALL_CLOCK_SET_BACK_S;
    return result;
}
int __wrap_clock_gettime(clockid_t clock, timespec* now) {
    int result = __real_clock_gettime(clock, now);
    if (clock == CLOCK_REALTIME && wall_reads >= 0 && wall_reads++ > 0) now->tv_sec -= WALL_CLOCK_SET_BACK_S;
    return result;
}
void __wrap_gtk_selection_data_free(GtkSelectionData* data) {
    selections_freed++;
    __real_gtk_selection_data_free(data);
}
}

namespace {

char program_name[] = "toolkit_test";
char* arguments[] = {program_name, nullptr};
int argument_count = 1;
char** argument_vector = arguments;

class EventWait : public ::testing::Test {
protected:
    void SetUp() override {
        toolkit_start(&argument_count, &argument_vector);
        events_start();
        toolkit_flush();
    }
    void TearDown() override { EXPECT_EQ(log.problems(), ""); }
    xtest::ToolkitLogWatch log;
};

int idle_runs;
gboolean count_idle(gpointer) {
    idle_runs++;
    return FALSE;
}

using Clock = std::chrono::steady_clock;
long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST_F(EventWait, QueuedEventComesFirstAndTheToolkitRunsOnlyWhenTheQueueIsEmpty) {
    idle_runs = 0;
    g_idle_add(count_idle, nullptr);
    event_post(EVENT_GADGET, 5, 2, 0);
    EXPECT_EQ(event_wait(-1), EVENT_GADGET);
    EXPECT_EQ(idle_runs, 0);
    EXPECT_EQ(event_object(), 5);
    EXPECT_EQ(event_window(), 2);
    // Pending work that posts nothing is toolkit activity, once.
    EXPECT_EQ(event_wait(0), EVENT_TOOLKIT_ACTIVITY);
    EXPECT_EQ(idle_runs, 1);
    EXPECT_EQ(event_wait(0), EVENT_NONE);
    EXPECT_EQ(event_object(), 0);
    EXPECT_EQ(event_window(), -1);
    EXPECT_EQ(event_data(), 0);
}

gboolean post_from_toolkit(gpointer) {
    event_post(EVENT_REPAINT, 0, 8, 0);
    return FALSE;
}

TEST_F(EventWait, BlockingWaitReturnsWhatTheIterationPosted) {
    g_idle_add(post_from_toolkit, nullptr);
    EXPECT_EQ(event_wait(), EVENT_REPAINT);
    EXPECT_EQ(event_window(), 8);
}

TEST_F(EventWait, TimedWaitWithoutInputEndsJustAfterTheTimeout) {
    auto start = Clock::now();
    EXPECT_EQ(event_wait(50), EVENT_NONE);
    long took = ms_since(start);
    // The wait counts whole milliseconds and this test rounds down its own
    // reading: a wait that ended just past 50 ms may read 50 here.
    EXPECT_GE(took, 50);
    EXPECT_LT(took, 150);
}

TEST_F(EventWait, TimedWaitIgnoresTheWallClockBeingSetBack) {
    wall_reads = 0;
    auto start = Clock::now();
    EXPECT_EQ(event_wait(50), EVENT_NONE);
    long took = ms_since(start);
    wall_reads = -1;
    EXPECT_LT(took, WALL_CLOCK_SET_BACK_S * 1000 / 2);
}

TEST_F(EventWait, TimedWaitEndsEarlyWhenInputArrives) {
    g_timeout_add(10, post_from_toolkit, nullptr);
    auto start = Clock::now();
    EXPECT_EQ(event_wait(2000), EVENT_REPAINT);
    long took = ms_since(start);
    EXPECT_GE(took, 9);
    EXPECT_LT(took, 500);
}

// Input counts wherever it waits: in Xlib's queue as the server sent it, or
// already taken into the toolkit's own queue. Background work and other
// events do not; flushing the events handles them all and leaves background
// work waiting.
TEST_F(EventWait, InputPendingSeesKeysAndButtonsButNotOtherWork) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_realize(window);
    toolkit_flush();
    EXPECT_EQ(toolkit_input_pending(), 0);
    idle_runs = 0;
    g_idle_add(count_idle, nullptr);
    EXPECT_TRUE(gtk_events_pending());
    EXPECT_EQ(toolkit_input_pending(), 0);

    Display* x = GDK_WINDOW_XDISPLAY(window->window);
    const struct {
        int type;
        int32_t pending;
    } sent[] = {{KeyPress, 1}, {KeyRelease, 1}, {ButtonPress, 1}, {ButtonRelease, 1}, {MotionNotify, 0},
                {FocusIn, 0}};
    for (const auto& c : sent) {
        XEvent event{};
        event.type = c.type;
        event.xany.window = GDK_WINDOW_XID(window->window);
        event.xkey.root = DefaultRootWindow(x);
        event.xkey.same_screen = True;
        event.xkey.keycode = 38;
        event.xbutton.button = 1;
        XSendEvent(x, event.xany.window, False, NoEventMask, &event);
        XSync(x, False);
        EXPECT_EQ(toolkit_input_pending(), c.pending) << "X event type " << c.type;
        toolkit_flush_events();
        EXPECT_EQ(toolkit_input_pending(), 0) << "X event type " << c.type;
        EXPECT_FALSE(gdk_events_pending()) << "X event type " << c.type;
    }
    EXPECT_EQ(idle_runs, 0);
    toolkit_flush();
    EXPECT_EQ(idle_runs, 1);

    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    key->key.window = GDK_WINDOW(g_object_ref(window->window));
    gdk_event_put(key);
    EXPECT_EQ(toolkit_input_pending(), 1);
    toolkit_flush();
    EXPECT_EQ(toolkit_input_pending(), 0);
    gdk_event_free(key);
    gtk_widget_destroy(window);
}

TEST(EventWaitAccessors, ReadZeroBeforeTheFirstWait) {
    EXPECT_EQ(event_object(), 0);
    EXPECT_EQ(event_window(), 0);
    EXPECT_EQ(event_data(), 0);
}

std::vector<intptr_t> released;
void record_release(intptr_t extra) { released.push_back(extra); }

TEST_F(EventWait, ExtraIsReleasedOnceAtTheStartOfTheNextWait) {
    released.clear();
    event_post_full(EVENT_GADGET, 1, 1, 0, 77, record_release);
    event_post_full(EVENT_REPAINT, 0, 1, 0, 0, record_release);
    EXPECT_EQ(event_wait(0), EVENT_GADGET);
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(event_wait(0), EVENT_REPAINT);
    EXPECT_EQ(released, std::vector<intptr_t>{77});
    event_wait(0);
    event_wait(0);
    EXPECT_EQ(released, std::vector<intptr_t>{77});  // extra 0 is never released
}

TransferRecord* make_transfer() {
    auto* record = static_cast<TransferRecord*>(mem_alloc(sizeof(TransferRecord)));
    GtkSelectionData model{};
    model.length = -1;
    record->selection = gtk_selection_data_copy(&model);
    return record;
}

// The record is freed by the next wait, whatever it returns.
TEST_F(EventWait, TransferRecordIsHeldUntilTheNextWait) {
    selections_freed = 0;
    for (int32_t code : {EVENT_TRANSFER_A, EVENT_TRANSFER_B}) {
        event_post(code, 0, 1, reinterpret_cast<intptr_t>(make_transfer()));
        EXPECT_EQ(event_wait(0), code);
        EXPECT_EQ(event_data(), 0);
    }
    EXPECT_EQ(selections_freed, 1);
    EXPECT_EQ(event_wait(0), EVENT_NONE);
    EXPECT_EQ(selections_freed, 2);
}

// A transfer event that is purged with its window frees its record there.
TEST_F(EventWait, PurgedTransferRecordIsFreed) {
    selections_freed = 0;
    event_post(EVENT_TRANSFER_A, 0, 1, reinterpret_cast<intptr_t>(make_transfer()));
    event_post(EVENT_TRANSFER_B, 0, 2, reinterpret_cast<intptr_t>(make_transfer()));
    event_purge_window(1);
    EXPECT_EQ(selections_freed, 1);
    EXPECT_EQ(event_wait(0), EVENT_TRANSFER_B);
    EXPECT_EQ(event_wait(0), EVENT_NONE);
    EXPECT_EQ(selections_freed, 2);
}

// The first start hands the arguments to the toolkit, which takes out its own
// options; a second start must not initialise it again.
TEST(ToolkitStart, InitialisesTheToolkitOnce) {
    char first_option[] = "--class=first";
    char* first[] = {program_name, first_option, nullptr};
    int count = 2;
    char** vector = first;
    toolkit_start(&count, &vector);
    EXPECT_EQ(count, 1);
    char second_option[] = "--class=second";
    char* second[] = {program_name, second_option, nullptr};
    count = 2;
    vector = second;
    toolkit_start(&count, &vector);
    EXPECT_EQ(count, 2);
}

}  // namespace
