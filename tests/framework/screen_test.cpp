// Virtual screen: drawing primitives on pixels, the line batch, text and the
// print field, saved regions and boxes, and the key register with a fake host.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "framework/host.h"
#include "framework/screen.h"
#include "framework/screen_font.h"
#include "tests/support/screen.h"

namespace {

// A host whose window messages are a queue of calls into screen_event_*.
std::deque<std::function<void()>> g_events;
// Counts repaint requests; SetUp clears it together with the queue, since both outlive a single
// test.
int g_repaints = 0;

// Answers at once and ignores the timeout, so code that waits for a time has to watch the clock
// itself.
int fake_wait(int) { return g_events.empty() ? 0 : 1; }
int fake_process() {
    if (g_events.empty()) return -1;  // the message loop ends
    // The event is copied and taken off the queue before it runs, because popping destroys the
    // stored function.
    auto ev = g_events.front();
    g_events.pop_front();
    ev();
    return 0;
}
void fake_repaint(int, int, int, int) { ++g_repaints; }
const screen_host FAKE_HOST = {fake_wait, fake_process, fake_repaint, nullptr, nullptr};

class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        g_repaints = 0;
        test_support::fresh_screen();
    }
    // g_screen is global, so the sizes, field width and colours that a test sets are put back to
    // their defaults here, after the screen is closed.
    void TearDown() override {
        screen_close();
        screen_set_host(nullptr);
        g_screen = screen_state{};
    }
    // Pixels of colour c in the rectangle (both corners included).
    static int count(int x1, int y1, int x2, int y2, int c) {
        // get_pixel gives 0 outside the screen, so a rectangle over the edge would count extra
        // pixels for colour 0.
        int n = 0;
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) n += get_pixel(x, y) == c;
        return n;
    }
    // Copies the pixels, since the surface is only a view of memory that later drawing changes.
    static std::vector<uint8_t> snapshot() {
        auto v = screen_surface();
        return {v.pixels, v.pixels + static_cast<size_t>(v.width) * v.height};
    }
};

TEST_F(Screen, OpenSetsMetricsFromTheFontAndStartsBlack) {
    // Closing and resetting brings back the values from before an open, which the first checks
    // read; opening then works them out from the font.
    screen_close();
    g_screen = screen_state{};
    EXPECT_EQ(g_screen.char_width, 8);
    EXPECT_EQ(g_screen.row_height, 13);
    EXPECT_EQ(g_screen.baseline_offset, 10);
    screen_open();
    EXPECT_EQ(g_screen.char_width, 8);
    EXPECT_EQ(g_screen.text_top_offset, SCREEN_FONT_ASCENT + 2);
    EXPECT_EQ(g_screen.text_cell_height, SCREEN_FONT_HEIGHT + 3);
    EXPECT_EQ(g_screen.row_height, SCREEN_FONT_HEIGHT + 6);
    EXPECT_EQ(g_screen.baseline_offset, SCREEN_FONT_HEIGHT + 3);
    auto v = screen_surface();
    ASSERT_EQ(v.width, 640);
    ASSERT_EQ(v.height, 480);
    EXPECT_EQ(count(0, 0, 639, 479, 0), 640 * 480);
    // Opening leaves colour 0 and clearing fills with colour 1. With the screen full of 1, the
    // zeros read at (-1, 0) and (640, 479) must come from the range check.
    clear_screen();
    EXPECT_EQ(count(0, 0, 639, 479, 1), 640 * 480);
    EXPECT_EQ(get_pixel(-1, 0), 0);
    EXPECT_EQ(get_pixel(640, 479), 0);
}

