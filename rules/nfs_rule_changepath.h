/*
 * Internal to the library: moving a share's rules to a new path in every
 * export table, under VEKONFSRuleChangePath. The caller holds the parser
 * lock (ParserLock).
 */
#ifndef VEKONFS_RULES_NFS_RULE_CHANGEPATH_H
#define VEKONFS_RULES_NFS_RULE_CHANGEPATH_H

namespace vekonfs {

enum class RuleMove { kDone, kReadFailed, kWriteFailed };

/*
 * Moves, in every table, the records it holds under `oldPath` (or, moved
 * before, under `newPath`) to `newPath`, replacing the entries of both;
 * both paths checked and normalised. kDone also when neither `table` nor
 * any table moved holds the share under the old path (nothing changed);
 * kReadFailed (logged) when `table` cannot be read, nothing changed;
 * kWriteFailed (logged) when a rewrite, a record, the map keys or the
 * locks fail, every table as it was.
 */
RuleMove moveRules(const char *table, const char *oldPath, const char *newPath);

} // namespace vekonfs

#endif
