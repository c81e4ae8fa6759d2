// The file side of asobu in-process: data-file checks and the pick list's
// preview, the patient record's 132-byte layout, the Open form's rows, the
// loader table and View.
#include "oae/shell/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/menu.h"
#include "framework/screen.h"
#include "oae/shell/actions.h"
#include "oae/shell/patient.h"
#include "oae/shell/shell.h"
#include "signal/tfile.h"
#include "tests/support/run.h"

namespace {

using test_support::run_asobu;
using test_support::run_result;
using test_support::temp_dir;

// ---- an independent writer of tagged data files --------------------------------------
// Lays out a file byte by byte from the format's tables: 512-byte header,
// R records of S samples in B = ceil(S / 256) blocks each, the index block
// at block N + 1 and the record headers after it.
void put16(std::string& b, size_t at, int v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& b, size_t at, int v) {
    put16(b, at, v & 0xffff);
    put16(b, at + 2, (v >> 16) & 0xffff);
}

struct tagged_spec {
    const char* name = "TEOAE";
    int format = 11111;
    int signature = -32000;
    int records = 3, samples = 256;
    std::string patient;  // 132 bytes for index offset 22
    size_t cut = 0;       // bytes removed from the end
};

std::string tagged_bytes(const tagged_spec& s) {
    const int b = (s.samples + 255) / 256, n = s.records * b;
    std::string f(static_cast<size_t>(512 * (n + 2 + s.records)), '\0');
    put16(f, 10, n);
    put32(f, 116, 1);
    put16(f, 120, 1);
    put16(f, 122, 3200);  // 32 kHz
    put16(f, 124, s.signature);
    put16(f, 126, s.format);
    memcpy(&f[128], s.name, strlen(s.name));
    const size_t index = static_cast<size_t>(512 * (n + 1));
    put16(f, index + 0, s.records);
    put16(f, index + 2, s.samples);
    put16(f, index + 6, s.records);
    if (!s.patient.empty()) memcpy(&f[index + 22], s.patient.data(), 132);
    for (int r = 1; r <= s.records; ++r) {
        const size_t h = static_cast<size_t>(512 * (n + 1 + r));
        put16(f, h + 0, r);
        put32(f, h + 4, b * (r - 1) + 1);
        put16(f, h + 8, 8);
    }
    f.resize(f.size() - s.cut);
    return f;
}

// A patient block laid out from the table of the 132-byte layout.
std::string patient_bytes(const char* comment, const char* threshold, const char* last,
                          const char* first, char ear, const char* id, const char* birth) {
    std::string b(132, '\0');
    auto put = [&](size_t at, size_t size, const char* t) { memcpy(&b[at], t, strnlen(t, size)); };
    put(0, 70, comment);
    put(70, 12, threshold);
    put(82, 13, last);
    put(95, 12, first);
    b[107] = ear;
    put(108, 12, id);
    put(120, 12, birth);
    return b;
}

const char DPOAE_HEADER[] =
    ";DPOAE\n"
    ";LastName:  Miller-Lang\n"
    ";FirstName: Anna\n"
    ";Ear: Right\n"
    ";ID: ID-2021-0042\n"  // 12 characters: the ID keeps 11
    ";Dob:   12-Mar-1980\n"
    ";Threshold: 15 dB\n"
    ";Comment: follow-up after noise exposure at work\n"
    ";Date: 05-Jan-2021\n"
    ";F2     F1      L2    L1     T    Ldp    Ndp    Rep    <dp    AvT\n"
    "1000.0  833.3  65.0  55.0   1.0    5.1  -10.2    0.0   12.0   1.1\n"
    ";Comment F1: 833/5000  L1: 65/65\n";

using lines_t = char[PICK_PREVIEW_LINES][PICK_PREVIEW_WIDTH + 1];

std::vector<std::string> preview(int type, const std::string& path) {
    lines_t lines;
    memset(lines, 'x', sizeof lines);
    int n = file_preview_lines(type, path.c_str(), lines);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.emplace_back(lines[i]);
    return out;
}

}  // namespace

