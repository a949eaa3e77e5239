// The note's look beyond papyro.ini's first ten lines, and the changes the
// user makes to it from the note.
//
// The eleventh line came late: older files may hold words of their own
// there, and such a note must keep the theme's background rather than turn
// some dark colour that a word happens to spell in hexadecimal. So the line
// is a colour only when it is nothing but hexadecimal digits.
#include "app/note_look.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>

#include "app/note.h"
#include "app/note_state.h"
#include "app/program.h"
#include "runtime/gadget/editor.h"
#include "runtime/gadget/fonts.h"
#include "runtime/gadget/gadgets.h"
#include "runtime/text/encoding.h"
#include "runtime/window/windows.h"

namespace {

constexpr int BACKGROUND_LINE = 10;  // the eleventh, counted from 0
constexpr int MAX_COLOUR_DIGITS = 8;  // line 9 keeps the low 32 bits too

constexpr int FONT_LINE = 4;

GtkWindow* note_window() {
    WindowObject* window = window_object(NOTE_OBJECT);
    return window ? GTK_WINDOW(window->window) : nullptr;
}

void apply_stacking(GtkWindow* window, int32_t stacking) {
    gtk_window_set_keep_above(window, stacking == STACK_ABOVE);
    gtk_window_set_keep_below(window, stacking == STACK_BELOW);
}

int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

int32_t note_background_of(String16 line) {
    int32_t length = str_len(line);
    while (length > 0 && (line[length - 1] == u' ' || line[length - 1] == u'\t')) length--;
    if (length == 0 || length > MAX_COLOUR_DIGITS) return -1;
    uint32_t colour = 0;
    for (int32_t i = 0; i < length; i++) {
        int digit = hex_digit(line[i]);
        if (digit < 0) return -1;
        colour = colour << 4 | static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(colour & 0xFFFFFF);
}

void note_load_look() {
    NoteLook& look = program.note.look;
    look.background = note_background_of(look.settings[BACKGROUND_LINE]);
    note_state_load();
}

void note_look_apply_to_window() {
    const NoteLook& look = program.note.look;
    GtkWindow* window = note_window();
    if (!window) return;
    // The note as it always was asks for nothing but to be kept above.
    if (look.stacking == STACK_ABOVE) {
        window_set_keep_above(NOTE_OBJECT, 1);
    } else {
        apply_stacking(window, look.stacking);
    }
    if (look.sticky) gtk_window_stick(window);
}

void note_look_set_font(const char* description) {
    PangoFontDescription* font = pango_font_description_from_string(description);
    NoteLook& look = program.note.look;
    const char* family = pango_font_description_get_family(font);
    StringVar name = utf8_to_string_alloc(family ? family : "");
    if (name) {
        str_assign(&look.settings[FONT_LINE], name);
        free(name);
    }
    // Whole points, as papyro.ini holds them; no size is the desktop's.
    look.font_size = static_cast<int32_t>(std::lround(pango_font_description_get_size(font) / double(PANGO_SCALE)));
    look.bold = pango_font_description_get_weight(font) >= PANGO_WEIGHT_BOLD;
    look.italic = pango_font_description_get_style(font) != PANGO_STYLE_NORMAL;
    pango_font_description_free(font);
    if (font_load(NOTE_OBJECT, look.settings[FONT_LINE], look.font_size,
                  (look.bold ? FONT_BOLD : 0) | (look.italic ? FONT_ITALIC : 0)))
        gadget_set_font(NOTE_OBJECT, font_handle(NOTE_OBJECT));
    note_state_keep(KEPT_FONT_ALL);
}

void note_look_set_colour(int32_t colour) {
    program.note.look.colour = colour;
    gadget_set_color(NOTE_OBJECT, COLOR_FRONT, colour);
    note_state_keep(KEPT_COLOUR);
}

void note_look_set_background(int32_t colour) {
    program.note.look.background = colour;
    gadget_set_color(NOTE_OBJECT, COLOR_BACK, colour);
    // The resize grip is drawn on the note's background.
    if (GtkWindow* window = note_window()) gtk_widget_queue_draw(GTK_WIDGET(window));
    note_state_keep(KEPT_BACKGROUND);
}

void note_look_set_stacking(int32_t stacking) {
    program.note.look.stacking = stacking;
    if (GtkWindow* window = note_window()) apply_stacking(window, stacking);
    note_state_keep(KEPT_STACKING);
}

void note_look_set_sticky(bool on) {
    program.note.look.sticky = on;
    if (GtkWindow* window = note_window()) {
        if (on) {
            gtk_window_stick(window);
        } else {
            gtk_window_unstick(window);
        }
    }
    note_state_keep(KEPT_STICKY);
}

void note_look_set_wrap(bool on) {
    program.note.look.wrap = on;
    if (GadgetObject* editor = gadget_object(NOTE_OBJECT)) editor_ops().set_attribute(editor, EDITOR_WRAP, on);
    note_state_keep(KEPT_WRAP);
}
