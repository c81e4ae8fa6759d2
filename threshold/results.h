// Threshold result files (".TTH", first line ";HEARING"): the writer used
// while a session runs, the reader behind the viewer and the audiogram, and
// the patient-header rewrite of File > Save.
//
// Layout: lines beginning with ";" carry a keyword and its value, other
// lines are data.  One frequency line, format 2:
//   Y/N:  "%7.1f %5.1f %5.1f %5.1f %5.1f %5.1f %5.1f %4.1f "  Hz, SPL, SIL, FPL, dBuV, TML, RET, sd
//   2AFC: "%7.1f %5.1f %5.1f %5.1f %5.1f %5.1f %6.1f %4.1f "  the same columns
// then "%5.1f %4d" (seconds on the frequency, trials) and per trial
// " %3.0f%c" (level, y/n or c/w).  A frequency without answers has no
// threshold: it gets the note line ";%7.1f Hz: no answer".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "threshold/levels.h"
#include "threshold/procedure.h"

constexpr const char* TTH_WORK_NAME = "out.tth";
constexpr const char* TTH_VERSION = "RENK version 2.39, 20-Aug-20";
constexpr const char* TTH_SIGNATURE = ";HEARING";
// Automatic names of kept result files: prefix "H", extension "TTH".
constexpr const char* TTH_NAME_PREFIX = "H";
constexpr const char* TTH_NAME_EXTENSION = "TTH";

enum {
    TTH_OK = 0,
    TTH_ERR_OPEN = 1,       // cannot open (or create) the file
    TTH_ERR_SIGNATURE = 2,  // first line is not ";HEARING"
    TTH_ERR_WRITE = 3,      // a write, flush or rename failed
    TTH_ERR_TOO_LARGE = 4,  // File > Save: larger than TTH_MAX_BYTES
};
const char* tth_error_text(int status);

// The patient header.  `ear` is "Right", "Left" or "" (written as "?").
struct tth_patient {
    std::string last_name, first_name, ear, id, dob, comment, thev_source;
};

// The header of a simulated listener's file: "Listener" / "Simulated", the
// comment "a=%4.2f b=%4.2f k=%4.2f" with its parameters, ear and ID empty.
tth_patient tth_simulated_patient(const sim_listener& l);

// ---- writer ------------------------------------------------------------------

// The open result file.  The destructor flushes and closes it, so that every
// way out of a session leaves a complete file.
struct tth_writer {
    FILE* f = nullptr;
    std::string path;
    bool failed = false;  // a write failed since opening
    tth_writer() = default;
    tth_writer(const tth_writer&) = delete;
    tth_writer& operator=(const tth_writer&) = delete;
    ~tth_writer();
};

// Creates `path` (normally TTH_WORK_NAME) and writes the opening lines.
// `auto_name` is the automatic name the file would be kept under: its
// characters give the ";Date:" line.  `level_ref` is the reference's name.
int tth_open(tth_writer* w, const char* path, const tth_patient& patient, const std::string& auto_name,
             const char* level_ref);
// "\n;Calibrate=%s\n;Stimulus=%s\n;Fz1__=%5.0f Hz\n" after an ear calibration.
int tth_write_calibration(tth_writer* w, const std::string& cal_file, const std::string& stimulus, double fz1);
// ";Ear: %5s\n" after "Other Ear".
int tth_write_ear(tth_writer* w, const std::string& ear);
// Start of a run: ";Notch=%5.0f Hz" (protocol 1) or ";F2=%5.0f Hz"
// (protocol 2), the title and the column heading.
int tth_begin_run(tth_writer* w, int protocol, double notch_or_f2, hear_task task, hear_algo algo);
// ";\n": the separator before the first notch frequency of an ordered
// Std+Notch run.
int tth_write_separator(tth_writer* w);

struct tth_frequency {
    double hz = 0;
    bool has_threshold = false;  // false: no answers, no threshold
    level_refs refs;             // the threshold in every reference
    double sd = 0;               // posterior sd at the end, dB
    double seconds = 0;          // time spent on the frequency
    hear_task task = HEAR_YN;
    std::vector<double> level;   // history: level of each trial
    std::vector<uint8_t> answer;
};
// The line of a finished (or abandoned) frequency: its threshold
// (hear_run_threshold) in every reference, the posterior sd and the history;
// no threshold when the run has no answers.  Arguments after `seconds` as
// for level_references.
tth_frequency tth_frequency_of(const hear_run& run, double hz, double seconds, const level_tables* tables,
                               bool simulated, double mp, double cal_m);