TEST(FilePreview, LinesForEachKindOfFile) {
    temp_dir dir;
    const std::string dpoae = dir.file("A.DAT", DPOAE_HEADER);
    // Keys in any case, "=" as separator, blank lines first, the trailer's
    // "Comment F1" not taken for the comment, an ear of "?" leaves "L".
    const std::string loose = dir.file(
        "B.DAT", "\n  ;DPOAE  extra\n;lastname=Ek\n;EAR: ?\n;comment F1: 1/2\n;COMMENT:   x\n;Comment: y\n");
    const std::string crlf = dir.file("C.DAT", ";DPOAE\r\n;FirstName: Bo\r\n");
    const std::string not_dp = dir.file("D.DAT", ";DPOAEX\n;LastName: No\n");
    auto tagged = [&](const char* name, auto change) {
        tagged_spec s;
        change(s);
        return dir.file(name, tagged_bytes(s));
    };
    const std::string teoae = tagged("A.TOK", [](tagged_spec& s) {
        s.patient = patient_bytes("fine", "20", "Okafor", "Chidi", 'R', "P77", "1970-01-01");
    });
    const std::string cal = tagged("O.TOK", [](tagged_spec& s) { s.name = "DPOAE.CAL"; });
    const std::string code = tagged("F.TOK", [](tagged_spec& s) { s.format = 1; });
    const std::string cut = tagged("T.TOK", [](tagged_spec& s) { s.cut = 600; });
    const std::string sig = tagged("S.TOK", [](tagged_spec& s) { s.signature = 0; });
    const std::string missing = dir.path + "/none.DAT";
    // Special files: never waited for, never read without end.
    const std::string fifo = dir.path + "/P.DAT";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const std::string subdir = dir.path + "/Q.DAT";
    EXPECT_EQ(mkdir(subdir.c_str(), 0755), 0);
    // 2 GiB (sparse) after the patient lines, in one line without an end:
    // only the first 256 KiB are read.
    const std::string huge = dir.file("H.DAT", ";DPOAE\n;LastName: Big\n;Comment: ");
    EXPECT_EQ(truncate(huge.c_str(), off_t(2) << 30), 0);

    struct {
        int type;
        std::string path;
        std::vector<std::string> want;
    } cases[] = {
        {FILE_TYPE_DPOAE, dpoae,
         {"Last Name : Miller-Lang   ", "First Name: Anna          ", "Ear: R, ID: ID-2021-004   ",
          "Birthdate: 12-Mar-1980    ", "Threshold: 15 dB          ", "Comment: follow-up after n"}},
        {FILE_TYPE_DPOAE, loose,
         {"Last Name : Ek            ", "First Name:               ", "Ear: L, ID:               ",
          "Birthdate:                ", "Threshold:                ", "Comment: x                "}},
        {FILE_TYPE_DPOAE, crlf,
         {"Last Name :               ", "First Name: Bo            ", "Ear: L, ID:               ",
          "Birthdate:                ", "Threshold:                ", "Comment:                  "}},
        {FILE_TYPE_DPOAE, not_dp, {"Not a valid DPOAE file.   "}},
        {FILE_TYPE_DPOAE, teoae, {"Not a valid DPOAE file.   "}},
        {FILE_TYPE_DPOAE, missing, {"Can't open the file.      "}},
        {FILE_TYPE_TEOAE, teoae,
         {"Last Name : Okafor        ", "First Name: Chidi         ", "Ear: R, ID: P77           ",
          "Birthdate: 1970-01-01     ", "Threshold: 20             ", "Comment: fine             "}},
        {FILE_TYPE_TEOAE, dpoae, {"Not a valid TEOAE file.   "}},
        {FILE_TYPE_TEOAE, cal, {"Not a valid TEOAE file.   "}},
        {FILE_TYPE_TEOAE, code, {"Not a valid TEOAE file.   "}},
        {FILE_TYPE_TEOAE, cut, {"Not a valid TEOAE file.   "}},
        {FILE_TYPE_TEOAE, sig, {"Not a valid TEOAE file.   "}},
        {FILE_TYPE_TEOAE, missing, {"Can't open the file.      "}},
        {FILE_TYPE_DPOAE, fifo, {"Not a valid DPOAE file.   "}},
        {FILE_TYPE_DPOAE, subdir, {"Not a valid DPOAE file.   "}},
        {FILE_TYPE_DPOAE, "/dev/zero", {"Not a valid DPOAE file.   "}},
        {FILE_TYPE_TEOAE, fifo, {"Not a valid TEOAE file.   "}},
        {FILE_TYPE_TEOAE, subdir, {"Not a valid TEOAE file.   "}},
        {FILE_TYPE_TEOAE, "/dev/zero", {"Not a valid TEOAE file.   "}},
        {FILE_TYPE_DPOAE, huge,
         {"Last Name : Big           ", "First Name:               ", "Ear: L, ID:               ",
          "Birthdate:                ", "Threshold:                ", "Comment:                  "}},
        {FILE_TYPE_DPCAL, dpoae, {}},
        {FILE_TYPE_DPSWP, dpoae, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " as " + FILE_TYPE_NAMES[c.type]);
        EXPECT_EQ(preview(c.type, c.path), c.want);
    }
}

