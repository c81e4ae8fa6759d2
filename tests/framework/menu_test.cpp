// Menu bar and boxes driven by key scripts, with no window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/menu.h"
#include "framework/printing/print.h"
#include "framework/screen.h"
#include "tests/framework/menu_script.h"
#include "tests/support/files.h"

using namespace dialog_test;

namespace {

// Each test queues its keys first, then calls open_menu or menu_bar_loop, which pull the steps
// through the fake host until the dialog returns. A row table ends at a row with a null label,
// such as this one. Actions leave their trace in globals that the assertions read afterwards. The
// script must be used up exactly: a step left over, or a request for one key more, fails in the
// fixture's TearDown.
constexpr menu_item END_ROW = {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr};

// Passing 0 for `enabled` makes a row that the arrows step over and whose hotkey does nothing.
menu_item action_row(const char* label, menu_action fn, uint8_t enabled = 1) {
    return {label, nullptr, ITEM_ACTION, 0, 0, enabled, fn, nullptr};
}

// ---- a hotkey edit, then the action's result taken as the next key ---------

int32_t g_rate = 0;
std::vector<std::string> g_ran;  // actions in the order they ran

// A non-zero result is handled as if it had been typed, so 'G' runs the "&Go" row although the
// script holds no key for it. If the result were dropped, the box would ask for another key and
// the overrun check would fail.
int rate_changed(void** value) {
    EXPECT_EQ(*value, &g_rate);  // the action gets the row's value field
    g_ran.push_back("rate");
    return 'G';  // the hotkey of "&Go"
}
// The returned Esc closes the box, which is why the script can end at the Enter of the edit.
int go(void**) {
    g_ran.push_back("go");
    return KEY_ESC;
}

class MenuBox : public DialogTest {
protected:
    // The globals outlive a test, so each one starts again from 32000 and an empty list.
    void SetUp() override {
        DialogTest::SetUp();
        g_rate = 32000;
        g_ran.clear();
    }
};

TEST_F(MenuBox, HotkeyEditsAtOnceAndTheActionResultIsTheNextKey) {
    menu_item rows[] = {
        {"&Rate :", &g_rate, ITEM_INT, 6, 0, 1, rate_changed, nullptr},
        action_row("&Go", go),
        END_ROW,
    };
    keys({'r', 11});  // the hotkey opens the editor; Ctrl-K empties it
    text_keys("44100");
    keys({KEY_ENTER});
    EXPECT_EQ(open_menu(100, 20, rows), 0);
    EXPECT_EQ(g_rate, 44100);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"rate", "go"}));
}

TEST_F(MenuBox, EscInTheEditorKeepsTheValueAndSkipsTheAction) {
    menu_item rows[] = {
        {"&Rate :", &g_rate, ITEM_INT, 6, 0, 1, rate_changed, nullptr},
        END_ROW,
    };
    // The first Esc only leaves the editor and drops the typed '9'; the second closes the box.
    keys({'r', 21, '9', KEY_ESC, KEY_ESC});
    EXPECT_EQ(open_menu(100, 20, rows), 0);
    EXPECT_EQ(g_rate, 32000);
    EXPECT_TRUE(g_ran.empty());
}

// These four return 0, which means no further key: the box stays open after the action, so each
// case below needs an Esc after its Enter.
int ran_a(void**) { g_ran.push_back("A"); return 0; }
int ran_b(void**) { g_ran.push_back("B"); return 0; }
int ran_c(void**) { g_ran.push_back("C"); return 0; }
int ran_d(void**) { g_ran.push_back("D"); return 0; }

