/* The module's string table: the texts of resource ids (titles, labels, the settings-file
 * line formats, the statistics labels).
 */
#pragma once

namespace cp {

// The text of `id`, or nullptr when the table has none.
const char *string_resource(int id);
// Copies the text of `id` into buffer, at most size-1 characters; returns the length copied
// (0 and an empty buffer when the table has none).
int load_string(int id, char *buffer, int size);

} // namespace cp