TEST(FilePreview, TeoaeFileOfTheRecordWriter) {
    // Written as a TEOAE test writes it: record-file initialiser and record
    // writer, the patient record in the description.
    temp_dir dir;
    const std::string path = dir.path + "/W.TOK";
    patient_record p;
    patient_set_field(p.last_name, sizeof p.last_name, "Nakamura");
    patient_set_field(p.first_name, sizeof p.first_name, "Yui");
    p.ear = 'R';
    patient_set_field(p.comment, sizeof p.comment, "right ear only");
    uint8_t block[PATIENT_BLOCK_SIZE];
    patient_to_block(p, block);
    {
        tfile_ptr f = tfile_create(path.c_str());
        ASSERT_TRUE(f);
        tfile_set_record_name(*f, "TEOAE");
        tfile_record_setup setup;
        setup.records = 3;
        setup.samples = 512;
        setup.rate = 32000;
        setup.description = std::span<const char>(reinterpret_cast<const char*>(block), sizeof block);
        ASSERT_EQ(tfile_init_records(*f, setup), 0);
        std::vector<int32_t> response(512, 1000);
        tfile_record_info info;
        for (int r = 0; r < 3; ++r) ASSERT_GT(tfile_add_record(*f, 1, response, info), 0);
        ASSERT_EQ(tfile_close(f), 0);
    }
    patient_record back;
    ASSERT_EQ(check_teoae_data_file(path.c_str(), &back), FILES_OK);
    EXPECT_STREQ(back.last_name, "Nakamura");
    EXPECT_STREQ(back.first_name, "Yui");
    EXPECT_EQ(back.ear, 'R');
    EXPECT_STREQ(back.comment, "right ear only");
    EXPECT_EQ(preview(FILE_TYPE_TEOAE, path)[2], "Ear: R, ID:               ");
}

TEST(PatientBlock, LayoutAndRoundTrip) {
    patient_record p;
    // Every field full: each must stay inside its own bytes.
    patient_set_field(p.comment, sizeof p.comment, std::string(80, 'c').c_str());
    patient_set_field(p.threshold, sizeof p.threshold, "tttttttttttttt");
    patient_set_field(p.last_name, sizeof p.last_name, "LLLLLLLLLLLLLLL");
    patient_set_field(p.first_name, sizeof p.first_name, "FFFFFFFFFFFFFF");
    p.ear = 'R';
    patient_set_field(p.id, sizeof p.id, "iiiiiiiiiiiiii");
    patient_set_field(p.birthdate, sizeof p.birthdate, "bbbbbbbbbbbbbb");
    uint8_t block[PATIENT_BLOCK_SIZE];
    memset(block, 0x55, sizeof block);
    patient_to_block(p, block);
    const std::string want = patient_bytes(std::string(69, 'c').c_str(), std::string(11, 't').c_str(),
                                           std::string(12, 'L').c_str(), std::string(11, 'F').c_str(),
                                           'R', std::string(11, 'i').c_str(),
                                           std::string(11, 'b').c_str());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), sizeof block), want);

    patient_record back;
    patient_from_block(block, &back);
    uint8_t block2[PATIENT_BLOCK_SIZE];
    patient_to_block(back, block2);
    EXPECT_EQ(memcmp(block, block2, sizeof block), 0);
    EXPECT_EQ(back.ear, 'R');
}

