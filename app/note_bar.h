// The warning bar across the top of the note window: one line saying what
// keeps the note from saving, or what became of a change made outside.
#pragma once

#include <string>

// Shows the line in the bar, or hides the bar when it is empty. With a
// `dismiss` callback the bar has a close button that calls it (the caller
// then stops showing the line). Changes nothing when the line is the one
// already shown. The bar never takes the focus and never touches the
// editor's text; while it shows, the editor gives up the bar's height, so
// the window keeps its size.
void note_bar_show(const std::string& line, void (*dismiss)() = nullptr);

// The window was resized to width x height: the editor takes that size,
// less the bar's height while the bar shows.
void note_bar_window_resized(int width, int height);

// Notices the user should read once (what became of a file the note could
// not keep as it was, where rescued words went, ...). Each stays until its
// close button is clicked; the newest shows first, then the one before.
// They give way in the bar to anything that keeps the note from saving.
// `dismissed`, when given, is called with the line once it is closed, for
// a notice that must not come back at the next start.
void note_notice_post(const std::string& line, void (*dismissed)(const std::string& line) = nullptr);
// The newest notice not dismissed yet, or empty.
std::string note_notice_current();
void note_notice_dismiss();
