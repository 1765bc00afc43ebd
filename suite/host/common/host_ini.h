/* CORVANE.INI as the host sees it: reading a section's "key: value" lines and replacing one
 * section's lines by the lines of a file, atomically, leaving every other line as it was.
 * Security: the parser takes any bytes; over-long or odd lines are kept or skipped, never
 * overrun.
 */
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

// A section starts at a line whose first non-blank character is '[' (ini_section_header, the
// rule the module's reader follows too); "[Notes" without its bracket ends the section before
// it and names none. Section names are compared without regard to case and given with or
// without brackets.
// The "key : value" lines of `section` (also "key = value"), keys and values trimmed, in
// file order. A missing file or section gives an empty list.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> ini_section_values(const std::string &ini_path,
                                                                                  std::string_view section);
// The names of a list value ("a, b c"): separated by commas and blanks, empty ones dropped.
[[nodiscard]] std::vector<std::string> ini_names(std::string_view value);

// The text of `ini` with the body of `section` replaced by `body` (its lines, any line
// ends). The section keeps its place and header; later repeats of the same section are
// removed; a missing section is appended. Other lines stay byte for byte.
[[nodiscard]] std::string ini_with_section(std::string_view ini, std::string_view section, std::string_view body);

// Replaces the section in the file `ini_path` by the lines of `body_file`: complete new copy,
// then rename. A missing INI file is created. False with `error` on any failure (old file
// untouched). Serialised within the process.
[[nodiscard]] bool ini_replace_section(const std::string &ini_path, std::string_view section,
                                       const std::string &body_file, std::string &error);

} // namespace host
