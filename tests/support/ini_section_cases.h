// CORVANE.INI texts on which the module's section reader and the host's section rewrite must
// agree about where a section starts and ends (the suite's ini_section_header rule). The
// module test loads each text, the host test rewrites its [CorvaneP] section with
// kRewrittenBody: the setting the module read is the one the rewrite replaces, and every line
// outside the module's section stays.
#pragma once

namespace cp::test {

struct IniSectionCase {
    const char *what;
    const char *ini;
    int module_timeout;    // the Timeout the module loads (30: its section is not there)
    const char *rewritten; // the file after the host replaced [CorvaneP] with kRewrittenBody
};

inline constexpr const char *kRewrittenBody = "Timeout : 60\n";

inline constexpr IniSectionCase kIniSectionCases[] = {
    {"a stray [Notes line ends the section and stays",
     "[GENERAL]\n[CorvaneP]\nTimeout : 40\n[Notes\nTimeout : 50\n", 40,
     "[GENERAL]\n[CorvaneP]\nTimeout : 60\n[Notes\nTimeout : 50\n"},
    {"an indented header ends the section",
     "[GENERAL]\n[CorvaneP]\nTimeout : 40\n [Other]\nTimeout : 50\n", 40,
     "[GENERAL]\n[CorvaneP]\nTimeout : 60\n [Other]\nTimeout : 50\n"},
    {"an indented header with blanks inside names the section",
     "[GENERAL]\n[Other]\nTimeout : 50\n\t[ CorvaneP ] \nTimeout : 40\n", 40,
     "[GENERAL]\n[Other]\nTimeout : 50\n\t[ CorvaneP ] \nTimeout : 60\n"},
    {"a header without its bracket names no section",
     "[GENERAL]\n[CorvaneP\nTimeout : 40\n", 30,
     "[GENERAL]\n[CorvaneP\nTimeout : 40\n[CorvaneP]\nTimeout : 60\n"},
    {"text after the bracket names no section",
     "[GENERAL]\n[CorvaneP] x\nTimeout : 40\n", 30,
     "[GENERAL]\n[CorvaneP] x\nTimeout : 40\n[CorvaneP]\nTimeout : 60\n"},
    {"a comment line is no header",
     "[GENERAL]\n[CorvaneP]\n;[Other]\nTimeout : 40\n[Other]\nTimeout : 50\n", 40,
     "[GENERAL]\n[CorvaneP]\nTimeout : 60\n[Other]\nTimeout : 50\n"},
};

} // namespace cp::test
