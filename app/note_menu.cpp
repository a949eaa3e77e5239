// The note's menu. Every item acts at once and what it changes is kept
// (note_look.h); nothing in it takes words away without asking. The
// dialogs are not modal, so the note goes on saving while one is open.
// Commands that reach other notes go through papyro-launch, which knows
// where the notes live and how to reach each one.
#include "app/note_menu.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/note.h"
#include "app/note_bar.h"
#include "app/note_handles.h"
#include "app/note_look.h"
#include "app/program.h"
#include "runtime/gadget/gadgets.h"
#include "runtime/window/windows.h"

namespace {

// The launcher's file name, looked for first beside the running program and then on PATH.
constexpr char LAUNCHER[] = "papyro-launch";

// Null when the note window object does not exist yet; the dialogs below pass it on as their
// parent unchecked.
GtkWindow* note_window() {
    WindowObject* window = window_object(NOTE_OBJECT);
    return window ? GTK_WINDOW(window->window) : nullptr;
}

// papyro-launch from the same installation first: a second papyro
// somewhere on PATH may be another version.
std::string launcher_path() {
    char self[PATH_MAX];
    // readlink does not end the name with a NUL, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        // Keeps the directory with its trailing slash: "/usr/bin/papyro" gives "/usr/bin/" +
        // "papyro-launch".
        std::string beside = std::string(self, static_cast<size_t>(strrchr(self, '/') - self + 1)) + LAUNCHER;
        if (access(beside.c_str(), X_OK) == 0) return beside;
    }
    // The fallback gives an empty string when the launcher is nowhere on PATH; note_run_launcher
    // reports that case.
    char* found = g_find_program_in_path(LAUNCHER);
    std::string path = found ? found : "";
    g_free(found);
    return path;
}

std::string data_home() {
    // XDG_DATA_HOME counts only when it is an absolute path; otherwise HOME/.local/share. Empty
    // when neither is usable, which makes note_managed_name report no managed note.
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = getenv("HOME");
    return home && home[0] ? std::string(home) + "/.local/share" : std::string();
}

// Letters, digits, '-' and '_' only, and not empty, so a name can hold no slash or dot and never
// points above or below the notes folder.
bool is_note_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!g_ascii_isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

// Colours as the chooser holds them (16 bits a channel) and as the note
// keeps them (0xBBGGRR).
GdkColor to_chooser(int32_t colour) {
    GdkColor c{};
    // Multiplying by 257 spreads 8 bits over 16: 0xFF becomes 0xFFFF and 0x80 becomes 0x8080. Red
    // comes from the low byte and blue from the high one.
    c.red = static_cast<guint16>((colour & 0xFF) * 257);
    c.green = static_cast<guint16>(((colour >> 8) & 0xFF) * 257);
    c.blue = static_cast<guint16>(((colour >> 16) & 0xFF) * 257);
    return c;
}

// Keeps the high byte of each 16-bit channel, so values from to_chooser come back unchanged:
// 0xABAB >> 8 is 0xAB.
int32_t from_chooser(const GdkColor& c) { return (c.blue >> 8) << 16 | (c.green >> 8) << 8 | c.red >> 8; }

