// Wrapping paragraphs that hold very long words, or are very long.
//
// Word-or-character wrapping lays out a word wider than the view in time
// that grows with the square of the word's length: one 100,000-character
// word (a pasted key, a minified file) keeps the toolkit busy for minutes,
// and the note's saves, redraws and close all wait behind it. Character
// wrapping breaks such a word where word-or-character wrapping would and
// costs about what the word's rows cost, so a paragraph holding a word of
// LONG_WORD bytes or more wraps by character, through a tag; every other
// paragraph keeps wrapping at words.
//
// Whatever the wrap, a paragraph is laid out whole, row by row, each time
// it changes. One of LONG_PARAGRAPH bytes or more has so many rows that
// laying it out takes longer than a key's interval at a person's pace, and
// each key would wait for the one before it: such a paragraph is not
// wrapped, and stays one row the view scrolls along, as with wrapping off.
//
// The toolkit takes a paragraph's wrap mode from its first character, so
// the tags always cover whole paragraphs. They are kept up to date on each
// edit by reading only around the edit (and the inserted text itself); a
// paragraph is read whole only when it holds a tag and the edit may have
// shortened its long run or moved its first character out of the tag.
#include <gtk/gtk.h>

#include <cstring>
#include <string_view>

#include "runtime/gadget/editor.h"
#include "runtime/gadget/editor_lines.h"

