// The Info form, the patient lines of the information pane and File > New's
// clearing of the patient data.
#include <cstdio>
#include <cstring>

#include "framework/menu.h"
#include "framework/screen.h"
#include "oae/shell/actions.h"
#include "oae/shell/files.h"
#include "oae/shell/patient.h"
#include "oae/shell/shell.h"

namespace {

const char* const EAR_NAMES[] = {"Left", "Right", nullptr};
choice g_ear{0, EAR_NAMES};

// A new last or first name is a new subject: the current result file is no
// longer theirs.
int new_subject(void**) {
    data_file_name[0] = 0;
    return 0;
}

menu_item patient_rows[] = {
    {"&Last Name :", g_patient.last_name, ITEM_TEXT, PATIENT_LAST_NAME, 0, 1, new_subject, nullptr},
    {"&First Name:", g_patient.first_name, ITEM_TEXT, PATIENT_FIRST_NAME, 0, 1, new_subject, nullptr},
    {"&Ear [R/L] =", &g_ear, ITEM_CHOICE, 5, 0, 1, nullptr, nullptr},
    {"&ID :", g_patient.id, ITEM_TEXT, PATIENT_ID, 0, 1, nullptr, nullptr},
    {"&Birthdate :", g_patient.birthdate, ITEM_TEXT, PATIENT_BIRTHDATE, 0, 1, nullptr, nullptr},
    {"&Threshold :", g_patient.threshold, ITEM_TEXT, PATIENT_THRESHOLD, 0, 1, nullptr, nullptr},
    {"&Comment   :", g_patient.comment, ITEM_TEXT, PATIENT_COMMENT, 0, 1, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

// Replaces control characters that the editor may have let in.
void clean_field(char* field, size_t size) {
    char copy[PATIENT_COMMENT + 1];
    snprintf(copy, sizeof copy, "%s", field);
    patient_set_field(field, size, copy);
}

}  // namespace

int patient_form() {
    g_ear.index = g_patient.ear == 'L' ? 0 : 1;
    int result = open_menu(menu_x(), next_menu_y(), patient_rows);
    g_patient.ear = EAR_NAMES[g_ear.index == 1 ? 1 : 0][0];
    clean_field(g_patient.last_name, sizeof g_patient.last_name);
    clean_field(g_patient.first_name, sizeof g_patient.first_name);
    clean_field(g_patient.id, sizeof g_patient.id);
    clean_field(g_patient.birthdate, sizeof g_patient.birthdate);
    clean_field(g_patient.threshold, sizeof g_patient.threshold);
    clean_field(g_patient.comment, sizeof g_patient.comment);
    show_patient_lines();
    return result;
}

int show_patient_lines() {
    const pane& p = info_pane;
    const int cw = g_screen.char_width > 0 ? g_screen.char_width : 8;
    const int b = g_screen.baseline_offset;
    int fg, bg;
    get_colours(&fg, &bg);
    const int saved_width = g_screen.field_width;
    const int width = (p.right - p.left) / cw - 1;
    g_screen.field_width = width;
    set_colours(p.fg, p.bg);
    const int x = p.left + cw / 2;
    int y = p.top + b;
    const patient_record& r = g_patient;
    char text[160];
    // The first two lines fill the field; the last two leave 10 columns so
    // that a shorter new text still covers an older one.
    auto line = [&](int pad) {
        print_at(x, y, "%-*s", pad > 0 ? pad : 0, text);
        y += b;
    };
    snprintf(text, sizeof text, "Name:  %.13s, %.12s", r.last_name, r.first_name);
    line(width);
    snprintf(text, sizeof text, "Ear: %c, ID: %.12s, DOB: %.12s", r.ear, r.id, r.birthdate);
    line(width);
    snprintf(text, sizeof text, "Threshold: %s", r.threshold);
    line(width - 10);
    snprintf(text, sizeof text, "Comment: %s", r.comment);
    line(width - 10);
    g_screen.field_width = saved_width;
    set_colours(fg, bg);
    return y;
}

void clear_patient_info() {
    g_patient.last_name[0] = 0;
    g_patient.first_name[0] = 0;
    g_patient.id[0] = 0;
    g_patient.birthdate[0] = 0;
    g_patient.threshold[0] = 0;
    g_patient.comment[0] = 0;
    data_file_name[0] = 0;
}