TEST_F(MenuBox, ArrowsSkipDisabledRowsAndWrap) {
    menu_item rows[] = {
        action_row("&Alpha", ran_a, 0), action_row("&Bravo", ran_b),
        action_row("&Charlie", ran_c), action_row("&Delta", ran_d), END_ROW,
    };
    // Moves count from the first row even though it is disabled. Four Downs go Bravo, Charlie,
    // Delta and then wrap past Alpha to Bravo; Down and two Shift-Tabs go Bravo, Delta, Charlie.
    struct {
        std::vector<int> moves;
        const char* ran;
    } cases[] = {
        {{KEY_DOWN, KEY_UP}, "D"},            // Up from the second row wraps to the last
        {{KEY_TAB, KEY_TAB, KEY_TAB}, "D"},   // Down/Tab go on from the first row
        {{KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN}, "B"},  // past the end, skipping Alpha
        {{KEY_DOWN, KEY_SHIFT_TAB, KEY_SHIFT_TAB}, "C"},
        {{'a', KEY_DOWN}, "B"},  // a disabled row's hotkey does nothing
    };
    for (const auto& c : cases) {
        g_ran.clear();
        for (int k : c.moves) keys({k});
        keys({KEY_ENTER, KEY_ESC});
        EXPECT_EQ(open_menu(50, 30, rows), 0);
        EXPECT_EQ(g_ran, std::vector<std::string>{c.ran}) << "moves: " << c.moves.size();
    }
}

// ---- row formats by kind -----------------------------------------------------

TEST_F(MenuBox, RowTextByKind) {
    // Room for the 20 characters the row allows, plus the terminator.
    char name[21] = "probe";
    int16_t s16 = -12;
    int32_t i32 = 32000;
    // ITEM_LONG is given a 32-bit value here, not a C `long`, whose size depends on the platform.
    // The value pointer is untyped, so the compiler cannot catch a mismatch between kind and
    // variable.
    int32_t l32 = 123456;
    char ch = 'R';
    float f = 1.5f;
    double d = 2.0 / 3.0;
    // The null pointer ends the list of names; the choice carries no count.
    const char* const names[] = {"No", "Yes", nullptr};
    choice yes_no{1, names};
    menu_item rows[] = {
        {"&Name :", name, ITEM_TEXT, 20, 0, 1, nullptr, nullptr},
        {"&Short :", &s16, ITEM_SHORT, 6, 0, 1, nullptr, nullptr},
        {"&Int :", &i32, ITEM_INT, 6, 0, 1, nullptr, nullptr},
        {"&Long :", &l32, ITEM_LONG, 8, 0, 1, nullptr, nullptr},
        {"&Ear :", &ch, ITEM_CHAR, 1, 0, 1, nullptr, nullptr},
        {"&Float :", &f, ITEM_FLOAT, 7, 2, 1, nullptr, nullptr},
        {"&Double :", &d, ITEM_DOUBLE, 8, 3, 1, nullptr, nullptr},
        {"&Save =", &yes_no, ITEM_CHOICE, 3, 0, 1, nullptr, nullptr},
        {"E&xit", nullptr, ITEM_ACTION, 0, 0, 1, nullptr, nullptr},
        {"&Value without var:", nullptr, ITEM_INT, 6, 0, 1, nullptr, nullptr},
        END_ROW,
    };
    const uint64_t mark = screen_text_log_last();
    // The check runs just before Esc arrives, when the box is complete and still open.
    check_then([&] {
        // Numbers are padded on the right to the row's width: -12 in 6 places gets three spaces,
        // and 1.5 with width 7 and 2 decimals becomes "1.50" and three spaces. Text and choices
        // are not padded, and a row without a variable shows its label alone.
        const char* expected[] = {
            "Name : probe", "Short : -12   ", "Int : 32000 ", "Long : 123456  ", "Ear : R",
            "Float : 1.50   ", "Double : 0.667   ", "Save = Yes", "Exit", "Value without var:",
        };
        for (const char* e : expected) EXPECT_TRUE(drawn_exactly(e, mark)) << e;
        // The row after "&" is underlined: "E&xit" marks its second character.
        EXPECT_EQ(draw_item(8, 0), 'X');
        // The hotkey comes back in upper case, as 'X' for "E&xit" shows, and a row number past the
        // table gives 0.
        EXPECT_EQ(draw_item(0, 0), 'N');
        EXPECT_EQ(draw_item(99, 0), 0);
    }, KEY_ESC);
    EXPECT_EQ(open_menu(10, 20, rows), 0);
}

