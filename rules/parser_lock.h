/*
 * The process-wide lock over the export-entry parser. The parser's handle
 * and its open table are process-wide, so one thread at a time holds the
 * parser, for one pass over one table: the library's own passes from the
 * load to the unload (export_table_pass.h), and a pass the caller drives
 * from VEKONFSDlOpenFunc to VEKONFSDlCloseFunc. The lock is never held
 * while waiting for anything else, a table's file lock included: writers
 * take their file locks before their passes, so that a thread waits for
 * the parser at most as long as another thread's pass lasts.
 *
 * A thread that ends holding the parser (a caller that never closed its
 * pass) gives it up as it ends; the loader ends the pass and logs. Across
 * fork() the child gets the lock free: a fork waits for the library's own
 * pass of another thread to end (it is short), a pass the caller drives on
 * another thread is dropped in the child.
 */
#ifndef VEKONFS_RULES_PARSER_LOCK_H
#define VEKONFS_RULES_PARSER_LOCK_H

#include <sys/types.h>

namespace vekonfs {

/* Who drives a pass: the library itself, or the caller through VEKONFSDlOpenFunc. */
enum class PassKind { kLibrary, kCaller };

/* Waits until no other thread holds the parser and takes it; the holder takes it again at no cost. */
void takeParser(PassKind kind);
/* Gives back one hold of this kind that this thread took; false (nothing changed) when it has none. */
bool giveParser(PassKind kind);
/* Whether this thread holds the parser with a hold of this kind. */
bool holdsParser(PassKind kind);
/* Whether a thread other than this one holds the parser; its thread id in *holder. */
bool parserHeldElsewhere(pid_t *holder);

/*
 * Defined by the loader (nfs_dl_open_func.cpp), called by the lock while
 * the calling thread still holds it: ends the pass of the thread that is
 * ending holding the parser, and logs that it did.
 */
void abandonParserPass(pid_t thread);
/* Defined by the loader: forgets, in the child of fork(), the parser state of another thread's pass. */
void dropInheritedParserPass();

} // namespace vekonfs

#endif
