// The one-line editor: editing keys, storing by kind, the visible field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/form.h"
#include "framework/menu.h"
#include "framework/screen.h"
#include "tests/framework/menu_script.h"

using namespace dialog_test;

namespace {

// Clicks and pixel checks are placed relative to this point: Y - 3 falls inside the field's row, X
// - 5 just left of the field.
constexpr int X = 80, Y = 100;  // the edited text line

// An empty fixture: it gives these tests the scripted keys and the screen of DialogTest under a
// name of their own.
class Editor : public DialogTest {};

// One variable of every kind, set from text; `shown` reads it back.
struct value_box {
    // One more than the editor's longest text, for the terminating zero.
    char text[EDIT_MAX_TEXT + 1] = {};
    int16_t s16 = 0;
    int32_t i32 = 0;
    char ch = 0;
    float f = 0;
    double d = 0;

    // Gives the address the editor stores through. ITEM_INT and ITEM_LONG share one 32-bit
    // variable; a kind without a variable here gives null.
    void* of(int32_t kind) {
        switch (kind) {
        case ITEM_TEXT: return text;
        case ITEM_SHORT: return &s16;
        case ITEM_INT:
        case ITEM_LONG: return &i32;
        case ITEM_CHAR: return &ch;
        case ITEM_FLOAT: return &f;
        case ITEM_DOUBLE: return &d;
        }
        return nullptr;
    }
    // Uses fixed formats of its own rather than the editor's, so a formatting error in the editor
    // cannot hide itself. Four decimals for a float are enough to show 0.0005, which a field of
    // precision 2 cannot.
    std::string shown(int32_t kind) {
        char buf[300];
        switch (kind) {
        case ITEM_TEXT: return text;
        case ITEM_SHORT: std::snprintf(buf, sizeof buf, "%d", s16); break;
        case ITEM_INT:
        case ITEM_LONG: std::snprintf(buf, sizeof buf, "%d", i32); break;
        case ITEM_CHAR: std::snprintf(buf, sizeof buf, "%c", ch); break;
        case ITEM_FLOAT: std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(f)); break;
        case ITEM_DOUBLE: std::snprintf(buf, sizeof buf, "%.6f", d); break;
        default: return "";
        }
        return buf;
    }
};

struct edit_case {
    const char* what;
    int32_t kind;
    int width, precision;
    const char* start;          // initial value, as text stored by kind
    std::vector<int> keys;      // KEY_ENTER / KEY_ESC must end the list
    // The field's width after Enter, -1 after Esc.
    int result;
    const char* stored;         // value afterwards, as value_box::shown gives it
};

