/**
 * @file vekonfs.h
 * @brief libvekonfs: configuration of the appliance's kernel NFS server.
 *
 * Export rules of shared folders (three export tables), NFSv4 identity
 * mapping, NFS service settings, kernel server switches and the Kerberos
 * keytab. Plain C interface; usable from C and C++. Link with
 * `pkg-config --cflags --libs vekonfs`; the library is `libvekonfs.so.6`.
 *
 * @section vekonfs_files Files
 *
 * Every path is fixed; the library has no configuration of its own. It
 * reads and rewrites:
 *
 * - the export tables `/etc/exports` (what the NFS server exports),
 *   `/etc/exports_veko` (the management view) and `/etc/exports_map`
 *   (shares of external disks, keyed by GUID or path), all in one layout;
 * - `/etc/idmapd.conf`, the NFSv4 ID-mapping daemon's configuration;
 * - `/etc/nfs/veko_nfs_conf`, the NFS service settings;
 * - `/etc/nfs/krb5.keytab` and `/etc/nfs/krb5.conf`;
 * - the kernel server's control files `/proc/fs/nfsd/udppacketsize` and
 *   `/proc/fs/nfsd/unix_privilege_enable`.
 *
 * It only reads `/usr/veko/etc/share_right.map` (shares' GUIDs) and
 * `/etc.defaults/vekoinfo.conf` (feature flags), loads the export-entry
 * parser `/lib/libexportent.so` for every pass over an export table, and runs
 * `/usr/bin/klist` and `/bin/cp` for the keytab functions. Shares, users,
 * external disks and settings files are reached through the appliance's
 * platform libraries (`libvekocore.so.6` and the others).
 *
 * @section vekonfs_results Results
 *
 * - Lookups of one share's rules return 1 when found (the new record stored
 *   through the out-parameter), 0 when not found and -1 on error; they store
 *   nothing unless the result is 1.
 * - Other operations return 0 on success and -1 on failure. Two have a
 *   result of their own: VEKONFSKeytabImport() gives -2 for a keytab that is
 *   not usable, VEKONFSUDPPrefSizeSet() -2 for a missing kernel control file;
 *   VEKONFSRuleExtSetAll() and VEKONFSRuleSetAll() may pass on the negative
 *   result of the platform's external-disk query.
 * - VEKONFSSupportKerberos() answers 1 or 0 and never fails;
 *   VEKONFSIDMapGet() returns the new record or NULL.
 *
 * @section vekonfs_errors Error reporting
 *
 * A failure is reported in up to two ways, as each function says:
 *
 * - an error code in the platform's error state, read with `VLIBCErrGet()`
 *   of the platform's core header `vekocore.h` (the state is per thread; a
 *   successful call does not clear it, so read it only after a failure
 *   result). Bad arguments and refused texts always set #ERR_PARAM_INVALID.
 * - a line logged with `syslog()` at `LOG_ERR`, in the form
 *   `unit:line message`, where unit is the library's source unit (such as
 *   `nfs_rule_get`). The library never calls `openlog()`.
 *
 * Where a function says a failure is "only logged", it sets no code of its
 * own: the error state then holds whatever the failing platform call left in
 * it (often nothing new).
 *
 * To tell the code of one call from an older one, clear the state before
 * the call with `VLIBCErrSetEx(0, NULL, 0)`; after a failure result,
 * `VLIBCErrGet()` then gives 0 when nothing set a code. Besides the codes of
 * @ref vekonfs_error_codes, which the library sets itself, a failure may
 * leave the code of the platform call that failed; the platform's core
 * header defines them (on development machines the stand-ins' `vekocore.h`):
 *
 * - `ERR_FILE_READ` (0x0A00): a file, such as the user list, could not be read;
 * - `ERR_KEY_NOT_FOUND` (0x1400): what was asked for is not registered, such
 *   as a share path that no share of the share registry has (a move needs the
 *   registry changed to the new path first), or a settings key that is absent;
 * - `ERR_EXEC_FAILED` (0x1B00): a program (`/usr/bin/klist`, `/bin/cp`) could
 *   not be run or did not end normally.
 *
 * Build against the error state, hashes and lists with the core library's
 * development files: `pkg-config --cflags --libs vekonfs` and the CMake
 * target `vekonfs::vekonfs` include them (`#include <vekocore.h>`, linked
 * with `-lvekocore`).
 *
 * @section vekonfs_memory Memory
 *
 * Records handed to the caller are allocated with `malloc()` and owned by the
 * caller, who frees them with the matching release function:
 * VEKONFSRuleFree(), VEKONFSRuleExtFree(), VEKONFSIDMapFree(),
 * VEKONFSKeytabInfoFree(). Every release function accepts NULL. Records the
 * caller passes in are only read and stay the caller's. The rule functions
 * store nothing through their out-parameters when they fail;
 * VEKONFSConfGet() and VEKONFSKeytabInfoGet() may leave partial results.
 * Platform string hashes (::VSZHASH) and lists (::VSZLIST) are made and
 * freed with the platform's `VLIBCSzHashAlloc()`/`VLIBCSzHashFree()` and
 * `VLIBCSzListAlloc()`/`VLIBCSzListFree()`; a function that may grow a hash
 * takes the address of the caller's hash pointer and may replace it.
 *
 * @section vekonfs_files_changed How files are changed
 *
 * A whole-file rewrite (the export tables, `/etc/idmapd.conf`,
 * `/etc/nfs/krb5.conf`) writes the new content into a temporary file beside
 * the target (the target's name plus six random characters), flushes it to
 * disk and renames it over the target, so that a reader sees either the old
 * or the new file and a failed call leaves the old one. Service settings
 * (`/etc/nfs/veko_nfs_conf`) and the default realm of `/etc/nfs/krb5.conf`
 * are changed one key per call of the platform's settings operations (the
 * development stand-ins of the platform also replace the file through a
 * temporary file and a rename). Kernel control files are written with one
 * `write()` each. A writer killed mid-rewrite can leave its temporary file
 * (or, while the calls that keep all export tables in step replace them,
 * an old table kept under a second name of the same form); the target stays
 * whole and the stray file may be deleted.
 *
 * @section vekonfs_threads Threads and processes
 *
 * - Every exported function may be called from any thread of a process at
 *   any time. A process-wide lock serialises everything that uses the
 *   export-entry parser (the reads, rewrites and lookups of the export
 *   tables); calls nested inside one exported call take it once. A caller
 *   that drives the parser itself holds that lock from a successful
 *   VEKONFSDlOpenFunc() until its VEKONFSDlCloseFunc(): other threads' table
 *   calls wait meanwhile.
 * - The library starts no thread and keeps no state between calls other than
 *   the parser handle #dlHandler.
 * - Every whole-file rewrite holds an advisory lock (`flock()`) on
 *   `FILE.lock` beside the file from before it reads the old content until
 *   the rename, so that concurrent rewrites by processes that use the
 *   library follow one another and none is lost (the stand-ins' settings
 *   operations take the same lock for each key change). Readers take no
 *   lock. The lock file stays behind, empty.
 * - VEKONFSRuleSetAll(), VEKONFSRuleExtSetAll() and VEKONFSRuleChangePath()
 *   hold the locks of every table they rewrite for the whole call, so two
 *   concurrent calls on one share leave all tables agreeing with one of them.
 * - Get-then-Set pairs are not atomic between processes: VEKONFSIDMapGet()
 *   then VEKONFSIDMapSet() (and the static map edits made between them),
 *   VEKONFSConfGet() then VEKONFSConfSet() (which writes every key of the
 *   record), VEKONFSConfGet() then the kernel switches. Another process's
 *   change that lands between the two is overwritten by the second call. A
 *   program that needs the pair atomic holds an exclusive `flock()` on
 *   `/run/vekonfs.lock` from before the Get until after the Set: the
 *   `vekonfs` tool takes that lock for its read-modify-write commands. Do not take the
 *   library's `FILE.lock` for that from the same process: the library's own
 *   rewrite inside the Set opens and locks it again and would wait for ever.
 * - A platform string hash or list must not be used by two threads at once;
 *   the functions that take one do not lock it.
 */
#ifndef VEKONFS_H
#define VEKONFS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @def VEKONFS_API
 * @brief Marks the library's exported functions and data.
 *
 * Default visibility while the library itself is built; empty for callers.
 */
#if defined(VEKONFS_BUILDING)
#define VEKONFS_API __attribute__((visibility("default")))
#else
#define VEKONFS_API
#endif

/**
 * @defgroup vekonfs_version Version
 * @brief The version of the library this header belongs to.
 *
 * The major version is the soname's (`libvekonfs.so.6`); a minor version
 * adds to the interface, a patch changes none of it.
 * @{
 */
