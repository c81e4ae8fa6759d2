// arenk's patient record and its Info form (seven rows).
#include <cstdio>

#include "appshell/files.h"
#include "framework/menu.h"
#include "threshold/shell/arenk_shell.h"

const char* const RENK_EAR_NAMES[] = {"Left", "Right", nullptr};
renk_patient g_renk_patient = {"", "", {0, RENK_EAR_NAMES}, "", "", "", ""};

namespace {

template <size_t N>
constexpr int16_t width_of(const char (&)[N]) {
    return static_cast<int16_t>(N - 1);
}

// A new last or first name is a new subject: the current result file is no
// longer theirs, and File > Save has nothing to save (it used to say "File
// is saved in" with no name and save nothing).
int new_subject(void**) {
    data_file_name[0] = 0;
    renk_set_file_save_enabled(0);
    return 0;
}

menu_item patient_rows[] = {
    {"&Last Name :", g_renk_patient.last_name, ITEM_TEXT, width_of(g_renk_patient.last_name), 0, 1, new_subject, nullptr},
    {"&First Name:", g_renk_patient.first_name, ITEM_TEXT, width_of(g_renk_patient.first_name), 0, 1, new_subject, nullptr},
    {"&Ear [R/L] =", &g_renk_patient.ear, ITEM_CHOICE, 5, 0, 1, nullptr, nullptr},
    {"&ID :", g_renk_patient.id, ITEM_TEXT, width_of(g_renk_patient.id), 0, 1, nullptr, nullptr},
    {"&Date of Birth :", g_renk_patient.dob, ITEM_TEXT, width_of(g_renk_patient.dob), 0, 1, nullptr, nullptr},
    {"&Comment   :", g_renk_patient.comment, ITEM_TEXT, width_of(g_renk_patient.comment), 0, 1, nullptr, nullptr},
    {"&Probe cal.:", g_renk_patient.probe_cal, ITEM_TEXT, width_of(g_renk_patient.probe_cal), 0, 1, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

int renk_patient_form() { return open_menu(menu_x(), next_menu_y(), patient_rows); }

void renk_clear_patient() {
    g_renk_patient = renk_patient{"", "", {0, RENK_EAR_NAMES}, "", "", "", ""};
    data_file_name[0] = 0;
    renk_set_file_save_enabled(0);
}