// Small numbers among the keys are control codes, counted by letter: 1 is Ctrl-A (Home), 2 Ctrl-B
// (left), 4 Ctrl-D (delete), 5 Ctrl-E (End), 6 Ctrl-F (right), 11 Ctrl-K and 21 Ctrl-U. The cursor
// starts at the first character, so a leading 11 empties the field before typing. What is edited
// is the shown text, not the value: 3276800 in a row of 6 appears as 3.28e6, and replacing its
// last digit by 7 gives 3.28e7, stored as 32800000.
const std::vector<edit_case> EDIT_CASES = {
    {"letter before a short's digits stores 0", ITEM_SHORT, 6, 0, "32000", {'x', KEY_ENTER}, 6, "0"},
    {"Ctrl-K at the start empties a number", ITEM_INT, 6, 0, "1234", {11, KEY_ENTER}, 6, "0"},
    {"Ctrl-K at the start empties a text", ITEM_TEXT, 10, 0, "hello", {11, KEY_ENTER}, 10, ""},
    {"End, Backspace", ITEM_TEXT, 10, 0, "hello", {KEY_END, KEY_BACKSPACE, KEY_ENTER}, 10, "hell"},
    {"Ctrl-E, Ctrl-B, Ctrl-D", ITEM_TEXT, 10, 0, "hello", {5, 2, 4, KEY_ENTER}, 10, "hell"},
    {"Delete under the cursor", ITEM_TEXT, 10, 0, "hello", {6, 6, KEY_DEL, KEY_ENTER}, 10, "helo"},
    {"Delete at the end does nothing", ITEM_TEXT, 10, 0, "ab", {KEY_END, KEY_DEL, KEY_ENTER}, 10, "ab"},
    {"Ctrl-U deletes up to the cursor", ITEM_TEXT, 10, 0, "hello", {KEY_RIGHT, KEY_RIGHT, 21, KEY_ENTER}, 10, "llo"},
    {"Ctrl-K deletes from the cursor", ITEM_TEXT, 10, 0, "hello", {KEY_CTRL_RIGHT, 11, KEY_ENTER}, 10, "h"},
    {"insert in the middle", ITEM_TEXT, 10, 0, "hello", {KEY_RIGHT, 'Z', KEY_ENTER}, 10, "hZello"},
    {"Home after End inserts at the start", ITEM_TEXT, 10, 0, "bc", {KEY_END, 1, 'a', KEY_ENTER}, 10, "abc"},
    {"Left stops at the start", ITEM_TEXT, 10, 0, "bc", {KEY_LEFT, KEY_CTRL_LEFT, 'a', KEY_ENTER}, 10, "abc"},
    {"Right stops at the end", ITEM_TEXT, 10, 0, "ab", {6, 6, 6, 6, 'c', KEY_ENTER}, 10, "abc"},
    {"text grows past width, cut when stored", ITEM_TEXT, 5, 0, "abc", {KEY_END, 'd', 'e', 'f', 'g', KEY_ENTER}, 5, "abcde"},
    {"extended keys and mouse-right are not text", ITEM_TEXT, 5, 0, "a", {KEY_F3, KEY_INS, MOUSE_RIGHT, KEY_ENTER}, 5, "a"},
    {"Esc keeps the value", ITEM_INT, 6, 0, "77", {11, '5', KEY_ESC}, -1, "77"},
    {"numbers keep leading digits", ITEM_LONG, 8, 0, "0", {11, '1', '2', 'x', '3', KEY_ENTER}, 8, "12"},
    {"negative numbers", ITEM_INT, 6, 0, "5", {11, '-', '4', '2', KEY_ENTER}, 6, "-42"},
    {"a short out of range is clamped, not wrapped", ITEM_SHORT, 6, 0, "1", {11, '9', '9', '9', '9', '9', KEY_ENTER}, 6, "32767"},
    {"an int out of range is clamped", ITEM_INT, 12, 0, "1", {11, '-', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', KEY_ENTER}, 12, "-2147483648"},
    {"float", ITEM_FLOAT, 8, 2, "1.5", {11, '2', '.', '2', '5', KEY_ENTER}, 8, "2.2500"},
    {"float shown with its precision and padding", ITEM_FLOAT, 8, 2, "1.5", {KEY_ENTER}, 8, "1.5000"},
    {"not a number stores 0", ITEM_FLOAT, 8, 2, "1.5", {11, 'n', 'a', 'n', KEY_ENTER}, 8, "0.0000"},
    {"double", ITEM_DOUBLE, 10, 3, "0", {11, '-', '1', 'e', '-', '3', KEY_ENTER}, 10, "-0.001000"},
    {"double cut at width before conversion", ITEM_DOUBLE, 4, 1, "0", {11, '1', '2', '3', '4', '5', KEY_ENTER}, 4, "1234.000000"},
    {"char takes the first character", ITEM_CHAR, 1, 0, "L", {4, 'R', 'x', KEY_ENTER}, 1, "R"},
    {"an emptied char keeps its value", ITEM_CHAR, 1, 0, "L", {11, KEY_ENTER}, 1, "L"},
    // Enter on what was shown, unchanged, leaves the variable exactly.
    {"unchanged Enter keeps a float too long for its row", ITEM_FLOAT, 6, 0, "3276800", {KEY_ENTER}, 6, "3276800.0000"},
    {"unchanged Enter keeps digits the precision hides", ITEM_FLOAT, 8, 2, "0.0005", {KEY_ENTER}, 8, "0.0005"},
    {"unchanged Enter keeps a long integer", ITEM_LONG, 4, 0, "192000", {KEY_ENTER}, 4, "192000"},
    {"unchanged Enter keeps a text longer than its row", ITEM_TEXT, 5, 0, "/data/mic/transfer.mat", {KEY_ENTER}, 5, "/data/mic/transfer.mat"},
    {"moving the cursor is no edit", ITEM_TEXT, 5, 0, "abcdefgh", {KEY_END, KEY_HOME, KEY_ENTER}, 5, "abcdefgh"},
    {"an edited longer text is cut to its row", ITEM_TEXT, 5, 0, "abcdefgh", {4, KEY_ENTER}, 5, "bcdef"},
    // A number never loses digits to the row: longer input is refused.
    {"typing past the row is refused", ITEM_FLOAT, 6, 0, "1", {11, '1', '2', '3', '4', '5', '6', '7', KEY_ENTER}, 6, "123456.0000"},
    {"an edited exponent form is stored as typed", ITEM_FLOAT, 6, 0, "3276800", {KEY_END, KEY_BACKSPACE, '7', KEY_ENTER}, 6, "32800000.0000"},
    {"an integer typed with an exponent", ITEM_LONG, 6, 0, "0", {11, '4', '.', '8', 'e', '4', KEY_ENTER}, 6, "48000"},
};

TEST_F(Editor, KeysAndStoringByKind) {
    for (const edit_case& c : EDIT_CASES) {
        value_box v;
        // The width of 200 is far wider than the rows under test, so a start value longer than its
        // row, such as the path in a row of 5, is stored uncut.
        ASSERT_EQ(store_field_value(c.start, 200, c.kind, v.of(c.kind)), 0) << c.what;
        // The keys are queued first, because edit_field does not return until it has read one that
        // ends the edit.
        for (int k : c.keys) keys({k});
        g_screen.field_width = 20;
        EXPECT_EQ(edit_field(X, Y, c.width, c.precision, c.kind, v.of(c.kind)), c.result) << c.what;
        EXPECT_EQ(v.shown(c.kind), c.stored) << c.what;
        // An empty script shows that the edit ended on the last key listed and not on an earlier
        // one.
        EXPECT_TRUE(script().empty()) << c.what;
        // Keys left over by a failed case would otherwise be read by the next one.
        script().clear();
    }
}

TEST(EditorText, NumbersFitTheirRowWithoutLosingWhatTheyAre) {
    // The expected text includes its padding to the width. A value that does not fit is rounded in
    // exponent form: 192000 in a row of 4 has no room for 1.9e5, so it becomes 2e5 and a space. In
    // a row of 2 even the shortest form, 3e6, is longer than the width, and it is given whole.
    struct row {
        const char* what;
        int32_t kind;
        int width, precision;
        double value;
        const char* text;
    } const table[] = {
        {"fits as it is", ITEM_FLOAT, 8, 0, 3276800, "3276800 "},
        {"too long: exponent with the digits that fit", ITEM_FLOAT, 6, 0, 3276800, "3.28e6"},
        {"exponent no longer than the exact value", ITEM_FLOAT, 8, 0, 1e9, "1e9     "},
        {"precision would show only zeros", ITEM_FLOAT, 8, 2, 0.0005, "5e-4    "},
        {"negative and small", ITEM_DOUBLE, 10, 3, -0.00001, "-1e-5     "},
        {"precision and padding as before", ITEM_FLOAT, 8, 2, 1.5, "1.50    "},
        {"zero", ITEM_FLOAT, 6, 1, 0, "0.0   "},
        {"short fits", ITEM_SHORT, 6, 0, 32000, "32000 "},
        {"long too long for its row", ITEM_LONG, 4, 0, 192000, "2e5 "},
        {"nothing fits: the shortest form", ITEM_FLOAT, 2, 0, 3276800, "3e6"},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        int16_t s16 = static_cast<int16_t>(r.value);
        int32_t i32 = static_cast<int32_t>(r.value);
        float f = static_cast<float>(r.value);
        double d = r.value;
        // A kind not named here falls through to the double, so a row with a new kind needs a
        // branch of its own.
        void* v = r.kind == ITEM_SHORT ? static_cast<void*>(&s16)
                  : r.kind == ITEM_LONG ? static_cast<void*>(&i32)
                  : r.kind == ITEM_FLOAT ? static_cast<void*>(&f)
                                         : static_cast<void*>(&d);
        char out[EDIT_MAX_TEXT + 1];
        // The buffer size and the field width are separate limits: the text may exceed the width,
        // as in the last row.
        format_field_value(out, sizeof out, r.width, r.precision, r.kind, v);
        EXPECT_STREQ(out, r.text);
    }
}

TEST_F(Editor, NothingToEditReadsNoKey) {
    int32_t v = 3;
    // In order: no width, no variable, two kinds that are not edited as text, and an unknown kind.
    // No key is queued, so the editor has to return before it asks for one.
    struct {
        int width;
        int32_t kind;
        void* value;
    } cases[] = {{0, ITEM_INT, &v}, {6, ITEM_INT, nullptr}, {6, ITEM_ACTION, &v},
                 {6, ITEM_CHOICE, &v}, {6, 99, &v}};
    for (const auto& c : cases) EXPECT_EQ(edit_field(X, Y, c.width, 0, c.kind, c.value), 0);
    EXPECT_EQ(v, 3);
}

TEST_F(Editor, CtrlCLeavesTheValueAndReturnsZero) {
    int32_t v = 3;
    keys({11, '9', KEY_BREAK});
    // Zero sets the break apart from Esc, which gives -1; in both cases the typed 9 is discarded.
    EXPECT_EQ(edit_field(X, Y, 6, 0, ITEM_INT, &v), 0);
    EXPECT_EQ(v, 3);
}

// Pixel checks while the editor waits for its next key.
int cursor_column() {
    const int cw = g_screen.char_width;
    int found = -1;
    // The scan goes on after a hit, so that a second cursor left behind by a redraw is noticed.
    // The result is -1 if no column has one.
    for (int col = 0; col < g_screen.field_width; ++col) {
        // The cursor outline's bottom edge runs along the text line.
        int x = X + col * cw;
        // Four pixels in from the cell's left edge, so that the sample belongs to this column and
        // not to a neighbour's outline.
        if (get_pixel(x + 4, Y) == g_screen.roles.cursor) {
            EXPECT_EQ(found, -1) << "two cursors";
            found = col;
        }
    }
    return found;
}
// Samples three pixels of the first cell along the text line, where the editor marks text hidden
// to the left.
bool left_dots() {
    int fg = g_screen.roles.edit_fg;
    return get_pixel(X + 2, Y) == fg && get_pixel(X + 4, Y) == fg && get_pixel(X + 6, Y) == fg;
}

TEST_F(Editor, ShortFieldShowsDigitsAndOnePaddingSpace) {
    int16_t v = 32000;
    // Remembers the end of the text log, so that drawn_exactly considers what the editor draws
    // from here on.
    const uint64_t mark = screen_text_log_last();
    // The check is queued like a key: it runs inside edit_field, when the editor next waits for
    // input, and then the key is delivered. Variables it captures by reference must therefore
    // outlive that call.
    check_then([&] {
        EXPECT_TRUE(drawn_exactly("32000 ", mark));
        EXPECT_EQ(cursor_column(), 0);
    }, KEY_ESC);
    g_screen.field_width = 6;
    EXPECT_EQ(edit_field(X, Y, 6, 0, ITEM_SHORT, &v), -1);
}

TEST_F(Editor, LongTextScrollsWithDotsAtTheLeft) {
    char text[41];
    for (int i = 0; i < 40; ++i) text[i] = static_cast<char>('a' + i % 26);
    text[40] = '\0';
    // The field shows 20 characters of a text of 40, so half of it is out of view at any time.
    g_screen.field_width = 20;
    uint64_t mark = screen_text_log_last();
    check_then([&] {
        EXPECT_EQ(cursor_column(), 0);
        EXPECT_TRUE(drawn_exactly("abcdefghijklmnopqrst", mark));  // cut to the field
        mark = screen_text_log_last();
    }, KEY_END);
    // End puts the cursor after character 40. Held in column 10, it makes the view start at 40 -
    // 10 = 30, which leaves ten characters to draw.
    check_then([&] {
        EXPECT_EQ(cursor_column(), 10);  // the middle of the field
        EXPECT_TRUE(left_dots());
        EXPECT_TRUE(drawn_exactly(text + 30, mark));
    }, KEY_HOME);
    check_then([&] {
        EXPECT_EQ(cursor_column(), 0);
        mark = screen_text_log_last();
    }, KEY_END);
    // Clicking left of the field moves the view back by half the field.
    click(X - 5, Y - 3);
    // End had the view at 30 again, and the click takes off half the field, 20 / 2 = 10. The
    // cursor lands on the view's first character, so Ctrl-K keeps characters 0 to 19, the text
    // expected at the end.
    check_then([&] {
        EXPECT_EQ(cursor_column(), 0);
        // The check can still read from text, because the editor leaves the variable alone until
        // Enter.
        EXPECT_TRUE(drawn_exactly(text + 20, mark));  // the view starts at character 20
    }, 11);  // Ctrl-K from character 20
    keys({KEY_ENTER});
    EXPECT_EQ(edit_field(X, Y, 40, 0, ITEM_TEXT, text), 40);
    EXPECT_EQ(std::string(text), "abcdefghijklmnopqrst");
}

TEST_F(Editor, RightArrowScrollsTheCursorJustBeforeTheMiddle) {
    char text[41] = "0123456789012345678901234567890123456789";
    g_screen.field_width = 10;
    for (int i = 0; i < 10; ++i) keys({KEY_RIGHT});
    // Ten steps bring the cursor to character 10. In column 4, one before the middle of a field of
    // 10, it implies a view starting at 6.
    check_then([&] { EXPECT_EQ(cursor_column(), 4); }, 'X');
    keys({KEY_ENTER});
    EXPECT_EQ(edit_field(X, Y, 40, 0, ITEM_TEXT, text), 40);
    // The insertion makes 41 characters, and storing cuts them to the width of 40, so the final 9
    // is lost.
    EXPECT_EQ(std::string(text), std::string("0123456789X01234567890123456789012345678"));
}

TEST_F(Editor, ClicksInsideMoveTheCursorAndOutsideCancel) {
    char text[11] = "abcdef";
    g_screen.field_width = 10;
    const int cw = g_screen.char_width;
    // Two pixels into the cell, clear of the column boundary.
    click(X + 3 * cw + 2, Y - 3);    // column 3
    keys({11});                       // Ctrl-K: "abc"
    // The cursor lands on the c, not after it, so the Z typed next goes in front: abZc.
    click(X + 9 * cw + 2, Y - 3);    // past the text: the last character
    keys({'Z', KEY_ENTER});
    EXPECT_EQ(edit_field(X, Y, 10, 0, ITEM_TEXT, text), 10);
    EXPECT_EQ(std::string(text), "abZc");

    // A click three rows down ends the edit like Esc, with -1, and the text stored by the first
    // edit stays.
    click(X + 2, Y + 3 * g_screen.row_height);  // another row
    EXPECT_EQ(edit_field(X, Y, 10, 0, ITEM_TEXT, text), -1);
    EXPECT_EQ(std::string(text), "abZc");
}

TEST_F(Editor, BufferHoldsAtMost256Characters) {
    char text[300] = "";
    for (int i = 0; i < 260; ++i) keys({'q'});
    keys({KEY_ENTER});
    // The width of 299 would admit all 260 characters, so it is the editor's own limit that drops
    // the last four.
    EXPECT_EQ(edit_field(X, Y, 299, 0, ITEM_TEXT, text), 299);
    EXPECT_EQ(std::strlen(text), 256u);
}

}  // namespace