TEST_F(MenuBox, ChoiceCyclesThroughItsNames) {
    const char* const names[] = {"No", "Yes", nullptr};
    // With two names, one press from index 1 would give 2, which is past the end, so it becomes 0.
    struct {
        int start;
        int presses;
        int index;
        const char* shown;
    } cases[] = {
        {1, 1, 0, "Save = No"},
        {1, 2, 1, "Save = Yes"},
        {0, 1, 1, "Save = Yes"},
        {7, 1, 0, "Save = No"},  // an index past the names restarts at the first
    };
    for (const auto& c : cases) {
        choice ch{c.start, names};
        menu_item rows[] = {{"&Save =", &ch, ITEM_CHOICE, 3, 0, 1, nullptr, nullptr}, END_ROW};
        uint64_t mark = 0;
        // The mark is taken after the box has first been drawn. Otherwise the case that goes from
        // "Yes" round to "Yes" would pass on the opening text without any redraw.
        check_then([&] { mark = screen_text_log_last(); }, KEY_ENTER);
        // Counting starts at 1 because the step above already queued the first Enter.
        for (int i = 1; i < c.presses; ++i) keys({KEY_ENTER});
        check_then([&] { EXPECT_TRUE(drawn_exactly(c.shown, mark)) << c.shown; }, KEY_ESC);
        EXPECT_EQ(open_menu(10, 20, rows), 0);
        EXPECT_EQ(ch.index, c.index);
    }
}

// ---- mouse -------------------------------------------------------------------

int g_first_actions = 0, g_second_actions = 0;
int first_action(void**) { ++g_first_actions; return 0; }
int second_action(void**) { ++g_second_actions; return 0; }

TEST_F(MenuBox, ClicksSelectAdvanceOrClose) {
    const char* const names[] = {"No", "Yes", nullptr};
    choice one{0, names}, two{0, names};
    // The disabled row shares first_action with the first one, so a click that ran it would raise
    // that count to 2.
    menu_item rows[] = {
        {"&One =", &one, ITEM_CHOICE, 3, 0, 1, first_action, nullptr},
        {"&Two =", &two, ITEM_CHOICE, 3, 0, 1, second_action, nullptr},
        {"&Off", nullptr, ITEM_ACTION, 0, 0, 0, first_action, nullptr},
        END_ROW,
    };
    g_first_actions = g_second_actions = 0;
    const int x = 100, y = 40, rh = g_screen.row_height;
    // Aims at the middle of a row; rows are one row height apart, starting at the box's own y.
    auto row_y = [&](int r) { return y + r * rh + rh / 2; };
    click(x + 10, row_y(0));   // the highlighted row: advances and runs
    click(x + 10, row_y(1));   // another row: selected, its action runs, no advance
    click(x + 10, row_y(2));   // disabled: nothing
    click(x + 10, row_y(3) + 2 * rh);  // below the box: outside, closes
    EXPECT_EQ(open_menu(x, y, rows), 0);
    EXPECT_EQ(one.index, 1);
    EXPECT_EQ(two.index, 0);
    EXPECT_EQ(g_first_actions, 1);
    EXPECT_EQ(g_second_actions, 1);
}

// ---- nested boxes and deferred actions --------------------------------------

std::vector<uint8_t> g_parent_shown;
int g_child_y = -1;
int32_t g_child_value = 5;

// Runs while the parent is still open, so the snapshot includes the parent and next_menu_y gives
// the place just below it. Returning Esc closes the parent as soon as the child is done, so the
// script's single closing Esc is for the child.
int open_child(void**) {
    g_parent_shown = snapshot();
    g_child_y = next_menu_y();
    menu_item child[] = {{"&Value :", &g_child_value, ITEM_INT, 4, 0, 1, nullptr, nullptr}, END_ROW};
    EXPECT_EQ(open_menu(menu_x() + 40, next_menu_y(), child), 0);
    EXPECT_EQ(snapshot(), g_parent_shown) << "the parent was not restored exactly";
    return KEY_ESC;
}

