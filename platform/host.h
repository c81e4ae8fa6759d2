// Window hosts: the process entry point of both programs.
//
// host_main chooses a host (an SDL2 window, or the headless host when asked
// or when there is no display but a key script), sizes the logical screen,
// runs the program's main routine inside it and closes it again.  The
// framework reaches the host only through framework/host.h.
#pragma once

#include <string>

// Status codes of the host family.
enum : int {
    HOST_OK = 0,
    HOST_ERR_USAGE = 1,         // a bad --script / --scale / --headless use
    HOST_ERR_NO_DISPLAY = 2,    // no display and no script
    HOST_ERR_WINDOW = 3,        // the window system refused a window
    HOST_ERR_SCRIPT_READ = 4,   // the script file cannot be read
    HOST_ERR_SCRIPT_SYNTAX = 5, // a malformed script line
    HOST_ERR_PNG_OPEN = 6,      // the PNG file cannot be written
    HOST_ERR_NO_SCREEN = 7,     // nothing to write: the screen is not open
};
const char* host_status_text(int status);

// Exit codes of host_main besides the program's own.
enum : int {
    HOST_EXIT_USAGE = 2,   // bad options, unreadable or malformed script, no display
    HOST_EXIT_SCRIPT = 3,  // an expect timed out or a script command failed
};

// Answers of host_program::before_window besides an exit code.
enum : int {
    HOST_GO_ON = -1,       // open the window and run the program
    HOST_SHOW_USAGE = -2,  // write the usage text to stdout and end with 0
};

// What a program gives the host besides its main routine.
struct host_program {
    int (*main)(int argc, char** argv) = nullptr;
    // Called with the program's arguments (host options removed) before the
    // script is read or a display is looked for, so that requests such as a
    // version ("-v") end the process without a window: an exit code >= 0
    // ends it there, or HOST_GO_ON / HOST_SHOW_USAGE.  May be null.
    int (*before_window)(int argc, char** argv) = nullptr;
    // The program's part of the usage text (lines ending in "\n"); the host
    // adds its own options after it.  May be null.
    const char* usage = nullptr;
    // Whether "-r WIDTH" as two arguments sets the width too ("-rWIDTH"
    // always does).  A program whose "-r" alone means something else sets it
    // false, so that the next argument is never read as a width.
    bool separate_width = true;
};

// Parses and removes --headless, --script FILE and --scale N (the program
// never sees them; -r stays), picks and opens the host, clears the stop flag,
// calls program.main with the remaining arguments, closes the host and
// returns program.main's result, or one of the exit codes above.  --help
// writes the usage text to stdout and returns 0; any other argument beginning
// with "--" is an unknown option: one line on stderr and HOST_EXIT_USAGE.
// Neither needs a display.
int host_main(int argc, char** argv, const host_program& program);
// The same for a program with nothing but its main routine.
int host_main(int argc, char** argv, int (*program_main)(int argc, char** argv));

// The logical screen size from the desktop width (in logical pixels; 0 when
// there is no desktop) and the "-rWIDTH" arguments after argv[0]: over 1024
// gives 1024 x 768, over 800 gives 800 x 600, else 640 x 480; a "-rWIDTH" of
// 640 or more gives WIDTH x WIDTH*3/4, the last such argument winning.
// With `separate_width`, "-r WIDTH" as two arguments counts too.
void host_logical_size(int desktop_width, int argc, char** argv, int* width, int* height,
                       bool separate_width = true);

// Writes the virtual screen as an 8-bit RGB PNG (the palette's colours).
int host_write_png(const char* path);

// UTF-8 to the screen's character set (Windows-1252).  Returns 0, or 1 when
// the text is not UTF-8 or holds a character the set lacks.
int host_utf8_to_cp1252(const char* utf8, std::string* out);
// The screen's character set back to UTF-8 (the five unassigned codes give
// U+FFFD).
std::string host_cp1252_to_utf8(const char* text);

// Key-script extension commands: a line "NAME ARGS..." calls fn("ARGS...")
// when the script reaches it; a nonzero result fails the script (exit 3).
// Register before host_main parses the script.  Returns 0, 1 for a bad name
// (letters, digits, "_") or function, 2 when the name is taken.
int script_register_command(const char* name, int (*fn)(const char* args));
