// Message boxes: modes, placement, the idle handler, what they leave behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/message.h"
#include "framework/screen.h"
#include "tests/framework/menu_script.h"

using namespace dialog_test;

namespace {

// The mode given to message_box decides how it ends: above 0 it asks Yes or No and returns 1 or 0,
// 0 waits for any key and returns it, and below 0 it waits at most that many milliseconds and
// returns 0 when they have passed. The tests queue the answers beforehand and look at the open box
// from a check that runs just before the closing key.
class MessageBox : public DialogTest {
protected:
    // The offset stays in force for later boxes, so it is put back to zero for the next test.
    void TearDown() override {
        set_message_position(0, 0);
        DialogTest::TearDown();
    }
};

// The frame colour on the box's edges and the screen colour just outside.
void expect_box(int left, int top, int right, int bottom) {
    const int frame = g_screen.roles.frame, blue = COLOR_BLUE;
    const int my = (top + bottom) / 2, mx = (left + right) / 2;
    EXPECT_EQ(get_pixel(left, my), frame) << "left " << left;
    // The widest box ends at x 640, one past the last column, so its right edge cannot be read
    // back.
    if (right <= 639) {
        EXPECT_EQ(get_pixel(right, my), frame) << "right " << right;
    }
    if (right < 639) {
        EXPECT_EQ(get_pixel(right + 1, my), blue);
    }
    EXPECT_EQ(get_pixel(mx, top), frame) << "top " << top;
    EXPECT_EQ(get_pixel(mx, bottom), frame) << "bottom " << bottom;
    if (left > 0) {
        EXPECT_EQ(get_pixel(left - 1, my), blue);
    }
    EXPECT_EQ(get_pixel(mx, top - 1), blue);
    EXPECT_EQ(get_pixel(mx, bottom + 1), blue);
    EXPECT_EQ(get_pixel(left + 2, bottom - 2), g_screen.roles.message_bg);
}

TEST_F(MessageBox, PlacementAndSize) {
    const int rh = g_screen.row_height;
    const std::string wide(100, 'w');
    // Characters are 8 pixels wide. "World!" has 6, raised to 8, plus 2 makes 10, or 80 pixels:
    // 280 to 360 around the centre at 320. For "Far left" the shifted centre would be 320 - 400 =
    // -80; it is raised to 40, which puts the left edge at 0.
    struct {
        std::vector<const char*> lines;
        int mode, dx, dy;
        int left, top, right, bottom;
    } cases[] = {
        // width max(8, longest) + 2 characters, centred, top at an eighth
        {{"Hello", "World!"}, 0, 0, 0, 280, 60, 360, 60 + 2 * rh},
        {{"A line of twenty-two"}, 0, 0, 0, 232, 60, 408, 60 + rh},
        {{wide.c_str()}, 0, 0, 0, 1, 60, 640, 60 + rh},       // at most screen width - 1
        {{"Moved"}, 0, 100, 20, 380, 80, 460, 80 + rh},
        {{"Far left"}, 0, -400, 0, 0, 60, 80, 60 + rh},     // centre at least half the width
        {{"Save?"}, 1, 0, 0, 280, 60, 360, 60 + 2 * rh},     // one more row for Yes / No
    };
    for (const auto& c : cases) {
        set_message_position(c.dx, c.dy);
        const std::vector<uint8_t> before = snapshot();
        const uint64_t mark = screen_text_log_last();
        check_then([&] {
            expect_box(c.left, c.top, c.right, c.bottom);
            // The line of 100 characters is wider than the 80 columns of the screen, so its full
            // text is not looked for.
            for (const char* l : c.lines)
                if (std::string(l).size() < 80) {
                    EXPECT_TRUE(drawn_exactly(l, mark)) << l;
                }
        }, 'n');
        // One key serves both modes: 'n' answers No, giving 0, and is returned unchanged by a box
        // that takes any key.
        EXPECT_EQ(message_box(c.mode, static_cast<int>(c.lines.size()), c.lines.data()), c.mode > 0 ? 0 : 'n');
        EXPECT_EQ(snapshot(), before) << "the screen under the box was not restored";
    }
}

TEST_F(MessageBox, YesNoAnswers) {
    // The Yes/No row of a one-line box: from 60 + rh to 60 + 2 rh, split at x 320.
    const int row_y = 60 + g_screen.row_height + g_screen.row_height / 2;
    struct {
        const char* what;
        std::vector<step> steps;
        int result;
    } cases[] = {
        {"y", {press('y')}, 1},
        {"Y", {press('Y')}, 1},
        {"n", {press('n')}, 0},
        {"N", {press('N')}, 0},
        {"Ctrl-C", {press(KEY_BREAK)}, 0},
        {"other keys are ignored", {press('q'), press(KEY_ENTER), press(KEY_ESC), press('y')}, 1},
        {"click on Yes", {press_at(MOUSE_LEFT, 300, row_y)}, 1},
        {"click on No", {press_at(MOUSE_LEFT, 340, row_y)}, 0},
        {"a click above the answers is ignored", {press_at(MOUSE_LEFT, 300, 65), press('n')}, 0},
    };
    for (const auto& c : cases) {
        for (const step& s : c.steps) script().push_back(s);
        const uint64_t mark = screen_text_log_last();
        EXPECT_EQ(message_box(1, {"Save?"}), c.result) << c.what;
        EXPECT_TRUE(drawn_exactly("Yes", mark) && drawn_exactly("No", mark));
        // Checked for each case, because a step left behind would answer the next case's box.
        EXPECT_TRUE(script().empty()) << c.what;
    }
}

TEST_F(MessageBox, WaitsForAnyKeyAndReturnsIt) {
    keys({KEY_F7});
    EXPECT_EQ(message_box(0, {"Program paused", "Press any key to continue"}), KEY_F7);
}

TEST_F(MessageBox, TimedBoxReturnsTheKeyOrZeroWhenTheTimeIsUp) {
    // The key comes at 500 ms, inside the limit of 2000, so it ends the wait and the clock stops
    // there.
    key_after(500, 'k');
    EXPECT_EQ(message_box(-2000, {"Note"}), 'k');
    EXPECT_EQ(screen_clock_ms(), 500);

    const int64_t start = screen_clock_ms();
    // With the script empty, each timed wait just moves the virtual clock on. The bounds below let
    // the box run less than 100 ms over its limit.
    EXPECT_EQ(message_box(-2000, {"Note"}), 0);
    EXPECT_GE(screen_clock_ms() - start, 2000);
    EXPECT_LT(screen_clock_ms() - start, 2100);
}

int g_idle_calls = 0;
// Queues a 'z' so that a call during the box would also show up as the wrong answer from it.
void counting_idle(int) {
    ++g_idle_calls;
    put_key('z');
}

TEST_F(MessageBox, IdleHandlerIsSuspendedWhileTheBoxWaits) {
    g_idle_calls = 0;
    set_idle_handler(counting_idle);
    key_after(300, 'x');  // no message for a while: get_key would run the idle handler
    EXPECT_EQ(message_box(0, {"Wait"}), 'x');
    EXPECT_EQ(g_idle_calls, 0);
    EXPECT_EQ(idle_handler(), counting_idle);
    // The script is empty by now, so this 'z' can only come from the idle handler.
    EXPECT_EQ(get_key(), 'z');  // restored: called again once the box has closed
    EXPECT_EQ(g_idle_calls, 1);
    set_idle_handler(nullptr);
}

TEST_F(MessageBox, KeepsTheCallersColoursAndFieldAndDrawsNothingWhenStopping) {
    set_colours(COLOR_YELLOW, COLOR_CYAN);
    g_screen.field_width = 12;
    keys({'a'});
    message_box(0, {"Colours"});
    int fg, bg;
    get_colours(&fg, &bg);
    EXPECT_EQ(fg, COLOR_YELLOW);
    EXPECT_EQ(bg, COLOR_CYAN);
    EXPECT_EQ(g_screen.field_width, 12);

    // No key is queued: the box has to return 0 without waiting.
    request_stop();
    const std::vector<uint8_t> before = snapshot();
    EXPECT_EQ(message_box(0, {"Not shown"}), 0);
    EXPECT_EQ(snapshot(), before);
    clear_stop();
}

}  // namespace
