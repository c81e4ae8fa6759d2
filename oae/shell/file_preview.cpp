// Checks of the data files that the Open dialog and batch mode recognise,
// and the patient-data preview of the pick list.  Nothing here draws or
// shows a message.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "oae/shell/files.h"
#include "signal/tfile.h"

const char* files_status_text(int status) {
    switch (status) {
    case FILES_OK: return "no error";
    case FILES_E_OPEN: return "the file cannot be opened";
    case FILES_E_NOT_TEOAE: return "not a TEOAE data file";
    case FILES_E_NOT_DPOAE: return "not a DPOAE results file";
    case FILES_E_TYPE: return "no such file type";
    default: return "unknown files status";
    }
}

namespace {

// The patient lines of a results file stand in its header, within the first
// few hundred bytes; reading stops here so that a huge file chosen by
// mistake costs no time.
constexpr long DPOAE_HEADER_LIMIT = 256 * 1024;
// Longest line looked at; longer lines are passed over.
constexpr std::size_t LINE_LIMIT = 400;

struct file_closer {
    void operator()(FILE* f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Reads one line of at most LINE_LIMIT characters (the end of line
// removed).  Returns false at the end of the file or of the header limit;
// *too_long is set for a longer line, whose rest is skipped.
bool read_line(FILE* f, std::string* line, bool* too_long) {
    line->clear();
    *too_long = false;
    if (ftell(f) >= DPOAE_HEADER_LIMIT) return false;
    int c;
    bool any = false;
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line->size() < LINE_LIMIT) line->push_back(static_cast<char>(c));
        else *too_long = true;
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return any;
}

}  // namespace

int check_dpoae_text_file(const char* path, patient_record* p) {
    file_ptr f(path ? fopen(path, "rb") : nullptr);
    if (!f) return FILES_E_OPEN;
    std::string line;
    bool too_long = false;
    // The first token of the file: leading blank lines and blanks skipped.
    std::string token;
    int c;
    while ((c = fgetc(f.get())) != EOF && isspace(c)) {}
    while (c != EOF && !isspace(c) && token.size() <= 6) {
        token.push_back(static_cast<char>(c));
        c = fgetc(f.get());
    }
    if (token != ";DPOAE") return FILES_E_NOT_DPOAE;
    if (c != '\n') read_line(f.get(), &line, &too_long);  // the rest of the first line
    if (!p) return FILES_OK;

    patient_record r;
    bool comment_seen = false;
    while (read_line(f.get(), &line, &too_long)) {
        if (too_long || line.empty() || line[0] != ';') continue;
        const std::size_t sep = line.find_first_of(":=", 1);
        if (sep == std::string::npos) continue;
        std::string key = line.substr(1, sep - 1);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        std::size_t v = sep + 1;
        while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
        const char* value = line.c_str() + v;
        const char* k = key.c_str();
        if (strcasecmp(k, "LastName") == 0) {
            patient_set_field(r.last_name, sizeof r.last_name, value);
        } else if (strcasecmp(k, "FirstName") == 0) {
            patient_set_field(r.first_name, sizeof r.first_name, value);
        } else if (strcasecmp(k, "Ear") == 0) {
            const int e = toupper(static_cast<unsigned char>(value[0]));
            if (e == 'L' || e == 'R') r.ear = static_cast<char>(e);
        } else if (strcasecmp(k, "ID") == 0) {
            patient_set_field(r.id, sizeof r.id, value);
        } else if (strcasecmp(k, "DOB") == 0) {
            patient_set_field(r.birthdate, sizeof r.birthdate, value);
        } else if (strcasecmp(k, "Threshold") == 0) {
            patient_set_field(r.threshold, sizeof r.threshold, value);
        } else if (strcasecmp(k, "Comment") == 0 && !comment_seen) {
            comment_seen = true;
            patient_set_field(r.comment, PREVIEW_COMMENT + 1, value);
        }
    }
    *p = r;
    return FILES_OK;
}

int check_teoae_data_file(const char* path, patient_record* p) {
    int status = TFILE_OK;
    tfile_ptr f = path ? tfile_open(path, &status) : nullptr;
    if (!f) return status == TFILE_E_OPEN || !path ? FILES_E_OPEN : FILES_E_NOT_TEOAE;
    if (tfile_get16(f->header.data(), TFH_FORMAT) != TFILE_FORMAT_CODE ||
        tfile_record_name(*f) != "TEOAE")
        return FILES_E_NOT_TEOAE;
    if (p) patient_from_block(f->index.data() + TFI_DESCRIPTION, p);
    return FILES_OK;
}

int file_preview_lines(int type, const char* path,
                       char lines[PICK_PREVIEW_LINES][PICK_PREVIEW_WIDTH + 1]) {
    static_assert(PATIENT_BLOCK_SIZE == TFI_DESCRIPTION_SIZE);
    constexpr int W = PICK_PREVIEW_WIDTH;
    patient_record r;
    int status;
    const char* invalid;
    if (type == FILE_TYPE_DPOAE) {
        status = check_dpoae_text_file(path, &r);
        invalid = "Not a valid DPOAE file.";
    } else if (type == FILE_TYPE_TEOAE) {
        status = check_teoae_data_file(path, &r);
        invalid = "Not a valid TEOAE file.";
    } else {
        return 0;
    }
    // Each line is cut to W characters and padded to W.
    auto put = [&](int i, const char* format, auto... args) {
        char text[128];
        snprintf(text, sizeof text, format, args...);
        snprintf(lines[i], W + 1, "%-*.*s", W, W, text);
    };
    if (status != FILES_OK) {
        put(0, "%s", status == FILES_E_OPEN ? "Can't open the file." : invalid);
        return 1;
    }
    put(0, "Last Name : %-14s", r.last_name);
    put(1, "First Name: %-14s", r.first_name);
    put(2, "Ear: %c, ID: %-14s", r.ear, r.id);
    put(3, "Birthdate: %-15s", r.birthdate);
    put(4, "Threshold: %-15s", r.threshold);
    put(5, "Comment: %-17s", r.comment);
    return PICK_PREVIEW_LINES;
}