// The dialog is destroyed on every response, cancel and window close included; only OK changes the
// font.
void on_font_response(GtkDialog* dialog, gint response, gpointer) {
    if (response == GTK_RESPONSE_OK) {
        gchar* name = gtk_font_selection_dialog_get_font_name(GTK_FONT_SELECTION_DIALOG(dialog));
        if (name) note_look_set_font(name);
        g_free(name);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void choose_font() {
    GtkWidget* dialog = gtk_font_selection_dialog_new("Font");
    gtk_window_set_transient_for(GTK_WINDOW(dialog), note_window());
    GadgetObject* editor = gadget_object(NOTE_OBJECT);
    // Starts the chooser on the font the editor shows now, not on what papyro.ini named.
    if (const PangoFontDescription* font = editor ? gadget_current_font(editor->widget) : nullptr) {
        gchar* name = pango_font_description_to_string(font);
        gtk_font_selection_dialog_set_font_name(GTK_FONT_SELECTION_DIALOG(dialog), name);
        g_free(name);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_font_response), nullptr);
    gtk_widget_show(dialog);
}

// `set` is the setter that choose_colour received, carried through the signal's data pointer and
// cast back before the call.
void on_colour_response(GtkDialog* dialog, gint response, gpointer set) {
    if (response == GTK_RESPONSE_OK) {
        GtkWidget* chooser = gtk_color_selection_dialog_get_color_selection(GTK_COLOR_SELECTION_DIALOG(dialog));
        GdkColor chosen;
        gtk_color_selection_get_current_color(GTK_COLOR_SELECTION(chooser), &chosen);
        reinterpret_cast<void (*)(int32_t)>(set)(from_chooser(chosen));
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void choose_colour(const char* title, GdkColor now, void (*set)(int32_t)) {
    GtkWidget* dialog = gtk_color_selection_dialog_new(title);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), note_window());
    GtkWidget* chooser = gtk_color_selection_dialog_get_color_selection(GTK_COLOR_SELECTION_DIALOG(dialog));
    gtk_color_selection_set_current_color(GTK_COLOR_SELECTION(chooser), &now);
    g_signal_connect(dialog, "response", G_CALLBACK(on_colour_response), reinterpret_cast<gpointer>(set));
    gtk_widget_show(dialog);
}

// The colours as the editor shows them now, the theme's included.
void choose_text_colour() {
    GadgetObject* editor = gadget_object(NOTE_OBJECT);
    // With an editor this is the colour it shows, the theme's included; without one it is built
    // from the kept colour.
    GdkColor now = editor ? gtk_widget_get_style(editor->widget)->text[GTK_STATE_NORMAL]
                          : to_chooser(program.note.look.colour);
    choose_colour("Text Colour", now, note_look_set_colour);
}

void choose_background() {
    GadgetObject* editor = gadget_object(NOTE_OBJECT);
    // With no editor the chooser starts on black, the zeroed colour.
    GdkColor now = editor ? gtk_widget_get_style(editor->widget)->base[GTK_STATE_NORMAL] : GdkColor{};
    choose_colour("Background Colour", now, note_look_set_background);
}

// A radio group emits toggled for the item switched off as well as the one switched on; only the
// active one applies, so each choice sets the stacking once.
void on_stacking(GtkCheckMenuItem* item, gpointer stacking) {
    if (gtk_check_menu_item_get_active(item)) note_look_set_stacking(GPOINTER_TO_INT(stacking));
}

void on_sticky(GtkCheckMenuItem* item, gpointer) { note_look_set_sticky(gtk_check_menu_item_get_active(item)); }
void on_wrap(GtkCheckMenuItem* item, gpointer) { note_look_set_wrap(gtk_check_menu_item_get_active(item)); }

// The name is worked out again when the answer comes, so deletion runs only on Delete and only
// while the folder is still a managed note.
void on_delete_response(GtkDialog* dialog, gint response, gpointer) {
    gtk_widget_destroy(GTK_WIDGET(dialog));
    std::string name = note_managed_name();
    if (response == GTK_RESPONSE_ACCEPT && !name.empty()) note_run_launcher("--delete", name);
}

// Shows the item before adding it, since the popup is already being built for display.
GtkWidget* append(GtkWidget* menu, GtkWidget* item) {
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

void append_action(GtkWidget* menu, const char* label, void (*action)()) {
    GtkWidget* item = append(menu, gtk_menu_item_new_with_mnemonic(label));
    // Connected swapped, so the action is called with the null user data first; the actions take
    // no arguments.
    g_signal_connect_swapped(item, "activate", G_CALLBACK(action), nullptr);
}

void append_check(GtkWidget* menu, const char* label, bool on, GCallback toggled) {
    GtkWidget* item = append(menu, gtk_check_menu_item_new_with_mnemonic(label));
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), on);  // before the handler: no change yet
    g_signal_connect(item, "toggled", toggled, nullptr);
}

// Built anew each time the popup opens, with a fresh radio group of three items.
GtkWidget* stacking_menu() {
    static constexpr struct {
        const char* label;
        int32_t stacking;
    } CHOICES[] = {{"_Above Others", STACK_ABOVE}, {"_Normal", STACK_NORMAL}, {"_Below Others", STACK_BELOW}};
    GtkWidget* menu = gtk_menu_new();
    GSList* group = nullptr;
    for (const auto& choice : CHOICES) {
        GtkWidget* item = append(menu, gtk_radio_menu_item_new_with_mnemonic(group, choice.label));
        group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
        // Set before the handler is connected, so building the menu changes nothing.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), program.note.look.stacking == choice.stacking);
        g_signal_connect(item, "toggled", G_CALLBACK(on_stacking), GINT_TO_POINTER(choice.stacking));
    }
    return menu;
}