namespace {

// A word this long costs word-or-character wrapping about what character
// wrapping costs; beyond it the cost runs away. Counted in bytes, so a
// run of wide characters counts sooner, which only changes how it wraps.
constexpr size_t LONG_WORD = 1000;
// About 1,600 rows in a view of the note's usual width: near 100 ms to lay
// out on a desktop of today.
constexpr size_t LONG_PARAGRAPH = 64 << 10;

constexpr char WRAP_KEY[] = "ko_long_words";

// Blanks, line ends and control characters end a word; no byte of a
// multi-byte character is one of them.
bool ends_word(char byte) { return static_cast<unsigned char>(byte) <= 0x20; }

bool ends_line(char byte) { return byte == '\n' || byte == '\r'; }

// One kind of paragraph: those with a run of at least `run` bytes between
// two bytes that `ends` a run, marked by `tag`.
struct Tier {
    GtkTextTag* tag;
    size_t run;
    bool (*ends)(char);
};

struct LongWords {
    Tier tiers[2];
    gint insert_from = 0;  // where the insertion under way began
};

LongWords* long_words_of(GtkWidget* view) {
    return static_cast<LongWords*>(g_object_get_data(G_OBJECT(view), WRAP_KEY));
}

// The start of the first run of at least tier.run bytes that begins at or
// after `from`, or npos. Looks at the last byte such a run would need and
// back from there, so ordinary text costs about one look per tier.run bytes.
size_t find_long_run(std::string_view text, size_t from, const Tier& tier) {
    while (from + tier.run <= text.size()) {
        size_t after = from + tier.run;
        while (after > from && !tier.ends(text[after - 1])) after--;
        if (after == from) return from;
        from = after;
    }
    return std::string_view::npos;
}

bool has_long_run(std::string_view text, const Tier& tier) {
    return find_long_run(text, 0, tier) != std::string_view::npos;
}

// The tag covers the line from its first character to its last.
bool wholly_tagged(GtkTextTag* tag, GtkTextIter start, GtkTextIter end) {
    if (!gtk_text_iter_has_tag(&start, tag)) return false;
    gtk_text_iter_forward_to_tag_toggle(&start, tag);
    return gtk_text_iter_compare(&start, &end) >= 0;
}

void tag_line(GtkTextBuffer* buffer, GtkTextTag* tag, gint line) {
    GtkTextIter start = editor_line_start(buffer, line);
    GtkTextIter end = editor_line_end(start);
    if (!wholly_tagged(tag, start, end)) gtk_text_buffer_apply_tag(buffer, tag, &start, &end);
}

// Reads the line whole and tags it, or takes the tag off it, by whether
// it holds a long run. `always` reads it even when the tag covers it.
void settle_line(GtkTextBuffer* buffer, const Tier& tier, gint line, bool always) {
    GtkTextTag* tag = tier.tag;
    GtkTextIter start = editor_line_start(buffer, line);
    GtkTextIter end = editor_line_end(start);
    bool whole = wholly_tagged(tag, start, end);
    if (whole && !always) return;
    char* text = gtk_text_iter_get_slice(&start, &end);
    bool long_run = has_long_run(text, tier);
    g_free(text);
    if (long_run && !whole) gtk_text_buffer_apply_tag(buffer, tag, &start, &end);
    if (!long_run) {
        // The line end too, which text inserted inside the tag may have taken.
        GtkTextIter next = start;
        gtk_text_iter_forward_line(&next);
        gtk_text_buffer_remove_tag(buffer, tag, &start, &next);
    }
}

// Tags the line of every long run in `text`, which starts at character
// `offset` of the buffer.
void tag_runs_in(GtkTextBuffer* buffer, const Tier& tier, std::string_view text, gint offset) {
    size_t counted = 0;  // the byte `offset` stands for
    for (size_t run = find_long_run(text, 0, tier); run != std::string_view::npos;) {
        offset += static_cast<gint>(g_utf8_strlen(text.data() + counted, static_cast<gssize>(run - counted)));
        counted = run;
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_offset(buffer, &at, offset);
        tag_line(buffer, tier.tag, gtk_text_iter_get_line(&at));
        // The rest of that line is tagged already.
        size_t next_line = text.find_first_of("\n\r", run);
        if (next_line == std::string_view::npos) break;
        run = find_long_run(text, next_line, tier);
    }
}

// Tags the lines of the long runs that reach within tier.run characters of
// `at`: a run that crosses an edit's edge shows there in full or by
// tier.run of its bytes.
void tag_runs_near(GtkTextBuffer* buffer, const Tier& tier, GtkTextIter at) {
    if (tier.ends == ends_line) {
        // The run through `at` is its line, whose length the buffer knows
        // without copying it: this runs on every key.
        GtkTextIter end = editor_line_end(at);
        if (static_cast<size_t>(gtk_text_iter_get_line_index(&end)) >= tier.run)
            tag_line(buffer, tier.tag, gtk_text_iter_get_line(&at));
        return;
    }
    GtkTextIter from = at, to = at;
    gtk_text_iter_backward_chars(&from, static_cast<gint>(tier.run));
    gtk_text_iter_forward_chars(&to, static_cast<gint>(tier.run));
    char* text = gtk_text_iter_get_slice(&from, &to);
    tag_runs_in(buffer, tier, text, gtk_text_iter_get_offset(&from));
    g_free(text);
}

// Settles every line from `first` to `last` that holds the tag anywhere,
// going from one tagged stretch to the next so that untagged lines cost
// nothing however many there are.
void settle_tagged_lines(GtkTextBuffer* buffer, const Tier& tier, gint first, gint last, bool always) {
    GtkTextTag* tag = tier.tag;
    GtkTextIter at = editor_line_start(buffer, first);
    while (gtk_text_iter_get_line(&at) <= last) {
        if (!gtk_text_iter_has_tag(&at, tag) && !gtk_text_iter_forward_to_tag_toggle(&at, tag)) return;
        gint line = gtk_text_iter_get_line(&at);
        if (line > last) return;
        settle_line(buffer, tier, line, always);
        at = editor_line_start(buffer, line);
        if (!gtk_text_iter_forward_line(&at)) return;
    }
}

void before_insert(GtkTextBuffer*, GtkTextIter* where, const char*, gint, GtkWidget* view) {
    if (LongWords* words = long_words_of(view)) words->insert_from = gtk_text_iter_get_offset(where);
}

// Runs after the buffer's own handler, which leaves `where` after the
// inserted text; it is left there again for the handlers after this one,
// since changing the tags moves the buffer's insides under it.
void after_insert(GtkTextBuffer* buffer, GtkTextIter* where, const char* text, gint length, GtkWidget* view) {
    LongWords* words = long_words_of(view);
    if (!words) return;
    gint end_offset = gtk_text_iter_get_offset(where);
    GtkTextIter start;
    gtk_text_buffer_get_iter_at_offset(buffer, &start, words->insert_from);
    std::string_view inserted(text, static_cast<size_t>(length));
    gint first = gtk_text_iter_get_line(&start), last = gtk_text_iter_get_line(where);
    for (const Tier& tier : words->tiers) {
        // A new long run lies in the text, or crosses one of its edges.
        if (inserted.size() > tier.run) tag_runs_in(buffer, tier, inserted, words->insert_from);
        gtk_text_buffer_get_iter_at_offset(buffer, &start, words->insert_from);
        tag_runs_near(buffer, tier, start);
        gtk_text_buffer_get_iter_at_offset(buffer, where, end_offset);
        tag_runs_near(buffer, tier, *where);
        // Text that ends no run only lengthens runs; text that does may have
        // cut the long run of a tagged line in two.
        bool may_shorten = false;
        for (char byte : inserted) may_shorten = may_shorten || tier.ends(byte);
        settle_tagged_lines(buffer, tier, first, last, may_shorten);
    }
    gtk_text_buffer_get_iter_at_offset(buffer, where, end_offset);
}

// After the buffer's own handler: `start` and `end` both stand where the
// text was, and are left there again.
void after_delete(GtkTextBuffer* buffer, GtkTextIter* start, GtkTextIter* end, GtkWidget* view) {
    LongWords* words = long_words_of(view);
    if (!words) return;
    gint offset = gtk_text_iter_get_offset(start);
    gint line = gtk_text_iter_get_line(start);
    // Joining two words may make a long one; shortening one may end it.
    for (const Tier& tier : words->tiers) {
        gtk_text_buffer_get_iter_at_offset(buffer, start, offset);
        tag_runs_near(buffer, tier, *start);
        settle_tagged_lines(buffer, tier, line, line, true);
    }
    gtk_text_buffer_get_iter_at_offset(buffer, start, offset);
    *end = *start;
}

}  // namespace

