// The gadget registry and the common operations: each looks the gadget up,
// converts text at the boundary and dispatches through the kind's table.
#include "runtime/gadget/gadgets.h"

#include <gtk/gtk.h>

#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/gadget/gadget_list.h"
#include "runtime/text/encoding.h"
#include "runtime/window/events.h"
#include "runtime/window/toolkit.h"

namespace {

ObjectRegistry* gadget_registry;

// Callers say "no font" with null or with the value -1.
const PangoFontDescription* font_or_null(const PangoFontDescription* font) {
    return reinterpret_cast<intptr_t>(font) == -1 ? nullptr : font;
}

// The default font is a private copy, so freeing or reloading the font it
// came from cannot leave new gadgets a dangling description.
void set_default_font(const PangoFontDescription* font) {
    GadgetContext* ctx = gadget_context();
    if (!ctx) return;
    PangoFontDescription* old = ctx->default_font;
    ctx->default_font = font ? pango_font_description_copy(font) : nullptr;
    if (old) pango_font_description_free(old);
}

bool is_high_surrogate(char16_t unit) { return (unit & 0xFC00) == 0xD800; }
bool is_low_surrogate(char16_t unit) { return (unit & 0xFC00) == 0xDC00; }

// Whether unit i of a terminated text is a surrogate that is not half of a
// pair: a high one without a low one behind it (the terminator counts as
// none), or a low one without a high one before it.
bool lone_surrogate(String16 text, size_t i) {
    if (is_high_surrogate(text[i])) return !is_low_surrogate(text[i + 1]);
    return is_low_surrogate(text[i]) && (i == 0 || !is_high_surrogate(text[i - 1]));
}

// Eight units at a time where the processor allows, each compared with its
// neighbours, so that checking a large note costs about what reading it does.
bool has_lone_surrogate(String16 text, size_t len) {
    size_t i = 0;
#if defined(__SSE2__)
    if (len > 0) {
        if (lone_surrogate(text, 0)) return true;
        i = 1;
    }
    const __m128i kind_bits = _mm_set1_epi16(static_cast<short>(0xFC00));
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i low = _mm_set1_epi16(static_cast<short>(0xDC00));
    auto units_of = [&](const char16_t* at, __m128i kind) {
        __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_cmpeq_epi16(_mm_and_si128(units, kind_bits), kind);
    };
    // The unit after the last of a block is at most the terminator.
    for (; len - i >= 8; i += 8) {
        const char16_t* at = text + i;
        __m128i lone = _mm_or_si128(_mm_andnot_si128(units_of(at + 1, low), units_of(at, high)),
                                    _mm_andnot_si128(units_of(at - 1, high), units_of(at, low)));
        if (_mm_movemask_epi8(lone)) return true;
    }
#endif
    for (; i < len; i++)
        if (lone_surrogate(text, i)) return true;
    return false;
}

// UTF-8 for a text slot, or null when there is no memory. The converter gives
// up on a whole text at a lone surrogate, and one bad unit must not cost the
// user all the rest: each becomes U+FFFD. A text without one is converted
// as it stands, without a copy.
char* slot_text(String16 text) {
    auto len = static_cast<size_t>(str_len(text));
    if (!has_lone_surrogate(text, len)) return to_toolkit_text(text);
    auto* repaired = static_cast<char16_t*>(std::malloc((len + 1) * sizeof(char16_t)));
    if (!repaired) return nullptr;
    for (size_t i = 0; i < len; i++)
        repaired[i] = lone_surrogate(text, i) ? u'\uFFFD' : text[i];
    repaired[len] = 0;
    char* utf8 = to_toolkit_text(repaired);
    std::free(repaired);
    return utf8;
}

// Hands the slot text to `slot`; when memory runs out the kind gets nothing.
template <typename Slot>
void hand_text(String16 text, Slot slot) {
    if (char* utf8 = slot_text(text)) {
        slot(utf8);
        toolkit_text_free(utf8);
    }
}

}  // namespace

void gadgets_start() {
    if (!gadget_registry) gadget_registry = registry_new(sizeof(GadgetObject), REGISTRY_INCREMENT, gadget_free);
    gadget_context_start();
}

