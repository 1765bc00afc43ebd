/* The suite's utility library (libbaselib.so): timed locks with deadlock reports, ordered
 * lists, text, path, file-search and random helpers, under the suite's own names.
 *
 * Plain C interface; no exception leaves it. Every function is thread-safe unless its
 * comment says otherwise (a list or a search record belongs to one thread at a time).
 * Security: the text helpers take any bytes and never write past the sizes they are given.
 */
#ifndef CORVANE_PLATFORM_BASELIB_H
#define CORVANE_PLATFORM_BASELIB_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BASE_PATH_MAX 260

/* ---- Locks --------------------------------------------------------------------------- */

/* A timed mutex. A wait longer than the time-out appends a deadlock report (the waiting
 * call site, the holder's call site and thread) to the report file and keeps waiting: a lock
 * is never skipped. Not recursive. */
typedef struct CsxLock {
    void *impl; /* owned by baselib */
} CsxLock;

/* report_file: a name relative to the base directory ("deadlock.cp1.log"), copied, resolved
 * when a report is written (an absolute name stands as it is). timeout_ms <= 0: no time-out
 * and no report. 1 ok. */
int csx_InitializeCriticalSection(CsxLock *lock, int timeout_ms, const char *report_file, int flags);
/* Blocks until the lock is held. site: a number naming the caller in reports. A holder that
 * enters again is reported at once and blocks for good (the lock is not recursive). */
void csx_EnterCriticalSection(CsxLock *lock, int site, int flags);
/* Releases the lock; a call from a thread that does not hold it is ignored. */
void csx_LeaveCriticalSection(CsxLock *lock);
void csx_DeleteCriticalSection(CsxLock *lock);

/* ---- Ordered lists ------------------------------------------------------------------- */

/* A list of elements in insertion order. Elements are stored one allocation each, so an
 * element's address is stable until it is deleted; the index is kept in a vector, so
 * list_item is O(1). With `copy` set, add_list_item_a stores a copy of `size` bytes;
 * otherwise it stores the pointer given (a list of references, which it never frees). */
typedef struct BaseList {
    void **items;
    int count;
    int capacity;
    int element_size;
    int copy;
    int prepared; /* non-zero after setup_list */
} BaseList;

/* Prepares (or re-prepares, emptying) a list. 1 ok. */
int setup_list(BaseList *list, int element_size, int copy);
/* Appends; returns the stored element (the copy, or `item` itself), NULL when out of memory. */
void *add_list_item_a(BaseList *list, const void *item);
/* Removes the element (by its stored address); frees it for a copying list. 1 when found. */
int del_list_item(BaseList *list, void *item);
/* Removes every element; the list stays prepared. */
void del_list(BaseList *list);
/* The element at 0-based index, or NULL when out of range. */
void *list_item(const BaseList *list, int index);
static inline int list_count(const BaseList *list) { return list ? list->count : 0; }

/* ---- Text ---------------------------------------------------------------------------- */

/* First character of `text` that is not a blank or tab. */
char *skipws(const char *text);
/* Cuts a trailing CR, LF or CR LF (and any run of them). */
void trim_newline(char *text);
/* Removes trailing white space (isspace). */
void trim_trailing_whitespace(char *text);
/* Copies the next token of `text` starting at *pos, delimited by any of `delims`, into
 * token (at most size-1 chars); advances *pos past the delimiter. 1 when a token (maybe
 * empty) was read, 0 at the end of the text. */
int get_token(const char *text, int *pos, const char *delims, char *token, int size);
/* Tokeniser with special characters: starting at `pos`, skips leading blanks, copies the
 * text up to the next delimiter into token (at most size-1 chars); a special character
 * standing first forms a token of its own; a token in double quotes is unquoted (\" and \\
 * escapes). Returns the position after the token and its delimiter, or 0 (or less) when no
 * token remains. Start with pos 0. Two delimiters in a row give an empty token; blanks that
 * delimit, with one other delimiter after them, count as one ("key = value"); a special
 * character also ends the token before it and is left for the next call. */
int get_token_2(const char *text, const char *delims, const char *specials, char *token, int size, int pos,
                int flags);
/* Writes `text` in double quotes with '"' and '\' escaped, so that it holds no comma; reads
 * back through get_token_2. Commas and control characters are written as \xHH, so the form
 * holds no comma and no line end; an empty text gives an empty field. At most size-1 chars
 * (a text cut short still ends in its closing quote); returns out. */
