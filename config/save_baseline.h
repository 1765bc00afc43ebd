/* What the files the module writes (its section of CORVANE.INI, POP3.PRO, CORVANEP.ACL) held
 * when the server and the file last agreed, so that a save never overwrites a file that
 * changed on disk without saying so.
 *
 * The rule, per key the module owns in a file: the baseline remembers the value the file held
 * and the value the server held when the file was last read (at start-up, or when a keyed set
 * replaced the file) or written by a save. A save re-reads the file, and
 *  - a key the server did not change since then keeps the line the file has now: an
 *    administrator's edit stays (and the running server keeps its own value until
 *    `corvane ctl reload` or a restart reads the file);
 *  - a key the server changed (a keyed set, even to the value it had, or any other change of
 *    its value) while the file kept its value gets the server's value;
 *  - a key both changed, to different values, gets the server's value too, and the save says
 *    so ("<file>: <Key> changed on disk and in the server; wrote the server's value").
 * Without a baseline (nothing was read yet) every key counts as changed by the server.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cp {

// Per key (as the file's reader compares keys), the value; a key that is absent has no line.
using KeyValues = std::map<std::string, std::string>;

struct FileBaseline {
    bool taken = false;
    KeyValues file;   // what the file held
    KeyValues server; // what the server held
};

enum class KeyFate {
    Untouched,   // neither side changed it, or the file holds the server's value already
    KeptFile,    // changed on disk only: the file's line stays
    Written,     // changed by the server only: the server's value
    Overwritten, // changed on both sides, differently: the server's value, said so
};

struct KeyPlan {
    std::string key;
    KeyFate fate;
};

// The fate of every key that either side has or had, in key order. `set_since`: keys set
// through the keyed interface since the baseline was taken (they count as changed by the
// server even when set to the value they had).
[[nodiscard]] std::vector<KeyPlan> plan_save(const FileBaseline &baseline, const KeyValues &file_now,
                                             const KeyValues &server_now, const std::vector<std::string> &set_since);

// The baselines of the three files, kept on the host's thread.
FileBaseline &section_baseline();
FileBaseline &profile_baseline();
FileBaseline &acl_baseline();
// Forgets all three (settings_reset).
void save_baselines_forget();

// The one line a save logs for `file`: what it wrote and what it kept ("CORVANE.INI: wrote
// Timeout; kept the file's Stack (changed on disk; `corvane ctl reload` applies it)", or
// "CORVANE.INI: unchanged"), followed by one line per key overwritten. `name_of` gives a
// key's name as the file spells it.
[[nodiscard]] std::vector<std::string> save_outcome_lines(const char *file, const std::vector<KeyPlan> &plan,
                                                          const std::map<std::string, std::string> &name_of);

// Prints save_outcome_lines on the console, one message each.
void print_save_outcome(const char *file, const std::vector<KeyPlan> &plan,
                        const std::map<std::string, std::string> &name_of);

} // namespace cp
