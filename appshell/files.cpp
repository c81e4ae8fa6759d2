// The Open dialog over the program's file types, the loader table and the
// current data file name.
//
// [SECTION] File types and loaders
// [SECTION] The current data file
// [SECTION] The Open dialog
#include "appshell/files.h"

#include <cstdio>
#include <cstring>

#include "framework/menu.h"
#include "framework/screen.h"

// ============================================================================
// [SECTION] File types and loaders
// ============================================================================
namespace {

int type_count() {
    return g_file_table.count < FILE_TYPES_MAX ? g_file_table.count : FILE_TYPES_MAX;
}

bool valid_type(int type) { return type >= 0 && type < type_count(); }

}  // namespace

int file_type() {
    return valid_type(g_file_table.type.index) ? g_file_table.type.index : g_file_table.default_type;
}

void set_file_type(int type) {
    if (valid_type(type)) g_file_table.type.index = type;
}

int set_file_loader(int type, const file_loader& loader) {
    if (!valid_type(type)) return FILES_E_TYPE;
    g_file_table.loaders[type] = loader;
    return FILES_OK;
}

file_loader get_file_loader(int type) {
    return valid_type(type) ? g_file_table.loaders[type] : file_loader{nullptr, nullptr, nullptr};
}

void load_by_type(int result) {
    if (void (*open)(int) = get_file_loader(file_type()).open) open(result);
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
    const char* pattern = g_file_table.patterns[file_type()];
    int n = snprintf(file_name, sizeof file_name, "%s%s", file_dir, pattern);
    if (n < 0 || n >= static_cast<int>(sizeof file_name))
        snprintf(file_name, sizeof file_name, "%s", pattern);
}

int preview_of_current_type(const char* path, char lines[PICK_PREVIEW_LINES][PICK_PREVIEW_WIDTH + 1]) {
    return g_file_table.preview ? g_file_table.preview(file_type(), path, lines) : 0;
}

int open_file_row(void**) {
    set_pick_preview(preview_of_current_type);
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

enum { TYPE_ROW = 1 };
menu_item open_rows[] = {
    {"&Open File", nullptr, ITEM_ACTION, 0, 0, 1, open_file_row, nullptr},
    {"File &Type =", &g_file_table.type, ITEM_CHOICE, 5, 0, 1, file_type_row, nullptr},
    {"File &Name :=", file_name, ITEM_TEXT, FILE_NAME_SIZE - 1, 0, 1, file_name_row, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

void open_dialog(int) {
    if (!valid_type(g_file_table.type.index)) g_file_table.type.index = g_file_table.default_type;
    open_rows[TYPE_ROW].width = g_file_table.type_width;
    set_pattern();
    open_menu(menu_bar_x(2), 2 * g_screen.row_height, open_rows);
}
