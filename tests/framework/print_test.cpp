// Screen printing: EPS decoded and rendered by Ghostscript, PCL decoded back
// into pixels, print commands, destinations and settings.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/menu.h"
#include "framework/printing/print.h"
#include "framework/screen.h"
#include "tests/framework/menu_script.h"
#include "tests/support/files.h"

using namespace dialog_test;

namespace {

using test_support::dir_names;
using test_support::exists;
using test_support::read_file;

// The print colour table, written out from the palette roles: dark colours
// (0-7) print white, the bright ones as these 4-bit RGB digits.
const char* const EXPECTED_COLOUR[16] = {
    "FFF", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF",
    "000", "009", "080", "064", "900", "606", "840", "333",
};

// A null name closes the list, so the bar has three items. The label test takes the bar as 3 * 48
// pixels wide; an item added or renamed here has to be matched there.
const bar_item BAR[] = {{"&File", nullptr}, {"&Test", nullptr}, {"&Info", nullptr}, {nullptr, nullptr}};

// The test screen: a menu bar, then one vertical stripe of 40 pixels per
// palette colour, with a black-and-white checker in the lower right corner.
class Print : public DialogTest {
protected:
    // Scratch directory for the printed files; SetUp makes it and TearDown removes it with its
    // contents.
    std::string dir;
    // Copy of the global g_print from before the test, put back by TearDown so that a port or
    // label set in one test does not reach the next.
    print_settings saved;

