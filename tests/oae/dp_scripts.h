// Key scripts of whole DPOAE tests shared by the test files.
#pragma once

namespace dp_scripts {

// Test > DPOAE: start, check, calibration accepted, the conditions, saved.
constexpr const char* SAVED_RUN =
    "expect \"File\"\n"
    "key T\n"
    "key D\n"
    "expect \"Checking Microphone Fit\" 60000\n"
    "key C\n"
    "expect \"Accept the Calibration ?\" 120000\n"
    "key y\n"
    "expect \"Save the file\" 120000\n"
    "key y\n"
    "expect \"Filename:\" 60000\n";

}  // namespace dp_scripts
