// Dialogs of condition lists.
//
// [SECTION] Screen helpers
// [SECTION] Generator forms
// [SECTION] Save loop
// [SECTION] Choosing a list
// [SECTION] File > Create List File
#include "oae/dpoae/list_dialogs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/form.h"
#include "framework/menu.h"
#include "framework/message.h"
#include "framework/pick_file.h"
#include "framework/screen.h"
#include "oae/shell/actions.h"
#include "oae/shell/settings.h"

namespace {

// ============================================================================
// [SECTION] Screen helpers
// ============================================================================
constexpr int NAME_MAX_CHARS = 127;  // "File Name : " edits this many
// ask_file_name puts this into the screen's shared field_width while the name is edited, then
// restores the old value.
constexpr int PROMPT_COLUMNS = 72;

// The prompt rows: the three text rows above the bottom of the screen.
int prompt_top() { return g_screen.screen_height - 4 * g_screen.row_height; }

// ============================================================================
// [SECTION] Generator forms
// ============================================================================
bool g_display_type_changed = false;

// "D&isplay Type =": a new abscissa closes the form so that its own opens.
int display_type_changed(void**) {
    // The flag is the only word run_generator_forms gets of the change, because it does not look
    // at what open_menu returns.
    g_display_type_changed = true;
    return MENU_CLOSE_KEY;
}

// NNS&B: the range a list file accepts.
int check_nnsb(void** value) {
    // An entry outside the range is moved to the nearer end, not refused: 12 becomes 8 and -20
    // becomes -8. The cast needs the row to point at an int16_t, as the ITEM_SHORT row in
    // common_rows does.
    int16_t& n = *static_cast<int16_t*>(*value);
    n = std::clamp<int16_t>(n, -8, 8);
    return 0;
}

// The row holds a pointer, not a copy, so an edit lands directly in the generator and the float
// must outlive the form. Ratios pass 3 decimals and points per octave 0.
menu_item real_row(const char* label, float* v, uint8_t decimals = 1) {
    return {label, v, ITEM_FLOAT, 9, decimals, 1, nullptr, nullptr};
}
menu_item int_row(const char* label, int32_t* v) {
    return {label, v, ITEM_LONG, 9, 0, 1, nullptr, nullptr};
}
menu_item choice_row(const char* label, choice* c, int16_t width, menu_action action = nullptr) {
    return {label, c, ITEM_CHOICE, width, 0, 1, action, nullptr};
}
// open_menu receives a bare pointer without a count, so each row vector has to finish with this
// all-null row.
constexpr menu_item END = {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr};

// Builds the rows for the abscissa selected at the moment of the call; a later change of type
// needs a new call. A quantity that is not swept is edited through its "begin" member, so the
// matching "end" member keeps its earlier value unseen. For instance, the F2 form shows l1_begin
// as the one L1 level and leaves l1_end alone.
std::vector<menu_item> abscissa_rows(dp_generator& g, dpoae_state& st) {
    std::vector<menu_item> r;
    r.push_back(choice_row("D&isplay Type =", &st.abscissa, 12, display_type_changed));
    // Built once here because every form has this row, though at a different position.
    menu_item unit = choice_row("Level &Unit =", &st.level_unit, 3);
    switch (st.abscissa.index) {
    case ABSCISSA_F2:
        r.push_back(real_row("F2/F1 R&atio :", &g.ratio, 3));
        r.push_back(real_row("F2 Frequency &Begin (Hz) :", &g.f2_begin));
        r.push_back(real_row("F2 Frequency &End (Hz) :", &g.f2_end));
        r.push_back(real_row("&Points per Octave :", &g.points_per_octave, 0));
        r.push_back(real_row("L&1 Level (dB) :", &g.l1_begin));
        r.push_back(real_row("L&2 Level (dB) :", &g.l2_begin));
        r.push_back(unit);
        r.push_back(real_row("Average &Time (sec) :", &g.t_begin));
        break;
    // F1 is swept in fixed Hz steps while F2 stays put, so the single F2 frequency is kept in
    // f2_begin.
    case ABSCISSA_F1:
        r.push_back(real_row("F1 Frequency &Begin (Hz) :", &g.f1_begin));
        r.push_back(real_row("F1 Frequency &End (Hz) :", &g.f1_end));
        r.push_back(real_row("F1 Frequency &Step (Hz) :", &g.f1_step));
        r.push_back(real_row("&F2 Frequency (Hz) :", &g.f2_begin));
        r.push_back(real_row("L&1 Level (dB) :", &g.l1_begin));
        r.push_back(real_row("L&2 Level (dB) :", &g.l2_begin));
        r.push_back(unit);
        r.push_back(real_row("Average &Time (sec) :", &g.t_begin));
        break;
    // Two densities are needed here: points per octave for F2, and a separate integer count for
    // F1, whose range is given by the two Fd/F2 ratios.
    case ABSCISSA_FD:
        r.push_back(real_row("F2 Frequency &Begin (Hz):", &g.f2_begin));
        r.push_back(real_row("F2 Frequency &End (Hz) :", &g.f2_end));
        r.push_back(real_row("F2 &Points per Octave :", &g.points_per_octave, 0));
        r.push_back(int_row("F1 Points per &Octave :", &g.f1_points));
        r.push_back(real_row("F&d/F2 Start Ratio :", &g.fd_start_ratio, 3));
        r.push_back(real_row("&Fd/F2 Stop Ratio :", &g.fd_stop_ratio, 3));
        r.push_back(real_row("L&1 Level (dB) :", &g.l1_begin));
        r.push_back(real_row("L&2 Level (dB) :", &g.l2_begin));
        r.push_back(unit);
        r.push_back(real_row("Average &Time (sec) :", &g.t_begin));
        break;
    // The only form that offers an end for the averaging time; the others edit t_begin alone.
    case ABSCISSA_TRIAL:
        r.push_back(real_row("F2/F1 R&atio :", &g.ratio, 3));
        r.push_back(real_row("F2 Frequency &Begin (Hz) :", &g.f2_begin));
        r.push_back(real_row("F2 Frequency &End (Hz) :", &g.f2_end));
        r.push_back(real_row("L1 Level &Begin (dB) :", &g.l1_begin));
        r.push_back(real_row("L1 Level &End (dB) :", &g.l1_end));
        r.push_back(real_row("L2 Level Be&gin (dB) :", &g.l2_begin));
        r.push_back(real_row("L2 Level En&d (dB) :", &g.l2_end));
        r.push_back(unit);
        r.push_back(int_row("Number of &Conditions :", &g.conditions));
        r.push_back(real_row("Average &Time Begin (sec) :", &g.t_begin));
        r.push_back(real_row("Average Ti&me End (sec) :", &g.t_end));
        break;
    // Being the default, this also takes any index not named above, so a form always has its rows.
    default:  // L2, L1, L3 level
        r.push_back(real_row("&F2 Frequency (Hz) :", &g.f2_begin));
        r.push_back(real_row("F2/F1 R&atio :", &g.ratio, 3));
        r.push_back(real_row("L1 Level &Begin (dB) :", &g.l1_begin));
        r.push_back(real_row("L1 Level &End (dB) :", &g.l1_end));
        r.push_back(real_row("L2 Level Be&gin (dB) :", &g.l2_begin));
        r.push_back(real_row("L2 Level En&d (dB) :", &g.l2_end));
        r.push_back(unit);
        r.push_back(int_row("Number of &Conditions :", &g.conditions));
        r.push_back(real_row("Average &Time (sec) :", &g.t_begin));
        break;
    }
    r.push_back(END);
    return r;
}

// Settings that do not depend on the abscissa, hence a form of their own that is shown once. The
// NNSB row is spelled out because the row helpers make neither 16-bit rows nor number rows with an
// action.
std::vector<menu_item> common_rows(dp_generator& g, dpoae_state& st) {
    return {
        real_row("&Noise (dB) :", &g.noise),
        real_row("&S/N Ratio (dB) :", &g.snr),
        int_row("&Repeat :", &g.repeat),
        {"NNS&B :", &st.nnsb, ITEM_SHORT, 9, 0, 1, check_nnsb, nullptr},
        choice_row("Data &Format Type =", &st.data_format, 10),
        choice_row("Save Response &Binary =", &st.save_binary, 3),
        choice_row("&DP Octave =", &st.dp_octave, 1),
        END,
    };
}

// The forms; false when the program is stopping.
bool run_generator_forms(dp_generator& g, dpoae_state& st) {
    // Read once, so that a form opened again after a change of type appears in the same place.
    const int x = menu_x(), y = next_menu_y();
    for (;;) {
        // Cleared on each pass; otherwise one change of type would reopen the form for ever.
        g_display_type_changed = false;
        // The vector must stay alive while open_menu runs, since the menu works on its storage.
        std::vector<menu_item> rows = abscissa_rows(g, st);
        open_menu(x, y, rows.data());
        // Tested before the flag, so a stop wins over a change of type. Edits already made stay in
        // g and st, as the rows write in place.
        if (stop_requested()) return false;
        if (!g_display_type_changed) break;
    }
    std::vector<menu_item> rows = common_rows(g, st);
    open_menu(x, y, rows.data());
    return !stop_requested();
}

// ============================================================================
// [SECTION] Save loop
// ============================================================================
bool file_exists(const char* path) {
    // Anything found at the path counts, a directory included.
    struct stat sb;
    return ::stat(path, &sb) == 0;
}

// "File Name : " on the prompt rows; false after Esc (or a stop).
bool ask_file_name(std::string* name) {
    const int top = prompt_top();
    // The saved rectangle runs from the prompt's top row to the last pixel line, and
    // restore_region must be given the same corner to put it back.
    save_region(0, top, g_screen.screen_width - 1, g_screen.screen_height - 1);
    fill_rect(0, top, g_screen.screen_width - 1, g_screen.screen_height - 1, g_screen.roles.background);
    const int fw = g_screen.field_width;
    g_screen.field_width = PROMPT_COLUMNS;
    const int x = g_screen.char_width, y = top + g_screen.baseline_offset;
    const char* label = "File Name : ";
    print_at(x, y, "%s", label);
    char text[NAME_MAX_CHARS + 1];
    // A longer starting name is cut to 127 characters, leaving room for the terminating zero.
    std::snprintf(text, sizeof text, "%s", name->c_str());
    const int got = edit_field(x + g_screen.char_width * int(std::strlen(label)), y,
                               NAME_MAX_CHARS, 0, ITEM_TEXT, text);
    // Screen state is put back before the result is tested, so that Esc also leaves the field
    // width and the covered rows as they were.
    g_screen.field_width = fw;
    restore_region(0, top);
    if (got <= 0) return false;
    std::string s = text;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // Blanks around the name are dropped but inner ones stay: "  my list " gives "my list". A name
    // of blanks only becomes empty, which save_condition_list refuses with a message.
    size_t lead = s.find_first_not_of(' ');
    *name = lead == std::string::npos ? std::string() : s.substr(lead);
    return true;
}

}  // namespace