TEST_F(Screen, OpenUsesTheHostsSizeAndIgnoresASecondOpen) {
    screen_close();
    g_screen.screen_width = 800;
    g_screen.screen_height = 600;
    screen_open();
    set_pixel(799, 599, 14);
    // A second open that really opened again would lose the pixel in the far corner.
    screen_open();
    int w = 0, h = 0;
    screen_size(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(get_pixel(799, 599), 14);
}

// Leaving out the final pixel lets segments be chained without drawing the joint twice.
TEST_F(Screen, SegmentDrawsItsStartButNotItsFinalPixel) {
    struct seg { int x1, y1, x2, y2; };
    const seg cases[] = {
        {10, 10, 20, 10},   // right
        {20, 30, 10, 30},   // left
        {50, 10, 50, 25},   // down
        {60, 25, 60, 10},   // up
        {100, 100, 110, 110},  // diagonal
        {200, 200, 203, 212},  // steep
        {300, 300, 290, 296},  // shallow, backwards
    };
    for (const seg& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2);
        clear_screen();
        draw_line(c.x1, c.y1, c.x2, c.y2, 14);
        // draw_line only adds to a batch, so the background colour 1 is still there until
        // flush_lines.
        EXPECT_EQ(get_pixel(c.x1, c.y1), 1) << "drawn before the flush";
        flush_lines();
        EXPECT_EQ(get_pixel(c.x1, c.y1), 14);
        EXPECT_EQ(get_pixel(c.x2, c.y2), 1);
        // The longer axis sets the number of pixels: (200,200) to (203,212) takes 12, and
        // (300,300) to (290,296) takes 10.
        int steps = std::max(std::abs(c.x2 - c.x1), std::abs(c.y2 - c.y1));
        EXPECT_EQ(count(0, 0, 639, 479, 14), steps);
    }
}

TEST_F(Screen, LinesOffTheScreenAreClippedWithoutCost) {
    // The ends are 4000000000 apart, more than a 32-bit int can hold, and stepping through them
    // would take far too long. The line has to be cut to the screen before it is drawn.
    draw_line(-2000000000, 240, 2000000000, 240, 14);
    draw_line(320, -2000000000, 320, 2000000000, 12);
    flush_lines();
    EXPECT_EQ(count(0, 240, 639, 240, 14), 639);  // (320, 240) is under the second line
    EXPECT_EQ(count(320, 0, 320, 479, 12), 480);
    // A diagonal between far corners crosses the screen on x == y.
    clear_screen();
    draw_line(-2000000000, -2000000000, 2000000000, 2000000000, 13);
    flush_lines();
    for (int i = 0; i < 480; ++i) ASSERT_EQ(get_pixel(i, i), 13) << i;
    EXPECT_EQ(count(0, 0, 639, 479, 13), 480);
}

TEST_F(Screen, ChainOf600SegmentsIsThreePolylinesWithoutGaps) {
    // A staircase of 1-pixel steps: every segment draws exactly its start.
    std::vector<std::pair<int, int>> pts = {{20, 20}};
    for (int i = 0; i < 600; ++i) {
        auto [x, y] = pts.back();
        // Even steps go right and odd ones down, so no two neighbouring segments share a
        // direction.
        pts.push_back(i % 2 ? std::pair{x, y + 1} : std::pair{x + 1, y});
    }
    long before = screen_polylines_drawn();
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        draw_line(pts[i].first, pts[i].second, pts[i + 1].first, pts[i + 1].second, 10);
    // 256 points make 255 segments, so two full polylines cover 510 of the 600. The other 90 wait
    // for flush_lines, which makes the third.
    EXPECT_EQ(screen_polylines_drawn() - before, 2) << "flushed at 256 points each";
    flush_lines();
    EXPECT_EQ(screen_polylines_drawn() - before, 3);
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        ASSERT_EQ(get_pixel(pts[i].first, pts[i].second), 10) << "gap at point " << i;
    EXPECT_EQ(get_pixel(pts.back().first, pts.back().second), 1);
    EXPECT_EQ(count(0, 0, 639, 479, 10), 600);
}