/** The major version, also the library's soname version. */
#define VEKONFS_VERSION_MAJOR 6
/** The minor version: the interface grows, nothing is removed. */
#define VEKONFS_VERSION_MINOR 0
/** The patch level: the interface is unchanged. */
#define VEKONFS_VERSION_PATCH 0
/** The version as a text, "MAJOR.MINOR.PATCH". */
#define VEKONFS_VERSION_STRING "6.0.0"
/** @} */

/**
 * @defgroup vekonfs_error_codes Error codes
 * @brief Codes the library records in the platform error state (`VLIBCErrGet()`).
 *
 * Each is defined here only when the platform's core header has not
 * defined it already.
 * @{
 */
/* Error codes of the platform error state (VLIBCErrGet). */
#ifndef ERR_NO_MEMORY
/** An allocation failed. */
#define ERR_NO_MEMORY 0x0200
#endif
#ifndef ERR_FILE_OPEN
/** A file cannot be created or opened, or does not exist where it must. */
#define ERR_FILE_OPEN 0x0900
#endif
#ifndef ERR_FILE_WRITE
/** Writing a file or a kernel switch failed. */
#define ERR_FILE_WRITE 0x0B00
#endif
#ifndef ERR_PARAM_INVALID
/** Bad arguments, or a text that the library refuses to write. */
#define ERR_PARAM_INVALID 0x0D00
#endif
#ifndef ERR_UNSUPPORTED
/** Kerberos NFS is not supported on this appliance. */
#define ERR_UNSUPPORTED 0xD900
#endif
/** @} */

/* Platform string containers (layout in the platform's core header). */
/**
 * @brief The platform's string hash: text keys to text values.
 *
 * Layout and operations (`VLIBCSzHashAlloc()`, `VLIBCSzHashSetValue()`,
 * `VLIBCSzHashGetValue()`, `VLIBCSzHashRemoveKey()`, `VLIBCSzHashFree()`) are
 * in the platform's core header `vekocore.h`. Growing may move a hash to a
 * new address, stored through the `VSZHASH **` the grower was given.
 */
typedef struct VSZHASH VSZHASH;
/**
 * @brief The platform's string list.
 *
 * Layout and operations (`VLIBCSzListAlloc()`, `VLIBCSzListPush()`,
 * `VLIBCSzListGet()`, `VLIBCSzListFree()`) are in `vekocore.h`.
 */
typedef struct VSZLIST VSZLIST;

/* ---- Rule records ---------------------------------------------------- */

/**
 * @defgroup vekonfs_rule_records Rule records
 * @brief One share's client rules, in the basic and the extended form.
 *
 * A rule is one heap block with a chain of client nodes, each its own heap
 * block; the rule owns its nodes. Rules the library returns are freed with
 * VEKONFSRuleFree() or VEKONFSRuleExtFree(). A caller that builds a rule for
 * a setter may put it anywhere (the setters only read it); it must free it
 * with those functions only when every block came from `malloc()`.
 *
 * Text fields always hold a NUL-terminated text; longer texts are cut to fit.
 * Integer fields are signed 32-bit. The layouts are those of the appliance's
 * 32-bit platform (checked by static assertions when compiled for it).
 * @{
 */

/** Size of NFSRule::path and NFSRuleExt::path: 507 characters and the terminator. */
#define NFS_PATH_SIZE 508
/** Size of a client specification: 1023 characters and the terminator. */
#define NFS_CLIENT_SIZE 1024

/**
 * @brief Squash mode of a client (the `squash` field).
 *
 * Each mode fixes the squash flag and the anonymous ids written into the
 * export entry; the anonymous group is always 100. Reading gives the mode
 * back from the squash flag and the anonymous user alone: anonymous user
 * 1024 reads as a 1024 mode, any other as the 1025 mode of its kind, and
 * an entry with both squash flags reads as an all-squash mode. A rule with
 * a value outside 0 to 4 is refused by the writers (#ERR_PARAM_INVALID).
 */
typedef enum NFSSquashMode {
    /** No squashing: `no_root_squash`, `anonuid=1025,anongid=100`. */
    NFS_SQUASH_NONE = 0,
    /** Root runs as user 1024: `root_squash`, `anonuid=1024`. */
    NFS_SQUASH_ROOT_1024 = 1,
    /** Root runs as user 1025: `root_squash`, `anonuid=1025`. */
    NFS_SQUASH_ROOT_1025 = 2,
    /** Every user runs as 1024: `all_squash`, `anonuid=1024`. */
    NFS_SQUASH_ALL_1024 = 3,
    /** Every user runs as 1025: `all_squash`, `anonuid=1025`. */
    NFS_SQUASH_ALL_1025 = 4
} NFSSquashMode;

/** @brief One client of a basic rule; a node of NFSRule::clients. */
typedef struct NFSClientRule {
    /** The client as written in the table (host, address, network, wildcard, netgroup).
     *  The setters refuse an empty text, one beginning with `-`, and one holding a blank, a
     *  control character, `(`, `)`, `#`, `"` or a backslash. */
    char client[NFS_CLIENT_SIZE];
    /** 1 read-write, 0 read-only; written `ro` only for 0. */
    int writable;
    /** An ::NFSSquashMode value. */
    int squash;
    /** 1 synchronous writes, 0 asynchronous; written `async` only for 0. */
    int sync;
    /** Next client, NULL at the end. */
    struct NFSClientRule *next;
} NFSClientRule;

/** @brief Basic rule of one share: access mode, squashing and write mode per client. */
typedef struct NFSRule {
    /** The share's path (beginning with `/volume`); in a rule read from `/etc/exports_map` by
     *  key, the key. At most 507 characters. */
    char path[NFS_PATH_SIZE];
    /** First client, in table order; NULL for none. */
    NFSClientRule *clients;
} NFSRule;

/**
 * @brief One client of an extended rule; a node of NFSRuleExt::clients.
 *
 * The fields of NFSClientRule, then ports, cross-mounting and the security
 * flavours. Read rules hold 0 or 1 in every flag field. When written,
 * `insecure` and `crossmnt` count only when exactly 1; any non-zero flavour
 * field selects its flavour.
 * A client with no flavour set is written without `sec=`, so the server's
 * default flavour (sys) applies.
 */
typedef struct NFSClientRuleExt {
    /** As NFSClientRule::client. */
    char client[NFS_CLIENT_SIZE];
    /** As NFSClientRule::writable. */
    int writable;
    /** As NFSClientRule::squash. */
    int squash;
    /** As NFSClientRule::sync. */
    int sync;
    /** 1: the client may connect from unprivileged ports (`insecure`). */
    int insecure;
    /** 1: file systems mounted below the share are exported with it. */
    int crossmnt;
    /** 1: flavour krb5 accepted. */
    int secKrb5;
    /** 1: flavour krb5i accepted. */
    int secKrb5i;
    /** 1: flavour krb5p accepted. */
    int secKrb5p;
    /** 1: flavour sys accepted. */
    int secSys;
    /** Next client, NULL at the end. */
    struct NFSClientRuleExt *next;
} NFSClientRuleExt;

/** @brief Extended rule of one share. */
typedef struct NFSRuleExt {
    /** As NFSRule::path. */
    char path[NFS_PATH_SIZE];
    /** First client, in table order; NULL for none. */
    NFSClientRuleExt *clients;
} NFSRuleExt;

/** @} */

/* ---- The export-entry parser's record -------------------------------- */

/**
 * @defgroup vekonfs_parser_record The export-entry parser's record
 * @brief The record of the parser `/lib/libexportent.so`, shared byte for byte with it.
 *
 * Needed only by callers that drive the parser themselves
 * (VEKONFSDlOpenFunc()). The flag bits are the Linux kernel NFS server's
 * export flags; each is named by the option word that sets it.
 * @{
 */

/** `ro` (clear: `rw`). */
#define EXP_RO 0x0001
/** `insecure`. */
#define EXP_INSECURE 0x0002
/** `root_squash`. */
#define EXP_ROOT_SQUASH 0x0004
/** `all_squash`; takes precedence over #EXP_ROOT_SQUASH. */
#define EXP_ALL_SQUASH 0x0008
/** `async` (clear: `sync`). */
#define EXP_ASYNC 0x0010
/** `nohide`. */
#define EXP_NOHIDE 0x0200
/** `no_subtree_check` (clear: `subtree_check`). */
#define EXP_NO_SUBTREE_CHECK 0x0400
/** `insecure_locks`. */
#define EXP_INSECURE_LOCKS 0x0800
/** A numeric `fsid=`, held in exportent::fsid. */
#define EXP_FSID 0x2000
/** `crossmnt`. */
#define EXP_CROSSMNT 0x4000
/** `no_acl`. */
#define EXP_NOACL 0x8000
/** Write gathering (exports(5) `wdelay`): the server may delay a synchronous write to gather others. */
#define EXP_GATHERED_WRITES 0x0020
/** `nordirplus`: READDIRPLUS requests are refused (NFSv3). */
#define EXP_NOREADDIRPLUS 0x0040
/** `security_label`: the server passes security labels (NFSv4.2). */
#define EXP_SECURITY_LABEL 0x0080
/** `pnfs`: the export offers pNFS layouts. */
#define EXP_PNFS 0x20000

