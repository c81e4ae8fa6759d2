// Card type table: the built-in rows, the completion rule, name matching and
// the two configuration sources.
//
// Configuration, read once when the device list is built:
// 1. The INI file $XDG_CONFIG_HOME/pirl/cardinfo.ini (default
//    ~/.config/pirl/cardinfo.ini).  Sections [CardType0] ... [CardType19]
//    hold key = value lines: Name (string, up to 39 characters kept), bits,
//    left, nbps, ncio (both channel counts), ncad, ncda (override ncio),
//    gdsr, ad_mv_fs, da_mv_fs (all 8 channels in millivolts, ignored when 0),
//    ad1_mv_fs ... ad8_mv_fs, da1_mv_fs ... da8_mv_fs (one channel, applied
//    after the all-channel values).  Numbers are 32-bit, decimal or 0x hex;
//    keys match without regard to case; ";" or "#" starts a comment line.
//    For each row i: a section with Name replaces row i by a row built from
//    zeros and the values present; a section without Name leaves row i; no
//    section empties row i.  So the file replaces the built-in table from its
//    first missing section on.
// 2. Only when that file cannot be opened: the configuration file named by
//    the environment variable "PIRL.CFG" (or "PIRL_CFG"; paths of at most 255
//    characters), else /etc/pirl/pirl.cfg, in the line format documented in
//    io_card_load_cfg.
// A missing file, a malformed line or a value out of range leaves the rows
// already set; nothing is reported.
#pragma once

#include <array>
#include <string>

#include "soundlib/soundlib.h"

using io_card_table_t = std::array<io_card_type, IO_CARD_ROWS>;

// The process-wide card table (built-in rows until the configuration is
// loaded).
io_card_table_t& io_card_table();

// Fills `t` with the built-in rows (rows 11..19 empty).
void io_card_builtin(io_card_table_t& t);

// Completion: for each row whose channel-1 input full scale is non-zero, its
// zero entries of channels 2..min(ncad, 8) take channel 1's value; the same
// for outputs with ncda.
void io_card_complete(io_card_table_t& t);

// Index of the first row with an empty name (IO_CARD_ROWS if none).
int io_card_length(const io_card_table_t& t);

// Completes the table, then returns the first row (below the table length)
// whose non-empty name is a case-insensitive prefix of `device_name`; 0 when
// none is.
int io_card_match(io_card_table_t& t, const char* device_name);

// Reads the INI form into `t`.  Returns 0 when the file was read, -1 when it
// cannot be opened (t untouched).
int io_card_load_ini(io_card_table_t& t, const char* path);

// Reads the line form into `t`: lines of up to 79 characters (longer lines
// are cut there), trailing characters of code 32 or below removed.
// "[CardType<n>" (any case) starts a section for row n with a zeroed row;
// keys matched on their first 4 characters ("Name", "bits", "left", "nbps",
// "ncad", "ncda", "gdsr") or 8 ("ad_mv_fs", "da_mv_fs") without regard to
// case take their value 5 or 9 characters into the line; any other line
// stores the row being built at row n when n is 0..19 and ends the section.
// Returns 0 when read, -1 when the file cannot be opened.
int io_card_load_cfg(io_card_table_t& t, const char* path);

// Path of the INI file ("" when neither XDG_CONFIG_HOME nor HOME is usable)
// and of the line-form file.
std::string io_card_ini_path();
std::string io_card_cfg_path();

// Built-in rows, then the INI file, or the line-form file when the INI file
// is missing.  Returns 1 when the INI was read, 2 for the line-form file, 0
// for neither.
int io_card_load_config(io_card_table_t& t);
