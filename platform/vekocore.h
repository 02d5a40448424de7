/*
 * The appliance's core library (libvekocore.so.6): error state, settings
 * files, temporary files, string containers, program runs, UTF-8
 * comparison and feature flags.
 */
#ifndef VEKOCORE_H
#define VEKOCORE_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VLIBC_API __attribute__((visibility("default")))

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
/* Codes of the stand-in's own failures. */
#define ERR_FILE_READ 0x0A00
#define ERR_KEY_NOT_FOUND 0x1400
#define ERR_EXEC_FAILED 0x1B00

/* ---- Error state (per thread) ---------------------------------------- */

VLIBC_API void VLIBCErrSetEx(int code, const char *unit, int line);
VLIBC_API int VLIBCErrGet(void);
VLIBC_API const char *VLIBCErrorGetFile(void);
VLIBC_API int VLIBCErrorGetLine(void);

/* ---- String hash ------------------------------------------------------ */

typedef struct VSZHASH_ENTRY {
    char *key;
    char *value;
} VSZHASH_ENTRY;

/*
 * Callers read `count` and `entries` directly. Growing reallocates the whole
 * block, so the hash moves: operations that may grow take its address.
 */
typedef struct VSZHASH {
    int capacity;
    int flags;
    int count;
    void *index; /* private lookup index */
    int reserved;
    VSZHASH_ENTRY entries[];
} VSZHASH;

VLIBC_API VSZHASH *VLIBCSzHashAlloc(int capacity);
VLIBC_API void VLIBCSzHashFree(VSZHASH *hash);
/* The key's value, or null when the key is absent. */
VLIBC_API const char *VLIBCSzHashGetValue(const VSZHASH *hash, const char *key);
/*
 * Adds the pair or replaces the key's value (a null value is stored as ""),
 * keeping copies; 0, or < 0 with nothing changed.
 */
VLIBC_API int VLIBCSzHashSetValue(VSZHASH **hash, const char *key, const char *value);
/*
 * Removes the entry; entries of lower index stay where they are and the
 * higher ones move down one place, in order. 0 also for an absent key.
 */
VLIBC_API int VLIBCSzHashRemoveKey(VSZHASH *hash, const char *key);

/* ---- String list ------------------------------------------------------ */

typedef struct VSZLIST {
    int capacity;
    int count;
    char **items;
    void *index; /* private lookup index */
} VSZLIST;

VLIBC_API VSZLIST *VLIBCSzListAlloc(int capacity);
VLIBC_API void VLIBCSzListFree(VSZLIST *list);
VLIBC_API const char *VLIBCSzListGet(const VSZLIST *list, int index);
/* Index of the text, or a negative value when it is not in the list. */
VLIBC_API int VLIBCSzListFind(const VSZLIST *list, const char *text);
/* Appends a copy of the text; may replace the list. 0, or < 0 with nothing changed. */
VLIBC_API int VLIBCSzListPush(VSZLIST **list, const char *text);

/* ---- Settings files --------------------------------------------------- */

/*
 * Key/value files: the "key=value" lines before the first section heading.
 * Get: 1 found (value copied, cut to size - 1, terminated), 0 absent (buffer
 * untouched), < 0 error (a missing file included). Set adds or replaces the
 * key, creating the file when missing. Remove drops every line of the key;
 * an absent key or file gives 0. Keys and values holding control characters
 * are refused. `flags` is not used.
 */
VLIBC_API int VLIBCFileGetKeyValue(const char *file, const char *key, char *buf, int size, int flags);
VLIBC_API int VLIBCFileSetKeyValue(const char *file, const char *key, const char *value, int flags);
VLIBC_API int VLIBCFileRemoveKey(const char *file, const char *key);
/* Adds the section's pairs to the hash: > 0 found, 0 none (also for a missing file), < 0 error. */
VLIBC_API int VLIBCFileGetSection(const char *file, const char *section, VSZHASH **hash);
/* >= 0 characters copied, < 0 absent (key, section or file) or error. */
VLIBC_API int VLIBCFileGetSectionValue(const char *file, const char *section, const char *key, char *buf,
                                       int size);
VLIBC_API int VLIBCFileSetSectionValue(const char *file, const char *section, const char *key,
                                       const char *value);
/*
 * Appends the names of the file's sections to the list, in file order, each
 * once: > 0 names added, 0 none (also for a missing file), < 0 error. Used by
 * the platform's own share and disk lookups.
 */
VLIBC_API int VLIBCFileSectionNames(const char *file, VSZLIST **names);
/*
 * Sets, for each section of the file that holds the key, the section's name
 * to the key's value in the hash (the last line of the key under any heading
 * of that name counts): > 0 sections found, 0 none (also for a missing
 * file), < 0 error. One pass over the file, for the same lookups.
 */
VLIBC_API int VLIBCFileSectionValues(const char *file, const char *key, VSZHASH **values);
VLIBC_API int VLIBCFileExist(const char *path);
/* Replaces the trailing "XXXXXX" in place, creates the file (mode 0644). */
VLIBC_API FILE *VLIBCFileTempFileOpen(char *nameTemplate);

/* ---- Programs --------------------------------------------------------- */

/* Runs the program with the non-null arguments, no shell; 0 when it exited 0. */
VLIBC_API int VLIBCExec(const char *program, const char *a1, const char *a2, const char *a3, const char *a4);
/* Mode "r" only: the program's standard output (its error output is discarded). */
VLIBC_API FILE *VLIBCPopen(const char *program, const char *mode, const char *a1, const char *a2,
                           const char *a3);
/* Closes the stream and waits for the program: its wait status, or -1. */
VLIBC_API int VLIBCPclose(FILE *stream);

/* ---- Text and features ------------------------------------------------ */

VLIBC_API int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b);
VLIBC_API int VLIBCSupportGet(const char *key);

#ifdef __cplusplus
}
#endif

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
#ifdef __cplusplus
static_assert(offsetof(VSZHASH, count) == 8, "hash count");
static_assert(offsetof(VSZHASH, entries) == 20, "hash entries");
static_assert(sizeof(VSZHASH_ENTRY) == 8, "hash entry");
static_assert(offsetof(VSZLIST, count) == 4, "list count");
#else
_Static_assert(offsetof(VSZHASH, count) == 8, "hash count");
_Static_assert(offsetof(VSZHASH, entries) == 20, "hash entries");
_Static_assert(sizeof(VSZHASH_ENTRY) == 8, "hash entry");
_Static_assert(offsetof(VSZLIST, count) == 4, "list count");
#endif
#endif

#endif /* VEKOCORE_H */