/* A security flavour; the parser's own flavour records begin the same way. */
/** @brief A security flavour: name and RPC authentication flavour number. */
typedef struct NFSFlavMapEntry {
    /** Flavour name (`sys`, `krb5`, ...); NULL ends #rgFlavMap. */
    const char *name;
    /** Flavour number: 1 sys, 390003 krb5, 390004 krb5i, 390005 krb5p. */
    int number;
} NFSFlavMapEntry;

/** Size of exportent::path, terminator included. */
#define EXPORTENT_PATH_SIZE 1028
/**
 * Value of `exportent.reserved` in a record that the export-entry parser
 * made for every host because its line names no client there (a line with
 * a path alone, or one ending in default options); 0 in every other record.
 * The server's tools keep such an export apart from one to a client written
 * "*", so the table writer prints it the same way again.
 */
#define EXPORTENT_EVERY_HOST_IMPLIED 1
/** Number of entries of exportent::secinfo. */
#define EXPORTENT_SECINFO_COUNT 9

/** @brief One security flavour of a client, with the flags that hold for it. */
struct exportent_secinfo {
    /** The flavour; NULL ends the array. */
    const NFSFlavMapEntry *flav; /* null ends the array */
    /** Export flag bits (`EXP_*`) that apply with this flavour. */
    int flavFlags;
};

/* One client of one export line, shared byte for byte with the parser. */
/**
 * @brief One client of one export line, as the parser returns it.
 *
 * The record and every text it points to belong to the parser and stay
 * valid until the next call of the parser; never change or free them.
 */
typedef struct exportent {
    /** The client: host, address, network, wildcard or netgroup. */
    char *hostname;
    /** Exported path, octal escapes decoded. */
    char path[EXPORTENT_PATH_SIZE];
    /** Export flag bits (`EXP_*`). */
    int flags;
    /** Anonymous user id (`anonuid=`). */
    int anonUid;
    /** Anonymous group id (`anongid=`). */
    int anonGid;
    /** User id ranges as (first, last) pairs, or NULL. */
    int *squashUids;
    /** Number of ints in `squashUids` (twice the ranges). */
    int squashUidCount;
    /** Group id ranges as (first, last) pairs, or NULL. */
    int *squashGids;
    /** Number of ints in `squashGids`. */
    int squashGidCount;
    /** Numeric file system id, meaningful with #EXP_FSID. */
    int fsid;
    /** `mountpoint=` text, empty for a bare `mountpoint`, or NULL. */
    char *mountpoint;
    /** 0 none, 1 `refer=`, 2 `replicas=`. */
    int fslocMethod;
    /** The location text for methods 1 and 2. */
    char *fslocData;
    /** A file system id given as UUID text, or NULL. */
    char *uuid;
    /** Flavours, ended by the first entry whose `flav` is NULL. */
    struct exportent_secinfo secinfo[EXPORTENT_SECINFO_COUNT];
    /** #EXPORTENT_EVERY_HOST_IMPLIED for an export to every host that its line leaves implied, else 0. */
    int reserved;
} exportent;

/**
 * @brief The parser's `setexportent()`: opens a table for reading at its first entry.
 * @param table path of the export table
 * @param mode  always `"r"`
 */
typedef void (*NFSSetExportEntFunc)(const char *table, const char *mode);
/**
 * @brief The parser's `getexportent()`: the next record of the open table.
 *
 * Returns the next record, one per client of a line, in file order; NULL at
 * the end with `errno` 0 (also for a table that does not exist), or NULL with
 * `errno` set when the table cannot be read (clear `errno` before the call to
 * tell the two apart).
 * @param fromKernel  always 0
 * @param fromExports always 1
 */
typedef struct exportent *(*NFSGetExportEntFunc)(int fromKernel, int fromExports);
/** @brief The parser's `endexportent()`: closes the table. */
typedef void (*NFSEndExportEntFunc)(void);

/** @} */

/* ---- Lookup key of the GUID-keyed table ------------------------------ */

/**
 * @ingroup vekonfs_map_lookup
 * @brief Key of the lookups in `/etc/exports_map`; all texts are the caller's and only read.
 */
typedef struct NFSShareMapKey {
    /** The share's name: its section in `/usr/veko/etc/share_right.map`. */
    const char *shareName;
    /** The share's path: the key of VEKONFSRuleMapGet() and VEKONFSRuleExtMapGet(),
     *  and the path VEKONFSRuleGetByGUID() puts into its result. */
    const char *sharePath;
    /** The share's GUID, or NULL: checked first by the map lookups when set; the key of
     *  VEKONFSRuleGetByGUID(). */
    const char *guid; /* may be null */
} NFSShareMapKey;

/* ---- ID mapping ------------------------------------------------------ */

/**
 * @ingroup vekonfs_idmap
 * @brief The ID-mapping settings of `/etc/idmapd.conf`.
 *
 * Every member is owned by the record and released by VEKONFSIDMapFree():
 * the texts with `free()`, the hash with `VLIBCSzHashFree()`. To change a
 * text, free the old one and store a `malloc()`ed text of your own.
 */
typedef struct NFSIDMap {
    /** NFSv4 domain ("Domain" of [General]); may be empty. */
    char *domain;
    /** User for unmapped identities ("Nobody-User" of [Mapping]). */
    char *nobodyUser;
    /** Group for unmapped identities ("Nobody-Group" of [Mapping]). */
    char *nobodyGroup;
    /** Translation methods ("Method" of [Translation]). */
    char *method;
    /** Methods for GSS-authenticated identities ("GSS-Methods" of [Translation]). */
    char *gssMethods;
    /** The static table (section [Static]): key the name to map (such as a Kerberos principal),
     *  value the local user name. Edit it with the VEKONFSStaticMap functions. */
    VSZHASH *staticMap;
} NFSIDMap;

/* ---- Service settings ------------------------------------------------ */

/** Size of NFSConf::kerberosPrincipal: 513 characters and the terminator. */
#define NFS_CONF_VALUE_SIZE 514

/**
 * @ingroup vekonfs_service
 * @brief The NFS service settings of `/etc/nfs/veko_nfs_conf`.
 *
 * A plain record owned by the caller (the library never allocates one).
 * When written, any non-zero switch counts as on; a record that was read
 * holds 0 or 1 in the switches.
 */
typedef struct NFSConf {
    /** UDP read size in bytes ("udp_read_size"). */
    int udpReadSize;
    /** UDP write size in bytes ("udp_write_size"). */
    int udpWriteSize;
    /** Kerberos principal of the service ("kerberos_principal"); empty when none is installed.
     *  VEKONFSConfSet() does not write it: VEKONFSKeytabImport() and VEKONFSKeytabRemove()
     *  keep it. */
    char kerberosPrincipal[NFS_CONF_VALUE_SIZE];
    /** NFSv4 switch ("nfsv4_enable": "yes"/"no"). */
    int nfsv4Enable;
    /** UNIX-privilege switch ("nfs_unix_pri_enable": "1"/"0"). */
    int unixPriEnable;
    /** Port of the status daemon ("statd_port"); 0 when none is set. */
    int statdPort;
    /** Port of the lock manager ("nlm_port"); 0 when none is set. */
    int nlmPort;
    /** Switch for the two custom ports ("nfs_custom_port_enable": "yes"/"no"). */
    int customPortEnable;
} NFSConf;

/* ---- Kerberos -------------------------------------------------------- */

/** Size of NFSKeytabEntry::principal: 513 characters and the terminator. */
#define NFS_PRINCIPAL_SIZE 514
/** Size of NFSKeytabEntry::enctype: 63 characters and the terminator. */
#define NFS_ENCTYPE_SIZE 64

/**
 * @ingroup vekonfs_kerberos
 * @brief One key of a keytab; a node of the list made by VEKONFSKeytabInfoGet().
 */
typedef struct NFSKeytabEntry {
    /** Key version number. */
    int kvno;
    /** Principal of the key, cut to 513 characters. */
    char principal[NFS_PRINCIPAL_SIZE];
    /** Encryption type as klist shows it, cut to 63 characters. */
    char enctype[NFS_ENCTYPE_SIZE];
    /** Next key, NULL at the end. */
    struct NFSKeytabEntry *next;
} NFSKeytabEntry;

/* ---- Exported data --------------------------------------------------- */

