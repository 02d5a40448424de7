/*
 * libvekonfs: configuration of the appliance's kernel NFS server.
 *
 * Export rules of shared folders (three export tables), NFSv4 identity
 * mapping, NFS service settings, kernel server switches and the Kerberos
 * keytab. Plain C interface; usable from C and C++.
 */
#ifndef VEKONFS_H
#define VEKONFS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VEKONFS_BUILDING)
#define VEKONFS_API __attribute__((visibility("default")))
#else
#define VEKONFS_API
#endif

/* Error codes of the platform error state (VLIBCErrGet). */
#ifndef ERR_NO_MEMORY
#define ERR_NO_MEMORY 0x0200
#endif
#ifndef ERR_FILE_OPEN
#define ERR_FILE_OPEN 0x0900
#endif
#ifndef ERR_FILE_WRITE
#define ERR_FILE_WRITE 0x0B00
#endif
#ifndef ERR_PARAM_INVALID
#define ERR_PARAM_INVALID 0x0D00
#endif
#ifndef ERR_UNSUPPORTED
#define ERR_UNSUPPORTED 0xD900
#endif

/* Platform string containers (layout in the platform's core header). */
typedef struct VSZHASH VSZHASH;
typedef struct VSZLIST VSZLIST;

/* ---- Rule records ---------------------------------------------------- */

#define NFS_PATH_SIZE 508
#define NFS_CLIENT_SIZE 1024

typedef enum NFSSquashMode {
    NFS_SQUASH_NONE = 0,
    NFS_SQUASH_ROOT_1024 = 1,
    NFS_SQUASH_ROOT_1025 = 2,
    NFS_SQUASH_ALL_1024 = 3,
    NFS_SQUASH_ALL_1025 = 4
} NFSSquashMode;

typedef struct NFSClientRule {
    char client[NFS_CLIENT_SIZE];
    int writable;
    int squash;
    int sync;
    struct NFSClientRule *next;
} NFSClientRule;

typedef struct NFSRule {
    char path[NFS_PATH_SIZE];
    NFSClientRule *clients;
} NFSRule;

typedef struct NFSClientRuleExt {
    char client[NFS_CLIENT_SIZE];
    int writable;
    int squash;
    int sync;
    int insecure;
    int crossmnt;
    int secKrb5;
    int secKrb5i;
    int secKrb5p;
    int secSys;
    struct NFSClientRuleExt *next;
} NFSClientRuleExt;

typedef struct NFSRuleExt {
    char path[NFS_PATH_SIZE];
    NFSClientRuleExt *clients;
} NFSRuleExt;

/* ---- The export-entry parser's record -------------------------------- */

#define EXP_RO 0x0001
#define EXP_INSECURE 0x0002
#define EXP_ROOT_SQUASH 0x0004
#define EXP_ALL_SQUASH 0x0008
#define EXP_ASYNC 0x0010
#define EXP_NOHIDE 0x0200
#define EXP_NO_SUBTREE_CHECK 0x0400
#define EXP_INSECURE_LOCKS 0x0800
#define EXP_FSID 0x2000
#define EXP_CROSSMNT 0x4000
#define EXP_NOACL 0x8000

/* A security flavour; the parser's own flavour records begin the same way. */
typedef struct NFSFlavMapEntry {
    const char *name;
    int number;
} NFSFlavMapEntry;

#define EXPORTENT_PATH_SIZE 1028
#define EXPORTENT_SECINFO_COUNT 9

struct exportent_secinfo {
    const NFSFlavMapEntry *flav; /* null ends the array */
    int flavFlags;
};

/* One client of one export line, shared byte for byte with the parser. */
typedef struct exportent {
    char *hostname;
    char path[EXPORTENT_PATH_SIZE];
    int flags;
    int anonUid;
    int anonGid;
    int *squashUids;
    int squashUidCount;
    int *squashGids;
    int squashGidCount;
    int fsid;
    char *mountpoint;
    int fslocMethod;
    char *fslocData;
    char *uuid;
    struct exportent_secinfo secinfo[EXPORTENT_SECINFO_COUNT];
    int reserved;
} exportent;

typedef void (*NFSSetExportEntFunc)(const char *table, const char *mode);
typedef struct exportent *(*NFSGetExportEntFunc)(int fromKernel, int fromExports);
typedef void (*NFSEndExportEntFunc)(void);

/* ---- Lookup key of the GUID-keyed table ------------------------------ */