char *quote_string(const char *text, char *out, int size);
/* Splits "keyword <sep> value" into the two parts, without surrounding blanks and line end,
 * at the first separator. Non-zero when the line holds a keyword and the separator (the value
 * may be empty); 0 for blank lines, lines without either, and comment lines (first non-blank
 * ';' or '#'). Parts are cut to their sizes. */
int parse_line(const char *line, char *keyword, int keyword_size, char *value, int value_size, char separator);
/* Non-zero when `text` matches `pattern`: '*' matches any run, '?' one character; letters
 * compare without regard to case. */
int matchstr2(const char *pattern, const char *text);
/* The length in bytes (1 to 4) of the character that starts text[0..length), 0 when length
 * is 0; *control (when given) says whether a terminal acts on it: a C0 byte, DEL, a byte of
 * 0x80-0x9F that is not part of a well-formed UTF-8 sequence (an 8-bit C1 control), or
 * U+0080..U+009F written in UTF-8 (two bytes). Any other byte that starts no well-formed
 * sequence is a character of one byte (an 8-bit character set's letter). */
int text_char(const char *text, size_t length, int *control);

/* ---- Settings-file sections ---------------------------------------------------------- */

/* The one rule for what starts a section of CORVANE.INI, shared by every reader and by the
 * host's section rewrite, so that none of them takes another's lines for its own: a line
 * whose first non-blank character is '[' starts a section (and ends the one before). When
 * that line, blanks and line end removed, also ends in ']', the text between the brackets
 * (blanks trimmed) is the section's name; otherwise ("[Notes") the section has no name and
 * no name matches it. `line` holds `length` bytes (any bytes; no terminator needed).
 * 0 for any other line; 1 for a header, with its name in *name and *name_length (length 0
 * for a nameless one; either pointer may be NULL). */
int ini_section_header(const char *line, size_t length, const char **name, size_t *name_length);
/* 1 when `line` (NUL-terminated) is the header of the section `section`, the names compared
 * without regard to case; 0 otherwise. */
int ini_is_section(const char *line, const char *section);

/* ---- Paths and files ----------------------------------------------------------------- */

/* Sets the directory that the "base:" prefix names (the host calls this once). */
void pth_set_base(const char *directory);
const char *pth_get_base(void);
/* Sets the directory that the "local:" prefix names: what belongs to this one host when
 * several share the base directory (logs, session logs, scratch files). Unset or NULL: the
 * base directory. */
void pth_set_local(const char *directory);
const char *pth_get_local(void);
/* out = prefix + name; the prefix "base:" stands for the base directory ("base:SUB" for a
 * directory below it), "local:" for the host's local directory. An empty prefix leaves the
 * name as it is. Joins with one '/'. At most size-1 chars; returns out. Unset base: the
 * current directory ("."). */
char *pth_make_path(char *out, int size, const char *prefix, const char *name);
/* The file-name part of a path (after the last '/' or '\'); "" when the path ends in one. */
const char *pth_findname(const char *path);
/* The last '.' of the file-name part, or NULL when it has none. */
char *pth_find_extension(const char *path);
/* 1 when the file exists. */
int check_existence(const char *path);

/* A directory search. Names are returned in byte order (sorted), so message numbers follow
 * the names; the pattern's wildcards compare without regard to case. */
typedef struct FindRecord {
    char name[BASE_PATH_MAX];
    int64_t size;
    uint16_t dos_date; /* ((year-1980)<<9)|(month<<5)|day, universal time */
    uint16_t dos_time; /* (hour<<11)|(minute<<5)|(second/2) */
    struct timespec created;  /* status-change time on Linux */
    struct timespec accessed;
    struct timespec written;
    void *impl; /* owned by baselib; freed by ff_endfind */
} FindRecord;

/* pattern: "dir/ *.CNM" style (wildcards in the last part only). 0 when a match was found
 * and the record filled, non-zero when none. Regular files only (links are not followed).
 * The matches are taken when the search starts. A search that ends (non-zero) frees itself;
 * ff_endfind is still allowed, also twice. */
int ff_findfirst(const char *pattern, FindRecord *record, int attributes);
int ff_findnext(FindRecord *record);
void ff_endfind(FindRecord *record);

/* ---- Random numbers ------------------------------------------------------------------ */

void g_randomize(void);          /* seeds from the clock and the process */
void g_srand(unsigned seed);     /* seeds the calling thread's generator */
int g_random(int bound);         /* 0 <= n < bound */
int g_rand(void);                /* 0 <= n <= 0x7FFFFFFF */

/* Milliseconds since an arbitrary start, as a 32-bit tick count. */
uint32_t base_tick_count(void);

#ifdef __cplusplus
}
#endif

#endif
