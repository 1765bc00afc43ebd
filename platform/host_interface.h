/* The host's two service tables, as the module sees them.
 *
 * HostInterface is a 16-bit field followed by 233 pointer-sized slots; on the 32-bit build
 * slot i lies at byte offset 2 + 4*i and the record is 934 bytes. HostObjectInterface slots
 * lie at offset 4*i. Field and slot order are a binary contract with the host: never reorder.
 * Reserved slots are entries the module does not call.
 *
 * Ownership: the host owns both tables; the module copies HostInterface at init and keeps
 * the copy for its life. Texts returned by the host stay owned by the host. Every service may
 * be called from any thread at once unless its comment says otherwise.
 */
#ifndef CORVANE_PLATFORM_HOST_INTERFACE_H
#define CORVANE_PLATFORM_HOST_INTERFACE_H

#include <stdint.h>
#include "platform/object_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event class the module raises its events under (RaiseEvent). */
#define HOST_EVENT_CLASS_POP3 40

/* GetHostValue ids used by the module. */
#define HOST_VALUE_MAIN_WINDOW 6 /* the host's main window handle */
#define HOST_VALUE_FONT 7        /* heading font for dialogs */
#define HOST_VALUE_SERVER_NAME 8 /* const char*: the host's default server name */
#define HOST_VALUE_SCRATCH 9     /* const char*: the host's scratch directory */
#define HOST_VALUE_ACL_LOCKED 11 /* non-zero: do not read CORVANEP.ACL */
/* non-zero: no Event Daemon extension is loaded, so RaiseEvent answers 0 without calling
 * anything; 0 (also from a host that does not know the id): events may be heard. */
#define HOST_VALUE_EVENTS_UNHEARD 12
/* the concurrent session limit the host sets (its [Host] Max_Sessions), asked at every
 * connection; 0 (also from a host that does not know the id): the module's own 100. */
#define HOST_VALUE_MAX_SESSIONS 13

/* RunHostUtility ids. */
#define HOST_UTILITY_HELP 0x200  /* arg: help topic */
#define HOST_UTILITY_TEMPFILE 7  /* buffer of 260 bytes receives a fresh temporary file name */
/* buffer of `arg` bytes receives why the calling thread's last SetObjectValue or SetObjectInt
 * on a configuration object was refused ("" when it was taken); 1 when there was a refusal.
 * A host that does not know the id answers 0. */
#define HOST_UTILITY_SET_REFUSAL 8

#pragma pack(push, 1)

typedef struct HostObjectInterface HostObjectInterface;