TEST(PatientBlock, ForeignBytesAreCutAndCleaned) {
    // No terminators anywhere, control characters, a lower-case ear.
    std::string b(132, 'z');
    b[0] = '\t';
    b[84] = '\x07';
    b[107] = 'r';
    patient_record p;
    patient_from_block(reinterpret_cast<const uint8_t*>(b.data()), &p);
    EXPECT_EQ(std::string(p.comment), std::string(" ").append(68, 'z'));
    EXPECT_EQ(std::string(p.last_name), "zz zzzzzzzzz");
    EXPECT_EQ(std::string(p.birthdate), std::string(11, 'z'));
    EXPECT_EQ(p.ear, 'R');
    b[107] = 0;
    patient_from_block(reinterpret_cast<const uint8_t*>(b.data()), &p);
    EXPECT_EQ(p.ear, 'L');
}

// ---- the Open form and View --------------------------------------------------------------
namespace {

std::vector<int> g_keys;
size_t g_next = 0;
std::vector<std::string> g_calls;

void feed(int) { put_key(g_next < g_keys.size() ? g_keys[g_next++] : KEY_BREAK); }

class OpenForm : public ::testing::Test {
protected:
    void SetUp() override {
        g_screen = screen_state{};
        screen_open();
        compute_panes(640, 480, g_screen.row_height, g_screen.baseline_offset);
        g_keys.clear();
        g_next = 0;
        g_calls.clear();
        set_idle_handler(feed);
        saved_dpoae = get_file_loader(FILE_TYPE_DPOAE);
        saved_teoae = get_file_loader(FILE_TYPE_TEOAE);
        set_file_type(FILE_TYPE_DPOAE);
        file_dir[0] = 0;
        data_file_name[0] = 0;
    }
    void TearDown() override {
        set_idle_handler(nullptr);
        set_file_loader(FILE_TYPE_DPOAE, saved_dpoae);
        set_file_loader(FILE_TYPE_TEOAE, saved_teoae);
        set_file_type(FILE_TYPE_DPOAE);
        file_dir[0] = 0;
        file_name[0] = 0;
        data_file_name[0] = 0;
        screen_close();
        g_screen = screen_state{};
    }
    file_loader saved_dpoae{}, saved_teoae{};
};

}  // namespace

TEST_F(OpenForm, TypeAndNameRowsSetThePattern) {
    // Type three times from DPOAE: DPSWP, DPCAL, PROBE.  Then a typed
    // directory with a pattern; then one more type: TEOAE in that directory.
    g_keys = {'t', 't', 't', KEY_ESC};
    open_dialog(0);
    EXPECT_STREQ(file_name, "*.PRB");
    EXPECT_EQ(file_type(), FILE_TYPE_PROBE);

    g_keys = {'n', 11, 'd', '/', 'e', '/', '*', '.', 'x', KEY_ENTER, KEY_ESC};
    g_next = 0;
    open_dialog(0);
    EXPECT_STREQ(file_name, "d/e/*.x");
    EXPECT_STREQ(file_dir, "d/e/");

    g_keys = {'t', KEY_ESC};
    g_next = 0;
    open_dialog(0);  // opening sets the pattern of the type in the directory
    EXPECT_STREQ(file_name, "d/e/*.TOK");
    EXPECT_EQ(file_type(), FILE_TYPE_TEOAE);
}

