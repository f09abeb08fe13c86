// What "ostrel -h" (or "--help") and "ostrel --version" print on standard output instead of
// encoding, and what each switch takes, for the errors about a switch's value.
#pragma once

#include <string>

// Every switch on a line of its own with its unit, then a PAL and an NTSC DVD run.
std::string usagetext();
// The release, one line.
std::string versiontext();
// What a switch takes, as the usage text says it: "-b KBITS: average bitrate of a two-pass
// run, kbit/s, 50 to 2147483"; "" for a word that is no switch.
std::string switchhelp(const std::string& word);
