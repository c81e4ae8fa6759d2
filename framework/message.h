// Message boxes: a few centred lines that wait for a key, ask Yes/No, or
// stay for a limited time.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// Shows `count` lines centred near the top of the screen.
//   mode == 0  waits for a key and returns it
//   mode  > 0  asks Yes/No: 1 for "Y"/"y" or a click on "Yes", 0 for
//              "N"/"n", Ctrl-C or a click on "No"
//   mode  < 0  waits at most -mode milliseconds; returns the key or 0
// Returns 0 at once, drawing nothing, when the stop flag is set.  The idle
// handler is suspended while the box waits; colours, field_width and the
// screen under the box are restored.
int message_box(int mode, int count, const char* const* lines);
int message_box(int mode, std::initializer_list<const char*> lines);

// Offsets added to the default placement (both 0 at start).
void set_message_position(int dx, int dy);

// A framed box of text lines at the top left (below the menu bar) that stays
// while the object lives: the prompt beside a pick list ("Select ... and
// press enter." / "Or press escape to cancel.") or a summary.  The picture
// under it comes back when it ends.  Draws nothing when the box stack is
// full.
struct message_text_box {
    bool pushed = false;
    explicit message_text_box(const std::vector<std::string>& lines);
    ~message_text_box();
    message_text_box(const message_text_box&) = delete;
    message_text_box& operator=(const message_text_box&) = delete;
};