/**
 * @ingroup vekonfs_parser
 * @brief Handle of the loaded export-entry parser; NULL while it is not loaded.
 *
 * Set by VEKONFSDlOpenFunc(), cleared by VEKONFSDlCloseFunc(); NULL whenever
 * no pass over a table is open. Only the library writes it.
 */
VEKONFS_API extern void *dlHandler;
/**
 * @ingroup vekonfs_parser_record
 * @brief The security flavours, in the order the writer lists them.
 *
 * Rows: {"sys", 1}, {"krb5", 390003}, {"krb5i", 390004}, {"krb5p", 390005},
 * and {NULL, 0} ending the table. The writer points exportent_secinfo::flav
 * at these rows. Read only: do not change it.
 */
VEKONFS_API extern NFSFlavMapEntry rgFlavMap[5];

/* ---- Rule records, conversion, share path test ----------------------- */

/**
 * @addtogroup vekonfs_rule_records
 * @{
 */

/**
 * @brief Frees a basic rule and every client node of it.
 * @param rule the rule, or NULL (nothing is done)
 */
VEKONFS_API void VEKONFSRuleFree(NFSRule *rule);
/**
 * @brief Frees an extended rule and every client node of it.
 * @param rule the rule, or NULL (nothing is done)
 */
VEKONFS_API void VEKONFSRuleExtFree(NFSRuleExt *rule);
/**
 * @brief Tells whether a text is a share path: it begins with `/volume`.
 *
 * Only the first seven bytes are examined, letter case counting. Sets no
 * error and logs nothing. (The setters also refuse paths holding a `.` or
 * `..` component, which this test does not look at.)
 * @param text a NUL-terminated text, or NULL
 * @retval 1 the text begins with `/volume`
 * @retval 0 it does not, or it is NULL or empty
 */
VEKONFS_API int VEKONFSCheckPath(const char *text);
/**
 * @brief Converts an extended rule to a new basic rule.
 *
 * Copies the path and each client's `client`, `writable`, `squash` and
 * `sync` unchanged, in list order; `insecure`, `crossmnt` and the flavours
 * are dropped. The input is not changed.
 * @param ext the rule to convert
 * @param[out] out receives the new rule, to be freed with VEKONFSRuleFree();
 *             untouched on failure
 * @retval 0 converted
 * @retval -1 `ext` or `out` NULL (#ERR_PARAM_INVALID, logged "Bad paramters"), or no memory
 *            (#ERR_NO_MEMORY, logged); nothing is left allocated
 */
VEKONFS_API int VEKONFSMapExtRuleToRule(const NFSRuleExt *ext, NFSRule **out);
/**
 * @brief Converts a basic rule to a new extended rule.
 *
 * Copies the path and each client's `client`, `writable`, `squash` and
 * `sync`; every client gets `insecure` 0, `crossmnt` 0 and the sys flavour
 * alone. So a rule set through the basic functions always means secure
 * ports, no cross-mounting and `sec=sys`. The input is not changed.
 * @param rule the rule to convert
 * @param[out] out receives the new rule, to be freed with VEKONFSRuleExtFree();
 *             untouched on failure
 * @retval 0 converted
 * @retval -1 `rule` or `out` NULL (#ERR_PARAM_INVALID, logged "Bad paramters"), or no memory
 *            (#ERR_NO_MEMORY, logged); nothing is left allocated
 */
VEKONFS_API int VEKONFSMapRuleToExtRule(const NFSRule *rule, NFSRuleExt **out);

/** @} */

/* ---- Reading rules --------------------------------------------------- */

/**
 * @defgroup vekonfs_parser Driving the parser
 * @brief Loading the export-entry parser `/lib/libexportent.so` for a pass of your own.
 *
 * The reading and writing functions load and unload the parser themselves;
 * these two are for a caller that reads a table record by record:
 *
 * @code
 * NFSSetExportEntFunc set; NFSGetExportEntFunc get; NFSEndExportEntFunc end;
 * if (VEKONFSDlOpenFunc(&set, &get, &end) == 0) {
 *     set("/etc/exports", "r");
 *     for (struct exportent *e; (e = get(0, 1)) != NULL;)
 *         use(e);
 *     end();
 * }
 * VEKONFSDlCloseFunc();
 * @endcode
 *
 * The parser has one open table and one reading position per process.
 * @{
 */

/**
 * @brief Loads the export-entry parser and hands out its three operations.
 *
 * Opens `/lib/libexportent.so` (`RTLD_LAZY`), stores the handle in
 * #dlHandler and looks up `setexportent`, `getexportent` and `endexportent`.
 * Sets no error code.
 *
 * After success the calling thread holds the library's parser lock until it
 * calls VEKONFSDlCloseFunc(): table functions of other threads wait until
 * then. Call VEKONFSDlCloseFunc() from the same thread, and call no other
 * function that reads or rewrites an export table in between: each loads
 * and unloads the parser itself and would end your pass. The three
 * operations may be used only until VEKONFSDlCloseFunc().
 * @param[out] setFn receives `setexportent`
 * @param[out] getFn receives `getexportent`
 * @param[out] endFn receives `endexportent`
 * @retval 0 loaded; all three stored
 * @retval -1 an out-parameter is NULL (nothing logged), the library cannot be
 *            opened (logged "dlopen failed. error = (...)") or lacks an operation
 *            (logged "dlsym failed. error=(...)"); nothing stored, the parser not
 *            loaded, #dlHandler NULL
 */
VEKONFS_API int VEKONFSDlOpenFunc(NFSSetExportEntFunc *setFn, NFSGetExportEntFunc *getFn,
                                  NFSEndExportEntFunc *endFn);
/**
 * @brief Unloads the parser if it is loaded and sets #dlHandler to NULL.
 *
 * Ends the pass begun by VEKONFSDlOpenFunc() and releases the parser lock.
 * Does nothing when the parser is not loaded, so it may be called after a
 * failed VEKONFSDlOpenFunc() as well.
 */
VEKONFS_API void VEKONFSDlCloseFunc(void);

/** @} */

/**
 * @defgroup vekonfs_rule_read Reading rules
 * @brief One share's rules out of one export table.
 * @{
 */

/**
 * @brief Reads one share's rules from an export table in the extended form.
 *
 * Passes over the whole table through the parser and makes one client node
 * per record whose path equals `szTargetPath` exactly (byte for byte, letter
 * case counting), in table order: entries on several lines, and a client
 * listed twice, give a node each. From each record: `writable` 0 for `ro`,
 * `sync` 0 for `async`, `squash` from the squash flags and the anonymous user
 * (see ::NFSSquashMode), `insecure`, `crossmnt`, and the four flavours of
 * its `sec=` list. Other options (fsid, nohide, anonymous ids other than
 * 1024/1025, ...) are not represented. Takes the parser lock; takes no file
 * lock, and sees a table rewritten meanwhile either whole old or whole new.
 * @param szFile the table's path, such as `/etc/exports`
 * @param szTargetPath the share path (must begin with `/volume`), or for
 *        `szFile` naming `/etc/exports_map` (however spelled) any key, such as a GUID
 * @param[out] out receives the new rule when the result is 1, freed with
 *        VEKONFSRuleExtFree(); its path is `szTargetPath` cut to 507 characters
 * @retval 1 the table holds at least one entry for the target
 * @retval 0 it holds none, or the table does not exist
 * @retval -1 `szFile` NULL or empty, `szTargetPath` or `out` NULL, or the target
 *         not a share path (#ERR_PARAM_INVALID, nothing logged); the parser cannot
 *         be loaded, memory runs out ("Failed to allocate memory for: errno=..."),
 *         or the table cannot be read, such as a directory ("failed to read
 *         TABLE, errno=..."), all only logged
 */
VEKONFS_API int VEKONFSRuleExtGet(const char *szFile, const char *szTargetPath, NFSRuleExt **out);
/**
 * @brief Reads one share's rules from an export table in the basic form.
 *
 * VEKONFSRuleExtGet() followed by VEKONFSMapExtRuleToRule(): `insecure`,
 * `crossmnt` and the flavours of the table do not reach the caller. Unlike
 * VEKONFSRuleExtGet(), the target must begin with `/volume` for every table,
 * `/etc/exports_map` included.
 * @param szFile the table's path
 * @param szTargetPath the share path, beginning with `/volume`
 * @param[out] out receives the new rule when the result is 1, freed with VEKONFSRuleFree()
 * @retval 1 found
 * @retval 0 not found
 * @retval -1 bad arguments (#ERR_PARAM_INVALID, logged "Bad paramters: szTargetPath=..."),
 *         any failure of VEKONFSRuleExtGet(), or a failed conversion (#ERR_NO_MEMORY,
 *         logged "VEKONFSMapExtRuleToRule faild")
 */
VEKONFS_API int VEKONFSRuleGet(const char *szFile, const char *szTargetPath, NFSRule **out);

/** @} */

