// SFOAE extraction: a result file of condition pairs with F1 = F2 (the
// first of each pair without, the second with a suppressor) becomes an
// SFOAE result file, one line per pair, holding the complex difference of
// the pair's responses.  File > "&Extract SFOAE" (sfoae_menu_action,
// oae/shell/actions.h) runs it on the current result file.
//
// One thread.
#pragma once

#include <string>

#include "oae/dpoae/list.h"

// The output name: the input's file name with its sixth character ("D")
// replaced by "S"; empty when that character is not "D" or "d".
std::string sfoae_output_name(const std::string& input);

// Extracts `input` into `output`.  When the response file (.BIN) beside the
// input exists and its header is sound, each line's level and phase are
// recomputed from its record with `st.nnsb` and `st.signal_mode`.  The output
// is written beside its name and renamed only when complete.  Returns 1, or
// 0 with `reason` "Not a DPOAE file.", "Can't open input file.", "Can't open
// output file." or "Error: f1 != f2." (the line goes to stderr).
int sfoae_from_result(const char* input, const char* output, const dpoae_state& st,
                      std::string* reason);
