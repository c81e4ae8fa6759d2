// The patient form, the patient lines of the information pane and File >
// New's clearing, in-process with keys fed by the idle handler.
#include "oae/shell/patient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/screen.h"
#include "oae/shell/actions.h"
#include "oae/shell/files.h"
#include "oae/shell/shell.h"

namespace {

// The key script of the next form run. A test fills it and sets g_next back to 0 before it calls
// patient_form, because feed walks it by index and does not rewind it.
std::vector<int> g_keys;
size_t g_next = 0;
// Gives one key per call and moves on. Once the script is used up it gives KEY_BREAK on each
// further call, so a form that still asks for keys gets one instead of waiting for input that will
// not come.
void feed(int) { put_key(g_next < g_keys.size() ? g_keys[g_next++] : KEY_BREAK); }

// Builds the keys that replace one field's text: typed("Q-1") gives 11, 'Q', '-', '1', KEY_ENTER.
// The cast keeps a byte above 127 from turning into a negative key code where char is signed.
std::vector<int> typed(const char* text) {
    std::vector<int> k = {11};  // Ctrl-K: the field's old text goes
    for (const char* c = text; *c; ++c) k.push_back(static_cast<unsigned char>(*c));
    k.push_back(KEY_ENTER);
    return k;
}

class Patient : public ::testing::Test {
protected:
    // compute_panes takes the row height and baseline offset from g_screen, so it has to come
    // after screen_open. The data file name is set so that a test can see whether an action
    // empties it.
    void SetUp() override {
        g_screen = screen_state{};
        screen_open();
        compute_panes(640, 480, g_screen.row_height, g_screen.baseline_offset);
        g_patient = patient_record{};
        g_keys.clear();
        g_next = 0;
        set_idle_handler(feed);
        set_data_file_name("26L15D00.DAT");
    }
    // Screen, record, file name and idle handler are globals of the process, so they are put back
    // here for the next test.
    void TearDown() override {
        set_idle_handler(nullptr);
        set_data_file_name("");
        g_patient = patient_record{};
        screen_close();
        g_screen = screen_state{};
    }
    // The text drawn last that starts with `prefix`.
    std::string drawn(const char* prefix) const {
        // Walks the text log from the newest entry back to number 1, so a line drawn several times
        // is found in its latest form. A null entry ends the search early and gives "", the same
        // as no match.
        for (uint64_t n = screen_text_log_last(); n > 0; --n) {
            const char* t = screen_text_log_entry(n);
            if (!t) break;
            if (strncmp(t, prefix, strlen(prefix)) == 0) return t;
        }
        return "";
    }
};

}  // namespace