/* ---- Rewriting one table --------------------------------------------- */

/**
 * @defgroup vekonfs_rule_write Rewriting one table
 * @brief Setting or removing one share's entry in one export table.
 *
 * A rewrite copies every entry of the old table that is not the target's
 * through the parser into a temporary file beside the table (the entries
 * of other shares come out in the library's layout, with every option the
 * parser read), appends the new entry at the end, and renames the file
 * over the table, holding an advisory lock on `TABLE.lock` from before the
 * copy until the rename. The target's entries are found ignoring letter
 * case (UTF-8); entries of sub-directories are other shares. A table that
 * does not exist is created. A failed call leaves the table as it was and
 * no temporary file. The new table has the mode that the platform gives
 * temporary files (0644).
 *
 * The table's path must have at most 57 characters (the temporary name is
 * made in 64 bytes). Only `/etc/exports` forces every client of a read-only
 * share to `ro`; other tables keep each client's own setting. What depends
 * on the table's name holds for every spelling of it: a path names
 * `/etc/exports` (or `/etc/exports_map`) when the rewrite through it replaces
 * that file (`/etc//exports`, `/etc/./exports`, a linked directory) or when
 * it is that file. Share paths are compared and written without doubled or
 * trailing slashes (`/volume1//photo/` is `/volume1/photo`), as the NFS
 * server reads them.
 *
 * A table holding an entry that the NFS server's `exportfs` rejects (an
 * unknown option word, a comment glued to an entry, a blank line of a CR LF
 * table) is not rewritten: `exportfs` reads nothing after that entry, and a
 * rewrite would drop or repair it and export what it hides. The rewrite
 * fails with -1, the table untouched, logged "TABLE:LINE: the server's tools
 * stop reading the table at this entry (...); table left unchanged". The
 * readers give the records before that entry only, as `exportfs` exports them.
 * @{
 */

/**
 * @brief Replaces or removes one share's entry in one export table.
 *
 * With a rule, the table afterwards holds the rule's entry in place of the
 * target's entries; with NULL, or a rule without clients (a line without
 * clients would export the share to every host), the target's entries are
 * removed. The written entry's path is the rule's own `path` when the
 * target begins with `/volume`, and the target itself otherwise (a GUID key
 * of `/etc/exports_map`). For `/etc/exports` the share's read-only flag is
 * asked of the platform by the rule's path.
 * @param szFile the table's path
 * @param szTarget the key whose entries are replaced: a share path beginning
 *        with `/volume`, or for `szFile` naming `/etc/exports_map` any other
 *        non-empty key; no `.` or `..` component
 * @param pRule the new rule, or NULL to remove; only read
 * @retval 0 the table was rewritten
 * @retval -1 refused with #ERR_PARAM_INVALID: `szFile` NULL or empty; a bad
 *         target, or a rule path that is not a share path when the target is one,
 *         or whose existing part leads out of the volumes through a link, or a
 *         squash mode outside 0 to 4 (logged "Bad paramters: szTarget=..."); a
 *         refused client text (logged
 *         "Bad client specification [...] for ..."). Or failed, only logged: the
 *         share or its read-only flag cannot be found (`/etc/exports` only; "Failed
 *         to get share name from ...", "Failed to get share ..."); the
 *         temporary file cannot be made ("failed to open ..."); the table exists
 *         but cannot be read ("... NOT found, errno=...", "failed to read ...");
 *         the lock cannot be taken ("failed to lock ..."); the parser cannot be
 *         loaded; writing fails ("failed to write ..."); the rename fails
 *         ("failed to rename ... to ..."). No memory for a client text sets
 *         #ERR_NO_MEMORY.
 */
VEKONFS_API int VEKONFSRuleSetByPath(const char *szFile, const char *szTarget, const NFSRuleExt *pRule);
/**
 * @brief Replaces or removes one share's entry in one export table (extended rule).
 *
 * Exactly VEKONFSRuleSetByPath().
 * @param szFile the table's path
 * @param szTarget the share path or `/etc/exports_map` key, as for VEKONFSRuleSetByPath()
 * @param pRule the new rule, or NULL to remove; only read
 * @retval 0 the table was rewritten
 * @retval -1 as VEKONFSRuleSetByPath()
 */
VEKONFS_API int VEKONFSRuleExtSet(const char *szFile, const char *szTarget, const NFSRuleExt *pRule);
/**
 * @brief Replaces or removes one share's entry in one export table (basic rule).
 *
 * Converts the rule with VEKONFSMapRuleToExtRule() (every client: secure
 * ports, no cross-mounting, `sec=sys`), then VEKONFSRuleSetByPath().
 * @param szFile the table's path
 * @param szTarget the share path or `/etc/exports_map` key, as for VEKONFSRuleSetByPath()
 * @param pRule the new rule, or NULL to remove; only read
 * @retval 0 the table was rewritten
 * @retval -1 the conversion failed (the converter's code, logged
 *         "VEKONFSMapRuleToExtRule faild"; the table untouched), or as VEKONFSRuleSetByPath()
 */
VEKONFS_API int VEKONFSRuleSet(const char *szFile, const char *szTarget, const NFSRule *pRule);
/**
 * @brief Removes one share's entries from one export table.
 *
 * VEKONFSRuleSet(szFile, szTarget, NULL). Removing a target that has no
 * entry still rewrites the table (in the library's layout) and succeeds.
 * @param szFile the table's path
 * @param szTarget the share path or `/etc/exports_map` key, as for VEKONFSRuleSetByPath()
 * @retval 0 the table was rewritten
 * @retval -1 as VEKONFSRuleSetByPath()
 */
VEKONFS_API int VEKONFSRuleRemove(const char *szFile, const char *szTarget);

/** @} */

/* ---- All tables ------------------------------------------------------ */

/**
 * @defgroup vekonfs_rule_all All tables
 * @brief Keeping `/etc/exports`, `/etc/exports_veko` and `/etc/exports_map` in step.
 *
 * These hold the locks of every table they rewrite for the whole call,
 * taken in the order `/etc/exports`, `/etc/exports_veko`, `/etc/exports_map`,
 * so a concurrent call on the same share in another thread or process comes
 * wholly before or after. Every table is written completely into its
 * temporary file first and only then are they renamed over the tables, in
 * the same order, the old tables kept under a second name (the table's name
 * and six random characters) until the last rename is done: a failure in
 * any table leaves every table as it was (a failed rename puts back the
 * tables replaced before it). A reader that takes no lock may see the
 * tables between two of the renames.
 * @{
 */

/**
 * @brief Sets or removes one share's extended rule in every export table.
 *
 * Rewrites `/etc/exports`, then `/etc/exports_veko` (see
 * VEKONFSRuleSetByPath()), then `/etc/exports_map` when the model supports
 * expansion units, the path begins with `/volumeUSB`, or it is exactly
 * `/volumeSATA`. In `/etc/exports_map` the entry is keyed by the share's GUID
 * (the "guid" of the share's section in `/usr/veko/etc/share_right.map`)
 * when the platform places the path on a GUID-identified external disk, and
 * by the share path otherwise. A GUID that another registered share also
 * has in `share_right.map` (in any letter case) is refused: the two shares'
 * entries would be one.
 * @param szSharePath the share's path, beginning with `/volume`
 * @param pRule the new rule, or NULL to remove; only read
 * @retval 0 every table rewritten
 * @retval -1 a table's rewrite failed (as VEKONFSRuleSetByPath(); every table as it
 *         was), the locks could not be taken ("failed to lock ..."), or the map
 *         step failed (every table as it was): another registered share has the
 *         GUID (#ERR_PARAM_INVALID, logged "Shares ... and ... have the same key ...
 *         in /etc/exports_map; refused"), or only
 *         logged: `share_right.map` missing ("Error ... not exist!") or unreadable
 *         ("Failed to get the shares' [guid] from ..."), the share's
 *         name, section or "guid" not found ("Failed to get share name from ...",
 *         "Failed to get section [...] from ...", "Failed to get hash [guid] from ..."),
 *         no memory for the section ("Failed to VLIBCSzHashAlloc()")
 * @return any other negative value: the platform's external-disk query failed (logged
 *         "Failed to VLIBExtDevGuidPartNumGet(...)"); its value is passed on
 */
VEKONFS_API int VEKONFSRuleExtSetAll(const char *szSharePath, const NFSRuleExt *pRule);
/**
 * @brief Sets or removes one share's basic rule in every export table.
 *
 * Converts the rule with VEKONFSMapRuleToExtRule() (secure ports, no
 * cross-mounting, `sec=sys`), then VEKONFSRuleExtSetAll().
 * @param szSharePath the share's path, beginning with `/volume`
 * @param pRule the new rule, or NULL to remove; only read
 * @retval 0 every table rewritten
 * @retval -1 the conversion failed (logged "VEKONFSMapRuleToExtRule faild", no table
 *         touched), or as VEKONFSRuleExtSetAll()
 * @return any other negative value: as VEKONFSRuleExtSetAll()
 */
