/* The seven entry points a Corvane module exports (C linkage, undecorated names), as the
 * host resolves them with dlsym. Each is called on the host's thread only.
 */
#ifndef CORVANE_PLATFORM_MODULE_EXPORTS_H
#define CORVANE_PLATFORM_MODULE_EXPORTS_H

#include <stdint.h>
#include "platform/host_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*cpmi_init_fn)(const char *text, const HostInterface *host, ModuleInfo *info);
typedef int (*cpmi_startup_fn)(ModuleInfo *info);
typedef uint32_t (*cpmi_state_fn)(int set, uint32_t command);
typedef int (*cpmi_config_fn)(void);
typedef int (*cpmi_can_process_fn)(void);
typedef uint64_t (*cpmi_create_dialog_fn)(void);
typedef int (*cpmi_shutdown_fn)(int mode);

/* _cpmi_state words */
#define CPMI_STATE_ENABLED 0x1
#define CPMI_STATE_DISABLED 0x2
#define CPMI_STATE_TOGGLE_ENABLED 0x4
#define CPMI_STATE_PAUSED 0x40
#define CPMI_STATE_RUNNING 0x80
#define CPMI_STATE_TOGGLE_PAUSED 0x100
#define CPMI_STATE_IDLE 0x10000

#ifdef __cplusplus
}
#endif

#endif
