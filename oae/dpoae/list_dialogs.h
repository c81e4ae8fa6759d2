// The dialogs of condition lists: choosing a list at the start of a test,
// the generator's forms, the summary and the save loop.  File > "&Create
// List File" (create_list_file_action, oae/shell/actions.h) runs the
// generator on a copy of the settings.
//
// Everything runs on the program's thread, inside get_key().
#pragma once

#include "oae/dpoae/list.h"

// Empties `list`, names it after the "Protocol File" setting and loads it:
// a name with "*" or "?" opens the pick list ("Select list file and press
// enter." / "Or press escape to generate a new list."); an empty name, Esc
// in the pick list or a file that cannot be read lead to the question
// "Parameter list file not found." / name / "Generate a new parameter list ?"
// (Yes runs the generator).  Returns the number of conditions; 0: the test
// does not run.
int select_condition_list(dpoae_state* st, condition_list* list);
// As above, with the name given (play-back takes it from the sweep file).
int select_condition_list_named(const char* name, dpoae_state* st, condition_list* list);

// The generator's forms (the one of the state's abscissa, re-opened when
// "D&isplay Type =" changes, then the common form), the generation into
// `list` (emptied first), the summary and the save loop.  Returns the number
// of conditions.
int generate_condition_list(dpoae_state* st, condition_list* list);

// Asks for a file name (up to 127 characters, starting from list->name)
// and writes the list there.  Returns 1 when written (list->name is the
// file), 0 when the user gave up with Esc.
int save_condition_list(condition_list* list, const dpoae_state& st);