TEST_F(Patient, FormEditsTheRecordAndDrawsTheLines) {
    struct {
        std::vector<int> keys;
        const char* data_file_after;  // a new name empties it
    } cases[] = {
        {{'i'}, "26L15D00.DAT"},  // ID only: the same subject
        {{'l'}, ""},
        {{'f'}, ""},
    };
    // One key picks the row, typed() fills it and Esc leaves the form. The file name is set again
    // for each case because the case before may have emptied it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys[0]);
        set_data_file_name("26L15D00.DAT");
        g_keys = c.keys;
        for (int k : typed("Q-1")) g_keys.push_back(k);
        g_keys.push_back(KEY_ESC);
        g_next = 0;
        patient_form();
        EXPECT_STREQ(data_file_name, c.data_file_after);
    }
    // Every row, typed longer than it holds; the ear advanced to "Right".
    g_keys.clear();
    const std::pair<int, const char*> rows[] = {
        {'l', "Abernathy-Smythe"}, {'f', "Maximiliana"}, {'i', "ID-0000000042"},
        {'b', "1980-03-12xx"},     {'t', "25 dB HL at 4k"},
        {'c', "a comment long enough to reach past the end of the information pane lines"}};
    for (const auto& [key, text] : rows) {
        // The letter that opens a row goes before its text, and the Enter from typed() closes the
        // row before the next letter arrives.
        g_keys.push_back(key);
        for (int k : typed(text)) g_keys.push_back(k);
    }
    // The ear takes no text and no Enter: one press advances it, here from the empty record to
    // 'R'.
    g_keys.push_back('e');
    g_keys.push_back(KEY_ESC);
    g_next = 0;
    patient_form();
    // The texts are cut, not refused: 12 characters are kept of the last name, 11 of the ID, the
    // birth date and the threshold, and 69 of the comment. The first name, 11 characters long, is
    // kept whole.
    EXPECT_STREQ(g_patient.last_name, "Abernathy-Sm");
    EXPECT_STREQ(g_patient.first_name, "Maximiliana");
    EXPECT_STREQ(g_patient.id, "ID-00000000");
    EXPECT_STREQ(g_patient.birthdate, "1980-03-12x");
    EXPECT_STREQ(g_patient.threshold, "25 dB HL at");
    EXPECT_EQ(std::string(g_patient.comment),
              std::string("a comment long enough to reach past the end of the information pane lines")
                  .substr(0, 69));
    EXPECT_EQ(g_patient.ear, 'R');

    // The lines: info_pane is 358 pixels wide, 44 characters, field 43;
    // the last two lines are padded to 33.
    const int w = (info_pane.right - info_pane.left) / g_screen.char_width - 1;
    // The expected lines below are spelled out for 43 characters, so another width stops the test
    // here.
    ASSERT_EQ(w, 43);
    // The subtraction is unsigned, so s must not be longer than n. "Threshold: 25 dB HL at" has 22
    // characters and gets 11 blanks to reach 33.
    auto padded = [](std::string s, size_t n) { return s + std::string(n - s.size(), ' '); };
    EXPECT_EQ(drawn("Name:"), padded("Name:  Abernathy-Sm, Maximiliana", 43));
    EXPECT_EQ(drawn("Ear:"), padded("Ear: R, ID: ID-00000000, DOB: 1980-03-12x", 43));
    EXPECT_EQ(drawn("Threshold:"), padded("Threshold: 25 dB HL at", 33));
    // The label takes 9 of the 43 characters, which leaves 34 for the comment although 69 are
    // stored.
    EXPECT_EQ(drawn("Comment:"), "Comment: a comment long enough to reach pas");  // cut to the field
    EXPECT_EQ(show_patient_lines(), info_pane.top + 5 * g_screen.baseline_offset);

    // Opening again shows the ear as chosen; advancing it gives "Left".
    g_keys = {'e', KEY_ESC};
    // Without the rewind feed would start past the end of this short script and give KEY_BREAK at
    // once.
    g_next = 0;
    patient_form();
    EXPECT_EQ(g_patient.ear, 'L');
}

TEST_F(Patient, FileNewClearsEverythingButTheEar) {
    patient_set_field(g_patient.last_name, sizeof g_patient.last_name, "Doe");
    patient_set_field(g_patient.first_name, sizeof g_patient.first_name, "Jo");
    patient_set_field(g_patient.id, sizeof g_patient.id, "7");
    patient_set_field(g_patient.birthdate, sizeof g_patient.birthdate, "1990");
    patient_set_field(g_patient.threshold, sizeof g_patient.threshold, "10");
    patient_set_field(g_patient.comment, sizeof g_patient.comment, "c");
    // A value that differs from the empty record's, so clearing the whole record would show in the
    // check of the ear below.
    g_patient.ear = 'R';
    clear_patient_info();
    for (const char* f : {g_patient.last_name, g_patient.first_name, g_patient.id,
                          g_patient.birthdate, g_patient.threshold, g_patient.comment})
        EXPECT_STREQ(f, "");
    EXPECT_EQ(g_patient.ear, 'R');
    // SetUp gave the data file a name, so the empty string here is the work of clear_patient_info.
    EXPECT_STREQ(data_file_name, "");
}
