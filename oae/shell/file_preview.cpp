// Checks of the data files that the Open dialog and batch mode recognise,
// and the patient-data preview of the pick list.  Nothing here draws or
// shows a message.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fileio/fileio.h"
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
// few hundred bytes; at most this many bytes are read, however long the
// lines, so that a huge file chosen by mistake costs no time.
constexpr std::size_t DPOAE_HEADER_LIMIT = 256 * 1024;
// Longest line looked at; longer lines are passed over.
constexpr std::size_t LINE_LIMIT = 400;

}  // namespace

int check_dpoae_text_file(const char* path, patient_record* p) {
    std::string head;
    const int rc = fileio_read_head(path, DPOAE_HEADER_LIMIT, &head);
    // A directory, FIFO or device is no results file.
    if (rc == FILEIO_ERR_NOT_REGULAR) return FILES_E_NOT_DPOAE;
    if (rc != FILEIO_OK) return FILES_E_OPEN;
    // The first token of the file: leading blank lines and blanks skipped.
    const std::size_t n = head.size();
    std::size_t i = 0;
    while (i < n && isspace(static_cast<unsigned char>(head[i]))) ++i;
    const std::size_t start = i;
    while (i < n && !isspace(static_cast<unsigned char>(head[i])) && i - start <= 6) ++i;
    if (head.compare(start, i - start, ";DPOAE") != 0) return FILES_E_NOT_DPOAE;
    if (!p) return FILES_OK;
    // The rest of the first line.
    std::size_t pos = head.find('\n', i);
    pos = pos == std::string::npos ? n : pos + 1;
    // A last line cut by the byte limit is not looked at.
    const bool cut_at_limit = n >= DPOAE_HEADER_LIMIT;

    patient_record r;
    bool comment_seen = false;
    std::string line;
    while (pos < n) {
        std::size_t end = head.find('\n', pos);
        if (end == std::string::npos) {
            if (cut_at_limit) break;
            end = n;
        }
        const std::size_t len = end - pos;
        const bool too_long = len > LINE_LIMIT + 1;
        line.assign(head, pos, std::min(len, LINE_LIMIT + 1));
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (too_long || line.size() > LINE_LIMIT) continue;
        if (line.empty() || line[0] != ';') continue;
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