typedef struct NFSShareMapKey {
    const char *shareName;
    const char *sharePath;
    const char *guid; /* may be null */
} NFSShareMapKey;

/* ---- ID mapping ------------------------------------------------------ */

typedef struct NFSIDMap {
    char *domain;
    char *nobodyUser;
    char *nobodyGroup;
    char *method;
    char *gssMethods;
    VSZHASH *staticMap;
} NFSIDMap;

/* ---- Service settings ------------------------------------------------ */

#define NFS_CONF_VALUE_SIZE 514

typedef struct NFSConf {
    int udpReadSize;
    int udpWriteSize;
    char kerberosPrincipal[NFS_CONF_VALUE_SIZE];
    int nfsv4Enable;
    int unixPriEnable;
    int statdPort;
    int nlmPort;
    int customPortEnable;
} NFSConf;

/* ---- Kerberos -------------------------------------------------------- */

#define NFS_PRINCIPAL_SIZE 514
#define NFS_ENCTYPE_SIZE 64

typedef struct NFSKeytabEntry {
    int kvno;
    char principal[NFS_PRINCIPAL_SIZE];
    char enctype[NFS_ENCTYPE_SIZE];
    struct NFSKeytabEntry *next;
} NFSKeytabEntry;

/* ---- Exported data --------------------------------------------------- */

VEKONFS_API extern void *dlHandler;
VEKONFS_API extern NFSFlavMapEntry rgFlavMap[5];

/* ---- Rule records, conversion, share path test ----------------------- */

VEKONFS_API void VEKONFSRuleFree(NFSRule *rule);
VEKONFS_API void VEKONFSRuleExtFree(NFSRuleExt *rule);
VEKONFS_API int VEKONFSCheckPath(const char *text);
VEKONFS_API int VEKONFSMapExtRuleToRule(const NFSRuleExt *ext, NFSRule **out);
VEKONFS_API int VEKONFSMapRuleToExtRule(const NFSRule *rule, NFSRuleExt **out);

/* ---- Reading rules --------------------------------------------------- */

VEKONFS_API int VEKONFSDlOpenFunc(NFSSetExportEntFunc *setFn, NFSGetExportEntFunc *getFn,
                                  NFSEndExportEntFunc *endFn);
VEKONFS_API void VEKONFSDlCloseFunc(void);
VEKONFS_API int VEKONFSRuleExtGet(const char *szFile, const char *szTargetPath, NFSRuleExt **out);
VEKONFS_API int VEKONFSRuleGet(const char *szFile, const char *szTargetPath, NFSRule **out);

/* ---- Rewriting one table --------------------------------------------- */

VEKONFS_API int VEKONFSRuleSetByPath(const char *szFile, const char *szTarget, const NFSRuleExt *pRule);
VEKONFS_API int VEKONFSRuleExtSet(const char *szFile, const char *szTarget, const NFSRuleExt *pRule);
VEKONFS_API int VEKONFSRuleSet(const char *szFile, const char *szTarget, const NFSRule *pRule);
VEKONFS_API int VEKONFSRuleRemove(const char *szFile, const char *szTarget);

/* ---- All tables ------------------------------------------------------ */

VEKONFS_API int VEKONFSRuleExtSetAll(const char *szSharePath, const NFSRuleExt *pRule);
VEKONFS_API int VEKONFSRuleSetAll(const char *szSharePath, const NFSRule *pRule);
VEKONFS_API int VEKONFSRuleChangePath(const char *szFile, const char *szOldPath, const char *szNewPath);

/* ---- Lookup in /etc/exports_map -------------------------------------- */

VEKONFS_API int VEKONFSRuleMapGet(const NFSShareMapKey *key, NFSRule **out);
VEKONFS_API int VEKONFSRuleExtMapGet(const NFSShareMapKey *key, NFSRuleExt **out);
VEKONFS_API int VEKONFSRuleGetByGUID(const NFSShareMapKey *key, NFSRuleExt **out);

/* ---- ID mapping ------------------------------------------------------ */

VEKONFS_API NFSIDMap *VEKONFSIDMapGet(void);
VEKONFS_API int VEKONFSIDMapSet(const char *path, const NFSIDMap *map);
VEKONFS_API void VEKONFSIDMapFree(NFSIDMap *map);