// Runs each time the text view's context menu opens, so checks and radio items show the look as it
// is at that moment.
void on_populate_popup(GtkTextView*, GtkMenu* popup, gpointer) {
    GtkWidget* menu = GTK_WIDGET(popup);
    const NoteLook& look = program.note.look;
    append(menu, gtk_separator_menu_item_new());
    append_action(menu, "_New Note", note_menu_new_note);
    append_action(menu, "_Font...", choose_font);
    append_action(menu, "_Text Colour...", choose_text_colour);
    append_action(menu, "Bac_kground Colour...", choose_background);
    GtkWidget* stacking = append(menu, gtk_menu_item_new_with_mnemonic("_Stacking"));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(stacking), stacking_menu());
    append_check(menu, "On All _Workspaces", look.sticky, G_CALLBACK(on_sticky));
    append_check(menu, "Word _Wrap", look.wrap, G_CALLBACK(on_wrap));
    append_action(menu, "_Move", note_move_by_keyboard);
    append_action(menu, "_Resize", note_resize_by_keyboard);
    append_action(menu, "_Hide All Notes", note_menu_hide_all);
    if (!note_managed_name().empty()) append_action(menu, "_Delete Note...", note_menu_delete_note);
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    // Only Ctrl with no other default modifier: Ctrl+Shift+N is left alone, while Caps Lock's "N"
    // is lowered to n and still counts.
    guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_n) return FALSE;
    note_menu_new_note();
    return TRUE;
}

}  // namespace

void note_menu_attach() {
    GadgetObject* editor = gadget_object(NOTE_OBJECT);
    // Without the editor the note gets neither the menu items nor Ctrl+N.
    if (!editor) return;
    // After the editor's own handler, so the note's items come last.
    g_signal_connect_after(editor->widget, "populate-popup", G_CALLBACK(on_populate_popup), nullptr);
    // Connected before the text view's own handler, so returning TRUE keeps Ctrl+N from reaching
    // it.
    g_signal_connect(editor->widget, "key-press-event", G_CALLBACK(on_key_press), nullptr);
}

// True means only that the launcher process started; it is not waited for, and its own outcome is
// not seen here.
bool note_run_launcher(const std::string& argument, const std::string& name) {
    std::string launcher = launcher_path();
    if (launcher.empty()) {
        note_notice_post("Cannot run papyro-launch: it is neither beside papyro nor on PATH");
        return false;
    }
    // An empty name ends argv after the argument, so "--new" and "--hide-all" pass one argument
    // only.
    const char* argv[] = {launcher.c_str(), argument.c_str(), name.empty() ? nullptr : name.c_str(), nullptr};
    GError* error = nullptr;
    // No PATH search is asked for, so the launcher must be a full path, as launcher_path gives
    // when it finds one.
    bool ok = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                            &error);
    if (!ok) {
        // The error message is shown in the note's notice and then freed; a null error falls back
        // to fixed words.
        note_notice_post(std::string("Cannot run papyro-launch: ") + (error ? error->message : "unknown error"));
        g_clear_error(&error);
    }
    return ok;
}

void note_menu_new_note() { note_run_launcher("--new"); }
void note_menu_hide_all() { note_run_launcher("--hide-all"); }

void note_menu_delete_note() {
    std::string name = note_managed_name();
    // Nothing to delete in a folder outside the notes folder, so no dialog opens.
    if (name.empty()) return;
    GtkWidget* dialog = gtk_message_dialog_new(note_window(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "Delete the note \"%s\"?", name.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                             "Its folder goes to the trash, where it can be restored from.");
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_DELETE,
                           GTK_RESPONSE_ACCEPT, nullptr);
    // Cancel is the default, so pressing Return in the dialog deletes nothing.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    g_signal_connect(dialog, "response", G_CALLBACK(on_delete_response), nullptr);
    gtk_widget_show(dialog);
}

std::string note_managed_name() {
    std::string data = data_home();
    if (data.empty()) return {};
    char notes[PATH_MAX], here[PATH_MAX];
    // Both paths go through realpath, so symbolic links on either side are resolved before the
    // comparison.
    if (!realpath((data + "/papyro/notes").c_str(), notes) || !realpath(".", here)) return {};
    size_t length = strlen(notes);
    // The folder must lie below the notes folder itself: "notes2/x" and "notes" itself are both
    // rejected by the check for a slash right after the prefix.
    if (strncmp(here, notes, length) != 0 || here[length] != '/') return {};
    std::string name = here + length + 1;
    // Only a folder directly inside counts: "notes/a/b" leaves "a/b", which is_note_name rejects,
    // so the result is empty.
    return is_note_name(name) ? name : std::string();
}