GadgetObject* gadget_object(ObjectId gadget) {
    auto* record = static_cast<GadgetObject*>(registry_get(gadget_registry, gadget));
    return record && record->ops ? record : nullptr;
}

GadgetObject* gadget_alloc(ObjectId number) {
    return static_cast<GadgetObject*>(registry_alloc(gadget_registry, number));
}

void gadget_register(GadgetObject* gadget, ObjectId number) {
    GtkWidget* widget = gadget->widget;
    // Realizing outside a window would only make the toolkit complain; such
    // a gadget is realized when its container joins one.
    if (gtk_widget_is_toplevel(gtk_widget_get_toplevel(widget))) gtk_widget_realize(widget);
    if (GadgetContext* ctx = gadget_context(); ctx && ctx->default_font) gadget_set_font(number, ctx->default_font);
    g_signal_connect(widget, "destroy", G_CALLBACK(gadget_on_destroy), reinterpret_cast<gpointer>(number));
    g_object_set_data(G_OBJECT(widget), "ko_id", reinterpret_cast<gpointer>(number + 1));
    toolkit_flush();
}

void gadget_on_destroy(GtkObject* object, void* gadget) {
    auto number = reinterpret_cast<ObjectId>(gadget);
    GadgetObject* record = gadget_object(number);
    // A record that already holds another widget belongs to a newer gadget.
    if (record && record->widget != GTK_WIDGET(object)) return;
    if (record && record->ops->release) record->ops->release(record);
    registry_free(gadget_registry, number);
}

void gadget_free(ObjectId gadget) {
    GadgetObject* record = gadget_object(gadget);
    if (!record) return;
    gtk_widget_destroy(record->outer ? record->outer : record->widget);
}

void gadget_activate(ObjectId gadget) {
    GadgetObject* record = gadget_object(gadget);
    if (!record) return;
    if (record->ops->activate) {
        record->ops->activate(record);
    } else {
        gtk_widget_grab_focus(record->widget);
    }
}

void gadget_set_text(ObjectId gadget, String16 text) {
    GadgetObject* record = gadget_object(gadget);
    if (record && record->ops->set_text)
        hand_text(text, [&](const char* utf8) { record->ops->set_text(record, utf8); });
}

void gadget_add_item(ObjectId gadget, int32_t position, String16 text) {
    GadgetObject* record = gadget_object(gadget);
    if (record && record->ops->add_item)
        hand_text(text, [&](const char* utf8) { record->ops->add_item(record, position, utf8); });
}

void gadget_set_item_text(ObjectId gadget, int32_t item, String16 text) {
    GadgetObject* record = gadget_object(gadget);
    if (record && record->ops->set_item_text)
        hand_text(text, [&](const char* utf8) { record->ops->set_item_text(record, item, utf8); });
}

void gadget_get_text(ObjectId gadget, int32_t at) {
    GadgetObject* record = gadget_object(gadget);
    if (record && record->ops->get_text) {
        record->ops->get_text(record, at);
    } else {
        from_toolkit_text(nullptr, at);
    }
}

void gadget_set_font(ObjectId gadget, const PangoFontDescription* font) {
    font = font_or_null(font);
    if (gadget == -1) {
        set_default_font(font);
        return;
    }
    GadgetObject* record = gadget_object(gadget);
    if (record && record->ops->set_font) record->ops->set_font(record, font);
}

void gadget_set_color(ObjectId gadget, int32_t slot, int32_t colour) {
    GadgetObject* record = gadget_object(gadget);
    if (record && record->ops->set_color) record->ops->set_color(record, slot, colour);
}

ObjectId window_number_of(GtkWidget* widget) {
    if (!widget) return -1;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    // The topmost ancestor of a widget outside any window is no window.
    if (!top || !gtk_widget_is_toplevel(top)) return -1;
    return reinterpret_cast<ObjectId>(g_object_get_data(G_OBJECT(top), "ko_id"));
}

void gadget_post_event(GtkWidget* widget, void* gadget) {
    // A close request heading the queue is about to end the window; gadget
    // activity after it would only be purged with the window.
    if (event_peek_code() == EVENT_CLOSE_WINDOW) return;
    event_post(EVENT_GADGET, reinterpret_cast<ObjectId>(gadget), window_number_of(widget), 0);
}
