// Process set-up shared by the ALSA and JACK backend tests: registers the two
// real backends as the programs do, with test PCMs named in PIRL_ALSA_PCM and
// a JACK client name of this process's own.  The device list is process-wide
// and built once, so these tests run one per process (as CTest runs them);
// in a run that also selects other suites of this program they skip.
#pragma once

#include <string>

// Test PCMs: "null" (alsa-lib's sink and silent source), PCM_48K (a plug over
// null whose only rate is 48000 Hz, defined in a private ~/.asoundrc) and
// PCM_MISSING (defined nowhere).
constexpr const char* PCM_48K = "pirl_test48";
constexpr const char* PCM_MISSING = "pirl_no_such_pcm";
// Card type row written to the private card configuration; it matches
// PCM_48K by name prefix.
constexpr const char* CARD_48K = "pirl_test";

// True when only ALSA and JACK tests run in this process (otherwise *why
// says so), so that they may register backends and build the list.
bool alone_in_process(std::string* why);

// Registers ALSA then JACK and builds the list.  False, with the reason in
// *why, when this process cannot give the backends a list of their own.
bool real_backends(std::string* why);

// List number of the device named exactly `name`, -1 if none.
int device_named(const std::string& name);

// JACK client name of the library in this process.
std::string library_client();

// Temporary directory made for this process (HOME of the tests).
const std::string& test_home();
