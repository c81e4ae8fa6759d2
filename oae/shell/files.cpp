// The Open dialog, the loaders of the five file types, the current data file
// name and View.
//
// [SECTION] File types and loaders
// [SECTION] The current data file
// [SECTION] The Open dialog
// [SECTION] View
#include "oae/shell/files.h"

#include <cstdio>
#include <cstring>

#include "caldata/cal_view.h"
#include "caldata/calibration.h"
#include "framework/menu.h"
#include "framework/screen.h"
#include "oae/shell/actions.h"
#include "oae/shell/shell.h"

// ============================================================================
// [SECTION] File types and loaders
// ============================================================================
const char* const FILE_TYPE_NAMES[] = {"TEOAE", "DPOAE", "DPSWP", "DPCAL", "PROBE", nullptr};
const char* const FILE_TYPE_PATTERNS[] = {"*.TOK", "*.DAT", "*.SWP", "*.CAL", "*.PRB", nullptr};

namespace {

choice g_type{FILE_TYPE_DPOAE, FILE_TYPE_NAMES};

// Batch mode's view of a calibration file: read silently (the batch has
// checked it already), then shown in full.
int show_calibration_silently(const char* path) {
    if (read_calibration(path, 0) == CAL_READ_FAILED) return 1;
    show_calibration(path, 1);
    return 0;
}

file_loader g_loaders[FILE_TYPE_COUNT] = {
    {nullptr, nullptr, nullptr},                                           // TEOAE
    {nullptr, nullptr, nullptr},                                           // DPOAE
    {nullptr, nullptr, nullptr},                                           // DPSWP
    {calibration_loader, show_calibration_silently, view_calibration},    // DPCAL
    {nullptr, show_calibration_silently, view_calibration},               // PROBE
};

bool valid_type(int type) { return type >= 0 && type < FILE_TYPE_COUNT; }

}  // namespace

int file_type() { return valid_type(g_type.index) ? g_type.index : FILE_TYPE_DPOAE; }

void set_file_type(int type) {
    if (valid_type(type)) g_type.index = type;
}

int set_file_loader(int type, const file_loader& loader) {
    if (!valid_type(type)) return FILES_E_TYPE;
    g_loaders[type] = loader;
    return FILES_OK;
}

file_loader get_file_loader(int type) {
    return valid_type(type) ? g_loaders[type] : file_loader{nullptr, nullptr, nullptr};
}

void load_by_type(int result) {
    if (void (*open)(int) = g_loaders[file_type()].open) open(result);
}

// ============================================================================
// [SECTION] The current data file
// ============================================================================
char data_file_name[FILE_NAME_SIZE] = "";

int set_data_file_name(const char* name) {
    if (!name) name = "";
    if (strlen(name) >= sizeof data_file_name) return 1;
    snprintf(data_file_name, sizeof data_file_name, "%s", name);
    return 0;
}

const char* current_data_file(const char* working_name) {
    if (strcmp(data_file_name, DATA_NOT_SAVED) == 0) return working_name;
    return data_file_name;
}

// ============================================================================
// [SECTION] The Open dialog
// ============================================================================
namespace {

// file_name = file_dir + the current type's pattern (the pattern alone when
// the directory leaves no room for it).
void set_pattern() {
    const char* pattern = FILE_TYPE_PATTERNS[file_type()];
    int n = snprintf(file_name, sizeof file_name, "%s%s", file_dir, pattern);
    if (n < 0 || n >= static_cast<int>(sizeof file_name))
        snprintf(file_name, sizeof file_name, "%s", pattern);
}

int open_file_row(void**) {
    set_pick_preview([](const char* path, char lines[PICK_PREVIEW_LINES][PICK_PREVIEW_WIDTH + 1]) {
        return file_preview_lines(file_type(), path, lines);
    });
    set_pick_loader(load_by_type);
    // A choice schedules the loader and the form closes; otherwise it stays.
    return pick_file(1) == 27 ? 27 : 0;
}

int file_type_row(void**) {
    set_pattern();
    return 0;
}

// file_dir = the directory part of the typed name, with its "/".
int file_name_row(void**) {
    const char* slash = strrchr(file_name, '/');
    size_t n = slash ? static_cast<size_t>(slash - file_name + 1) : 0;
    memcpy(file_dir, file_name, n);
    file_dir[n] = 0;
    return 0;
}

menu_item open_rows[] = {
    {"&Open File", nullptr, ITEM_ACTION, 0, 0, 1, open_file_row, nullptr},
    {"File &Type =", &g_type, ITEM_CHOICE, 5, 0, 1, file_type_row, nullptr},
    {"File &Name :=", file_name, ITEM_TEXT, FILE_NAME_SIZE - 1, 0, 1, file_name_row, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

void open_dialog(int) {
    set_pattern();
    open_menu(menu_bar_x(2), 2 * g_screen.row_height, open_rows);
}

// File > Save: each result kind saves its own way; kinds without a saver
// close the menu and do nothing.
int file_save_action() {
    if (file_type() == FILE_TYPE_TEOAE) teoae_save_again();
    else if (file_type() == FILE_TYPE_DPOAE) resave_result();
    return 27;
}

// ============================================================================
// [SECTION] View
// ============================================================================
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
    int (*view)(const char*) = g_loaders[kind].view;
    if (!view || !path[0]) return;
    // The viewers may swap panes; they get their places back afterwards.
    const pane response = response_pane, spectrum = spectrum_pane, plot = plot_box;
    view(path);
    response_pane = response;
    spectrum_pane = spectrum;
    plot_box = plot;
    if (not_saved) set_data_file_name(DATA_NOT_SAVED);
}