VEKONFS_API int VEKONFSRuleSetAll(const char *szSharePath, const NFSRule *pRule);
/**
 * @brief Moves a share's rules from its old path to a new one in every export table.
 *
 * In every table (as for VEKONFSRuleExtSetAll(), all of them locked and
 * replaced together) the records that table holds under the old path
 * (compared as the rewrites compare it: slashes aside, ignoring letter
 * case) are written under the new path (cut to 507 characters) as they are,
 * every option kept, the way a rewrite copies other shares' entries (with
 * its layouts and refusals), and the entries of both paths go. So
 * `/etc/exports` keeps its `ro` for a read-only share and
 * `/etc/exports_veko` the clients' own access, whichever table is named. A
 * table that holds the share under the new path only (a move done before)
 * keeps those records, and a table that holds it under neither takes
 * another table's (`/etc/exports_veko`'s, `/etc/exports_map`'s, then
 * `/etc/exports`', else those of `szFile`): a move repeated after any
 * failure gives the tables of one move. In `/etc/exports` every client is
 * `ro` when the share at the new path is read-only; the share registry is
 * changed first for that lookup. `/etc/exports_map` is rewritten when the
 * map step applies to the old or the new path: the entries of the old key
 * (the GUID of the disk the old path is on, or the old path off the
 * GUID-identified disks) and of the new key (likewise for the new path)
 * go, and the records go under the new key, whenever `share_right.map`
 * takes the share's new GUID. A GUID key that another registered share
 * also has in `share_right.map` is refused, as for VEKONFSRuleExtSetAll().
 * @param szFile a table that holds the share's rule, such as `/etc/exports_veko`: with
 *        none in any table, nothing is moved; its records go last to a table without any
 * @param szOldPath the share's old path, beginning with `/volume`
 * @param szNewPath the share's new path, beginning with `/volume`
 * @retval 0 moved, or neither `szFile` nor any table rewritten holds a rule for the old
 *         path (nothing changed)
 * @retval -1 bad arguments, with #ERR_PARAM_INVALID: `szFile` NULL or empty or a path
 *         not beginning with `/volume` (logged "Bad Parameters"), a path holding a `.`
 *         or `..` component, a new path whose existing part leads out of the volumes
 *         through a link (logged "Bad paramters: szTarget=..."). Or failed, only
 *         logged: the read ("failed to read ...", "Failed to get NFS rule by ...";
 *         nothing changed), or a rewrite, a record the layout cannot keep, the map
 *         key (a key of two shares with #ERR_PARAM_INVALID) or the locks ("Failed
 *         to set path NFS rule from ... to ..." after the failing step's own line;
 *         every table as it was)
 */
VEKONFS_API int VEKONFSRuleChangePath(const char *szFile, const char *szOldPath, const char *szNewPath);

/** @} */

/* ---- Lookup in /etc/exports_map -------------------------------------- */

/**
 * @defgroup vekonfs_map_lookup Lookup in /etc/exports_map
 * @brief Finding a share's rules in the GUID-keyed table.
 * @{
 */

/**
 * @brief Looks a share's basic rule up in `/etc/exports_map` under its path.
 *
 * As VEKONFSRuleExtMapGet(), converted with VEKONFSMapExtRuleToRule().
 * @param key share name, path and optional GUID
 * @param[out] out receives the new rule when the result is 1, freed with VEKONFSRuleFree()
 * @retval 1 found
 * @retval 0 not found, or the GUID check failed
 * @retval -1 as VEKONFSRuleExtMapGet(), or the conversion failed (logged
 *         "VEKONFSMapExtRuleToRule faild")
 */
VEKONFS_API int VEKONFSRuleMapGet(const NFSShareMapKey *key, NFSRule **out);
/**
 * @brief Looks a share's extended rule up in `/etc/exports_map` under its path.
 *
 * With a `guid` in the key, first checks that the share's section
 * `shareName` of `/usr/veko/etc/share_right.map` holds exactly that "guid"
 * (byte for byte); a missing file, section or "guid", or another GUID, gives
 * 0 without a log line. Then reads the entries keyed by `sharePath` with
 * VEKONFSRuleExtGet(). Entries keyed by the GUID are found only by
 * VEKONFSRuleGetByGUID().
 * @param key share name, path and optional GUID; `shareName` and `sharePath` must not be NULL
 * @param[out] out receives the new rule when the result is 1, freed with VEKONFSRuleExtFree()
 * @retval 1 found
 * @retval 0 not found, or the GUID check failed
 * @retval -1 `key`, `shareName`, `sharePath` or `out` NULL (#ERR_PARAM_INVALID); no memory
 *         for the section (#ERR_NO_MEMORY, logged); reading the table failed (logged
 *         "Failed to VEKONFSRuleGet. szSharePath:...")
 */
VEKONFS_API int VEKONFSRuleExtMapGet(const NFSShareMapKey *key, NFSRuleExt **out);
/**
 * @brief Looks a share's extended rule up in `/etc/exports_map` under its GUID.
 *
 * Reads the entries keyed by `guid` (VEKONFSRuleExtGet()) and hands them
 * back under `sharePath` (cut to 507 characters). `shareName` is not used
 * and `share_right.map` is not read.
 * @param key `guid` (non-empty) and `sharePath` must be set
 * @param[out] out receives the new rule when the result is 1, freed with VEKONFSRuleExtFree()
 * @retval 1 found
 * @retval 0 no entry under the GUID
 * @retval -1 `key`, `sharePath` or `out` NULL, `guid` NULL or empty (#ERR_PARAM_INVALID);
 *         or reading the table failed (VEKONFSRuleExtGet()'s report only)
 */
VEKONFS_API int VEKONFSRuleGetByGUID(const NFSShareMapKey *key, NFSRuleExt **out);

/** @} */

/* ---- ID mapping ------------------------------------------------------ */

/**
 * @defgroup vekonfs_idmap ID mapping
 * @brief Reading and writing `/etc/idmapd.conf` as one record.
 *
 * The cycle: VEKONFSIDMapGet(), change texts or edit the static map
 * (VEKONFSStaticMapAppend(), VEKONFSStaticMapRemove()), VEKONFSIDMapSet(),
 * VEKONFSIDMapFree(). The pair Get/Set is not atomic between processes (see
 * @ref vekonfs_threads).
 * @{
 */

/**
 * @brief Reads `/etc/idmapd.conf` into a new record.
 *
 * Each text is the key's value (cut to 511 characters; a key present with an
 * empty value gives an empty text), or its default when the key, its
 * section or the file is missing or cannot be read: domain "", nobodyUser
 * "guest", nobodyGroup "users", method "nsswitch", gssMethods
 * "static,vekomap". A read that runs out of memory fails the call instead,
 * so that a record written back never replaces a setting by its default. The static map
 * holds the pairs of section [Static] except those whose key begins with
 * `#` (VEKONFSStaticMapGet()). A missing file gives a record of defaults
 * with an empty static map. Takes no lock.
 * @return the new record, freed with VEKONFSIDMapFree(), with every member
 *         present; NULL when memory runs out, also within the reading of a
 *         setting (#ERR_NO_MEMORY), or the static
 *         section cannot be read (logged "VEKONFSStaticMapGet Failed,
 *         vekoerr=[...]"); nothing is left allocated
 */
VEKONFS_API NFSIDMap *VEKONFSIDMapGet(void);
/**
 * @brief Writes a record as a complete ID-mapping configuration file.
 *
 * Writes, in this order and nothing else: `[General]`, `Domain=` (only when
 * the domain is not empty), `[Mapping]`, `Nobody-User=`, `Nobody-Group=`,
 * `[Translation]`, `Method=`, `GSS-Methods=`, `[Static]`, then one `key=value`
 * line per static entry in the hash's order. A static entry is written only
 * when its value is "root" or the name of a user of the appliance; others
 * are left out without a message (the hash keeps them). Comments, other
 * sections and keys of the old file are not kept. A NULL text is written
 * as empty. The record is only read. The file is replaced whole under an
 * advisory lock on `PATH.lock`; it gets the mode the platform gives
 * temporary files (0644).
 * @param path the file to write, at most 57 characters; `/etc/idmapd.conf`
 *        closes the cycle with VEKONFSIDMapGet()
 * @param map the record to write
 * @retval 0 written
 * @retval -1 refused with #ERR_PARAM_INVALID, nothing written: `path` NULL or empty,
 *         `map` NULL, a text (or the key or value of a static entry that would be
 *         written) holding a line break or other control character; a text or such
 *         a static value that the ID-mapping daemon reads otherwise: ending in a
 *         backslash, beginning with a double quote, or holding `#` or `;`; such a
 *         static key holding `=`, beginning with `[`, `#` or `;`, or with a blank or
 *         tab at either end. Or failed, the file as it was: no
 *         memory for the user list (nothing logged); the users cannot be listed
 *         (logged "VLIBUserEnum failed, vekoerr=[...]"); the temporary file cannot be
 *         made, also for a longer `path` ("failed to open ..."); the lock ("failed to
 *         lock ..."), a write ("failed to write ...") or the rename ("failed to
 *         rename ... to ...") fails
 */