TEST_F(Screen, BatchBreaksOnColourChangeAndOnAJump) {
    long before = screen_polylines_drawn();
    draw_line(10, 10, 20, 10, 4);
    draw_line(20, 10, 30, 10, 4);   // joins: same polyline
    draw_line(30, 10, 40, 10, 5);   // other colour
    draw_line(50, 10, 60, 10, 5);   // does not join
    flush_lines();
    // The first two segments share colour and joint and make one polyline; the colour change and
    // the jump from 40 to 50 start the other two.
    EXPECT_EQ(screen_polylines_drawn() - before, 3);
    EXPECT_EQ(count(10, 10, 29, 10, 4), 20);
    EXPECT_EQ(count(30, 10, 39, 10, 5), 10);
    // This is the open end of the third segment, and the fourth starts elsewhere, so it stays
    // background. At (30, 10) the next segment's start filled the pixel.
    EXPECT_EQ(get_pixel(40, 10), 1);
    EXPECT_EQ(count(50, 10, 59, 10, 5), 10);
}

TEST_F(Screen, FillRectIncludesBothCornersInAnyOrder) {
    struct rc { int x1, y1, x2, y2; };
    for (rc r : {rc{10, 20, 30, 40}, rc{30, 40, 10, 20}, rc{30, 20, 10, 40}}) {
        clear_screen();
        fill_rect(r.x1, r.y1, r.x2, r.y2, 4);
        EXPECT_EQ(count(10, 20, 30, 40, 4), 21 * 21);
        // The same count over the whole screen shows that nothing was painted outside the
        // rectangle.
        EXPECT_EQ(count(0, 0, 639, 479, 4), 21 * 21);
    }
    clear_screen();
    fill_rect(-5, -5, 3, 3, 6);
    // Of the columns and rows from -5 to 3 only 0 to 3 are on the screen: 4 * 4 = 16.
    EXPECT_EQ(count(0, 0, 639, 479, 6), 16);
}

TEST_F(Screen, FrameAndCellsCoverTheSameCell) {
    // The cell runs from two rows below y - baseline_offset down to y and is 9 pixels wide, one
    // more than a character.
    const int x = 100, y = 100, top = y - g_screen.baseline_offset + 2;
    cell_fill(x, y, 12);
    EXPECT_EQ(count(x, top, x + 8, y, 12), 9 * (y - top + 1));
    clear_screen();
    cell_frame(x, y, 12);
    // Two rows of 9 and two full columns count the four corners twice, hence the 4 taken off.
    int perimeter = 2 * 9 + 2 * (y - top + 1) - 4;
    EXPECT_EQ(count(x, top, x + 8, y, 12), perimeter);
    EXPECT_EQ(count(0, 0, 639, 479, 12), perimeter);
    clear_screen();
    set_colours(14, 1);
    underline_char(x, y);
    EXPECT_EQ(count(x, y + 1, x + 7, y + 1, 14), 8);
    EXPECT_EQ(count(0, 0, 639, 479, 14), 8);
}

TEST_F(Screen, TextIsDrawnOpaqueWithItsCellAboveTheGivenY) {
    const int x = 40, y = 60, top = y - g_screen.text_top_offset - 1;
    // A third colour underneath tells the opaque text background (2) from pixels that were not
    // touched (7).
    fill_rect(0, 0, 200, 200, 7);
    text_out(x, y, "A ", 14, 2);
    const uint8_t* glyph = screen_font_glyphs['A' - SCREEN_FONT_FIRST];
    for (int r = 0; r < SCREEN_FONT_HEIGHT; ++r)
        for (int c = 0; c < 8; ++c) {
            // The highest bit of a glyph row is its leftmost pixel.
            EXPECT_EQ(get_pixel(x + c, top + r), (glyph[r] & (0x80 >> c)) ? 14 : 2) << r << "," << c;
            EXPECT_EQ(get_pixel(x + 8 + c, top + r), 2);  // the space
        }
    // Nothing outside the two cells.
    EXPECT_EQ(count(x, top - 1, x + 15, top - 1, 7), 16);
    EXPECT_EQ(count(x, top + SCREEN_FONT_HEIGHT, x + 15, top + SCREEN_FONT_HEIGHT, 7), 16);
    EXPECT_EQ(count(x + 16, top, x + 16, top + 12, 7), 13);
    EXPECT_STREQ(screen_text_log_entry(screen_text_log_last()), "A ");
}

