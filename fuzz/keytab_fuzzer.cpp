/*
 * The keytab listing scanner on arbitrary program output, as "klist -ke"
 * could print it: no crash, and every key node holds a terminated principal
 * of at most 513 characters (blanks inside it allowed, no line feed) and an
 * encryption type of at most 63, one node per line after the header at the
 * most.
 */
#include <errno.h>

#include "fuzz_util.h"
#include "nfs_keytab_listing.h"
#include "vekonfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* fmemopen refuses zero bytes: an empty listing is an empty file. */
    FILE *listing = size ? fmemopen(const_cast<uint8_t *>(data), size, "r") : fopen("/dev/null", "re");
    FUZZ_CHECK(listing != nullptr, strerror(errno));

    NFSKeytabEntry *head = nullptr;
    int result = vekonfs::krb::scanKeytabListing(listing, &head);
    fclose(listing);
    FUZZ_CHECK(result == 0, "the scan of a readable listing failed");

    size_t lines = 0;
    for (size_t i = 0; i < size; ++i)
        lines += data[i] == '\n';
    size_t nodes = 0;
    for (const NFSKeytabEntry *e = head; e; e = e->next) {
        ++nodes;
        const size_t principal = strnlen(e->principal, sizeof e->principal);
        const size_t enctype = strnlen(e->enctype, sizeof e->enctype);
        FUZZ_CHECK(principal <= NFS_PRINCIPAL_SIZE - 1, "principal not terminated within 514 bytes");
        FUZZ_CHECK(enctype <= NFS_ENCTYPE_SIZE - 1, "enctype not terminated within 64 bytes");
        FUZZ_CHECK(principal > 0, "a key without a principal");
        FUZZ_CHECK(enctype > 0, "a key without an encryption type");
        FUZZ_CHECK(strchr(e->principal, '\n') == nullptr, "a line feed in the principal");
        FUZZ_CHECK(!isspace(static_cast<unsigned char>(e->principal[0])), "a blank opening the principal");
        FUZZ_CHECK(strchr(e->enctype, ')') == nullptr, "the closing parenthesis in the encryption type");
    }
    /* Lines 1 to 3 are the header; the last line may lack its line feed. */
    const size_t keyLines = lines + 1 > 3 ? lines + 1 - 3 : 0;
    FUZZ_CHECK(nodes <= keyLines, std::to_string(nodes) + " keys from " + std::to_string(lines + 1) + " lines");
    VEKONFSKeytabInfoFree(head);
    return 0;
}