VEKONFS_API int VEKONFSIDMapSet(const char *path, const NFSIDMap *map);
/**
 * @brief Frees an ID-mapping record with its texts and static map.
 * @param map the record, or NULL (nothing is done); members that are NULL are skipped
 */
VEKONFS_API void VEKONFSIDMapFree(NFSIDMap *map);

/** @} */

/**
 * @defgroup vekonfs_static_map Static ID map
 * @brief The static name map (section [Static] of `/etc/idmapd.conf`) in a platform hash.
 *
 * These work on the caller's hash in memory; only VEKONFSStaticMapGet()
 * reads the file, and the map reaches the file only through
 * VEKONFSIDMapSet(). A hash must not be used by two threads at once. Hashes
 * and key lists stay the caller's; none of these frees or replaces one on
 * failure.
 * @{
 */

/**
 * @brief Adds the pairs of section [Static] of `/etc/idmapd.conf` to a hash and filters it.
 *
 * The section's pairs are set into the hash (existing keys take the file's
 * value). Then, when the section held any pair, the whole hash (entries that
 * were in it before included) is filtered with VEKONFSStaticMapSearch().
 * After the call, also after a failure, use the pointer `*hashRef` then holds:
 * the hash may have moved while it grew.
 * @param[in,out] hashRef address of the caller's hash pointer; the hash must exist
 * @param filter text that a kept pair's key or value contains, or NULL for every pair
 * @retval 0 done, also when the section is absent or empty (the hash then unchanged)
 * @retval -1 `hashRef` or `*hashRef` NULL (#ERR_PARAM_INVALID); the section cannot be read
 *         (logged "Fail to get IDMAP configuration. szFile=[...], vekoerr=[...]"; the
 *         hash holds what was added); the filter failed (logged)
 */
VEKONFS_API int VEKONFSStaticMapGet(VSZHASH **hashRef, const char *filter);
/**
 * @brief Filters a static map in place.
 *
 * Removes every entry whose key begins with `#` (a commented-out line) and,
 * with a filter, every entry whose key and value both lack the filter as a
 * substring (byte for byte, letter case counting; the empty filter is in
 * every text). Entries without key or value stay. The hash does not move.
 * @param hash the hash to filter
 * @param filter the text to look for, or NULL to remove only the comments
 * @retval 0 done
 * @retval -1 `hash` NULL (#ERR_PARAM_INVALID)
 */
VEKONFS_API int VEKONFSStaticMapSearch(VSZHASH *hash, const char *filter);
/**
 * @brief Sets every pair of a second hash into a static map.
 *
 * Pairs are added, or replace the value of a key already there; entries of
 * `add` without a key are skipped. The texts are not checked here;
 * VEKONFSIDMapSet() refuses those it cannot write. Use the pointer
 * `*hashRef` holds after the call: the hash may have moved while it grew.
 * @param[in,out] hashRef address of the target hash pointer; the hash must exist
 * @param add the pairs to set; only read
 * @retval 0 done
 * @retval -1 `hashRef`, `*hashRef` or `add` NULL (#ERR_PARAM_INVALID); or setting a pair
 *         failed (the platform's code, such as #ERR_NO_MEMORY; nothing logged): the
 *         pairs set before stay, the later ones are not set
 */
VEKONFS_API int VEKONFSStaticMapAppend(VSZHASH **hashRef, const VSZHASH *add);
/**
 * @brief Removes a list of keys from a static map.
 *
 * A key that is not in the hash is no error. The hash does not move.
 * @param hash the hash to change
 * @param keys the keys to remove; only read
 * @retval 0 done
 * @retval -1 `hash` or `keys` NULL (#ERR_PARAM_INVALID)
 */
VEKONFS_API int VEKONFSStaticMapRemove(VSZHASH *hash, const VSZLIST *keys);

/** @} */

/* ---- Service settings and kernel switches ---------------------------- */

/**
 * @defgroup vekonfs_service Service settings and kernel switches
 * @brief `/etc/nfs/veko_nfs_conf` and two switches of the running kernel NFS server.
 *
 * The settings file is read and written one key per call of the platform's
 * settings operations (with the stand-ins each key change is a rewrite
 * under an advisory lock on `/etc/nfs/veko_nfs_conf.lock`). The pair
 * VEKONFSConfGet()/VEKONFSConfSet() is not atomic between processes (see
 * @ref vekonfs_threads). The kernel switches touch no file but their
 * control file.
 * @{
 */

/**
 * @brief Reads the NFS service settings from `/etc/nfs/veko_nfs_conf`.
 *
 * Keys, in reading order: "udp_read_size" and "udp_write_size" (required),
 * "kerberos_principal" (absent: empty), "nfsv4_enable" (1 only for exactly
 * "yes"; absent: 0), "nfs_unix_pri_enable" (0 only for exactly "0"; absent:
 * 1), "nfs_custom_port_enable" (as nfsv4_enable), "statd_port" and
 * "nlm_port" (absent: 0). Numbers are read as `strtol()` reads base 10 and
 * held within the int range. Takes no lock.
 * @param[out] conf the caller's record, filled field by field
 * @retval 0 every field filled
 * @retval -1 `conf` NULL (#ERR_PARAM_INVALID); a required key absent, or any key
 *         unreadable, such as a missing file (logged "VLIBCFileGetKeyValue failed,
 *         szFile=[...], szKey=[...], vekoerr=[...]", the platform's code left):
 *         the fields of the keys before it are filled, the rest untouched
 */
VEKONFS_API int VEKONFSConfGet(NFSConf *conf);
/**
 * @brief Writes the NFS service settings into `/etc/nfs/veko_nfs_conf`.
 *
 * Writes, in this order, one platform call each: "udp_write_size",
 * "udp_read_size", "statd_port", "nlm_port" as decimal numbers;
 * "nfsv4_enable" and "nfs_custom_port_enable" as "yes"/"no"; and
 * "nfs_unix_pri_enable" as "1"/"0". "kerberos_principal" is never written.
 * No value is range-checked. Another process reading meanwhile may see
 * some keys new and others old.
 * @param conf the settings to write; only read
 * @retval 0 all seven keys written
 * @retval -1 `conf` NULL (#ERR_PARAM_INVALID); or a key cannot be written (logged
 *         "VLIBCFileSetKeyValue fail szFile=[...], szKey=[...], vekoerr=[...]", the
 *         platform's code left): the keys before it hold their new values, it and
 *         the later ones their old
 */
VEKONFS_API int VEKONFSConfSet(const NFSConf *conf);
/**
 * @brief Sets the preferred UDP packet sizes of the running kernel NFS server.
 *
 * Writes "FIRST SECOND" (decimal, one blank, no line feed) into
 * `/proc/fs/nfsd/udppacketsize` with one `write()`. Does not touch the
 * settings file.
 * @param firstSize the first size in bytes, 4096 to 32768
 * @param secondSize the second size in bytes, 4096 to 32768
 * @retval 0 written
 * @retval -1 a size out of range, tested before anything else (#ERR_PARAM_INVALID);
 *         the control file cannot be opened (#ERR_FILE_OPEN); or the write is refused
 *         or short (logged "Setting upd prefer packet failed: errno N (...)", no code)
 * @retval -2 the control file does not exist (the kernel server is not loaded); no
 *         code, nothing logged
 */
VEKONFS_API int VEKONFSUDPPrefSizeSet(int firstSize, int secondSize);
/**
 * @brief Sets the UNIX-privilege switch of the running kernel NFS server.
 *
 * Writes the first character of the value's decimal text into
 * `/proc/fs/nfsd/unix_privilege_enable` with one `write()`: 0 to 9 arrive
 * whole, 10 arrives as 1, a negative value as a lone minus sign. Does not
 * touch the settings file.
 * @param value 0 off, 1 on
 * @retval 0 written
 * @retval -1 the control file does not exist (#ERR_FILE_OPEN, logged "File ... not
 *         exsit") or cannot be opened (#ERR_FILE_OPEN); or the write is refused or
 *         short (#ERR_FILE_WRITE, logged "Setting unix_privilege_enable failed: ...")
 */
VEKONFS_API int VEKONFSUNIXPriEnableSet(int value);

/** @} */

/* ---- Kerberos -------------------------------------------------------- */

