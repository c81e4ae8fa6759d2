// The screen hooks: panels and plots drawn on a screen without a host, and
// Esc taken as the abort of a fit.
#include <gtest/gtest.h>

#include "framework/screen.h"
#include "synth.h"
#include "tests/support/files.h"
#include "tests/support/screen.h"
#include "thevenin/view.h"

TEST(View, ComputationDrawsItsPanelsAndPlots) {
    test_support::fresh_screen();
    test_support::temp_dir dir;
    synth::probe pr;
    pr.lengths = {1.6, 2.9, 4.0};
    const std::string prb = dir.file("P0001.PRB");
    ASSERT_EQ(synth::write_probe_file(pr, prb), 0);
    thev_ui ui;
    thev_screen_hooks(&ui);
    ui.ask = {};  // no key script here: no questions
    thev_settings set;
    set.dump_dir = dir.path;
    // Taken just before the computation, so that the searches below count only text drawn from
    // here on; a find result of 0 means the text was not drawn.
    const uint64_t before = screen_text_log_last();
    ASSERT_EQ(compute_thevenin_source(prb.c_str(), set, ui), THEV_OK);
    for (const char* text : {"Channel A Calibration:", "Channel B Calibration:", "Pressure:", "Impedance:",
                             "Probe Calibration:", "#3: fzp="})
        EXPECT_NE(screen_text_log_find(text, before), 0u) << text;
}

TEST(View, LongLinesWrapAtABlankInsideThePanel) {
    const std::vector<std::string> in{"#1: fzp= 5398 10796 Hz, L=1.60 1.60 cm ", "", "short  ",
                                      "abcdefghijklmnopqrstuvwxyz"};
    // At width 16, "#1: fzp= 5398" has 13 characters and " 10796" would make 19, so the line
    // breaks there and goes on after a four-blank indent. Trailing blanks are dropped, an empty
    // line stays, and a word without blanks is cut at 16 letters, its last 10 indented.
    const std::vector<std::string> want{"#1: fzp= 5398", "    10796 Hz,", "    L=1.60 1.60", "    cm", "",
                                        "short", "abcdefghijklmnop", "    qrstuvwxyz"};
    EXPECT_EQ(thev_wrap(in, 16), want);
}

TEST(View, EscAbortsAndPlainKeysDoNot) {
    test_support::fresh_screen();
    thev_ui ui;
    thev_screen_hooks(&ui);
    EXPECT_FALSE(ui.abort());
    put_key('x');
    EXPECT_FALSE(ui.abort());
    put_key(KEY_ESC);
    // The x put in earlier must not hide the Esc that follows it.
    EXPECT_TRUE(ui.abort());
}