typedef struct HostInterface {
    uint16_t version; /* offset 0; never read by the module */
    void *r0[2];
    /* 10: answers a number or, for text values, a const char* owned by the host; 0 if unknown. */
    intptr_t (*GetHostValue)(int id);
    void *r3[2];
    /* 22: the bare address of the first address in `in` (RFC 5322), at most size-1 chars. */
    int (*ExtractAddress)(char *out, const char *in, int size);
    /* 26: copies the list item starting at `pos` into out (1024 bytes); returns the next
     * position, out empty when the list is exhausted. */
    int (*NextListAddress)(char *out, const char *list, int pos);
    /* 30: the display-name form of the first address in `in`, at most size-1 chars. */
    int (*ExtractAddressName)(char *out, const char *in, int size);
    void *r8[2];
    /* 42: buffer[256] receives the user's new-mail directory; >=1 ok, <1 no such user. */
    int (*GetUserMailDirectory)(char *buffer, const char *user, int reserved);
    void *r11[1];
    /* 50: mode 1: non-zero when `text` is the user's password. mode 2: `text` is a 96-byte
     * buffer that receives the stored plain password; non-zero when one is available. */
    int (*VerifyUserPassword)(const char *user, int reserved, char *text, int mode);
    /* 54: replaces the section (e.g. "[CorvaneP]") of CORVANE.INI by the lines of `file`. */
    int (*ReplaceIniSection)(const char *section, const char *file);
    void *r14[5];
    /* 78: commits the job to the queue. */
    int (*CloseQueueJob)(void *job);
    void *r20[1];
    /* 86: releases the job handle (after CloseQueueJob, or to abandon it). */
    void (*DisposeQueueJob)(void *job);
    void *r22[4];
    /* 106: a new outgoing job from `sender`; 0 when the queue refuses. */
    void *(*OpenQueueJob)(int reserved, const char *sender, int reserved2);
    /* 110, 114 */
    int (*AddJobRecipient)(void *job, const char *address);
    int (*WriteJobText)(void *job, const char *text);
    void *r29[10];
    /* 158: non-zero when `name` is a local user; local_name[128] gets the canonical name,
     * info[128] a short description. */
    int (*LookupLocalUser)(const char *name, char *local_name, char *info);
    void *r40[7];
    /* 190: grants the user's maildrop to one session at a time; non-zero granted and
     * *handle set. Never blocks. */
    int (*OpenMailbox)(const char *user, int reserved, void **handle);
    /* 194: releases a handle from OpenMailbox and clears it. */
    void (*CloseMailbox)(void **handle);
    /* 198: host utilities (HOST_UTILITY_*). */
    int (*RunHostUtility)(int id, void *buffer, intptr_t arg);
    void *r50[1];
    /* 206: buffer receives "Date: " and the current universal time in RFC 5322 form. */
    int (*MakeDateHeader)(char *buffer, int size);
    void *r52[28];
    /* 322: a statistics panel titled `title`; 0 on failure. */
    void *(*CreateStatisticsPanel)(const char *title);
    void *r81[1];
    /* 330: adds row `id` with `label`; kind 0 last value, 1 counter, 2 peak. */
    int (*AddStatistic)(void *panel, const char *label, int id, int reserved, int width, int kind);
    void *r83[2];
    /* 342: applies `value` to row `id` by the row's kind. */
    void (*UpdateStatistic)(void *panel, int id, int value);
    void *r86[3];
    /* 358: the host's system log. */
    void (*LogSystemMessage)(uint16_t code, uint16_t level, const char *text);
    void *r90[60];
    /* 602: expands a file name ("base:" prefix, environment) into out (260 bytes). */
    int (*ExpandPath)(char *out, const char *in, int size);
    void *r151[24];
    /* 702: RFC 2047 encoded-words of `in` decoded into out (size bytes); out may be in. */
    int (*DecodeHeaderWords)(char *out, int size, const char *in, int reserved);
    void *r176[2];
    /* 714: hands `block` to the Event Daemon; the daemon's answer (0 with no extension). */
    int (*RaiseEvent)(int event_class, int event, void *block, int flag);
    void *r179[45];
    /* 898: parses an RFC 5322 date text into the 8-byte HostDate record; 1 ok, 0 not a date. */
    int (*ParseDateText)(const char *text, void *date, int reserved);
    /* 902: moves the HostDate by `minutes`. */
    void (*AdjustDate)(void *date, int minutes);
    void *r226[5];
    /* 926 */
    HostObjectInterface *objects;
    /* 930: handed unread to OpenConfigObject. */
    intptr_t config_cookie;
} HostInterface;

/* Console and configuration objects. Sizes count a text's terminating NUL. */
struct HostObjectInterface {
    void *r0[3];
    /* 12: creates a named object of a registered class; 1 ok. */
    int (*CreateObject)(const char *class_name, const char *name, cv_object *out, int reserved);
    /* 16 */
    void (*ReleaseObject)(cv_object object);
    void *r5[7];
    /* 48, 52: keyed reads through the object's class handlers; 1 or more ok, else the class's
     * result code. GetObjectString's size word: low half the buffer's bytes, high half the
     * transfer kind (0 counts as text; 13 asks for a copy of a file-valued setting). */
    int (*GetObjectString)(cv_object object, const char *name, char *buffer, uint64_t size);
    int (*GetObjectInt)(cv_object object, const char *name, int32_t *value);
    void *r14[1];
    /* 60: sets a value; size word: low half bytes, high half the transfer kind. */
    int (*SetObjectValue)(cv_object object, const char *name, int reserved, const void *data, uint64_t size);
    /* 64 */
    int (*SetObjectInt)(cv_object object, const char *name, int32_t value);
    void *r17[1];
    /* 72: runs a command on the object ("Print", "SetPause", "UPDATE", "CreateDisplay",
     * "Config.Save"...). */
    int (*ObjectCommand)(cv_object object, const char *command, const void *data, uint64_t size,
                         int r1, int r2, int r3);
    void *r19[9];
    /* 112: creates a child of `parent` (a session item under the console). 1 ok. */
    int (*CreateChildObject)(cv_object parent, const char *name, const char *class_name, cv_object *out,
                             int reserved);
    void *r29[1];
    /* 120 */
    void (*DestroyObject)(cv_object object);
    /* 124, 128: a property handle for a batch of SetObjectValue calls. */
    int (*OpenObjectProperties)(cv_object object, cv_object *properties);
    void (*CloseObjectProperties)(cv_object object, cv_object properties);
    void *r33[1];
    /* 136: registers a ClassDescriptor; the class id, 1 or more. The descriptor is copied. */
    int (*RegisterObjectClass)(const ClassDescriptor *descriptor);
    /* 140 */
    intptr_t (*DefaultClassHandler)(int class_id, int request, intptr_t arg);
    void *r36[12];
    /* 192: opens the module's configuration object; 1 ok. */
    int (*OpenConfigObject)(const char *class_name, const char *name, cv_object *out, int reserved,
                            intptr_t cookie);
    void *r49[15];
};

