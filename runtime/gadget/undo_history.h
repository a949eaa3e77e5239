// The editor's undo history, free of the toolkit: the user's edits as
// inserts and deletes (offsets in characters, text in UTF-8), grouped into
// the steps that one undo takes back.
//
// Grouping: the edits between begin_action and end_action are one action (an
// edit outside a bracket is an action of its own). An action starts a new
// step, except that a one-character insert or delete continues the newest
// step's run when all of these hold:
//   - the step is still open: no cursor jump, undo, redo or sealing since;
//   - the step's last edit is of the same kind and the new one touches it
//     (typing at its end, Backspace before it, Delete at its place);
//   - less than UNDO_PAUSE_MS passed since that step's last edit;
//   - no word starts there: whitespace followed by a non-space character,
//     read in text order, ends a run, so "one two" types as "one " and "two".
// Anything longer (a paste, a replaced selection, a reload) is a step of its
// own. A step that ends in one typed character (a selection replaced by a
// key) is a run like any other, so the word typed over a selection goes
// with it.
//
// Bounds: the oldest steps are dropped once there are more than
// UNDO_MAX_STEPS or their text and bookkeeping take more than
// UNDO_MAX_BYTES. The newest step always stays, however large, because a
// replaced whole note is exactly what must be undoable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

constexpr int64_t UNDO_PAUSE_MS = 1000;
constexpr size_t UNDO_MAX_STEPS = 10000;
constexpr size_t UNDO_MAX_BYTES = size_t{64} << 20;

struct UndoEdit {
    enum Kind : uint8_t { INSERT, DELETE };
    Kind kind;
    int64_t offset;  // characters from the buffer's start
    int64_t chars;   // characters in text
    std::string text;
};

struct UndoStep {
    std::vector<UndoEdit> edits;  // in the order they were made
    int64_t last_ms = 0;          // time of the newest edit
};

class UndoHistory {
public:
    explicit UndoHistory(size_t max_steps = UNDO_MAX_STEPS, size_t max_bytes = UNDO_MAX_BYTES)
        : max_steps_(max_steps), max_bytes_(max_bytes) {}

    void begin_action();
    void end_action();
    // One edit by the user, at `now_ms` on any monotonic clock.
    void insert(int64_t offset, std::string_view utf8, int64_t now_ms);
    void erase(int64_t offset, std::string_view utf8, int64_t now_ms);
    // The cursor was put at `offset`; anywhere but where the open run goes
    // on, it ends the run.
    void cursor_moved(int64_t offset);
    // Whatever comes next starts a new step.
    void seal();
    void clear();

    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }
    // Moves the newest step to the redo side and returns it; the caller
    // takes its edits back, last first. Null when there is none.
    const UndoStep* undo();
    // Moves the newest undone step back and returns it; the caller makes
    // its edits again, first first. Null when there is none.
    const UndoStep* redo();

    size_t steps() const { return undo_.size(); }
    size_t bytes() const { return bytes_; }

private:
    void add(UndoEdit edit, int64_t now_ms);
    void commit();
    bool joins_run(const UndoEdit& edit, int64_t now_ms) const;
    void join(UndoEdit& edit);
    void push(UndoStep step);
    void drop_oldest();

    size_t max_steps_;
    size_t max_bytes_;
    std::deque<UndoStep> undo_;
    std::vector<UndoStep> redo_;
    UndoStep pending_;  // the action being made
    int action_depth_ = 0;
    bool open_ = false;  // the newest step's run may go on
    size_t bytes_ = 0;   // undo_ and redo_ together
};
