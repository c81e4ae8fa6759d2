// The screen hooks of arenk's Thevenin computations (internal to
// threshold/probe): its panes as plot panels, and the thev_ui of the source
// computation on arenk's screen.
#pragma once

#include "appshell/panes.h"
#include "caldata/plot.h"
#include "thevenin/thevenin.h"

inline plot_panel renk_panel_of(const pane& p) { return {p.left, p.top, p.right, p.bottom, p.fg, p.bg}; }

// Messages in boxes, questions Yes/No, Esc aborts a fit, the result panel in
// the information pane, the status on the prompt line, "Source Pressure:"
// and "Source Impedance:" in the two halves of the response pane.
thev_ui renk_thev_ui();
