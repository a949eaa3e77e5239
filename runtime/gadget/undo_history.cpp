// The editor's undo history: actions become steps, one-character actions
// extend the newest step's run, and the oldest steps give way to the bounds.
#include "runtime/gadget/undo_history.h"

#include <utility>

namespace {

int64_t count_chars(std::string_view utf8) {
    int64_t chars = 0;
    for (char byte : utf8) chars += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return chars;
}

// The code point starting at `at`; the history only holds valid UTF-8.
char32_t decode(std::string_view utf8, size_t at) {
    auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[i])); };
    char32_t lead = byte(at);
    if (lead < 0x80) return lead;
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t code = lead & (0x3F >> extra);
    for (int i = 1; i <= extra && at + i < utf8.size(); i++) code = (code << 6) | (byte(at + i) & 0x3F);
    return code;
}

char32_t first_char(std::string_view utf8) { return utf8.empty() ? 0 : decode(utf8, 0); }

char32_t last_char(std::string_view utf8) {
    size_t at = utf8.size();
    while (at > 0 && (static_cast<unsigned char>(utf8[--at]) & 0xC0) == 0x80) {
    }
    return utf8.empty() ? 0 : decode(utf8, at);
}

bool is_space(char32_t c) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
    return c == 0x85 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x205F || c == 0x3000;
}

// Where a word begins, between two characters in text order, a run ends.
bool word_starts(char32_t before, char32_t after) { return is_space(before) && !is_space(after); }

size_t edit_bytes(const UndoEdit& edit) { return sizeof(UndoEdit) + edit.text.capacity(); }

size_t step_bytes(const UndoStep& step) {
    size_t bytes = sizeof(UndoStep);
    for (const UndoEdit& edit : step.edits) bytes += edit_bytes(edit);
    return bytes;
}

// Where the cursor stands after the edit, so the run can go on from there.
int64_t run_cursor(const UndoEdit& edit) {
    return edit.kind == UndoEdit::INSERT ? edit.offset + edit.chars : edit.offset;
}

}  // namespace

void UndoHistory::begin_action() { action_depth_++; }

void UndoHistory::end_action() {
    if (action_depth_ > 0 && --action_depth_ == 0) commit();
}

void UndoHistory::insert(int64_t offset, std::string_view utf8, int64_t now_ms) {
    add(UndoEdit{UndoEdit::INSERT, offset, count_chars(utf8), std::string(utf8)}, now_ms);
}

void UndoHistory::erase(int64_t offset, std::string_view utf8, int64_t now_ms) {
    add(UndoEdit{UndoEdit::DELETE, offset, count_chars(utf8), std::string(utf8)}, now_ms);
}

void UndoHistory::add(UndoEdit edit, int64_t now_ms) {
    if (edit.chars == 0) return;
    // A new edit forks the history: what was undone can no longer be redone.
    for (const UndoStep& step : redo_) bytes_ -= step_bytes(step);
    redo_.clear();
    pending_.edits.push_back(std::move(edit));
    pending_.last_ms = now_ms;
    if (action_depth_ == 0) commit();
}

void UndoHistory::commit() {
    if (pending_.edits.empty()) return;
    UndoStep step = std::exchange(pending_, UndoStep{});
    UndoEdit& edit = step.edits.front();
    if (step.edits.size() == 1 && edit.chars == 1 && joins_run(edit, step.last_ms)) {
        join(edit);
        undo_.back().last_ms = step.last_ms;
        return;
    }
    // A step that ends in one typed character (a selection replaced by a
    // key) lets typing go on in it; anything longer stands alone.
    open_ = step.edits.back().chars == 1;
    push(std::move(step));
}

bool UndoHistory::joins_run(const UndoEdit& edit, int64_t now_ms) const {
    if (!open_ || undo_.empty() || now_ms - undo_.back().last_ms >= UNDO_PAUSE_MS) return false;
    const UndoEdit& last = undo_.back().edits.back();
    if (last.kind != edit.kind) return false;
    if (edit.kind == UndoEdit::INSERT)
        return edit.offset == last.offset + last.chars && !word_starts(last_char(last.text), first_char(edit.text));
    if (edit.offset + edit.chars == last.offset)  // Backspace
        return !word_starts(first_char(edit.text), first_char(last.text));
    return edit.offset == last.offset && !word_starts(last_char(last.text), first_char(edit.text));  // Delete
}

void UndoHistory::join(UndoEdit& edit) {
    UndoEdit& last = undo_.back().edits.back();
    size_t before = edit_bytes(last);
    if (edit.kind == UndoEdit::DELETE && edit.offset < last.offset) {
        last.text.insert(0, edit.text);
        last.offset = edit.offset;
    } else {
        last.text += edit.text;
    }
    last.chars += edit.chars;
    bytes_ += edit_bytes(last) - before;
}

void UndoHistory::push(UndoStep step) {
    bytes_ += step_bytes(step);
    undo_.push_back(std::move(step));
    while (undo_.size() > 1 && (undo_.size() > max_steps_ || bytes_ > max_bytes_)) drop_oldest();
}

void UndoHistory::drop_oldest() {
    bytes_ -= step_bytes(undo_.front());
    undo_.pop_front();
}

void UndoHistory::cursor_moved(int64_t offset) {
    if (open_ && !undo_.empty() && offset != run_cursor(undo_.back().edits.back())) open_ = false;
}

void UndoHistory::seal() { open_ = false; }

void UndoHistory::clear() {
    undo_.clear();
    redo_.clear();
    pending_ = UndoStep{};
    open_ = false;
    bytes_ = 0;
}

const UndoStep* UndoHistory::undo() {
    if (undo_.empty()) return nullptr;
    open_ = false;
    redo_.push_back(std::move(undo_.back()));
    undo_.pop_back();
    return &redo_.back();
}

const UndoStep* UndoHistory::redo() {
    if (redo_.empty()) return nullptr;
    open_ = false;
    undo_.push_back(std::move(redo_.back()));
    redo_.pop_back();
    return &undo_.back();
}
