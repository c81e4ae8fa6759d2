// Screen printing: writes the whole virtual screen as Encapsulated PostScript
// (colour or black and white) or as a PCL raster page to a file, a device or
// a command.
//
// Settings ([PRINTER] section of the settings files and the Printer Setup
// form):
//   key      setter                      accepted values
//   Port     set_print_port()            any non-empty text, cut to 255 chars;
//                                        "!cmd" prints through a command
//   Type     set_print_type_name()       "PostScript" | "PCL" (whole word,
//                                        any case); "Color PostScript" is kept
//                                        for the form only
//   Orient   set_print_orientation_name() "Landscape" | "Portrait"
//   Label    set_page_label()            any text, cut to 79 chars
//   (title)  set_print_title()           the EPS title comment ("SOBU", "RENK")
#pragma once

#include <cstdio>
#include <string>

enum : int {
    PRINT_POSTSCRIPT = 0,        // black-and-white EPS
    PRINT_PCL = 1,               // PCL raster
    PRINT_COLOR_POSTSCRIPT = 2,  // colour EPS
};

enum : int {
    PRINT_LANDSCAPE = 0,
    PRINT_PORTRAIT = 1,
};

enum : int {
    PRINT_PORT_SIZE = 256,   // bytes, terminator included
    PRINT_LABEL_SIZE = 80,
    PRINT_TITLE_SIZE = 80,
};

// Status codes of the print_ family.
enum : int {
    PRINT_OK = 0,
    PRINT_ERR_ARGUMENT = -1,  // a setter was given a value it does not accept
    PRINT_ERR_OPEN = -2,      // the destination could not be opened
    PRINT_ERR_WRITE = -3,     // writing the picture failed (disk full, ...)
    PRINT_ERR_TEMP = -4,      // no temporary file for a print command
    PRINT_ERR_COMMAND = -5,   // the print command could not be started or failed
};
const char* print_status_text(int status);

struct print_settings {
    char port[PRINT_PORT_SIZE] = "screen.ps";
    int type = PRINT_COLOR_POSTSCRIPT;  // choice index of the setup form
    int orientation = PRINT_PORTRAIT;   // choice index of the setup form
    char label[PRINT_LABEL_SIZE] = "Varnholt";
    char title[PRINT_TITLE_SIZE] = "";
};

// The process-wide printer settings.
extern print_settings g_print;

// Setters; 0 or PRINT_ERR_ARGUMENT (the setting then keeps its value).
int set_print_port(const char* port);          // non-empty; cut to 255
int set_print_type(int type);                  // PRINT_POSTSCRIPT .. PRINT_COLOR_POSTSCRIPT
int set_print_orientation(int orientation);    // PRINT_LANDSCAPE or PRINT_PORTRAIT
int set_page_label(const char* label);         // cut to 79; may be empty
int set_print_title(const char* title);        // cut to 79; may be empty
// Settings-file forms of Type and Orient: whole word, case-insensitive.
int set_print_type_name(const char* name);     // "PostScript" or "PCL"
int set_print_orientation_name(const char* name);  // "Landscape" or "Portrait"

// Prints the screen as the settings say: label over the menu bar, picture to
// the port, label cleared, bar redrawn.  A destination that cannot be opened
// prints nothing and the program carries on; the status says why.
int print_screen();
// The Printer Setup form (Port, Type, Orientation); returns the form's result.
int print_setup();

// Writes the picture of the current screen to f (used by print_screen; the
// tests call them directly).
int print_write_eps(std::FILE* f, int colour, int orientation);
int print_write_pcl(std::FILE* f, int orientation);
// Quotes text as one /bin/sh word: 'text', each ' written as '\''.
std::string print_shell_quote(const char* text);
