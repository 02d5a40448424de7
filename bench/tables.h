/*
 * Appliance data of a given size for the benchmarks: export tables of N
 * shares with 1 to 4 clients each, in the exact layout the library writes,
 * the share registry that lists them, and ID-mapping users and entries.
 */
#ifndef VEKONFS_BENCH_TABLES_H
#define VEKONFS_BENCH_TABLES_H

#include <string>
#include <vector>

#include "file_text.h"
#include "rule_records.h"
#include "vekonfs.h"

namespace bench {

/* One client of a generated share. */
using Client = vtest::Client;

/*
 * The two kinds of table. Uniform: five client rules recur over the table
 * and the hosts are of four kinds. Varied, as a real site's: hosts of six
 * kinds (IPv4 and IPv6 networks, single addresses, wildcards, netgroups,
 * names) and a few hundred distinct client rules, drawn from a fixed seed,
 * so that no memo of recent option lists hits on every line.
 */
enum class Kind { Uniform, Varied };
const char *kindName(Kind kind);

/* Share i of a table (0-based): its name, path, read-only flag and clients. */
std::string shareName(int i);
std::string sharePath(int i);
bool shareReadOnly(int i);
std::vector<Client> shareClients(int i, Kind kind = Kind::Uniform);

/* A share whose path needs no escaping, in the middle of a table of n. */
int middleShare(int n);

/* The entry of share i as the writer prints it (starting with its line feed). */
std::string entryText(int i, bool forceReadOnly, Kind kind = Kind::Uniform);

/* A whole table of n shares; forceReadOnly as for /etc/exports. */
std::string tableText(int n, bool forceReadOnly, Kind kind = Kind::Uniform);

/* /usr/veko/etc/shares.conf registering the n shares. */
std::string sharesConf(int n);

/* The extended and the basic rule of share i. `variant` flips the first
   client's access, so that alternating rules keep the table's size. */
vekonfs::RuleExtPtr makeRuleExt(int i, bool variant, Kind kind = Kind::Uniform);
vekonfs::RulePtr makeRule(int i, bool variant, Kind kind = Kind::Uniform);

/* Lines for /etc/passwd naming users 0 to n-1, and their names. */
std::string userName(int i);
std::string passwdLines(int n);

/* An ID-mapping record with `entries` static entries, entry k mapping a
   principal to user k % users (so every entry is written). */
NFSIDMap *makeIDMap(int entries, int users);

/* Dates the file an hour ahead, so that the library keeps no snapshot of
   it and every read of it is a pass of the parser. */
void readByPassOnly(const char *path);

/* Whole files: those of the test support (a failed write throws). */
using vtest::readFile;
using vtest::writeFile;

} // namespace bench

#endif
