// The file pick list over a directory of 40 matching files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/menu.h"
#include "framework/pick_file.h"
#include "framework/screen.h"
#include "tests/framework/menu_script.h"
#include "tests/support/files.h"

using namespace dialog_test;

namespace {

// The list is tested over f01.dat to f40.dat; the leading zero makes alphabetical order the same
// as numeric order. The global file_name takes the pattern into pick_file and brings the chosen
// path out, so the pattern must be set again after a choice. A choice returns 27, Esc or a click
// outside returns 0, and Tab or an empty match returns 'N'.
std::string name_of(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "f%02d.dat", n);
    return b;
}

// "f07.dat" padded to the shown width.
std::string shown(int n) {
    // The text log is compared exactly, so the bare name would not match the padded row.
    std::string s = name_of(n);
    s.resize(PICK_NAME_WIDTH, ' ');
    return s;
}

class PickFile : public DialogTest {
protected:
    std::string dir;
    std::string pattern;

    void SetUp() override {
        DialogTest::SetUp();
        // A bar set by an earlier test would still be in place, and the positions used below count
        // on there being none.
        set_menu_bar(nullptr);
        dir = test_support::make_temp_dir("/tmp/pirl_pick_");
        ASSERT_FALSE(dir.empty()) << "could not make a scratch directory";
        // Created in a shuffled order: the list must come out sorted anyway.
        std::vector<int> order(40);
        for (int i = 0; i < 40; ++i) order[static_cast<size_t>(i)] = i + 1;
        // The fixed seed gives the same shuffled order on each run.
        std::mt19937 rng(7);
        std::shuffle(order.begin(), order.end(), rng);
        for (int n : order) touch(name_of(n));
        // None of the next four may be listed. The hidden file and the directory do end in .dat:
        // the first would sort before f01.dat, and the second after f40.dat, where Ctrl-End would
        // land on it.
        touch("notes.txt");
        touch("g01.dat.bak");
        touch(".hidden.dat");
        mkdir((dir + "/sub.dat").c_str(), 0700);  // not a regular file
        pattern = dir + "/*.dat";
        set_file(pattern);
        // The directory is kept with its closing slash, unlike `dir`.
        std::snprintf(file_dir, sizeof file_dir, "%s/", dir.c_str());
        set_pick_preview(nullptr);
        set_pick_loader(nullptr);
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed to make the directory, and then there is no tree to
        // remove.
        if (!dir.empty()) test_support::remove_tree(dir);
        file_dir[0] = '\0';
        DialogTest::TearDown();
    }
    // A failed ASSERT leaves only this function, so SetUp carries on with the next file.
    void touch(const std::string& name) { ASSERT_TRUE(test_support::write_file(dir + "/" + name, name)) << name; }
    static void set_file(const std::string& s) { std::snprintf(file_name, sizeof file_name, "%s", s.c_str()); }
    std::string chosen(int n) const { return dir + "/" + name_of(n); }

    // Geometry of the list: no menu bar, so its left edge is 0.
    static int list_top() { return 6 * g_screen.row_height; }
    static int name_y(int row) { return list_top() + (row + 1) * g_screen.baseline_offset; }
    // Background of the padding of the name on that row: white when selected.
    static int row_background(int row) {
        // Column 22 lies well past the 7 characters of a name, so the pixel shows background and
        // never part of a letter.
        return get_pixel(g_screen.char_width * 22, name_y(row) - 2);
    }
};

