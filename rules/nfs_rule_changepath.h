/*
 * Internal to the library: moving a share's rules to a new path in every
 * export table, under VEKONFSRuleChangePath. Each pass over a
 * table takes the parser lock itself.
 */
#ifndef VEKONFS_RULES_NFS_RULE_CHANGEPATH_H
#define VEKONFS_RULES_NFS_RULE_CHANGEPATH_H

namespace vekonfs {

enum class RuleMove { kDone, kReadFailed, kWriteFailed };

/*
 * Reads the share's records under `oldPath` from `table` and writes them
 * under `newPath` in every table, both paths checked and normalised.
 * kDone also when the table holds none (nothing changed); kReadFailed
 * (logged) when the table cannot be read, nothing changed; kWriteFailed
 * (logged) when a rewrite, the map key or the locks fail, every table as
 * it was.
 */
RuleMove moveRules(const char *table, const char *oldPath, const char *newPath);

} // namespace vekonfs

#endif