TEST_F(OpenForm, ChosenFileGoesToTheLoaderOfItsType) {
    temp_dir dir;
    dir.file("Z.DAT", DPOAE_HEADER);
    dir.file("Y.TOK", "not a tagged file");
    snprintf(file_dir, sizeof file_dir, "%s/", dir.path.c_str());
    set_file_loader(FILE_TYPE_DPOAE, {[](int) { g_calls.push_back(std::string("dpoae ") + file_name); },
                                      nullptr, nullptr});
    set_file_loader(FILE_TYPE_TEOAE, {[](int) { g_calls.push_back(std::string("teoae ") + file_name); },
                                      nullptr, nullptr});
    const uint64_t mark = screen_text_log_last();
    g_keys = {'o', KEY_ENTER};  // Open File, then the first (only) name
    open_dialog(0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "dpoae " + dir.path + "/Z.DAT");
    // The selection rested: its preview was drawn.
    EXPECT_NE(screen_text_log_find("Last Name : Miller-Lang", mark), 0u);

    // Esc in the list keeps the form open; nothing is loaded.
    g_calls.clear();
    g_keys = {'o', KEY_ESC, KEY_ESC};
    g_next = 0;
    open_dialog(0);
    EXPECT_TRUE(g_calls.empty());

    // A type without a loader shows nothing.
    set_file_loader(FILE_TYPE_DPOAE, {nullptr, nullptr, nullptr});
    load_by_type(0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(set_file_loader(FILE_TYPE_COUNT, {}), FILES_E_TYPE);
}

TEST_F(OpenForm, ViewShowsTheLastFileOfItsKind) {
    int (*viewer)(const char*) = [](const char* path) {
        g_calls.push_back(path);
        // Viewers take the file as current and may swap panes.
        set_data_file_name(path);
        std::swap(response_pane, spectrum_pane);
        return 0;
    };
    set_file_loader(FILE_TYPE_TEOAE, {nullptr, nullptr, viewer});
    set_file_loader(FILE_TYPE_DPOAE, {nullptr, nullptr, viewer});
    const pane response = response_pane;
    snprintf(file_name, sizeof file_name, "cal/last.CAL");
    struct {
        int kind;
        const char* data_name;
        const char* viewed;      // nullptr: nothing is viewed
        const char* name_after;
    } cases[] = {
        {FILE_TYPE_TEOAE, "Not Saved", "out.tok", "Not Saved"},
        {FILE_TYPE_DPOAE, "Not Saved", "out.dat", "Not Saved"},
        {FILE_TYPE_DPOAE, "21A05D00.DAT", "21A05D00.DAT", "21A05D00.DAT"},
        {FILE_TYPE_TEOAE, "", nullptr, ""},  // after File > New: no result
        {FILE_TYPE_DPSWP, "x.DAT", nullptr, "x.DAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data_name);
        g_calls.clear();
        set_file_type(c.kind);
        set_data_file_name(c.data_name);
        view_last();
        if (c.viewed) {
            ASSERT_EQ(g_calls.size(), 1u);
            EXPECT_EQ(g_calls[0], c.viewed);
        } else {
            EXPECT_TRUE(g_calls.empty());
        }
        EXPECT_STREQ(data_file_name, c.name_after);
        EXPECT_EQ(response_pane.left, response.left);
        EXPECT_EQ(response_pane.top, response.top);
    }
    // Calibration and probe files: the name in file_name, with the
    // calibration viewer (a missing file: its message, answered by Esc).
    for (int kind : {FILE_TYPE_DPCAL, FILE_TYPE_PROBE}) {
        EXPECT_EQ(get_file_loader(kind).view, get_file_loader(FILE_TYPE_DPCAL).view);
    }
    EXPECT_NE(get_file_loader(FILE_TYPE_DPCAL).view, nullptr);
}

TEST(DataFileName, NotSavedRule) {
    set_data_file_name("Not Saved");
    EXPECT_STREQ(current_data_file("out.tok"), "out.tok");
    set_data_file_name("26L15T03.TOK");
    EXPECT_STREQ(current_data_file("out.tok"), "26L15T03.TOK");
    EXPECT_EQ(set_data_file_name(std::string(200, 'n').c_str()), 1);  // refused, not cut
    EXPECT_STREQ(data_file_name, "26L15T03.TOK");
    set_data_file_name("");
}

// ---- a whole run of asobu ------------------------------------------------------------------
TEST(OpenRun, PreviewShowsThePatientOfTheRestingSelection) {
    temp_dir dir;
    dir.file("A.DAT", DPOAE_HEADER);
    dir.file("B.DAT", ";DPOAE\n;LastName:  Second\n");
    // File > Open..., Open File: A.DAT is selected and rests; Down moves on
    // to B.DAT; then the type row shows the next pattern.
    const run_result r =
        run_asobu(dir, "expect \"Artifact\"\nkey f\nkey o\nexpect \"File Type = DPOAE\"\nkey Enter\n"
                       "expect \"Last Name : Miller-Lang\"\nsnap preview.png\nkey Down\n"
                       "expect \"Last Name : Second\"\nkey Esc\nkey t\nexpect \"File Type = DPSWP\"\n"
                       "expect \"*.SWP\"\n");
    EXPECT_EQ(r.status, 0) << r.output;
}
