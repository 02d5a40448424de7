/*
 * The one logging and error-reporting helper of the library.
 *
 * Every source unit defines its own name before including this header:
 *     #define NFS_UNIT "nfs_rule_get"
 * NFS_LOG writes syslog(LOG_ERR, "%s:%d " fmt, unit, line, ...) and
 * NFS_ERR records an error code with the unit and line in the platform's
 * error state.
 *
 * The unit names and the message texts are a compatibility contract: what
 * reads the appliance's log may match them, so a unit keeps
 * its name when its code moves (a unit split over several files defines
 * the same name in each) and a message keeps its words, misspellings
 * included.
 */
#ifndef VEKONFS_COMMON_LOG_H
#define VEKONFS_COMMON_LOG_H

#include <syslog.h>

#include "vekocore.h"

#ifndef NFS_UNIT
#error "define NFS_UNIT (the source unit's name) before including log.h"
#endif

#define NFS_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, NFS_UNIT, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define NFS_ERR(code) VLIBCErrSetEx((code), NFS_UNIT, __LINE__)

/* Shows an absent text as the C library's printf does; evaluates its argument once. */
static inline const char *nfsShowText(const char *text) { return text ? text : "(null)"; }
#define NFS_STR(s) nfsShowText(s)

#endif