TEST_F(Screen, PrintAtCutsToTheFieldWithDotsAndClearsThemAgain) {
    const int x = 16, y = 100;
    set_colours(15, 1);
    g_screen.field_width = 34;
    const std::string forty(40, 'x');
    EXPECT_EQ(print_at(x, y, "%s", forty.c_str()), 34);
    EXPECT_EQ(std::string(screen_text_log_entry(screen_text_log_last())), std::string(34, 'x'));
    // The dots go into the last cell of the field, the 34th: 16 + 8 * 33 = 280, so they are at x =
    // 282, 284 and 286.
    const int dot = x + 8 * 33;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(get_pixel(dot + i, y), (i == 2 || i == 4 || i == 6) ? 15 : 1) << i;
    EXPECT_EQ(count(0, y, 639, y, 15), 3);
    EXPECT_EQ(get_pixel(x + 8 * 34, y - 5), 1) << "nothing past the field";

    // A text of exactly 34 characters fits and gets no dots, but those left by the longer text
    // must be wiped out.
    EXPECT_EQ(print_at(x, y, "%s", std::string(34, 'y').c_str()), 34);
    EXPECT_EQ(count(0, y, 639, y, 15), 0) << "dots cleared";

    // Formatted text stops at 256 characters.
    g_screen.field_width = 300;
    // The field of 300 is wider than the result, so the cut to 256 comes from the formatting and
    // not from the field.
    EXPECT_EQ(print_at(0, 300, "%s", std::string(400, 'z').c_str()), 256);
}

TEST_F(Screen, SavedRegionsGoBackWhereAskedAndTheStackHolds32) {
    fill_rect(10, 10, 19, 19, 4);
    save_region(10, 10, 19, 19);
    fill_rect(0, 0, 100, 100, 2);
    restore_region(10, 10);
    EXPECT_EQ(count(10, 10, 19, 19, 4), 100);
    // The big fill covers 101 * 101 pixels, and the restored square takes 100 of them back.
    EXPECT_EQ(count(0, 0, 100, 100, 2), 101 * 101 - 100);
    restore_region(10, 10);  // empty stack: nothing
    EXPECT_EQ(count(10, 10, 19, 19, 4), 100);

    // 33 saves of pixel (0, 0) in colours 0..32 % 16: the 33rd is refused.
    for (int i = 0; i < 33; ++i) {
        // The 33rd save would hold colour 32 % 16 = 0. Had it been kept, the first restore would
        // give 0 and not 31 % 16 = 15.
        set_pixel(0, 0, i % 16);
        save_region(0, 0, 0, 0);
    }
    for (int i = 31; i >= 0; --i) {
        // Colour 9 goes in first so that a restore which did nothing would leave it, which is
        // wrong for 30 of the 32 steps.
        set_pixel(0, 0, 9);
        restore_region(0, 0);
        ASSERT_EQ(get_pixel(0, 0), i % 16) << i;
    }
    set_pixel(0, 0, 9);
    restore_region(0, 0);
    EXPECT_EQ(get_pixel(0, 0), 9);

    // A region partly off the screen comes back to the same place.
    clear_screen();
    fill_rect(0, 0, 4, 4, 13);
    // Of this 10 x 10 region only 25 pixels are on the screen. Restoring at the same negative
    // corner must put them back unshifted.
    save_region(-5, -5, 4, 4);
    clear_screen();
    restore_region(-5, -5);
    EXPECT_EQ(count(0, 0, 9, 9, 13), 25);
    EXPECT_EQ(count(0, 0, 639, 479, 13), 25);
}