TEST_F(PickFile, CtrlEndShowsTheLastPageAndTheSamePatternReturnsThere) {
    uint64_t mark = screen_text_log_last();
    check_then([&] {
        for (int n = 1; n <= 15; ++n) EXPECT_TRUE(drawn_exactly(shown(n).c_str(), mark)) << n;
        EXPECT_FALSE(drawn_exactly(shown(16).c_str(), mark));
        EXPECT_EQ(row_background(0), COLOR_WHITE);
        EXPECT_EQ(row_background(1), COLOR_GREEN);
        // Moving the mark on makes the next check see only what Ctrl-End drew. The list shows 15
        // names, so the last page runs from 40 - 15 + 1 = 26.
        mark = screen_text_log_last();
    }, KEY_CTRL_END);
    check_then([&] {
        for (int n = 26; n <= 40; ++n) EXPECT_TRUE(drawn_exactly(shown(n).c_str(), mark)) << n;
        EXPECT_FALSE(drawn_exactly(shown(25).c_str(), mark));
        EXPECT_EQ(row_background(14), COLOR_WHITE);
        EXPECT_EQ(row_background(0), COLOR_GREEN);
    }, KEY_ENTER);
    EXPECT_EQ(pick_file(0), 27);
    EXPECT_EQ(std::string(file_name), chosen(40));

    // file_name now holds the chosen path. With the pattern put back, the list opens on the page
    // and row where it was left.
    set_file(pattern);
    mark = screen_text_log_last();
    check_then([&] {
        EXPECT_TRUE(drawn_exactly(shown(26).c_str(), mark));
        EXPECT_FALSE(drawn_exactly(shown(1).c_str(), mark));
        EXPECT_EQ(row_background(14), COLOR_WHITE);
    }, KEY_ENTER);
    EXPECT_EQ(pick_file(0), 27);
    EXPECT_EQ(std::string(file_name), chosen(40));
}

TEST_F(PickFile, NavigationKeys) {
    // Page Down first goes to the last name shown, 15, then a page further to 30; another page
    // would be 45, so it stops at 40. Page Up mirrors this from the end: 26, then 11, then 1.
    struct {
        std::vector<int> keys;
        int chosen;
    } cases[] = {
        {{}, 1},
        {{KEY_DOWN, KEY_DOWN, KEY_DOWN}, 4},
        {{KEY_UP}, 1},                               // stays at the top
        {{KEY_PGDN}, 15},                            // the last shown
        {{KEY_PGDN, KEY_PGDN}, 30},                  // then a page down
        {{KEY_PGDN, KEY_PGDN, KEY_PGDN}, 40},        // the last page stays full
        {{KEY_PGDN, KEY_PGDN, KEY_PGDN, KEY_PGDN}, 40},
        {{KEY_END}, 15},
        {{KEY_END, KEY_HOME}, 1},
        {{KEY_CTRL_END, KEY_PGUP}, 26},              // the first shown
        {{KEY_CTRL_END, KEY_PGUP, KEY_PGUP}, 11},    // then a page up
        {{KEY_CTRL_END, KEY_PGUP, KEY_PGUP, KEY_PGUP, KEY_PGUP}, 1},
        {{KEY_CTRL_END, KEY_CTRL_HOME}, 1},
        {{KEY_CTRL_END, KEY_DOWN}, 40},              // stays at the bottom
        {{KEY_CTRL_END, KEY_HOME, KEY_UP}, 25},      // scrolls one name up
        {std::vector<int>(15, KEY_DOWN), 16},        // scrolls one name down
        {{KEY_F4, 'a', KEY_DOWN}, 2},                // other keys are ignored
    };
    for (const auto& c : cases) {
        // The list remembers its place between calls with the same pattern, so each case first
        // returns to the top.
        keys({KEY_CTRL_HOME});
        for (int k : c.keys) keys({k});
        keys({KEY_ENTER});
        set_file(pattern);
        EXPECT_EQ(pick_file(0), 27);
        EXPECT_EQ(std::string(file_name), chosen(c.chosen)) << "keys: " << c.keys.size();
    }
}

TEST_F(PickFile, LeavingWithoutAChoice) {
    const std::vector<uint8_t> before = snapshot();
    struct {
        int key;
        int result;
    } cases[] = {{KEY_ESC, 0}, {KEY_TAB, 'N'}};
    for (const auto& c : cases) {
        keys({KEY_DOWN, c.key});
        EXPECT_EQ(pick_file(0), c.result);
        // Leaving without a choice keeps the pattern in file_name, so the next call needs no
        // set_file.
        EXPECT_EQ(std::string(file_name), pattern);
        EXPECT_EQ(snapshot(), before);
    }
    click(600, 400);  // outside the list
    EXPECT_EQ(pick_file(0), 0);
    EXPECT_EQ(snapshot(), before);

    keys({KEY_BREAK});  // the list stays on the screen
    EXPECT_EQ(pick_file(0), 0);
    // The cleared screen is blue, so green here means the list has not been taken away.
    EXPECT_EQ(row_background(0), COLOR_GREEN);
}