#pragma pack(pop)

#if defined(__i386__) || (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4)
#ifdef __cplusplus
#include <cstddef>
#define CV_OFFSETOF(t, m) offsetof(t, m)
#define CV_STATIC_ASSERT static_assert
#else
#include <stddef.h>
#define CV_OFFSETOF(t, m) offsetof(t, m)
#define CV_STATIC_ASSERT _Static_assert
#endif
CV_STATIC_ASSERT(sizeof(HostInterface) == 934, "HostInterface is 934 bytes");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, GetHostValue) == 10, "GetHostValue at 10");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, ExtractAddress) == 22, "ExtractAddress at 22");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, NextListAddress) == 26, "NextListAddress at 26");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, ExtractAddressName) == 30, "ExtractAddressName at 30");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, GetUserMailDirectory) == 42, "GetUserMailDirectory at 42");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, VerifyUserPassword) == 50, "VerifyUserPassword at 50");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, ReplaceIniSection) == 54, "ReplaceIniSection at 54");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, CloseQueueJob) == 78, "CloseQueueJob at 78");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, DisposeQueueJob) == 86, "DisposeQueueJob at 86");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, OpenQueueJob) == 106, "OpenQueueJob at 106");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, AddJobRecipient) == 110, "AddJobRecipient at 110");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, WriteJobText) == 114, "WriteJobText at 114");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, LookupLocalUser) == 158, "LookupLocalUser at 158");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, OpenMailbox) == 190, "OpenMailbox at 190");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, CloseMailbox) == 194, "CloseMailbox at 194");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, RunHostUtility) == 198, "RunHostUtility at 198");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, MakeDateHeader) == 206, "MakeDateHeader at 206");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, CreateStatisticsPanel) == 322, "CreateStatisticsPanel at 322");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, AddStatistic) == 330, "AddStatistic at 330");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, UpdateStatistic) == 342, "UpdateStatistic at 342");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, LogSystemMessage) == 358, "LogSystemMessage at 358");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, ExpandPath) == 602, "ExpandPath at 602");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, DecodeHeaderWords) == 702, "DecodeHeaderWords at 702");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, RaiseEvent) == 714, "RaiseEvent at 714");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, ParseDateText) == 898, "ParseDateText at 898");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, AdjustDate) == 902, "AdjustDate at 902");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, objects) == 926, "objects at 926");
CV_STATIC_ASSERT(CV_OFFSETOF(HostInterface, config_cookie) == 930, "config_cookie at 930");
CV_STATIC_ASSERT(CV_OFFSETOF(HostObjectInterface, CreateObject) == 12, "CreateObject at 12");
CV_STATIC_ASSERT(CV_OFFSETOF(HostObjectInterface, ReleaseObject) == 16, "ReleaseObject at 16");
CV_STATIC_ASSERT(CV_OFFSETOF(HostObjectInterface, GetObjectString) == 48, "GetObjectString at 48");
CV_STATIC_ASSERT(CV_OFFSETOF(HostObjectInterface, GetObjectInt) == 52, "GetObjectInt at 52");
CV_STATIC_ASSERT(CV_OFFSETOF(HostObjectInterface, SetObjectValue) == 60, "SetObjectValue at 60");
CV_STATIC_ASSERT(CV_OFFSETOF(HostObjectInterface, SetObjectInt) == 64, "SetObjectInt at 64");
CV_STATIC_ASSERT(CV_OFFSETOF(HostObjectInterface, ObjectCommand) == 72, "ObjectCommand at 72");
CV_STATIC_ASSERT(CV_OFFSETOF(HostObjectInterface, CreateChildObject) == 112, "CreateChildObject at 112");
CV_STATIC_ASSERT(CV_OFFSETOF(HostObjectInterface, DestroyObject) == 120, "DestroyObject at 120");
CV_STATIC_ASSERT(CV_OFFSETOF(HostObjectInterface, OpenObjectProperties) == 124, "OpenObjectProperties at 124");
CV_STATIC_ASSERT(CV_OFFSETOF(HostObjectInterface, CloseObjectProperties) == 128, "CloseObjectProperties at 128");
CV_STATIC_ASSERT(CV_OFFSETOF(HostObjectInterface, RegisterObjectClass) == 136, "RegisterObjectClass at 136");
CV_STATIC_ASSERT(CV_OFFSETOF(HostObjectInterface, DefaultClassHandler) == 140, "DefaultClassHandler at 140");
CV_STATIC_ASSERT(CV_OFFSETOF(HostObjectInterface, OpenConfigObject) == 192, "OpenConfigObject at 192");
#endif

#ifdef __cplusplus
}
#endif

#endif
