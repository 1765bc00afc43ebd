// The dialog templates: controls by id, group frames and their members, name lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "resources/dialogs.h"

namespace cp {
namespace {

// Looks up each dialog template by name and holds its flat array of controls against expected
// values written out in tables, then checks rules that must hold whatever the wording. Controls
// with an id are reached through find_control; frames and notes share kNoControlId, so those tests
// walk the array themselves. Labels and groups may be null, and text makes such values comparable
// and printable. The tests share no changing state, only this list of names, so a template left
// out of it skips the well-formedness checks.
const char *const kNames[] = {"CONFIG", "CONFIG2", "CONFIG3", "ACME", "FEDITP"};

// Scans in array order and returns the first match, so a second control with the same id would
// stay hidden here; WellFormed is what rules that out. The result points into the template's own
// array and is not to be freed. An id of kNoControlId would merely give the first unnumbered
// entry.
const DialogControl *find_control(const DialogTemplate &dialog, int id) {
    for (int i = 0; i < dialog.count; ++i)
        if (dialog.controls[i].id == id)
            return &dialog.controls[i];
    return nullptr;
}

// Makes null and empty differ: null gives (null), "" gives a pair of quotes, and the quotes also
// show leading and trailing blanks. Comparing the resulting strings compares contents, where
// EXPECT_EQ on two const char pointers would compare addresses.
std::string text(const char *s) { return s ? "\"" + std::string(s) + "\"" : "(null)"; }

// An id means something only within its dialog: 101 is a check box in CONFIG3, a plain edit in
// ACME and a multi-line edit in FEDITP. So each case is keyed by dialog and id together.
TEST(DialogTemplates, ControlsById) {
    struct Case {
        const char *dialog;
        int id;
        ControlKind kind;
        const char *label; // nullptr: the control has no text of its own
        // Null when the control stands outside every frame; otherwise the frame's exact title with
        // its outer blanks.
        const char *group;
    };
    // Labels are matched character for character, so '&', colons and commas are part of the
    // expected text.
    const Case cases[] = {
        {"CONFIG", 107, ControlKind::Edit, "Listen on TCP p&ort:", " General "},
        {"CONFIG", 110, ControlKind::Edit, "&Timeout:", " General "},
        {"CONFIG", 108, ControlKind::Edit, "IP &Interface to use:", " General "},
        {"CONFIG", 109, ControlKind::Check, "Enable 'Daylight Savings-proof' message IDs (see help)",
         " General "},
        {"CONFIG", 102, ControlKind::Check, "&Mark successfully-retrieved mail as 'Read'",
         " Global POP3 Profile Settings "},
        {"CONFIG", 104, ControlKind::Check, "Manufacture unix-style '&status' headers",
         " Global POP3 Profile Settings "},
        {"CONFIG", 106, ControlKind::Check, "POP3 deletions sur&vive broken connections",
         " Global POP3 Profile Settings "},
        {"CONFIG", 116, ControlKind::Edit, "&Session logging:", " Logging "},
        {"CONFIG", 117, ControlKind::Check, "&Enable session logging", " Logging "},
        {"CONFIG2", 87, ControlKind::Static,
         "IP Address or range,174,17;Allow,50,21;Refuse,50,21;Plaintext,50,21;Whitelist,50,21", " Connection control "},
        {"CONFIG2", 100, ControlKind::List, nullptr, " Connection control "},
        {"CONFIG2", 150, ControlKind::Header, nullptr, " Connection control "},
        {"CONFIG2", 180, ControlKind::Static, nullptr, nullptr},
        {"CONFIG2", 121, ControlKind::Button, "&Change selection", nullptr},
        {"CONFIG2", 111, ControlKind::Edit, nullptr, " POP3 login aliasing file "},
        {"CONFIG2", 112, ControlKind::Button, "&Edit...", " POP3 login aliasing file "},
        {"CONFIG3", 101, ControlKind::Check, "Enable support for SSL/TLS secure connections",
         " SSL/TLS support "},
        {"CONFIG3", 102, ControlKind::Check, "Disable plaintext logins for non-SSL connections",
         " SSL/TLS support "},
        {"CONFIG3", 150, ControlKind::Check,
         "Enabled (changing this control requires a Corvane restart)",
         " Support for deprecated direct-connect SSL "},
        {"CONFIG3", 151, ControlKind::Static, "Port (see help):",
         " Support for deprecated direct-connect SSL "},
        {"CONFIG3", 152, ControlKind::Edit, nullptr, " Support for deprecated direct-connect SSL "},
        {"CONFIG3", 153, ControlKind::Static, "Interface:",
         " Support for deprecated direct-connect SSL "},
        {"CONFIG3", 110, ControlKind::Edit, "Filename:", " Server's SSL certificate file "},
        {"CONFIG3", 120, ControlKind::Button, "Browse...", " Server's SSL certificate file "},
        {"CONFIG3", 112, ControlKind::Button, "&Create...", " Certificate creation and management "},
        {"ACME", 101, ControlKind::Edit, "Address range - &from:",
         " Specify address or range of addresses for entry "},
        {"ACME", 102, ControlKind::Edit, "&To:", " Specify address or range of addresses for entry "},
        {"ACME", 103, ControlKind::Edit, "Com&ment text:", " Attributes for this entry "},
        {"ACME", 200, ControlKind::Radio, "&Allow connections", " Attributes for this entry "},
        {"ACME", 201, ControlKind::Radio, "&Refuse connections", " Attributes for this entry "},
        {"ACME", 301, ControlKind::Check,
         "Whitelist (exempt this address range from short-term blacklisting actions)",
         " Attributes for this entry "},
        {"ACME", 1, ControlKind::Button, "OK", nullptr},
        {"ACME", 9, ControlKind::Button, "Help", nullptr},
        {"ACME", 2, ControlKind::Button, "Cancel", nullptr},
        {"FEDITP", 101, ControlKind::MultiLineEdit, nullptr, nullptr},
        {"FEDITP", 104, ControlKind::Button, "Paste", nullptr},
        {"FEDITP", 1, ControlKind::Button, "Save", nullptr},
        {"FEDITP", 2, ControlKind::Button, "Cancel", nullptr},
        {"FEDITP", 105, ControlKind::Static,
         "Each line should contain an equation consisting of a login name, an '=' sign, and a "
         "real local username. This can be used in systems such as NDS to allow a user to perform "
         "POP3 logins using a simple username instead of a full NDS name.",
         nullptr},
    };
    for (const auto &c : cases) {
        // Names the case in every failure below, since most of the checks carry no message of
        // their own.
        SCOPED_TRACE(std::string(c.dialog) + " control " + std::to_string(c.id));
        const DialogTemplate *dialog = dialog_template(c.dialog);
        // ASSERT leaves the whole test at once, so the pointer is never dereferenced when null;
        // the remaining cases are then not run.
        ASSERT_NE(dialog, nullptr);
        const DialogControl *control = find_control(*dialog, c.id);
        ASSERT_NE(control, nullptr) << "no such control";
        // The casts make a failure print both kinds as plain numbers.
        EXPECT_EQ(static_cast<int>(control->kind), static_cast<int>(c.kind));
        EXPECT_EQ(text(control->label), text(c.label));
        EXPECT_EQ(text(control->group), text(c.group));
    }
}

TEST(DialogTemplates, Titles) {
    struct Case {
        const char *name;
        const char *title;
    };
    const Case cases[] = {
        {"CONFIG", "General"},
        {"CONFIG2", "Connection control"},
        {"CONFIG3", "SSL"},
        {"ACME", "Edit connection control entry"},
        {"FEDITP", "POP3 Login Aliases"},
    };
    for (const auto &c : cases) {
        const DialogTemplate *dialog = dialog_template(c.name);
        ASSERT_NE(dialog, nullptr) << c.name;
        // Lookup ignores case, so the stored name is compared too: it must be the upper-case
        // spelling and belong to the template asked for.
        EXPECT_STREQ(dialog->name, c.name);
        EXPECT_STREQ(dialog->title, c.title) << c.name;
    }
}

// Group frames: their exact titles, blanks included, in the order they stand on each dialog.
TEST(DialogTemplates, GroupFrames) {
    struct Case {
        const char *name;
        // Compared as a whole vector, so order counts as well as content; an empty list means the
        // dialog has no frames at all.
        std::vector<std::string> groups;
    };
    const Case cases[] = {
        {"CONFIG", {" General ", " Global POP3 Profile Settings ", " Logging "}},
        {"CONFIG2", {" Connection control ", " POP3 login aliasing file "}},
        {"CONFIG3",
         {" SSL/TLS support ", " Support for deprecated direct-connect SSL ",
          " Server's SSL certificate file ", " Certificate creation and management "}},
        {"ACME", {" Specify address or range of addresses for entry ", " Attributes for this entry "}},
        {"FEDITP", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DialogTemplate *dialog = dialog_template(c.name);
        ASSERT_NE(dialog, nullptr);
        std::vector<std::string> got;
        for (int i = 0; i < dialog->count; ++i) {
            const DialogControl &control = dialog->controls[i];
            if (control.kind != ControlKind::Group)
                continue;
            EXPECT_EQ(control.id, kNoControlId);
            EXPECT_EQ(control.group, nullptr) << "groups do not nest";
            // Must come before the label is stored: building a std::string from a null pointer is
            // undefined.
            ASSERT_NE(control.label, nullptr);
            got.emplace_back(control.label);
        }
        EXPECT_EQ(got, c.groups);
    }
}

// Unnumbered notes, quoted exactly: they are found by text since they have no id.
TEST(DialogTemplates, Notes) {
    struct Case {
        const char *name;
        const char *text;
        const char *group;
    };
    const Case cases[] = {
        {"CONFIG", "(Please see 'Help' before entering an interface address)", " General "},
        {"CONFIG", "secs", " General "},
        {"CONFIG", "(Filename)", " Logging "},
        {"CONFIG", "(Directory)", " Logging "},
        {"CONFIG3",
         "When you enable SSL, you must install a certificate using the controls below before SSL "
         "support will be available.",
         " SSL/TLS support "},
        {"ACME", "To create an entry that applies to a single address, leave the \"to\" field empty",
         " Specify address or range of addresses for entry "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.text);
        const DialogTemplate *dialog = dialog_template(c.name);
        ASSERT_NE(dialog, nullptr);
        const DialogControl *found = nullptr;
        // Many controls have no label, so null is tested before strcmp. The loop does not stop at
        // a match: if a text occurred twice, the last one would be checked.
        for (int i = 0; i < dialog->count; ++i)
            if (dialog->controls[i].label && std::strcmp(dialog->controls[i].label, c.text) == 0)
                found = &dialog->controls[i];
        ASSERT_NE(found, nullptr) << "note missing";
        EXPECT_EQ(found->id, kNoControlId);
        EXPECT_EQ(static_cast<int>(found->kind), static_cast<int>(ControlKind::Static));
        EXPECT_EQ(text(found->group), text(c.group));
    }
}

// What a renderer and the handlers rely on in every template: ids unique apart from
// kNoControlId, each group naming a frame of the same dialog, captions on every clickable control.
TEST(DialogTemplates, WellFormed) {
    for (const char *name : kNames) {
        SCOPED_TRACE(name);
        const DialogTemplate *dialog = dialog_template(name);
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(dialog->controls, nullptr);
        ASSERT_GT(dialog->count, 0);
        // Both sets start afresh for each dialog, because ids may repeat between dialogs and a
        // group may name only a frame of its own dialog.
        std::set<int> ids;
        std::set<std::string> frames;
        // All frame titles are gathered before any member is checked, so a control may come before
        // its frame in the array.
        for (int i = 0; i < dialog->count; ++i)
            if (dialog->controls[i].kind == ControlKind::Group)
                frames.insert(dialog->controls[i].label);
        for (int i = 0; i < dialog->count; ++i) {
            const DialogControl &control = dialog->controls[i];
            if (control.id != kNoControlId) {
                // insert reports false in second when the id is already in the set, which is how a
                // duplicate shows.
                EXPECT_TRUE(ids.insert(control.id).second) << "id " << control.id << " twice";
            } else {
                EXPECT_TRUE(control.kind == ControlKind::Group || control.kind == ControlKind::Static)
                    << "only frames and notes go without an id (entry " << i << ")";
            }
            if (control.group) {
                // The set holds strings, so the group matches a frame by its text and need not
                // point to the same literal.
                EXPECT_TRUE(frames.count(control.group)) << "no frame " << text(control.group);
            }
            // Other kinds may lack a label, as list 100 in CONFIG2 does.
            if (control.kind == ControlKind::Button || control.kind == ControlKind::Check ||
                control.kind == ControlKind::Radio) {
                EXPECT_NE(control.label, nullptr) << "control " << control.id << " has no caption";
            }
        }
    }
}

TEST(DialogTemplates, LookupIgnoresCaseOnly) {
    const DialogTemplate *config2 = dialog_template("CONFIG2");
    // Without this stop, a failed lookup would let the next two checks pass by comparing null with
    // null.
    ASSERT_NE(config2, nullptr);
    // Equal pointers show that every spelling leads to the same template object, not to a copy.
    EXPECT_EQ(dialog_template("config2"), config2);
    EXPECT_EQ(dialog_template("Config2"), config2);
    EXPECT_NE(dialog_template("feditp"), nullptr);
    EXPECT_NE(dialog_template("Acme"), nullptr);

    // Near misses: a shortened name, one with an extra character, blanks before or after, a
    // trailing line feed, and "General", which is a title and not a name. Neither prefix matching
    // nor trimming would pass.
    const char *const unknown[] = {"", "CONFIG4", "CONF", "CONFIG22", " CONFIG", "CONFIG ",
                                   "ACME\n", "FEDIT", "General"};
    for (const char *name : unknown)
        EXPECT_EQ(dialog_template(name), nullptr) << text(name);
    // A null name is a permitted argument and counts as unknown.
    EXPECT_EQ(dialog_template(nullptr), nullptr);
}

} // namespace
} // namespace cp
