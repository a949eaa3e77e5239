// The note on the screen. Settings written for another screen, or by hand,
// can ask for a place no one can see or a size that covers everything for
// good (the note is borderless and above all windows, so the user could not
// even move it away): the window goes where the user can see all of it.
#include "app/note_screen.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <cstdio>

namespace {

// Below this the work area is taken to be broken, and the whole monitor
// serves instead.
constexpr int32_t MIN_ROOM = 50;

int32_t clamp_start(int64_t start, int32_t low, int32_t length, int32_t room) {
    return static_cast<int32_t>(std::clamp<int64_t>(start, low, int64_t{low} + room - length));
}

bool contains(const GdkRectangle& r, int32_t x, int32_t y) {
    return x >= r.x && y >= r.y && x - r.x < r.width && y - r.y < r.height;
}

// The desktop's work area (the screen less panels and docks), as the window
// manager publishes it for the first desktop; false without one.
bool work_area(GdkScreen* screen, GdkRectangle* area) {
    // x, y, width and height: four 32-bit items. The length asked for counts
    // bytes on the wire, the length returned bytes in memory, where 32-bit
    // items arrive as longs.
    constexpr gulong ITEMS = 4;
    GdkAtom type;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    if (!gdk_property_get(gdk_screen_get_root_window(screen), gdk_atom_intern_static_string("_NET_WORKAREA"),
                          gdk_atom_intern_static_string("CARDINAL"), 0, ITEMS * 4, FALSE, &type, &format, &length,
                          &data))
        return false;
    bool ok = data && format == 32 && length >= 0 && static_cast<gulong>(length) / sizeof(long) >= ITEMS;
    if (ok) {
        const auto* values = reinterpret_cast<const long*>(data);
        *area = GdkRectangle{static_cast<gint>(values[0]), static_cast<gint>(values[1]),
                             static_cast<gint>(values[2]), static_cast<gint>(values[3])};
    }
    g_free(data);
    return ok;
}

// A monitor's part of the work area, or the whole monitor.
NoteArea room_of(GdkScreen* screen, int monitor) {
    GdkRectangle bounds;
    gdk_screen_get_monitor_geometry(screen, monitor, &bounds);
    GdkRectangle area, usable;
    if (work_area(screen, &area) && gdk_rectangle_intersect(&bounds, &area, &usable) && usable.width >= MIN_ROOM &&
        usable.height >= MIN_ROOM)
        bounds = usable;
    return NoteArea{bounds.x, bounds.y, bounds.width, bounds.height};
}

// The room of the monitor that holds the point, else the primary one's.
NoteArea room_at(int32_t x, int32_t y) {
    GdkScreen* screen = gdk_screen_get_default();
    int monitor = gdk_screen_get_monitor_at_point(screen, x, y);
    GdkRectangle bounds;
    gdk_screen_get_monitor_geometry(screen, monitor, &bounds);
    if (!contains(bounds, x, y)) monitor = gdk_screen_get_primary_monitor(screen);
    return room_of(screen, monitor);
}

}  // namespace

NoteArea note_fit_area(NoteArea wanted, NoteArea room) {
    NoteArea fit;
    fit.width = std::min(wanted.width, room.width);
    fit.height = std::min(wanted.height, room.height);
    fit.x = clamp_start(wanted.x, room.x, fit.width, room.width);
    fit.y = clamp_start(wanted.y, room.y, fit.height, room.height);
    return fit;
}

bool note_on_screen(NoteArea area) {
    GdkScreen* screen = gdk_screen_get_default();
    for (int monitor = 0; monitor < gdk_screen_get_n_monitors(screen); monitor++)
        if (note_fit_area(area, room_of(screen, monitor)) == area) return true;
    return false;
}

NoteArea note_fit_on_screen(NoteArea wanted) {
    NoteArea fit = note_fit_area(wanted, room_at(wanted.x, wanted.y));
    if (fit != wanted)
        fprintf(stderr, "papyro: a note at x %d, y %d, width %d, height %d would not fit on the screen; "
                        "showing it at x %d, y %d, width %d, height %d\n",
                wanted.x, wanted.y, wanted.width, wanted.height, fit.x, fit.y, fit.width, fit.height);
    return fit;
}