TEST_F(MenuBox, NestedFormOpensBelowItsParentAndIsRestoredExactly) {
    // A background of many coloured lines makes a restore that is off by a pixel or a colour
    // visible, where a plain one could hide it.
    fill_rect(0, 0, 639, 479, COLOR_CYAN);
    for (int i = 0; i < 40; ++i) draw_line(i * 16, 0, 639 - i * 16, 479, i % 16);
    const std::vector<uint8_t> before = snapshot();
    menu_item parent[] = {
        action_row("&Misc", nullptr), action_row("&Settings...", open_child), END_ROW,
    };
    keys({'s', 'v', 11, '7', KEY_ENTER, KEY_ESC});
    const int y = 3 * g_screen.row_height;
    EXPECT_EQ(open_menu(200, y, parent), 0);
    // The parent starts at 3 row heights and has two rows, so the child opens at 5 row heights
    // plus one pixel.
    EXPECT_EQ(g_child_y, y + 2 * g_screen.row_height + 1);
    EXPECT_EQ(g_child_value, 7);
    EXPECT_EQ(snapshot(), before) << "the screen under the parent was not restored";
    // With both boxes closed, the next menu position is back to one row height from the top.
    EXPECT_EQ(next_menu_y(), g_screen.row_height);
}

std::vector<uint8_t> g_before_menu;
std::vector<int> g_deferred_args;
bool g_deferred_saw_clean_screen = false;

// The screen has to be compared in here: once open_menu has returned, the box is gone whether the
// action ran before or after its removal.
void deferred(int result) {
    g_deferred_args.push_back(result);
    g_deferred_saw_clean_screen = snapshot() == g_before_menu;
}
int schedule(void**) {
    defer_action(deferred);
    return KEY_ESC;
}
// The null pointer withdraws the action that the call before it scheduled.
int schedule_then_cancel(void**) {
    defer_action(deferred);
    defer_action(nullptr);
    return KEY_ESC;
}

TEST_F(MenuBox, DeferredActionRunsAfterTheBoxHasGoneWithZero) {
    g_before_menu = snapshot();
    g_deferred_args.clear();
    menu_item rows[] = {action_row("&Test", schedule), action_row("&Cancelled", schedule_then_cancel), END_ROW};
    keys({'t'});
    EXPECT_EQ(open_menu(300, 100, rows), 0);
    EXPECT_EQ(g_deferred_args, std::vector<int>{0});
    EXPECT_TRUE(g_deferred_saw_clean_screen);

    // The argument list is not cleared before this second run, so a single 0 in it still means
    // that only the first run's action was called.
    keys({'c'});
    EXPECT_EQ(open_menu(300, 100, rows), 0);
    EXPECT_EQ(g_deferred_args, std::vector<int>{0}) << "a cancelled action ran";
}

int g_handled = 0;
// Turning F5 into Esc closes the box; the 0 given for 'z' leaves it open for the next key.
int default_handler(int key) {
    g_handled = key;
    return key == KEY_F5 ? KEY_ESC : 0;
}

TEST_F(MenuBox, OtherKeysGoToTheDefaultHandlerAndStopUnwinds) {
    // The default handler travels in the last field of the row that ends the table, not in the row
    // it accompanies.
    menu_item rows[] = {action_row("&Run", nullptr), {nullptr, nullptr, 0, 0, 0, 0, nullptr, default_handler}};
    keys({'z', KEY_F5});
    EXPECT_EQ(open_menu(10, 20, rows), 0);
    EXPECT_EQ(g_handled, KEY_F5);

    // Right closes the box and is handed to the caller, which lets the menu bar move on to the
    // neighbouring pull-down.
    keys({KEY_RIGHT});
    EXPECT_EQ(open_menu(10, 20, rows), KEY_RIGHT);

    // Ctrl-C returns 0; with the stop flag already set nothing is drawn.
    keys({KEY_BREAK});
    EXPECT_EQ(open_menu(10, 20, rows), 0);
    // No key is queued for this call, so open_menu has to return before it asks for one.
    request_stop();
    const std::vector<uint8_t> before = snapshot();
    EXPECT_EQ(open_menu(10, 20, rows), KEY_BREAK);
    EXPECT_EQ(snapshot(), before);
    clear_stop();
}

// ---- the menu bar ------------------------------------------------------------

std::vector<int> g_opened;
std::vector<int> g_opened_at;

// Notes which item was opened and where, then passes on the box's result so that Left and Right
// reach the bar.
int open_pulldown(int index) {
    g_opened.push_back(index);
    g_opened_at.push_back(menu_x());
    menu_item rows[] = {action_row("&Item", nullptr), END_ROW};
    return open_menu(menu_x(), next_menu_y(), rows);
}

