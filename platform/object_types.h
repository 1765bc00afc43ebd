/* Records shared between the host and its modules: object handles, the ModuleInfo block,
 * the object-class descriptor and the host's date record.
 *
 * Their layouts are a binary contract with the host (offsets asserted for the 32-bit build);
 * never reorder fields. On 64-bit builds pointers are 8 bytes and the offsets follow.
 */
#ifndef CORVANE_PLATFORM_OBJECT_TYPES_H
#define CORVANE_PLATFORM_OBJECT_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A host object (console, session item, configuration object). 0 is "none". */
typedef uint64_t cv_object;

/* The block the host passes to _cpmi_init and _cpmi_startup; the host owns it. */
typedef struct ModuleInfo {
    char short_name[12];   /* 0: filled by the module */
    char reserved1[132];
    uint32_t flags;        /* 144: the module sets 0x40 */
    char long_name[32];    /* 148: filled by the module */
    char reserved2[76];
} ModuleInfo;

#define MODULE_INFO_FLAG_READY 0x40

/* Handler table entries of a class descriptor; each entry has its own argument list (see
 * the module's class handlers). Stored as a generic function pointer. */
typedef void (*ClassHandler)(void);
#define CLASS_HANDLER_COUNT 11

#pragma pack(push, 1)
typedef struct ClassDescriptor {
    uint32_t magic;            /* 0: 0x80005 */
    uint32_t size;             /* 4: sizeof(ClassDescriptor) */
    uint32_t options;          /* 8: 0x80 */
    char object_name[30];      /* 12 */
    char class_name[256];      /* 42 */
    char reserved1[24];        /* 298 */
    ClassHandler handlers[CLASS_HANDLER_COUNT]; /* 322 */
    char reserved2[88];
} ClassDescriptor;
#pragma pack(pop)

/* Keyed-interface handler signatures (entries 0, 1, 6, 7, 8, 10 of the handler table).
 * The three leading arguments belong to the host. */
typedef intptr_t (*ClassDefaultFn)(intptr_t a, intptr_t b, intptr_t arg, intptr_t d);
typedef intptr_t (*ClassNoopFn)(intptr_t a, intptr_t b, intptr_t c);
typedef int (*ConfigGetFn)(intptr_t a, intptr_t b, intptr_t c, const char *name, intptr_t e, void *buffer,
                           uint64_t size_word);
typedef int (*ConfigDescribeFn)(intptr_t a, intptr_t b, intptr_t c, const char *name, intptr_t e,
                                void *answer280);
typedef int (*ConfigSetFn)(intptr_t a, intptr_t b, intptr_t c, const char *name, intptr_t e, const void *data,
                           uint64_t size_word);
typedef int (*ConfigCommandFn)(intptr_t a, intptr_t b, intptr_t c, const char *command, intptr_t e1,
                               intptr_t e2, intptr_t e3, intptr_t e4, intptr_t e5, intptr_t e6);

/* Transfer kinds in the high half of a keyed size word. */
#define CV_TRANSFER_TEXT 1
#define CV_TRANSFER_FILE 13
#define CV_SIZE_WORD(kind, bytes) (((uint64_t)(uint32_t)(kind) << 32) | (uint32_t)(bytes))

/* The host's 8-byte date record, filled by ParseDateText.
 * The fields hold the local date and time as written. `zone` is the written zone offset in
 * units of 30 minutes, negated, as a signed byte: "+0100" gives -2, "-0500" (EST) gives 10,
 * "+0000" and a missing zone give 0. AdjustDate(date, minutes) moves the fields by `minutes`
 * and takes the whole half hours moved out of `zone`, so AdjustDate(date, zone * 30) leaves
 * the date in universal time with `zone` 0. An offset that is not whole half hours is
 * rounded toward zero in `zone` and the remaining minutes are applied to the fields by
 * ParseDateText, so universal time stays exact. */
typedef struct HostDate {
    uint8_t year;     /* year of the century (0..99) */
    uint8_t month;    /* 1..12 */
    uint8_t day;      /* 1..31 */
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t weekday;  /* 0 = Sunday */
    int8_t zone;      /* see above */
} HostDate;

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(ModuleInfo) >= 180, "ModuleInfo holds long_name");
static_assert(offsetof(ModuleInfo, flags) == 144, "flags at 144");
static_assert(offsetof(ModuleInfo, long_name) == 148, "long_name at 148");
static_assert(sizeof(ClassDescriptor) == 454, "ClassDescriptor is 454 bytes");
static_assert(offsetof(ClassDescriptor, object_name) == 12, "object name at 12");
static_assert(offsetof(ClassDescriptor, class_name) == 42, "class name at 42");
static_assert(offsetof(ClassDescriptor, handlers) == 322, "handlers at 322");
#endif
#endif
#ifdef __cplusplus
static_assert(sizeof(HostDate) == 8, "HostDate is 8 bytes");
#endif

#ifdef __cplusplus
}
#endif

#endif