/**
 * @defgroup vekonfs_kerberos Kerberos
 * @brief Support test, keytab inspection, installation and removal, `krb5.conf`.
 *
 * A keytab is never parsed by the library: it is listed by running
 * `/usr/bin/klist -ke -- PATH` and waiting for it, so a keytab path
 * beginning with `-` still names a file. Each listing or validation starts
 * one program; nothing is cached. These functions touch only
 * `/etc/nfs/krb5.keytab`, the key "kerberos_principal" of
 * `/etc/nfs/veko_nfs_conf` and `/etc/nfs/krb5.conf`; concurrent imports and
 * removals are not serialised with each other beyond the per-file locks.
 * @{
 */

/**
 * @brief Tells whether the appliance supports Kerberos NFS.
 *
 * 0 when the running kernel is older than 3.2.30 (nothing read), or when
 * reading "supportNFSKerberos" of `/etc.defaults/vekoinfo.conf` fails (logged
 * "Failed to get key ... from ..."; an absent key is no failure); otherwise
 * the answer of the platform's feature flag "supportNFSKerberos". Sets no
 * error code.
 * @retval 1 supported
 * @retval 0 not supported, or it cannot be told
 */
VEKONFS_API int VEKONFSSupportKerberos(void);
/**
 * @brief Tells whether `klist` can list a keytab.
 *
 * Runs `/usr/bin/klist -ke -- PATH` and waits for it. Nothing is logged. A
 * path where something other than a regular file is found (a FIFO, whose
 * opening would never end, a socket, a device, a directory) is no keytab:
 * klist is not run for it.
 * @param path the keytab file
 * @retval 0 the program listed it (exit status 0)
 * @retval -1 `path` NULL or holding a control character (#ERR_PARAM_INVALID, klist not
 *         run), no regular file (no code, klist not run), or the program failed or could
 *         not run (the platform's code)
 */
VEKONFS_API int VEKONFSKeytabValidate(const char *path);
/**
 * @brief Lists the keys of a keytab.
 *
 * Reads the output of `/usr/bin/klist -ke -- PATH`: its three header lines
 * ("Keytab name: ...", "KVNO ...", a rule of dashes) are recognised by what
 * they hold, and after them every line of the form "KVNO PRINCIPAL
 * (ENCTYPE)" gives one node, appended in listing order at the tail of the
 * list at `*head`; the principal is all up to the blanks before the last
 * `(`, blanks inside it included. Other lines are skipped, and output
 * without that header gives no keys. The program's exit status is not
 * looked at: a file klist cannot list gives no key lines, so result 0 and an
 * empty list (use VEKONFSKeytabValidate() to tell); so does a path where
 * something other than a regular file is found, for which klist is not run.
 *
 * Set `*head` to NULL before the call. After any call that left `*head`
 * non-NULL, failures included, free the list with VEKONFSKeytabInfoFree().
 * @param path the keytab file
 * @param[in,out] head address of the caller's list head; it receives the first node
 * @retval 0 listed; `*head` NULL when there was no key line
 * @retval -1 `path` or `head` NULL, or `path` holding a control character, which klist
 *         would print into its header (#ERR_PARAM_INVALID; `*head` untouched); the program
 *         cannot be started (logged "Fail to exec command [/usr/bin/klist -ke ...]";
 *         `*head` untouched); or memory runs out or the listing cannot be read to its
 *         end (logged "Failed to allocate memory: errno=..." or "Failed to read the key
 *         listing: errno=...", no code of its own): the keys read so far stay linked
 *         from `*head`
 */
VEKONFS_API int VEKONFSKeytabInfoGet(const char *path, NFSKeytabEntry **head);
/**
 * @brief Frees a key list made by VEKONFSKeytabInfoGet().
 * @param head the first node, or NULL (nothing is done)
 */
VEKONFS_API void VEKONFSKeytabInfoFree(NFSKeytabEntry *head);
/**
 * @brief Gives the principal of a keytab: that of its first key.
 * @param path the keytab file
 * @param[out] buffer receives the principal, cut to `size` - 1 characters and
 *        terminated; untouched on failure
 * @param size the buffer's size in bytes, at least 1
 * @retval 0 the principal is in the buffer
 * @retval -1 `path` or `buffer` NULL, `path` holding a control character, or `size`
 *         below 1 (#ERR_PARAM_INVALID); the
 *         listing failed (logged "VEKONFSKrbKeyParser failed"); no key, or its
 *         principal empty (logged "can not get principal name")
 */
VEKONFS_API int VEKONFSKeytabPrincipalGet(const char *path, char *buffer, int size);
/**
 * @brief Installs a keytab for secure NFS.
 *
 * In this order: validates the keytab (VEKONFSKeytabValidate()); tests
 * support (VEKONFSSupportKerberos()); takes its first principal and the
 * realm after the principal's first `@` (at least one character before it);
 * copies the file with `/bin/cp -f` into a new file beside
 * `/etc/nfs/krb5.keytab` (made exclusively, mode 0700, before the copy), flushes
 * it to disk and renames it over the keytab (a symbolic link or other non-file
 * at the keytab's place is refused); records the principal as "kerberos_principal" in
 * `/etc/nfs/veko_nfs_conf`; sets "default_realm" of [libdefaults] in an
 * existing `/etc/nfs/krb5.conf`, or writes the file with
 * VEKONFSCreateKrb5Conf(). Nothing done is undone when a later step fails.
 * Runs `klist` twice and `cp` once, waiting for each.
 * @param path the keytab file to install
 * @retval 0 installed
 * @retval -1 `path` NULL or holding a control character (#ERR_PARAM_INVALID, nothing
 *         changed); not supported (#ERR_UNSUPPORTED, nothing changed); the new file
 *         cannot be made (logged "Failed to prepare ..."); the copy, its flush or
 *         rename fails (logged "Failed when copy kerberos keytab from [...] to [...]":
 *         the new file is removed, the installed keytab or its absence, the principal
 *         and `krb5.conf` stay as they were); recording the principal fails (logged "VLIBCFileSetKeyValue fail
 *         ...": the new keytab is installed, the old principal recorded); updating or
 *         writing `krb5.conf` fails (logged "VLIBCFileSetSectionValue fail ..." or
 *         "VEKONFSCreateKrb5Conf fail szRealm=[...]": keytab and principal are new).
 *         A failed mode change after the copy is only logged ("chmod fail ...") and
 *         the import goes on.
 * @retval -2 the keytab is not usable, nothing changed: klist cannot list it (no log
 *         line of its own), it has no principal (logged "VEKONFSKeytabPrincipalGet error
 *         when import kerberos keytab [...]"), or its principal fills the 513 characters
 *         of its field (it may have been cut), has no realm, a realm of 256 characters
 *         or more, or one that VEKONFSCreateKrb5Conf() refuses (logged "Failed when get
 *         Realm info from import kerberos keytab [PRINCIPAL]")
 */
VEKONFS_API int VEKONFSKeytabImport(const char *path);
/**
 * @brief Writes `/etc/nfs/krb5.conf` from the template with a default realm.
 *
 * The file becomes exactly these six lines, replacing any earlier content:
 * `[libdefaults]`, a tab and `default_realm = REALM`, a tab and
 * `dns_lookup_realm = true`, a tab and `dns_lookup_kdc = true`, an empty line,
 * and `[realms]`. It is replaced whole under an advisory lock on
 * `/etc/nfs/krb5.conf.lock` and gets the mode the platform gives temporary
 * files (0644). Nothing is logged.
 * @param szRealm the default realm
 * @retval 0 written
 * @retval -1 `szRealm` NULL, empty, or holding a blank, control character, brace or
 *         quote, which libkrb5 would not read back as the realm (#ERR_PARAM_INVALID,
 *         nothing touched); the temporary file cannot be made or
 *         the lock not taken (#ERR_FILE_OPEN); writing or the rename fails
 *         (#ERR_FILE_WRITE); the old file stays on every failure
 */
VEKONFS_API int VEKONFSCreateKrb5Conf(const char *szRealm);
/**
 * @brief Removes the installed keytab and its recorded principal.
 *
 * When `/etc/nfs/krb5.keytab` does not exist, nothing is done (a recorded
 * "kerberos_principal" stays). Otherwise deletes the keytab, then removes
 * "kerberos_principal" from `/etc/nfs/veko_nfs_conf`. `/etc/nfs/krb5.conf` is
 * left alone.
 * @retval 0 removed, or nothing was installed
 * @retval -1 the keytab cannot be deleted (logged "Failed to remove ..., errno=...";
 *         the principal stays); or the principal cannot be removed (logged
 *         "VLIBCFileRemoveKey fail ..."; the keytab is already gone)
 */
VEKONFS_API int VEKONFSKeytabRemove(void);

/** @} */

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
