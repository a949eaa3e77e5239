// The warning bar. It sits above the gadget list in the window's vertical
// box, so the runtime's placing of gadgets is left alone; the editor is
// made shorter while the bar shows, or its last lines would be cut off.
#include "app/note_bar.h"

#include <gtk/gtk.h>

#include <vector>

#include "app/note.h"
#include "runtime/gadget/gadgets.h"
#include "runtime/window/windows.h"

namespace {

struct Bar {
    GtkWidget* bar;
    GtkWidget* label;
    GtkWidget* close;
    void (*dismiss)();
    int editor_width, editor_height;  // the editor's size without the bar
    std::string line;
};


struct Notice {
    std::string line;
    void (*dismissed)(const std::string& line);
};

Bar bar;
std::vector<Notice> notices;  // oldest first

// The click ends a toolkit iteration, so the loop updates the bar next.
void on_close(GtkButton*, gpointer) {
    if (bar.dismiss) bar.dismiss();
}

// A small button that a click does not give the focus to: the keys must
// keep going to the editor.
GtkWidget* make_close_button() {
    GtkWidget* button = gtk_button_new();
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_button_set_focus_on_click(GTK_BUTTON(button), FALSE);
    gtk_widget_set_can_focus(button, FALSE);
    gtk_container_add(GTK_CONTAINER(button), gtk_image_new_from_stock(GTK_STOCK_CLOSE, GTK_ICON_SIZE_MENU));
    gtk_widget_show_all(button);
    return button;
}

bool make_bar() {
    WindowObject* window = window_object(NOTE_OBJECT);
    GadgetObject* editor = gadget_object(NOTE_OBJECT);
    if (!window || !editor || !editor->outer) return false;
    auto* box = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window->window), "ko_vbox"));
    if (!box) return false;
    bar.bar = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar.bar), GTK_MESSAGE_WARNING);
    bar.label = gtk_label_new(nullptr);
    // One line whatever its length: a long file name must not widen the
    // window past its settings.
    gtk_label_set_ellipsize(GTK_LABEL(bar.label), PANGO_ELLIPSIZE_END);
    // Small type: the whole line fits a note of common width, and the bar
    // takes less of the editor's height.
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_scale_new(PANGO_SCALE_SMALL));
    gtk_label_set_attributes(GTK_LABEL(bar.label), attributes);
    pango_attr_list_unref(attributes);
    gtk_misc_set_alignment(GTK_MISC(bar.label), 0, 0.5);
    // The button goes beside the label, not in the bar's action area,
    // whose buttons are made wide enough for words.
    GtkWidget* content = gtk_info_bar_get_content_area(GTK_INFO_BAR(bar.bar));
    gtk_box_pack_start(GTK_BOX(content), bar.label, TRUE, TRUE, 0);
    gtk_widget_hide(gtk_info_bar_get_action_area(GTK_INFO_BAR(bar.bar)));  // empty, yet it takes room
    bar.close = make_close_button();
    gtk_box_pack_end(GTK_BOX(content), bar.close, FALSE, FALSE, 0);
    g_signal_connect(bar.close, "clicked", G_CALLBACK(on_close), nullptr);
    gtk_widget_set_can_focus(bar.bar, FALSE);
    gtk_widget_set_can_focus(bar.label, FALSE);
    gtk_widget_show(bar.label);
    gtk_box_pack_start(GTK_BOX(box), bar.bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), bar.bar, 0);
    gtk_widget_get_size_request(editor->outer, &bar.editor_width, &bar.editor_height);
    return true;
}

void fit_editor(int bar_height) {
    GadgetObject* editor = gadget_object(NOTE_OBJECT);
    if (!editor || !editor->outer) return;
    int height = bar.editor_height - bar_height;
    gtk_widget_set_size_request(editor->outer, bar.editor_width, height > 1 ? height : 1);
}

}  // namespace

void note_bar_show(const std::string& line, void (*dismiss)()) {
    if (line.empty()) dismiss = nullptr;
    if (line == bar.line && dismiss == bar.dismiss) return;
    if (!bar.bar && !make_bar()) return;
    bar.line = line;
    bar.dismiss = dismiss;
    gtk_widget_set_visible(bar.close, dismiss != nullptr);
    if (line.empty()) {
        gtk_widget_hide(bar.bar);
        fit_editor(0);
        return;
    }
    gtk_label_set_text(GTK_LABEL(bar.label), line.c_str());
    gtk_widget_set_tooltip_text(bar.label, line.c_str());  // the whole line, when it is cut short
    gtk_widget_show(bar.bar);
    GtkRequisition size;
    gtk_widget_size_request(bar.bar, &size);
    fit_editor(size.height);
}

void note_bar_window_resized(int width, int height) {
    if (!bar.bar) {
        GadgetObject* editor = gadget_object(NOTE_OBJECT);
        if (editor && editor->outer) gtk_widget_set_size_request(editor->outer, width, height);
        return;
    }
    bar.editor_width = width;
    bar.editor_height = height;
    GtkRequisition size{};
    if (gtk_widget_get_visible(bar.bar)) gtk_widget_size_request(bar.bar, &size);
    fit_editor(size.height);
}

void note_notice_post(const std::string& line, void (*dismissed)(const std::string& line)) {
    if (!line.empty()) notices.push_back({line, dismissed});
}

std::string note_notice_current() { return notices.empty() ? std::string() : notices.back().line; }

void note_notice_dismiss() {
    if (notices.empty()) return;
    Notice notice = notices.back();
    notices.pop_back();
    if (notice.dismissed) notice.dismissed(notice.line);
}
