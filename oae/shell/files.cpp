// asobu's file types (the Open dialog and loader table are appshell/files.h),
// File > Save and View.
//
// [SECTION] File types
// [SECTION] File > Save and View
#include "oae/shell/files.h"

#include <cstdio>
#include <cstring>

#include "caldata/cal_view.h"
#include "caldata/calibration.h"
#include "oae/shell/actions.h"
#include "oae/shell/shell.h"

// ============================================================================
// [SECTION] File types
// ============================================================================
const char* const FILE_TYPE_NAMES[] = {"TEOAE", "DPOAE", "DPSWP", "DPCAL", "PROBE", nullptr};
const char* const FILE_TYPE_PATTERNS[] = {"*.TOK", "*.DAT", "*.SWP", "*.CAL", "*.PRB", nullptr};

namespace {

// Batch mode's view of a calibration file: read silently (the batch has
// checked it already), then shown in full.
int show_calibration_silently(const char* path) {
    if (read_calibration(path, 0) == CAL_READ_FAILED) return 1;
    show_calibration(path, 1);
    return 0;
}

}  // namespace

app_file_table g_file_table = {
    {FILE_TYPE_DPOAE, FILE_TYPE_NAMES},
    FILE_TYPE_PATTERNS,
    FILE_TYPE_COUNT,
    FILE_TYPE_DPOAE,
    5,
    {
        {nullptr, nullptr, nullptr},                                           // TEOAE
        {nullptr, nullptr, nullptr},                                           // DPOAE
        {nullptr, nullptr, nullptr},                                           // DPSWP
        {calibration_loader, show_calibration_silently, view_calibration},    // DPCAL
        {nullptr, show_calibration_silently, view_calibration},               // PROBE
    },
    file_preview_lines,
};

// ============================================================================
// [SECTION] File > Save and View
// ============================================================================
// File > Save: each result kind saves its own way; kinds without a saver
// close the menu and do nothing.
int file_save_action() {
    if (file_type() == FILE_TYPE_TEOAE) teoae_save_again();
    else if (file_type() == FILE_TYPE_DPOAE) resave_result();
    return 27;
}

void view_last() {
    const int kind = file_type();
    const bool not_saved = strcmp(data_file_name, DATA_NOT_SAVED) == 0;
    const char* path = file_name;
    char name[FILE_NAME_SIZE];
    if (kind == FILE_TYPE_TEOAE || kind == FILE_TYPE_DPOAE) {
        // The viewer may set data_file_name: work on a copy of the name.
        snprintf(name, sizeof name, "%s", current_data_file(kind == FILE_TYPE_TEOAE ? "out.tok" : "out.dat"));
        path = name;
    }
    int (*view)(const char*) = get_file_loader(kind).view;
    if (!view || !path[0]) return;
    // The viewers may swap panes; they get their places back afterwards.
    const pane response = response_pane, spectrum = spectrum_pane, plot = plot_box;
    view(path);
    response_pane = response;
    spectrum_pane = spectrum;
    plot_box = plot;
    if (not_saved) set_data_file_name(DATA_NOT_SAVED);
}