void editor_wrap_attach(GtkWidget* view) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    // Off until the view wraps: a tag's wrap mode would wrap a view that
    // does not. The later tag wins where both apply.
    auto tag = [&](GtkWrapMode mode) {
        return gtk_text_buffer_create_tag(buffer, nullptr, "wrap-mode", mode, "wrap-mode-set", FALSE, nullptr);
    };
    auto* words = new LongWords{
        {{tag(GTK_WRAP_CHAR), LONG_WORD, ends_word}, {tag(GTK_WRAP_NONE), LONG_PARAGRAPH, ends_line}}};
    g_object_set_data_full(G_OBJECT(view), WRAP_KEY, words,
                           [](gpointer data) { delete static_cast<LongWords*>(data); });
    g_signal_connect_object(buffer, "insert-text", G_CALLBACK(before_insert), view, GConnectFlags(0));
    g_signal_connect_object(buffer, "insert-text", G_CALLBACK(after_insert), view, G_CONNECT_AFTER);
    g_signal_connect_object(buffer, "delete-range", G_CALLBACK(after_delete), view, G_CONNECT_AFTER);
    // Text the buffer held before.
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* text = gtk_text_iter_get_slice(&start, &end);
    for (const Tier& tier : words->tiers) tag_runs_in(buffer, tier, text, 0);
    g_free(text);
}

void editor_wrap_long_words(GtkWidget* view, bool on) {
    if (LongWords* words = long_words_of(view))
        for (const Tier& tier : words->tiers) g_object_set(tier.tag, "wrap-mode-set", on ? TRUE : FALSE, nullptr);
}
