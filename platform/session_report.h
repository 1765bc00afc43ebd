/* What a session tells the host about itself for monitoring, as two commands on its console
 * item (ObjectCommand): "LoginReport" once a login is answered, "SessionReport" once the
 * session has ended. `data` points to the record, `size` is its size; the host copies what it
 * needs before it returns and keeps no pointer. A host that does not know the command answers 0.
 *
 * Plain C records (fixed-width fields only); new fields go at the end, and a host reads only
 * as many bytes as `size` says.
 */
#ifndef CORVANE_PLATFORM_SESSION_REPORT_H
#define CORVANE_PLATFORM_SESSION_REPORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CV_LOGIN_REPORT_COMMAND "LoginReport"
#define CV_SESSION_REPORT_COMMAND "SessionReport"

/* How the client proved who it is. */
#define CV_LOGIN_USER_PASS 1  /* USER and PASS (or RPOP) */
#define CV_LOGIN_APOP 2
#define CV_LOGIN_AUTH_PLAIN 3 /* SASL PLAIN through AUTH */

/* What the login was answered. */
#define CV_LOGIN_ACCEPTED 1    /* the welcome line: the maildrop is open */
#define CV_LOGIN_REJECTED 2    /* wrong name or password */
#define CV_LOGIN_UNAVAILABLE 3 /* proved, but the maildrop was in use or could not be read */

typedef struct CvLoginReport {
    uint32_t size;       /* sizeof(CvLoginReport) */
    int32_t mechanism;   /* CV_LOGIN_* */
    int32_t result;      /* CV_LOGIN_ACCEPTED ... */
    uint32_t elapsed_ms; /* from the connection's start to the answer */
} CvLoginReport;

/* Why a session ended. */
#define CV_END_QUIT 1       /* the client's QUIT */
#define CV_END_TIMEOUT 2    /* the client said nothing within the time-out */
#define CV_END_DROPPED 3    /* the client closed or reset the connection */
#define CV_END_KICKED 4     /* the administrator (or the shut-down) ended it */
#define CV_END_REFUSED 5    /* the server ended it: paused, busy, failures, attack, lock */
#define CV_END_EXTENSION 6  /* an Event Daemon extension ended it */
#define CV_END_TLS_FAILED 7 /* the TLS handshake failed */

typedef struct CvSessionReport {
    uint32_t size;               /* sizeof(CvSessionReport) */
    int32_t end;                 /* CV_END_* */
    int32_t secure;              /* 1 when the connection was TLS at the end */
    uint32_t elapsed_ms;         /* from the connection's start to its end */
    uint32_t messages_retrieved; /* complete RETR transfers */
    uint32_t messages_deleted;   /* messages removed at the update */
    uint64_t bytes_retrieved;    /* octets of those messages (as LIST counts them) */
} CvSessionReport;

#ifdef __cplusplus
}
#endif

#endif
