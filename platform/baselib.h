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
/* The DOS date and time words of a time (seconds since the epoch, universal time), as the
 * search reports a file's modification time; times outside 1980-01-01 to 2107-12-31 are
 * clamped to the nearest end. Pure arithmetic: safe on any thread, takes no lock. */
void ff_dos_words(int64_t seconds, uint16_t *dos_date, uint16_t *dos_time);
int ff_findnext(FindRecord *record);
void ff_endfind(FindRecord *record);
/* The file at `path` as a search of its directory would return it: 0 and the record filled
 * when it is a regular file (links are not followed), non-zero otherwise. The name is not
 * matched against any pattern, and no search is left open (ff_endfind is not needed). */
int ff_findone(const char *path, FindRecord *record);

/* ---- Files: complete writes, whole-file locks, replacement by rename ------------------ */

/* Writes all `length` bytes to `fd`, going on after short writes and EINTR. 1 ok, 0 with
 * errno set (a write that wrote nothing is EIO). */
int file_write_all(int fd, const void *data, size_t length);

/* Takes an exclusive OFD fcntl lock on the whole file open on `fd` (it holds between
 * threads, processes and the machines of an NFS v4 or CephFS store). wait non-zero: blocks
 * until it is held; else 0 at once (errno EAGAIN) when someone else holds it. 1 held. The
 * lock ends when the last descriptor of that open file is closed. */
int file_lock_whole(int fd, int wait);

/* fsync of the directory that holds `path` ("." when the name has no '/'), so that a
 * rename or a creation in it outlives a crash. 1 ok, 0 with errno set. */
int file_sync_directory_of(const char *path);

/* Creates "<directory of path>/<prefix><8 hex digits><suffix>" exclusively (O_CREAT|O_EXCL,
 * never through a link), open for writing, with exactly `mode` (the umask does not apply);
 * retries a name that exists. A NULL
 * prefix is the file name of `path` followed by '.'. The name goes to temp (temp_size bytes).
 * Returns the descriptor (the caller owns it), or -1 with errno set. */
int file_create_beside(const char *path, const char *prefix, const char *suffix, unsigned mode, char *temp,
                       size_t temp_size);

/* Options of file_put_in_place and file_replace. */
#define FILE_KEEP_MODE 0x1  /* the new file takes the permission bits of the regular file it replaces */
#define FILE_KEEP_OWNER 0x2 /* ... and its owner and group, where this process may give them (root) */
#define FILE_DURABLE 0x4    /* sync the file before the rename and its directory after it */

/* Puts the complete temporary file `temp`, open on `fd`, in the place of `path`. The one
 * durability rule of the suite: the file is synced, closed (the close checked), renamed over
 * `path` in one step, then its directory is synced (FILE_DURABLE). POSIX rename replaces
 * atomically, so whatever happens at any step `path` names either its old text or the whole
 * new one, never neither and never a part. Without FILE_DURABLE (a file that can be rebuilt,
 * such as a cache) both syncs are left out: after a power failure the name may hold either
 * text or an empty file. With FILE_KEEP_MODE / FILE_KEEP_OWNER the file first takes the
 * attributes of the regular file it replaces (a link there lends none). Always closes `fd`.
 * 1 in place; otherwise minus the step that failed (FILE_STEP_SYNC for the attributes too),
 * errno set, `temp` removed and `path` untouched, except for -FILE_STEP_SYNC_DIRECTORY: the
 * new text is in place, only its directory entry may not outlive a crash yet. */
int file_put_in_place(int fd, const char *temp, const char *path, unsigned flags);

/* Replaces `path` by the `length` bytes at `data`: a temporary file beside it
 * (file_create_beside with a NULL prefix and ".tmp"), written completely, then
 * file_put_in_place with `flags`. `mode`: the permission bits of the new file (of a new
 * `path`, with FILE_KEEP_MODE). 1 ok; 0 with errno set and `path` untouched. */
int file_replace(const char *path, const void *data, size_t length, unsigned mode, unsigned flags);

/* The steps of a replacement, for fault injection in tests: a hook set here is called at
 * the start of each step with its number; an answer other than 0 makes that step fail with
 * EIO as if the system had refused it (a hook may also end the process there). NULL: none.
 * Not for use outside tests. */
#define FILE_STEP_WRITE 1       /* file_replace's write of the text */
#define FILE_STEP_SYNC 2        /* the file's sync */
#define FILE_STEP_CLOSE 3       /* the close */
#define FILE_STEP_RENAME 4      /* the rename over the old name */
#define FILE_STEP_SYNC_DIRECTORY 5
typedef int (*FileStepHook)(int step);
void file_set_step_hook(FileStepHook hook);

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