// Works on a local copy of the name, so list->name changes only after a successful write. A name
// that was refused remains the starting text of the next prompt.
int save_condition_list(condition_list* list, const dpoae_state& st) {
    std::string name = list->name;
    for (;;) {
        // The stop test comes first because each message below leads back here; without it a
        // stopping program could keep asking.
        if (stop_requested() || !ask_file_name(&name)) return 0;
        if (name.empty()) {
            message_box(0, {"You must input a valid file name", "Press and key to try again"});
            continue;
        }
        // The question appears only when the file exists, and any answer but 1 returns to the name
        // prompt.
        if (file_exists(name.c_str()) &&
            message_box(1, {name.c_str(), "already exist.", "Do you want to overwrite it ?"}) != 1)
            continue;
        if (write_condition_list(name.c_str(), *list, st, g_generator.repeat) != LIST_OK) {
            message_box(0, {"Sorry, cannot open the file", "Please try a different name"});
            continue;
        }
        list->name = name;
        return 1;
    }
}

// The list is emptied before the forms open, so a stop there returns 0 with nothing in it. A
// generated list is returned even when it is not saved; its name is then empty.
int generate_condition_list(dpoae_state* st, condition_list* list) {
    free_condition_list(list);
    if (!run_generator_forms(g_generator, *st)) return 0;
    const int n = generate_conditions(&g_generator, *st, list);
    list->expected_items = n;
    // A named local, so it lives through the save questions below until the function returns.
    message_text_box summary(generator_summary(g_generator, *st, n));
    // Drops a name left by select_condition_list_named, so the file prompt starts blank.
    list->name.clear();
    // Esc at the file name makes save_condition_list return 0 and brings this question back. The
    // loop ends on a written file, an answer other than 1, or a stop.
    while (!stop_requested()) {
        if (message_box(1, {"Do you want to save the parameter list ?"}) != 1) {
            list->name.clear();
            break;
        }
        if (save_condition_list(list, *st)) break;
    }
    return n;
}