TEST_F(Screen, BoxesRestoreThePictureExactlyAndStopAt32) {
    for (int i = 0; i < 50; ++i) draw_line(i * 7, 0, 639 - i * 3, 479, i % 16);
    flush_lines();
    auto picture = snapshot();
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(push_box(10 + i * 5, 10 + i * 5, 200 + i * 5, 150 + i * 5), 1) << i;
        // The boxes overlap, so the picture comes back only if they are closed in the reverse
        // order and each one restores what it covered.
        fill_rect(10 + i * 5, 10 + i * 5, 200 + i * 5, 150 + i * 5, i % 16);
        draw_frame(10 + i * 5, 10 + i * 5, 200 + i * 5, 150 + i * 5, 8);
    }
    // A refused box saves nothing, so it needs no pop_box and the 32 calls below are enough.
    EXPECT_EQ(push_box(0, 0, 10, 10), 0);
    for (int i = 0; i < 32; ++i) pop_box();
    EXPECT_TRUE(snapshot() == picture);
    pop_box();  // empty: nothing
    EXPECT_TRUE(snapshot() == picture);
}

TEST_F(Screen, LinesPendingWhenABoxOpensOrClosesLandWhereTheyWereDrawn) {
    // This line must be drawn before the box saves what is under it; otherwise the part below the
    // box would be missing after pop_box.
    draw_line(0, 50, 300, 50, 14);  // under the box-to-be, still in the batch
    ASSERT_EQ(push_box(100, 40, 200, 60), 1);
    fill_rect(100, 40, 200, 60, 15);
    // This one must be drawn before the picture is restored, or it would end up on top of it.
    draw_line(120, 45, 180, 45, 4);  // inside the box, still in the batch
    pop_box();
    EXPECT_EQ(count(0, 50, 299, 50, 14), 300);
    EXPECT_EQ(count(0, 0, 639, 479, 4), 0);
    EXPECT_EQ(count(0, 0, 639, 479, 15), 0);
}

TEST_F(Screen, PushBoxIsRefusedWhenTheRegionStackIsFull) {
    for (int i = 0; i < 32; ++i) save_region(0, 0, 1, 1);
    // A box needs a place in the region stack too, so 32 plain saves block it although no box is
    // open.
    EXPECT_EQ(push_box(0, 0, 10, 10), 0);
}

TEST_F(Screen, TextLogFindsTextsInDrawingOrder) {
    uint64_t start = screen_text_log_last();
    text_out(0, 20, "Level 40 dB", 15, 1);
    text_out(0, 40, "Level 50 dB", 15, 1);
    // The search begins after the given entry and returns 0 if nothing follows, so passing the
    // last hit finds the next one.
    uint64_t a = screen_text_log_find("Level", start);
    ASSERT_NE(a, 0u);
    EXPECT_STREQ(screen_text_log_entry(a), "Level 40 dB");
    uint64_t b = screen_text_log_find("Level", a);
    EXPECT_STREQ(screen_text_log_entry(b), "Level 50 dB");
    EXPECT_EQ(screen_text_log_find("Level", b), 0u);
    EXPECT_EQ(screen_text_log_find("absent", start), 0u);
    // Old texts leave the log.
    for (int i = 0; i < SCREEN_TEXT_LOG_SIZE; ++i) text_out(0, 60, "filler", 15, 1);
    // An entry number is not used again for newer texts: once its text has left the log it gives a
    // null pointer.
    EXPECT_EQ(screen_text_log_entry(a), nullptr);
    EXPECT_EQ(screen_text_log_find("Level", start), 0u);
}

// ---- key register ----------------------------------------------------------