// One frequency line (or the no-answer note), flushed at once.
int tth_write_frequency(tth_writer* w, const tth_frequency& line);
// End of a run: ";\n;Test_Time = %3.1f (sec)\n".
int tth_end_run(tth_writer* w, double seconds);
// Closing lines "\n;FileName: %s\n;Elapsed_Time = %3.1f (sec)\n", then the
// file is closed.  TTH_OK only when every write since opening succeeded.
int tth_close(tth_writer* w, const std::string& file_name, double elapsed_seconds);

// ";Date: dd-Mon-yy" from an automatic name "yyMdd...": day from its
// characters 4-5, month from the letter at 3 ('A' = January), year from 1-2.
std::string tth_date_line(const std::string& auto_name);

// ---- reader ------------------------------------------------------------------

// One audiogram point.
struct tth_point {
    double hz = 0, spl = 0, sil = 0, fpl = LEVEL_NONE, g10 = LEVEL_NONE;
    char ear = '?';  // 'L', 'R' or '?': the ear in force where the line stands
    int calibrations = 0;  // ";Calibrate" lines before it (the last one is the calibration in force)
};

constexpr size_t TTH_MAX_POINTS = 10000;     // points kept per file
constexpr size_t TTH_MAX_LINE = 65536;       // longer lines are cut there
constexpr size_t TTH_MAX_BYTES = 16u << 20;  // read at most this much; File > Save refuses larger files
constexpr size_t TTH_MAX_CALIBRATIONS = 64;  // calibration names kept in `calibration_files`

struct tth_file {
    std::string last_name, first_name, id, dob, list, file_name, date, accepted, thev_source, other_ear;
    char ear = '?';                    // first ";Ear:" of the file
    std::vector<std::string> comments; // the first (81 characters) and up to three more (39)
    int sweeps = -1;
    double elapsed_time = -1;
    int datfmt = 1;                    // 1 until a ";DATfmt" line says otherwise
    std::string calibrate[2];          // first two calibration files named
    std::string stimulus;
    double notch[2] = {0, 0}, fz1[2] = {0, 0};
    int ncal = 0;                      // ";Calibrate" lines seen
    std::vector<std::string> calibration_files;  // every one named, in order (at most TTH_MAX_CALIBRATIONS)
    std::vector<tth_point> points;
    // The Other_Ear file's points, read one level deep (its own Other_Ear is
    // not followed).  other_status: TTH_OK, or why it could not be read.
    std::vector<tth_point> other;
    int other_status = TTH_OK;
};

// TTH_OK when `path` opens and its first token is ";HEARING";
// TTH_ERR_OPEN or TTH_ERR_SIGNATURE otherwise.
int tth_is_result_file(const char* path);
// Reads the header keywords and the data lines.  Data lines of 12
// characters or fewer, lines whose numbers are not all finite, and lines of
// older files that hold only a history (third field like "55y") are
// skipped.  With `follow_other` the Other_Ear file is read too.
int tth_read(const char* path, tth_file* out, bool follow_other = true);

// A calibration file named in a result file: true when `name` is a plain
// name (1 .. 127 characters, no "/" or "\\", not "." or "..", no control
// characters), which is looked up beside the result file.
bool tth_plain_name(const std::string& name);
// Where a calibration file named in the result file `result_path` is: a
// plain name in the result file's directory, any other name as written.
std::string tth_calibration_path(const std::string& result_path, const std::string& name);

// ---- File > Save --------------------------------------------------------------

// Replaces the patient lines of the file's leading header block (up to the
// ";Level_Ref" line or the first line not beginning with ";") with those of
// `patient`, keeping every other line, mid-file ";Ear:" switches included.
// The new file is written beside `path` and renamed over it, so a failure
// leaves the old file as it was.
int tth_save_header(const char* path, const tth_patient& patient);