TEST_F(PickFile, NothingMatchesReportsAndReturnsN) {
    set_file(dir + "/*.xyz");
    const uint64_t mark = screen_text_log_last();
    keys({' '});  // closes the message box
    EXPECT_EQ(pick_file(0), 'N');
    EXPECT_TRUE(drawn_exactly("Warning: File not found!", mark));
    EXPECT_TRUE(drawn_exactly(file_name, mark));
}

TEST_F(PickFile, ClickSelectsThenChooses) {
    const int x = 3 * g_screen.char_width;
    // Rows count from 0, so row 3 is the fourth name, f04.dat. The point lies half a line below
    // the row's top edge.
    const int y = list_top() + 3 * g_screen.baseline_offset + g_screen.baseline_offset / 2;  // row 3
    click(x, y);
    click(x, y);
    EXPECT_EQ(pick_file(0), 27);
    EXPECT_EQ(std::string(file_name), chosen(4));
}

std::vector<std::string> g_previewed;
std::vector<int> g_loaded;

// Fills the lines it needs and returns how many are in use, here 2.
int preview(const char* path, char lines[PICK_PREVIEW_LINES][PICK_PREVIEW_WIDTH + 1]) {
    g_previewed.push_back(path);
    const char* base = std::strrchr(path, '/');
    std::snprintf(lines[0], PICK_PREVIEW_WIDTH + 1, "Path: %s", base ? base + 1 : path);
    const std::string two = "Line two is longer than twenty-six";
    std::memcpy(lines[1], two.data(), PICK_PREVIEW_WIDTH);  // no terminator: the list cuts it
    return 2;
}
void loader(int result) { g_loaded.push_back(result); }

// The result becomes the form's next key and closes it, so the script needs no Esc after the
// choice.
int open_file(void**) { return pick_file(1); }

TEST_F(PickFile, PreviewAfterTheSelectionRestsAndTheLoaderRunsAfterTheForm) {
    g_previewed.clear();
    g_loaded.clear();
    set_pick_preview(preview);
    set_pick_loader(loader);
    menu_item form[] = {
        {"&Open File", nullptr, ITEM_ACTION, 0, 0, 1, open_file, nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
    };
    uint64_t mark = 0;
    keys({'o'});
    keys({KEY_DOWN});           // at once: no preview of f01
    // The checks are attached to the last queued step because key_after takes none. Each runs when
    // its 400 ms have passed but before its key moves the selection, so the preview on screen
    // still belongs to the resting file.
    key_after(400, KEY_DOWN);   // f02 rests long enough
    script().back().check = [&] {
        EXPECT_TRUE(drawn_exactly("Path: f02.dat", mark));
        EXPECT_TRUE(drawn_exactly("Line two is longer than tw", mark));
        mark = screen_text_log_last();
    };
    key_after(400, KEY_ENTER);
    script().back().check = [&] { EXPECT_TRUE(drawn_exactly("Path: f03.dat", mark)); };
    // The checks hold `mark` by reference, so a value set after queueing them still counts when
    // they run.
    mark = screen_text_log_last();
    EXPECT_EQ(open_menu(100, 20, form), 0);
    EXPECT_EQ(g_previewed, (std::vector<std::string>{chosen(2), chosen(3)}));
    EXPECT_EQ(std::string(file_name), chosen(3));
    EXPECT_EQ(g_loaded, std::vector<int>{0});
}

TEST_F(PickFile, MatchRules) {
    // A star may stand for nothing, but each letter needs its own character: "a*a" fails on "a",
    // while "a**" matches it. "*a*b" fails on "xxaxxbxx" because the name goes on after its b.
    // Case is ignored.
    struct {
        const char* pattern;
        const char* name;
        int match;
    } cases[] = {
        {"*.dat", "f01.dat", 1}, {"*.dat", "f01.dat.bak", 0}, {"f??.dat", "f01.dat", 1},
        {"f?.dat", "f01.dat", 0}, {"*", "", 1}, {"*a*b*", "xxaxxbxx", 1}, {"*a*b", "xxaxxbxx", 0},
        {"F01.DAT", "f01.dat", 1}, {"*.CAL", "probe.cal", 1}, {"*.CAL", "probe.cab", 0}, {"a*a", "a", 0}, {"a**", "a", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