TEST_F(Screen, KeyDownAndCharMapToTheKeyCodes) {
    struct kc { int vkey, ctrl, shift, code; };
    const kc cases[] = {
        {VKEY_F1, 0, 0, KEY_F1}, {VKEY_F10, 1, 1, KEY_F10},
        {VKEY_HOME, 0, 0, KEY_HOME}, {VKEY_HOME, 1, 0, KEY_CTRL_HOME},
        {VKEY_END, 0, 1, KEY_END}, {VKEY_END, 1, 1, KEY_CTRL_END},
        {VKEY_LEFT, 0, 0, KEY_LEFT}, {VKEY_LEFT, 0, 1, '4'}, {VKEY_LEFT, 1, 1, KEY_CTRL_LEFT},
        {VKEY_RIGHT, 0, 0, KEY_RIGHT}, {VKEY_RIGHT, 0, 1, '6'}, {VKEY_RIGHT, 1, 0, KEY_CTRL_RIGHT},
        {VKEY_UP, 1, 0, KEY_UP}, {VKEY_DOWN, 1, 1, KEY_DOWN},
        {VKEY_PGUP, 1, 0, KEY_PGUP}, {VKEY_PGDN, 0, 1, KEY_PGDN},
        {VKEY_INS, 0, 0, KEY_INS}, {VKEY_DEL, 1, 0, KEY_DEL},
    };
    for (const kc& c : cases) {
        // Clearing the register first makes a key that sets nothing show up as 0. In the table,
        // shift turns the left and right arrows into digits, and ctrl wins when both are held.
        put_key(0);
        screen_event_key_down(c.vkey, c.ctrl, c.shift);
        EXPECT_EQ(g_screen.pending_key, c.code) << c.vkey << " ctrl " << c.ctrl << " shift " << c.shift;
    }
    put_key(77);
    screen_event_key_down(VKEY_NONE, 1, 0);
    EXPECT_EQ(g_screen.pending_key, 77) << "other keys leave the register";
    EXPECT_EQ(g_screen.ctrl_down, 1);

    // A character message carries no shift state, so the one from the last key-down decides
    // between tab and shift-tab.
    screen_event_key_down(VKEY_NONE, 0, 1);
    screen_event_char(9);
    EXPECT_EQ(g_screen.pending_key, KEY_SHIFT_TAB);
    screen_event_key_down(VKEY_NONE, 0, 0);
    screen_event_char(9);
    EXPECT_EQ(g_screen.pending_key, 9);
    EXPECT_EQ(stop_requested(), 0);
    screen_event_char(3);
    EXPECT_EQ(g_screen.pending_key, KEY_BREAK);
    EXPECT_EQ(stop_requested(), 1);
}

TEST_F(Screen, TwoKeysBeforeARead_OnlyTheSecondIsReturned) {
    screen_set_host(&FAKE_HOST);
    g_events.push_back([] { screen_event_char('a'); });
    g_events.push_back([] { screen_event_char('b'); });
    g_events.push_back([] { screen_event_char('c'); });
    pump_message();
    pump_message();
    // The register holds a single key, so 'b' has replaced 'a'. With a key waiting, get_key
    // returns it without taking the next message, which leaves 'c' for the second call.
    EXPECT_EQ(get_key(), 'b');
    EXPECT_EQ(get_key(), 'c');
}

TEST_F(Screen, CtrlCEndsEveryLaterGetKey) {
    screen_set_host(&FAKE_HOST);
    // A lambda without captures can reach only static or global variables. Its value outlives the
    // test, so it is set to 0 again at the start of a run.
    static int idle_calls = 0;
    idle_calls = 0;
    set_idle_handler([](int) { ++idle_calls; });
    g_events.push_back([] { screen_event_mouse_move(5, 6); });
    g_events.push_back([] { screen_event_char(3); });
    g_events.push_back([] { screen_event_char('x'); });
    // The mouse move yields no key, so get_key goes on to the next message. Once the stop flag is
    // set it returns KEY_BREAK without touching the queue, where 'x' remains.
    EXPECT_EQ(get_key(), KEY_BREAK);
    EXPECT_EQ(stop_requested(), 1);
    EXPECT_EQ(get_key(), KEY_BREAK);
    EXPECT_EQ(get_key(), KEY_BREAK);
    EXPECT_EQ(g_events.size(), 1u) << "no more messages taken";
    EXPECT_EQ(idle_calls, 0);
    int mx = 0, my = 0;
    mouse_position(&mx, &my);
    EXPECT_EQ(mx, 5);
    EXPECT_EQ(my, 6);
}