const bar_item BAR[] = {
    {"&File", open_pulldown}, {"&Test", open_pulldown}, {"&Info", open_pulldown}, {nullptr, nullptr},
};

class MenuBar : public DialogTest {
protected:
    // The bar is drawn after the base SetUp because that clears the screen.
    void SetUp() override {
        DialogTest::SetUp();
        g_opened.clear();
        g_opened_at.clear();
        set_menu_bar(BAR);
        draw_menu_bar();
    }
};

TEST_F(MenuBar, ItemWidthAndNeighbourPulldowns) {
    // min(640 / 3, 8 x 5 + 8)
    EXPECT_EQ(menu_bar_item_width(), 48);
    // Items stand side by side, so item 2 starts at 2 x 48; the 213 pixels of 640 / 3 are only the
    // upper limit.
    EXPECT_EQ(menu_bar_x(2), 96);
    EXPECT_EQ(menu_bar_count(), 3);
    keys({'i', KEY_RIGHT, KEY_LEFT, KEY_ESC, KEY_BREAK});
    menu_bar_loop();
    // Right in the last pull-down opens the first; Left there opens the last.
    EXPECT_EQ(g_opened, (std::vector<int>{2, 0, 2}));
    EXPECT_EQ(g_opened_at, (std::vector<int>{96, 0, 96}));
    // With no pull-down open, the result is half the screen width of 640.
    EXPECT_EQ(menu_x(), 320);  // no pull-down open any more
}

TEST_F(MenuBar, EnterDownAndClicksOpenItems) {
    // Right moves from item 0 to item 1, Enter opens it, Esc closes it, and Down opens the same
    // item again.
    keys({KEY_RIGHT, KEY_ENTER, KEY_ESC, KEY_DOWN, KEY_ESC});
    click(48 * 2 + 5, 4);  // on "Info"
    keys({KEY_ESC});
    click(48 * 2 + 5, 100);  // below the bar: ignored
    click(48 * 3 + 5, 4);    // right of the last item: ignored
    keys({'x', KEY_BREAK});
    menu_bar_loop();
    EXPECT_EQ(g_opened, (std::vector<int>{1, 1, 2}));
}

int leave_from_action(int) {
    leave_menu_bar();
    return 0;
}

TEST_F(MenuBar, LeaveReturnsAtTheNextStep) {
    const bar_item bar[] = {{"&Quit", leave_from_action}, {nullptr, nullptr}};
    set_menu_bar(bar);
    // No Ctrl-C follows, so a loop that went on after the action would overrun the script.
    keys({'Q'});
    menu_bar_loop();  // returns without another key
}

TEST_F(MenuBar, CtrlPAndCtrlWPrintTheScreenAndRedrawTheBar) {
    const test_support::temp_dir dir("/tmp/pirl_menu_");
    ASSERT_FALSE(dir.path.empty());
    const std::string out = dir.file("bar.ps");
    // The printer port and page label set below are global, so the old settings are kept and put
    // back at the end.
    print_settings saved = g_print;
    set_print_port(out.c_str());
    set_page_label("LAB");
    const std::vector<uint8_t> bar_before = snapshot();
    for (int key : {16, 23}) {  // Ctrl-P, Ctrl-W
        keys({key});
        check_then([&] {
            EXPECT_EQ(snapshot(), bar_before) << "the bar was not redrawn after printing";
        }, KEY_BREAK);
        // With a delay of 1 the key is due one millisecond after the print key was taken. A wait
        // with a timeout of 0 leaves the virtual clock where it is and reports nothing, while a
        // delay of 0 would make the key ready at once.
        script().back().delay = 1;  // not taken by the poll while printing
        menu_bar_loop();
        std::FILE* f = std::fopen(out.c_str(), "rb");
        ASSERT_NE(f, nullptr) << key;
        // Holds the 23 header characters and a zero byte, so the buffer can be compared as a
        // string.
        char head[24] = {};
        EXPECT_EQ(std::fread(head, 1, 23, f), 23u);
        std::fclose(f);
        EXPECT_STREQ(head, "%!PS-Adobe-2.0 EPSF-2.0");
        // Removed so that the second key's pass cannot read the file left by the first.
        std::remove(out.c_str());
    }
    g_print = saved;
}

}  // namespace
