/*
 * The process-wide lock over the export-entry parser. The parser's handle
 * and its open table are process-wide, so everything that uses them runs
 * under one recursive lock: each exported function that reads or rewrites
 * export tables holds it for the whole call (before it takes any table's
 * file lock, so that threads never wait for each other in the opposite
 * order), and VEKONFSDlOpenFunc holds it until the matching
 * VEKONFSDlCloseFunc on the same thread.
 */
#ifndef VEKONFS_RULES_PARSER_LOCK_H
#define VEKONFS_RULES_PARSER_LOCK_H

#include <mutex>

namespace vekonfs {

inline std::recursive_mutex parserMutex;

/* Holds the parser lock for its lifetime; calls nested in one exported call take it again at no cost. */
class ParserLock {
public:
    ParserLock() { parserMutex.lock(); }
    ~ParserLock() { parserMutex.unlock(); }
    ParserLock(const ParserLock &) = delete;
    ParserLock &operator=(const ParserLock &) = delete;
};

} // namespace vekonfs

#endif