    void SetUp() override {
        DialogTest::SetUp();
        saved = g_print;
        dir = test_support::make_temp_dir("/tmp/pirl_print_test_");
        // This does not stop SetUp, so dir can stay empty; TearDown checks for that before it
        // removes the tree.
        EXPECT_FALSE(dir.empty()) << "could not make a scratch directory";
        set_menu_bar(BAR);
        draw_menu_bar();
        // 16 stripes of 40 pixels fill the 640 columns, so below the bar the colour at x is x /
        // 40. Starting at row 20 leaves the menu bar above untouched.
        for (int c = 0; c < 16; ++c) fill_rect(40 * c, 20, 40 * c + 39, 479, c);
        // The checker has squares of 4 pixels and covers the lower ends of stripes 14 and 15 (560
        // / 40 = 14). Tests that sample stripe colours must stay above row 400.
        for (int y = 400; y < 480; ++y)
            for (int x = 560; x < 640; ++x) set_pixel(x, y, ((x / 4 + y / 4) % 2) ? COLOR_WHITE : COLOR_BLACK);
        set_print_title("SOBU");
    }
    void TearDown() override {
        g_print = saved;
        if (!dir.empty()) test_support::remove_tree(dir);
        set_menu_bar(nullptr);
        DialogTest::TearDown();
    }
    // The path comes back by value, so its c_str() lives only to the end of the calling
    // expression. That is enough for set_print_port, which keeps its own cut copy in g_print.port.
    std::string out(const char* name) const { return dir + "/" + name; }
};

// ---- EPS ---------------------------------------------------------------------

struct eps_picture {
    std::vector<std::string> header;  // lines up to and including the image operator
    std::vector<std::string> rows;    // the pixel lines
    std::string trailer;
};

// Splits on two markers: the image operator ends the header and "showpage" goes to the trailer.
// Another line after the operator counts as a row, even one after "showpage", so stray output
// shows up in the callers' check for 640 rows.
eps_picture split_eps(const std::string& text) {
    eps_picture p;
    std::istringstream in(text);
    std::string line;
    bool data = false;
    while (std::getline(in, line)) {
        if (!data) {
            p.header.push_back(line);
            // The line is stored before the flag changes, which keeps the operator itself as the
            // last header line.
            data = line == "image" || line == "false 3 colorimage";
        } else if (line == "showpage") {
            p.trailer = line;
        } else {
            p.rows.push_back(line);
        }
    }
    return p;
}

// The hex code printed for screen pixel (x, y): line x runs from the bottom
// row to the top row.
std::string eps_code(const eps_picture& p, int x, int y, int digits) {
    const std::string& row = p.rows[static_cast<size_t>(x)];
    // A row holds one screen column from the bottom up, so y = 479 is at offset 0 and, with 3
    // digits per pixel, y = 0 is at offset 479 * 3 = 1437.
    return row.substr(static_cast<size_t>((479 - y) * digits), static_cast<size_t>(digits));
}

// Expected pixels are worked out from a snapshot of the screen and not from the stripe layout, so
// the menu bar and the checker are compared as well.
TEST_F(Print, EpsHeaderAndEveryPixelThroughTheColourTable) {
    struct {
        int type, orientation;
        const char* bbox;
        bool rotated;
        const char* op;
        int digits;
    } cases[] = {
        {PRINT_COLOR_POSTSCRIPT, PRINT_PORTRAIT, "0 324 612 792", true, "false 3 colorimage", 3},
        {PRINT_COLOR_POSTSCRIPT, PRINT_LANDSCAPE, "0 0 612 792", false, "false 3 colorimage", 3},
        {PRINT_POSTSCRIPT, PRINT_PORTRAIT, "0 324 612 792", true, "image", 1},
    };
    const std::vector<uint8_t> screen = snapshot();
    for (const auto& c : cases) {
        set_print_port(out("p.eps").c_str());
        set_print_type(c.type);
        set_print_orientation(c.orientation);
        set_page_label("");
        ASSERT_EQ(print_screen(), PRINT_OK);
        eps_picture p = split_eps(read_file(out("p.eps")));
        std::vector<std::string> expected = {
            "%!PS-Adobe-2.0 EPSF-2.0", "%%Creator: GRVLT SoBu", "", "%%Title: SOBU",
            std::string("%%BoundingBox: ") + c.bbox, "%%Pages 1", "%%EndComments", "%%Page: 1 1",
            "/picstr 480 string def",
        };
        // Only portrait has this line. The 540 x 720 picture area shrinks by 0.75 to 405 x 540
        // points and turns a quarter, which puts it in the upper part of the page and explains the
        // box from 324 to 792.
        if (c.rotated) expected.push_back("606 324 translate 90 rotate 0.75 0.75 scale");
        expected.push_back("36 36 moveto currentpoint translate 540 720 scale");
        // The image is 480 samples wide and 640 high at 4 bits, because an image row is a screen
        // column. One sample is thus one hex digit, and a colour pixel takes three.
        expected.push_back("480 640 4 [480 0 0 -640 0 640] {currentfile picstr readhexstring pop}");
        expected.push_back(c.op);
        // This has to stop the test on a mismatch, since p.header[2] is indexed right after it.
        ASSERT_EQ(p.header.size(), expected.size());
        // The date differs from run to run, so only its prefix and its length are checked. The
        // line is then emptied to match the empty entry at index 2 of the expected list.
        EXPECT_EQ(p.header[2].rfind("%%CreationDate: ", 0), 0u);
        EXPECT_EQ(p.header[2].size(), std::string("%%CreationDate: Tue Dec 15 07:13:51 2026").size());
        p.header[2].clear();
        EXPECT_EQ(p.header, expected);
        ASSERT_EQ(p.rows.size(), 640u);
        EXPECT_EQ(p.trailer, "showpage");
        // Mismatches are counted and reported once; a check per pixel could give 307200 failure
        // messages for a single wrong offset.
        int wrong = 0;
        for (int x = 0; x < 640; ++x) {
            ASSERT_EQ(p.rows[static_cast<size_t>(x)].size(), 480u * static_cast<size_t>(c.digits));
            for (int y = 0; y < 480; ++y) {
                int colour = screen[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)];
                // In the one-digit format colours 8 to 15 print black (0) and 0 to 7 white (F).
                // Colour 14 is therefore "840" in colour but "0" here.
                std::string want = c.digits == 3 ? EXPECTED_COLOUR[colour] : (colour > 7 ? "0" : "F");
                wrong += eps_code(p, x, y, c.digits) != want;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(snapshot(), screen) << "printing changed the screen";
    }
}

TEST_F(Print, LabelCoversTheBarOnThePrintAndTheBarIsRedrawnAfterwards) {
    // No print type is set here. The codes are read three digits wide, so the test relies on
    // g_print still holding the default colour PostScript.
    set_print_port(out("l.eps").c_str());
    set_page_label("Varnholt");
    const std::vector<uint8_t> screen = snapshot();
    ASSERT_EQ(print_screen(), PRINT_OK);
    EXPECT_EQ(snapshot(), screen);
    eps_picture p = split_eps(read_file(out("l.eps")));
    ASSERT_EQ(p.rows.size(), 640u);
    // The bar (3 items of 48 pixels, rows 0 ... row_height) prints as the
    // blue bar colour (white) with the white label text (dark grey) on it.
    const int bar_right = 3 * 48, rh = g_screen.row_height, label_right = 4 + 8 * 8;
    // The label starts at x = 4 and has 8 letters of 8 pixels, so dark grey counts as text from x
    // = 4 to 67. Dark grey elsewhere in the bar, or a different dark colour, goes into other.
    int text = 0, other = 0;
    for (int x = 0; x <= bar_right; ++x)
        for (int y = 0; y <= rh; ++y) {
            std::string code = eps_code(p, x, y, 3);
            if (code == "333" && x >= 4 && x < label_right) ++text;
            else if (code != "FFF") ++other;
        }
    EXPECT_GT(text, 40);   // eight letters
    EXPECT_EQ(other, 0);   // no frame, item text or highlight of the bar
    // Right of the bar the screen is printed as it is.
    EXPECT_EQ(eps_code(p, bar_right + 5, 5, 3), "FFF");
}

// Ghostscript renders the page; the screen must appear turned as the page
// layout says, its colours through the print colour table.
struct rgb {
    int r, g, b;
};

struct ppm {
    // Pixels are three bytes each, row after row from the top. The accessor at() does no range
    // check, so callers first make sure that the page is 612 x 792.
    int w = 0, h = 0;
    std::vector<unsigned char> data;
    rgb at(int x, int y) const {
        size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
        return {data[i], data[i + 1], data[i + 2]};
    }
};

// Runs Ghostscript at 72 dpi, so one output pixel is one point, on a fixed 612 x 792 page that the
// picture cannot resize. Both paths go between single quotes unchanged and so must not contain
// one. The result is false if the command fails or the image is not a complete 8-bit P6 file.
bool render(const std::string& eps, const std::string& ppm_path, ppm* out) {
    std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -dDEVICEWIDTHPOINTS=612 "
                      "-dDEVICEHEIGHTPOINTS=792 -dFIXEDMEDIA -sOutputFile='" + ppm_path + "' '" + eps + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    std::string s = read_file(ppm_path);
    // Header: "P6", width, height, maxval, separated by white space, with
    // "#" comments to the end of their line; one white-space byte before the data.
    std::vector<std::string> fields;
    size_t pos = 0;
    while (fields.size() < 4 && pos < s.size()) {
        // A comment is skipped up to its line end, which the next pass then drops as white space.
        if (s[pos] == '#') {
            pos = s.find('\n', pos);
            if (pos == std::string::npos) return false;
        } else if (std::isspace(static_cast<unsigned char>(s[pos]))) {
            ++pos;
        } else {
            size_t end = pos;
            while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
            fields.push_back(s.substr(pos, end - pos));
            pos = end;
        }
    }
    if (fields.size() != 4 || fields[0] != "P6" || fields[3] != "255") return false;
    out->w = std::stoi(fields[1]);
    out->h = std::stoi(fields[2]);
    size_t n = static_cast<size_t>(out->w) * static_cast<size_t>(out->h) * 3;
    // The loop stops right behind the fourth field, so pos is at the single white-space byte after
    // maxval and the pixels begin one further. Skipping more would eat pixel bytes that happen to
    // look like white space.
    size_t start = pos + 1;
    // Without this check a truncated file would make the assign below run past the end of the
    // string.
    if (s.size() < start + n) return false;
    out->data.assign(s.begin() + static_cast<long>(start), s.begin() + static_cast<long>(start + n));
    return true;
}

rgb from_code(const char* code) {
    // Multiplying by 17 spreads a hex digit over the 0 to 255 range: F gives 15 * 17 = 255, and
    // "840" becomes (136, 68, 0). Only upper-case letters are understood.
    auto d = [](char c) { return (c >= 'A' ? c - 'A' + 10 : c - '0') * 17; };
    return {d(code[0]), d(code[1]), d(code[2])};
}

TEST_F(Print, GhostscriptShowsTheScreenTurnedByOrientation) {
    struct {
        int type, orientation;
        // page position (72 dpi, from the top left) of screen point (sx, sy)
        double x0, xs_x, xs_y, y0, ys_x, ys_y;
    } cases[] = {
        // Portrait: upright, 540 x 405 points, from (39, 36).
        {PRINT_COLOR_POSTSCRIPT, PRINT_PORTRAIT, 39, 0.84375, 0, 36, 0, 0.84375},
        // Landscape: turned, screen top on the right, 720 x 540 points.
        {PRINT_COLOR_POSTSCRIPT, PRINT_LANDSCAPE, 576, 0, -1.125, 36, 1.125, 0},
        {PRINT_POSTSCRIPT, PRINT_LANDSCAPE, 576, 0, -1.125, 36, 1.125, 0},
    };
    set_page_label("");
    for (const auto& c : cases) {
        set_print_port(out("g.eps").c_str());
        set_print_type(c.type);
        set_print_orientation(c.orientation);
        ASSERT_EQ(print_screen(), PRINT_OK);
        ppm page;
        ASSERT_TRUE(render(out("g.eps"), out("g.ppm"), &page)) << "Ghostscript (package ghostscript) failed";
        ASSERT_EQ(page.w, 612);
        ASSERT_EQ(page.h, 792);
        // Maps a screen point to a page pixel with the factors of the case. In portrait (20, 100)
        // gives x = 39 + 16.875 and y = 36 + 84.375, so pixel (55, 120). In landscape it gives x =
        // 576 - 112.5 and y = 36 + 22.5, so (463, 58).
        auto page_at = [&](double sx, double sy) {
            int px = static_cast<int>(c.x0 + c.xs_x * sx + c.xs_y * sy);
            int py = static_cast<int>(c.y0 + c.ys_x * sx + c.ys_y * sy);
            return page.at(px, py);
        };
        for (int colour = 0; colour < 16; ++colour) {
            rgb want = c.type == PRINT_COLOR_POSTSCRIPT ? from_code(EXPECTED_COLOUR[colour])
                                                        : (colour > 7 ? rgb{0, 0, 0} : rgb{255, 255, 255});
            // The samples lie in the middle of a stripe, 20 pixels from its edges, and above the
            // checker that starts at row 400, so smoothing at borders cannot disturb them. The
            // tolerance of 2 leaves room for colour rounding.
            for (int sy : {100, 300}) {
                rgb got = page_at(40 * colour + 20, sy);
                EXPECT_NEAR(got.r, want.r, 2) << "colour " << colour << " orientation " << c.orientation;
                EXPECT_NEAR(got.g, want.g, 2) << "colour " << colour;
                EXPECT_NEAR(got.b, want.b, 2) << "colour " << colour;
            }
        }
        // Outside the picture the page is blank.
        rgb corner = page.at(5, 785);
        EXPECT_EQ(corner.r + corner.g + corner.b, 3 * 255);
        // The upright picture ends at 36 + 405 = 441 points from the top, so y = 600 must be
        // blank. The turned picture covers that point, which is why landscape is left out.
        if (c.orientation == PRINT_PORTRAIT) {
            rgb lower_half = page.at(300, 600);
            EXPECT_EQ(lower_half.r + lower_half.g + lower_half.b, 3 * 255);
        }
    }
}

// ---- PCL ---------------------------------------------------------------------

// Decodes a PCL raster page: the escape sequences before the first row, each
// row's bytes, and what follows the last row.
struct pcl_page {
    // Runs up to and including the sequence that starts the raster data.
    std::string prefix;
    std::vector<std::string> rows;
    std::string suffix;
};

// Walks the rows by their stated byte count and does not search for the next escape, since pixel
// bytes may hold any value, the escape byte included. A count that reaches past the end of the
// file makes the parse fail.
bool parse_pcl(const std::string& s, pcl_page* p) {
    const std::string start = "\x1b*r1A";
    size_t pos = s.find(start);
    if (pos == std::string::npos) return false;
    pos += start.size();
    p->prefix = s.substr(0, pos);
    // When the data ends right after a row, pos equals the size; compare allows that and finds no
    // match, so the suffix is empty.
    while (s.compare(pos, 3, "\x1b*b") == 0) {
        size_t w = s.find('W', pos);
        if (w == std::string::npos) return false;
        // The decimal count stands between "*b" and "W": a row of 640 dots is announced as 80
        // bytes.
        size_t n = std::stoul(s.substr(pos + 3, w - pos - 3));
        if (w + 1 + n > s.size()) return false;
        p->rows.push_back(s.substr(w + 1, n));
        pos = w + 1 + n;
    }
    p->suffix = s.substr(pos);
    return true;
}

bool bit(const std::string& row, int j) {
    // The leftmost dot is the highest bit of its byte: dot 10 is in byte 1, shifted down by 5. The
    // cast keeps bytes above 127 from being sign-extended.
    return (static_cast<unsigned char>(row[static_cast<size_t>(j / 8)]) >> (7 - j % 8)) & 1;
}

TEST_F(Print, PclPositionsResolutionAndEveryRasterRow) {
    struct {
        int w, h, orientation;
        // Positions are in decipoints, 720 to the inch, and centre the picture on a page 6120 wide
        // and 7920 high. 640 dots at 150 dpi are 3072 wide, so H is (6120 - 3072) / 2 = 1524.
        // Landscape is centred downwards too: 640 rows at 75 dpi are 6144 high, so V is (7920 -
        // 6144) / 2 = 888.
        const char* prefix;  // after the reset
    } cases[] = {
        {640, 480, PRINT_PORTRAIT, "\x1b&a720V\x1b&a1524H\x1b*t150R\x1b*r1A"},
        {640, 480, PRINT_LANDSCAPE, "\x1b&a888V\x1b&a756H\x1b*t75R\x1b*r1A"},
        {800, 600, PRINT_PORTRAIT, "\x1b&a720V\x1b&a1140H\x1b*t150R\x1b*r1A"},
        {1024, 768, PRINT_PORTRAIT, "\x1b&a720V\x1b&a602H\x1b*t150R\x1b*r1A"},
        {1024, 768, PRINT_LANDSCAPE, "\x1b&a1502V\x1b&a1216H\x1b*t150R\x1b*r1A"},
        {2400, 1800, PRINT_PORTRAIT, "\x1b&a720V\x1b&a180H\x1b*t300R\x1b*r1A"},
        {1000, 750, PRINT_LANDSCAPE, "\x1b&a1560V\x1b&a1260H\x1b*t150R\x1b*r1A"},
    };
    for (const auto& c : cases) {
        // The size is read when the screen opens, and opening an open screen does nothing, so it
        // has to be closed before the new size is set.
        screen_close();
        g_screen.screen_width = c.w;
        g_screen.screen_height = c.h;
        screen_open();
        clear_screen();
        draw_menu_bar();
        // Dark and light pixels everywhere, with odd edges.
        for (int y = 0; y < c.h; y += 3) draw_line(0, y, c.w - 1, (y * 7) % c.h, 8 + y % 8);
        fill_rect(c.w / 3, c.h / 3, c.w / 3 + 17, c.h / 3 + 11, COLOR_YELLOW);
        // The last row gets a pixel in both corners, where a dropped row or column would otherwise
        // be easy to miss.
        set_pixel(c.w - 1, c.h - 1, COLOR_WHITE);
        set_pixel(0, c.h - 1, COLOR_LIGHT_RED);
        const std::vector<uint8_t> screen = snapshot();
        auto dark = [&](int x, int y) { return screen[static_cast<size_t>(y) * c.w + static_cast<size_t>(x)] > 7; };

        set_print_port(out("p.pcl").c_str());
        set_print_type(PRINT_PCL);
        set_print_orientation(c.orientation);
        set_page_label("");
        ASSERT_EQ(print_screen(), PRINT_OK);
        pcl_page p;
        ASSERT_TRUE(parse_pcl(read_file(out("p.pcl")), &p)) << c.w;
        // The literal is split because E is a hex digit: written in one piece, the escape would
        // swallow it.
        EXPECT_EQ(p.prefix, std::string("\x1b" "E\x1b&l0E") + c.prefix) << c.w << "x" << c.h;
        EXPECT_EQ(p.suffix, "\x1b" "E");
        const bool portrait = c.orientation == PRINT_PORTRAIT;
        const int rows = portrait ? c.h : c.w, dots = portrait ? c.w : c.h;
        ASSERT_EQ(static_cast<int>(p.rows.size()), rows);
        int wrong = 0;
        for (int r = 0; r < rows; ++r) {
            const std::string& row = p.rows[static_cast<size_t>(r)];
            ASSERT_EQ(static_cast<int>(row.size()), (dots + 7) / 8);
            // In landscape, page row r is screen column r, read from the bottom: dot 0 of a
            // 480-line screen is y = 479. In portrait, rows and dots match the screen directly.
            for (int j = 0; j < dots; ++j) wrong += bit(row, j) != (portrait ? dark(j, r) : dark(r, c.h - 1 - j));
            // Of these cases only the 1000 x 750 landscape page has padding: 750 dots take 94
            // bytes, which leaves 2 spare bits.
            for (int j = dots; j < static_cast<int>(row.size()) * 8; ++j) wrong += bit(row, j);  // padding clear
        }
        EXPECT_EQ(wrong, 0) << c.w << "x" << c.h;
    }
}

// ---- destinations ------------------------------------------------------------

TEST_F(Print, CommandPortRunsExactlyThatCommandWithTheQuotedTempFile) {
    // The directory name holds a quote, spaces, a variable and backquotes, so the temporary file's
    // path reaches the command in one piece only if it is quoted properly.
    const test_support::temp_dir scratch("/tmp/pirl it's a $HOME `x` dir ");
    const std::string& tmp = scratch.path;
    const char* old_tmpdir = std::getenv("TMPDIR");
    // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
    // old_tmpdir only tells whether the variable was set.
    const std::string saved_tmpdir = old_tmpdir ? old_tmpdir : "";
    setenv("TMPDIR", tmp.c_str(), 1);

    // Shell metacharacters in the command: a function, quotes, ";", "$", a
    // redirection of its own, and output that must go to /dev/null.
    const std::string port = "!f() { cp \"$1\" '" + out("got file.eps") + "'; printf '%s|' \"$#\" \"$@\" > '" +
                             out("args.txt") + "'; echo leaked-to-stdout; }; f";
    // The leading "!" marks a command. The quoted file name is added after the final "f", so the
    // function sees it as $1, and args.txt receives the argument count and the arguments, as in
    // "1|path|".
    ASSERT_EQ(set_print_port(port.c_str()), PRINT_OK);
    set_print_type(PRINT_COLOR_POSTSCRIPT);

    // Catch what the command would write on our standard output.
    std::fflush(stdout);
    // Descriptor 1 itself is redirected, since a child process inherits the descriptor and not our
    // stdout stream. The flushes before and after keep buffered text on the right side of the
    // switch.
    int saved_stdout = dup(1);
    int capture = open(out("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    dup2(capture, 1);
    int status = print_screen();
    std::fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    close(capture);

    EXPECT_EQ(status, PRINT_OK);
    EXPECT_EQ(read_file(out("got file.eps")).rfind("%!PS-Adobe-2.0 EPSF-2.0\n", 0), 0u);
    const std::string args = read_file(out("args.txt"));
    const std::string prefix = "1|" + tmp + "/pirl_print_";
    EXPECT_EQ(args.rfind(prefix, 0), 0u) << args;
    EXPECT_EQ(args.size(), prefix.size() + 6 + 1) << args;  // mkstemp's six characters and "|"
    EXPECT_EQ(dir_names(tmp), std::vector<std::string>{}) << "the temporary file was left behind";
    EXPECT_EQ(read_file(out("stdout.txt")), "");

    // A failing command is reported by status only, and cleans up as well.
    set_print_port("!false");
    EXPECT_EQ(print_screen(), PRINT_ERR_COMMAND);
    EXPECT_EQ(dir_names(tmp), std::vector<std::string>{});

    // A variable that was unset has to be unset again; setting it to an empty string would not be
    // the same.
    if (old_tmpdir) setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST_F(Print, UnwritablePortPrintsNothingAndCarriesOn) {
    // The parent directories do not exist, and printing must fail to open the file without
    // creating them.
    set_print_port(out("missing/dir/screen.ps").c_str());
    set_page_label("Varnholt");
    const std::vector<uint8_t> screen = snapshot();
    EXPECT_EQ(print_screen(), PRINT_ERR_OPEN);
    EXPECT_EQ(snapshot(), screen) << "the label must be cleared and the bar redrawn";
    EXPECT_FALSE(exists(out("missing")));
    EXPECT_STRNE(print_status_text(PRINT_ERR_OPEN), print_status_text(PRINT_OK));
}

TEST_F(Print, DefaultsWriteColourPortraitScreenPsInTheWorkingDirectory) {
    g_print = print_settings{};
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The default port is a relative name, so the test moves into the scratch directory. The file
    // is read before moving back, and the old directory is restored before the checks.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    int status = print_screen();
    std::string text = read_file("screen.ps");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(status, PRINT_OK);
    EXPECT_NE(text.find("%%BoundingBox: 0 324 612 792\n"), std::string::npos);
    EXPECT_NE(text.find("\nfalse 3 colorimage\n"), std::string::npos);
    EXPECT_NE(text.find("%%Title: \n"), std::string::npos);  // no title until a program sets one
}

// ---- settings ------------------------------------------------------------------

TEST_F(Print, SettersAcceptWhatTheSettingsFileAllows) {
    struct {
        int (*set)(const char*);
        const char* value;
        int status;
        int type, orientation;
    } cases[] = {
        {set_print_type_name, "PCL", PRINT_OK, PRINT_PCL, PRINT_PORTRAIT},
        {set_print_type_name, "postscript", PRINT_OK, PRINT_POSTSCRIPT, PRINT_PORTRAIT},
        {set_print_type_name, "Color PostScript", PRINT_ERR_ARGUMENT, PRINT_COLOR_POSTSCRIPT, PRINT_PORTRAIT},
        {set_print_type_name, "PCL5", PRINT_ERR_ARGUMENT, PRINT_COLOR_POSTSCRIPT, PRINT_PORTRAIT},
        {set_print_orientation_name, "LANDSCAPE", PRINT_OK, PRINT_COLOR_POSTSCRIPT, PRINT_LANDSCAPE},
        {set_print_orientation_name, "portrait", PRINT_OK, PRINT_COLOR_POSTSCRIPT, PRINT_PORTRAIT},
        {set_print_orientation_name, "Port", PRINT_ERR_ARGUMENT, PRINT_COLOR_POSTSCRIPT, PRINT_PORTRAIT},
    };
    for (const auto& c : cases) {
        // Starting from the defaults shows that a refused name leaves them alone. Case does not
        // matter but the whole name must match, so "postscript" passes while "PCL5" and "Port" do
        // not.
        g_print = print_settings{};
        EXPECT_EQ(c.set(c.value), c.status) << c.value;
        EXPECT_EQ(g_print.type, c.type) << c.value;
        EXPECT_EQ(g_print.orientation, c.orientation) << c.value;
    }
    EXPECT_EQ(set_print_type(3), PRINT_ERR_ARGUMENT);
    EXPECT_EQ(set_print_orientation(-1), PRINT_ERR_ARGUMENT);

    g_print = print_settings{};
    // An empty port is refused and the old one kept, whereas a text that is too long is cut and
    // still reported as PRINT_OK: 255 characters remain of a port, 79 of a label.
    EXPECT_EQ(set_print_port(""), PRINT_ERR_ARGUMENT);
    EXPECT_STREQ(g_print.port, "screen.ps");
    const std::string long_text(400, 'p');
    EXPECT_EQ(set_print_port(long_text.c_str()), PRINT_OK);
    EXPECT_EQ(std::string(g_print.port), long_text.substr(0, 255));
    EXPECT_EQ(set_page_label(long_text.c_str()), PRINT_OK);
    EXPECT_EQ(std::string(g_print.label), long_text.substr(0, 79));
    // Unlike the port, the label may be empty, which is how the other tests print without one.
    EXPECT_EQ(set_page_label(""), PRINT_OK);
    EXPECT_STREQ(g_print.label, "");
    EXPECT_EQ(set_print_title("RENK"), PRINT_OK);
    EXPECT_STREQ(g_print.title, "RENK");
}

TEST_F(Print, ShellQuoting) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "''"},
        {"/tmp/a b", "'/tmp/a b'"},
        {"it's", "'it'\\''s'"},
        {"$(rm -rf x);`y`|z&\"", "'$(rm -rf x);`y`|z&\"'"},
        {"''", "''\\'''\\'''"},
    };
    // A quote inside the text closes the quoted part, is written as an escaped quote and opens a
    // new part, so "it's" takes three pieces. The other characters need nothing, as the shell
    // leaves them alone between single quotes.
    for (const auto& c : cases) EXPECT_EQ(print_shell_quote(c.in), c.out) << c.in;

    // And what the shell makes of it: the same text back as one argument.
    for (const char* text : {"it's", "a \"b\" $c `d` \\e", "semi;colon"}) {
        // printf with '%s' copies its argument without reading backslashes. Had the text fallen
        // apart into several arguments, they would be joined without the spaces and the comparison
        // would fail.
        std::string cmd = "printf '%s' " + print_shell_quote(text) + " > '" + out("q.txt") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(read_file(out("q.txt")), text);
    }
}

TEST_F(Print, SetupFormEditsPortTypeAndOrientation) {
    g_print = print_settings{};
    // The keys are queued first because print_setup reads them itself. 'p' goes to the port, 't'
    // and 'o' move type and orientation one step on, and the final KEY_ESC leaves the form.
    keys({'p', 11});
    text_keys("lp.out");
    keys({KEY_ENTER, 't', 'o', KEY_ESC});
    // Remembers the end of the text log, so that the checks below count only what the form draws.
    const uint64_t mark = screen_text_log_last();
    print_setup();
    EXPECT_STREQ(g_print.port, "lp.out");
    EXPECT_EQ(g_print.type, PRINT_POSTSCRIPT);  // the last name wraps to the first
    EXPECT_EQ(g_print.orientation, PRINT_LANDSCAPE);
    EXPECT_TRUE(drawn_exactly("Printer Type = PostScript", mark));
    EXPECT_TRUE(drawn_exactly("Orientation = Landscape", mark));
}

}  // namespace
