// ini_section_header / ini_is_section: the one rule for what starts a section of CORVANE.INI.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/baselib.h"

namespace {

// Checks by table which lines start a section and what name they yield. A line counts as a header
// as soon as its first non-blank character is '[', even when malformed; the name is then empty
// unless a ']' follows with only blanks or a line end after it. The second test builds on this,
// comparing such names with a wanted section.
TEST(IniSectionHeader, WhatStartsASectionAndItsName) {
    struct Case {
        std::string line;
        int header;
        const char *name; // when a header
    } cases[] = {
        {"[CorvaneP]", 1, "CorvaneP"},
        {"[CorvaneP]\r\n", 1, "CorvaneP"},
        {" \t[Other]  \n", 1, "Other"},
        {"[ spaced name ]", 1, "spaced name"},
        {"[Notes", 1, ""},
        {"[Notes] trailing text", 1, ""},
        {"[]", 1, ""},
        {"[", 1, ""},
        {"  [\n", 1, ""},
        {"Timeout : [30]", 0, nullptr},
        {";[Other]", 0, nullptr},
        {"", 0, nullptr},
        {" \r\n", 0, nullptr},
        {"x[Other]", 0, nullptr},
    };
    for (const Case &c : cases) {
        const char *name = nullptr;
        // Starts at a value no row expects, so a length left unset cannot pass for an empty name.
        size_t length = 99;
        EXPECT_EQ(ini_section_header(c.line.data(), c.line.size(), &name, &length), c.header) << c.line;
        if (c.header) {
            EXPECT_EQ(std::string(name, length), c.name) << c.line;
        }
    }
    EXPECT_EQ(ini_section_header(nullptr, 4, nullptr, nullptr), 0);
    EXPECT_EQ(ini_section_header("[x]", 3, nullptr, nullptr), 1); // the outputs are optional
    // With a length of 1 only "[" is seen, which is already enough for a header.
    EXPECT_EQ(ini_section_header("[x]", 1, nullptr, nullptr), 1); // only `length` bytes are read
}

// An unclosed "[CorvaneP" matches nothing because its name is empty, and "[]" does not match an
// empty section name either.
TEST(IniSectionHeader, IsSectionComparesNamesWithoutCase) {
    struct Case {
        const char *line, *section;
        int want;
    } cases[] = {
        {"[corvanep]\n", "CorvaneP", 1}, {"  [ CORVANEP ]\r\n", "CorvaneP", 1}, {"[CorvanePX]", "CorvaneP", 0},
        {"[Corvane]", "CorvaneP", 0},    {"[CorvaneP", "CorvaneP", 0},         {"[]", "", 0},
        {"CorvaneP", "CorvaneP", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ini_is_section(c.line, c.section), c.want) << c.line << " / " << c.section;
    EXPECT_EQ(ini_is_section(nullptr, "x"), 0);
    EXPECT_EQ(ini_is_section("[x]", nullptr), 0);
}

} // namespace