VEKONFS_API int VEKONFSStaticMapGet(VSZHASH **hashRef, const char *filter);
VEKONFS_API int VEKONFSStaticMapSearch(VSZHASH *hash, const char *filter);
VEKONFS_API int VEKONFSStaticMapAppend(VSZHASH **hashRef, const VSZHASH *add);
VEKONFS_API int VEKONFSStaticMapRemove(VSZHASH *hash, const VSZLIST *keys);

/* ---- Service settings and kernel switches ---------------------------- */

VEKONFS_API int VEKONFSConfGet(NFSConf *conf);
VEKONFS_API int VEKONFSConfSet(const NFSConf *conf);
VEKONFS_API int VEKONFSUDPPrefSizeSet(int firstSize, int secondSize);
VEKONFS_API int VEKONFSUNIXPriEnableSet(int value);

/* ---- Kerberos -------------------------------------------------------- */

VEKONFS_API int VEKONFSSupportKerberos(void);
VEKONFS_API int VEKONFSKeytabValidate(const char *path);
VEKONFS_API int VEKONFSKeytabInfoGet(const char *path, NFSKeytabEntry **head);
VEKONFS_API void VEKONFSKeytabInfoFree(NFSKeytabEntry *head);
VEKONFS_API int VEKONFSKeytabPrincipalGet(const char *path, char *buffer, int size);
VEKONFS_API int VEKONFSKeytabImport(const char *path);
VEKONFS_API int VEKONFSCreateKrb5Conf(const char *szRealm);
VEKONFS_API int VEKONFSKeytabRemove(void);

#ifdef __cplusplus
}
#endif

/* The record layouts of the appliance's 32-bit platform. */
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4 && defined(__SIZEOF_INT__) && __SIZEOF_INT__ == 4
#ifdef __cplusplus
#define VEKONFS_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define VEKONFS_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
VEKONFS_STATIC_ASSERT(sizeof(struct exportent) == 1156, "exportent size");
VEKONFS_STATIC_ASSERT(offsetof(struct exportent, path) == 4, "exportent.path");
VEKONFS_STATIC_ASSERT(offsetof(struct exportent, flags) == 1032, "exportent.flags");
VEKONFS_STATIC_ASSERT(offsetof(struct exportent, anonUid) == 1036, "exportent.anonUid");
VEKONFS_STATIC_ASSERT(offsetof(struct exportent, anonGid) == 1040, "exportent.anonGid");
VEKONFS_STATIC_ASSERT(offsetof(struct exportent, squashUids) == 1044, "exportent.squashUids");
VEKONFS_STATIC_ASSERT(offsetof(struct exportent, squashUidCount) == 1048, "exportent.squashUidCount");
VEKONFS_STATIC_ASSERT(offsetof(struct exportent, squashGids) == 1052, "exportent.squashGids");
VEKONFS_STATIC_ASSERT(offsetof(struct exportent, squashGidCount) == 1056, "exportent.squashGidCount");
VEKONFS_STATIC_ASSERT(offsetof(struct exportent, fsid) == 1060, "exportent.fsid");
VEKONFS_STATIC_ASSERT(offsetof(struct exportent, mountpoint) == 1064, "exportent.mountpoint");
VEKONFS_STATIC_ASSERT(offsetof(struct exportent, fslocMethod) == 1068, "exportent.fslocMethod");
VEKONFS_STATIC_ASSERT(offsetof(struct exportent, fslocData) == 1072, "exportent.fslocData");
VEKONFS_STATIC_ASSERT(offsetof(struct exportent, uuid) == 1076, "exportent.uuid");
VEKONFS_STATIC_ASSERT(offsetof(struct exportent, secinfo) == 1080, "exportent.secinfo");
VEKONFS_STATIC_ASSERT(sizeof(struct exportent_secinfo) == 8, "secinfo entry");
VEKONFS_STATIC_ASSERT(offsetof(NFSFlavMapEntry, number) == 4, "flavour number");
VEKONFS_STATIC_ASSERT(sizeof(NFSRule) == 512, "NFSRule");
VEKONFS_STATIC_ASSERT(sizeof(NFSClientRule) == 1040, "NFSClientRule");
VEKONFS_STATIC_ASSERT(sizeof(NFSClientRuleExt) == 1064, "NFSClientRuleExt");
VEKONFS_STATIC_ASSERT(sizeof(NFSConf) == 544, "NFSConf");
VEKONFS_STATIC_ASSERT(sizeof(NFSKeytabEntry) == 588, "NFSKeytabEntry");
#endif

#endif /* VEKONFS_H */
