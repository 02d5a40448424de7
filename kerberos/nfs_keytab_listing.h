/*
 * The scanner of a keytab listing (the output of "klist -ke PATH"), apart
 * from the program run, so that it can be driven on any stream.
 */
#ifndef VEKONFS_KERBEROS_KEYTAB_LISTING_H
#define VEKONFS_KERBEROS_KEYTAB_LISTING_H

#include <stdio.h>

#include "vekonfs.h"

namespace vekonfs::krb {

/*
 * Reads the listing to its end and appends one node per key line at the
 * tail of *head. Key lines count only after klist's three header lines,
 * recognised by what they hold ("Keytab name: ...", "KVNO ...", a rule of
 * dashes): a listing without that header gives no keys. A key line's
 * principal runs up to the blanks before its encryption type in parentheses,
 * blanks inside it included. 0 at the end of the stream; -1
 * (logged) when a node cannot be allocated or the stream cannot be read to
 * its end, with the nodes made so far left on *head. The stream stays open.
 */
int scanKeytabListing(FILE *listing, NFSKeytabEntry **head);

} // namespace vekonfs::krb

#endif