TEST_F(Screen, KeyHookSeesEveryMessageAndMayReplaceTheKey) {
    screen_set_host(&FAKE_HOST);
    static std::vector<int> seen;
    seen.clear();
    // The hook gets the key of each message, or 0 if there was none, and its return value is what
    // counts. Returning pending_key lets the 'y' put in the register take the place of 'x'.
    set_key_hook([](int key) {
        seen.push_back(key);
        if (key == 'x') put_key('y');
        return g_screen.pending_key;
    });
    g_events.push_back([] { screen_event_mouse_move(1, 1); });
    g_events.push_back([] { screen_event_char('x'); });
    g_events.push_back([] { screen_event_mouse_button(1); });
    EXPECT_EQ(get_key(), 'y');
    EXPECT_EQ(get_key(), MOUSE_RIGHT);
    // The hook was given the 'x' as it arrived; the 'y' it put in itself was not passed to it
    // again.
    EXPECT_EQ(seen, (std::vector<int>{0, 'x', MOUSE_RIGHT}));
    // The end of the message loop gives KEY_BREAK; the hook still sees it
    // unless the stop flag is set.
    EXPECT_EQ(pump_message(), KEY_BREAK);
    EXPECT_EQ(seen.back(), KEY_BREAK);
    EXPECT_EQ(get_key(), KEY_BREAK);
    set_key_hook(nullptr);
}

TEST_F(Screen, ClosingTheWindowStopsAndBreaks) {
    screen_set_host(&FAKE_HOST);
    g_events.push_back([] { screen_event_close(); });
    EXPECT_EQ(get_key(), KEY_BREAK);
    EXPECT_EQ(stop_requested(), 1);
    EXPECT_EQ(get_key(), KEY_BREAK);
}

TEST_F(Screen, WithoutAHostTheIdleHandlerFeedsKeys) {
    static int calls = 0;
    calls = 0;
    set_idle_handler([](int arg) {
        EXPECT_EQ(arg, 0);
        // Two calls bring nothing and the third supplies the key, so get_key must keep calling the
        // handler. With neither host nor handler it returns KEY_BREAK, as it would otherwise loop
        // for ever.
        if (++calls == 3) put_key(KEY_F5);
    });
    EXPECT_EQ(idle_handler() != nullptr, true);
    EXPECT_EQ(get_key(), KEY_F5);
    EXPECT_EQ(calls, 3);
    set_idle_handler(nullptr);
    EXPECT_EQ(get_key(), KEY_BREAK) << "nothing can ever come";
}

TEST_F(Screen, PollKeyDoesNotClearAndWaitKeyTimesOut) {
    screen_set_host(&FAKE_HOST);
    EXPECT_EQ(poll_key(), 0);
    g_events.push_back([] { screen_event_key_down(VKEY_PGDN, 0, 0); });
    // poll_key takes the message but leaves the key in the register, so the second poll sees it
    // again. wait_key then returns it at once and clears it.
    EXPECT_EQ(poll_key(), KEY_PGDN);
    EXPECT_EQ(poll_key(), KEY_PGDN);
    EXPECT_EQ(wait_key(50), KEY_PGDN);
    EXPECT_EQ(g_screen.pending_key, 0);
    EXPECT_EQ(wait_key(0), 0);
    // The fake host does not sleep, so this shows that wait_key measures the time itself and does
    // not give up after the first empty answer.
    int64_t t0 = screen_clock_ms();
    EXPECT_EQ(wait_key(30), 0);
    EXPECT_GE(screen_clock_ms() - t0, 30);
}

TEST_F(Screen, DrawingReachesTheWindowBeforeKeysAreRead) {
    screen_set_host(&FAKE_HOST);
    // Only the difference is compared, as setting up the screen may have asked for repaints
    // already.
    int before = g_repaints;
    fill_rect(0, 0, 5, 5, 3);
    EXPECT_EQ(g_repaints, before + 1) << "fill_rect shows at once";
    draw_line(0, 0, 100, 100, 3);
    EXPECT_EQ(g_repaints, before + 1);
    // The line is still in the batch; reading keys flushes it first, so the user sees the drawing
    // before being asked for input.
    poll_key();
    EXPECT_EQ(g_repaints, before + 2);
    EXPECT_EQ(get_pixel(50, 50), 3);
}

}  // namespace