// ============================================================================
// [SECTION] Choosing a list
// ============================================================================
int select_condition_list_named(const char* given, dpoae_state* st, condition_list* list) {
    free_condition_list(list);
    // A null name is treated like an empty one: no file is tried and the question about generating
    // follows.
    list->name = given ? given : "";
    bool generate = list->name.empty();
    if (!generate && list->name.find_first_of("*?") != std::string::npos) {
        // file_name is the buffer shared with the file picker: the pattern goes in here and the
        // name is taken from it afterwards.
        std::snprintf(file_name, sizeof file_name, "%s", list->name.c_str());
        int result;
        {
            // The inner block ends the hint's life as soon as the picker returns, before any
            // further question.
            message_text_box hint({"Select list file and press enter.", "Or press escape to generate a new list."});
            result = pick_file(0);
        }
        if (stop_requested()) return 0;
        if (result == 27) list->name = file_name;
        else generate = true;
    }
    if (!generate) {
        // Only a negative result counts as a failed read. A file with no conditions returns 0 here
        // without the question.
        const int n = read_condition_list(list->name.c_str(), st, list);
        if (n >= 0) return n;
    }
    // An empty name, a request to generate and a failed read all meet here, so the generator never
    // starts without a Yes.
    if (message_box(1, {"Parameter list file not found.", list->name.c_str(),
                        "Generate a new parameter list ?"}) != 1)
        return 0;
    return generate_condition_list(st, list);
}

int select_condition_list(dpoae_state* st, condition_list* list) {
    return select_condition_list_named(g_dpoae.list, st, list);
}

// ============================================================================
// [SECTION] File > Create List File
// ============================================================================
int create_list_file_action() {
    // The forms edit this local state, but the generator's own values are in g_generator and so
    // carry over to the next time the forms open.
    dpoae_state st = dpoae_state_from_settings();
    condition_list list;
    generate_condition_list(&st, &list);
    // The saved file is the only lasting result; the list in memory is dropped whether or not it
    // was written.
    free_condition_list(&list);
    return MENU_CLOSE_KEY;
}
