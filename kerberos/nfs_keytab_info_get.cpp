/* The keys of a keytab, read from the listing of "klist -ke". */
#define NFS_UNIT "nfs_keytab_info_get"
#include "log.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "nfs_kerberos_internal.h"
#include "nfs_keytab_listing.h"
#include "rule_chain.h"

using namespace vekonfs::krb;

namespace {

// klist prints a header of three lines before the key lines.
constexpr int kHeaderLines = 3;

static_assert(NFS_PRINCIPAL_SIZE == 514 && NFS_ENCTYPE_SIZE == 64, "scan widths follow the field sizes");

struct StreamCloser {
    void operator()(FILE *stream) const { VLIBCPclose(stream); }
};

// The line buffer of getline, freed on every way out.
struct LineBuffer {
    char *text = nullptr;
    size_t size = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;
    ~LineBuffer() { free(text); }
};

} // namespace

int vekonfs::krb::KeytabListingScan(FILE *listing, NFSKeytabEntry **head)
{
    vekonfs::TailAppender<NFSKeytabEntry> keys(head);
    LineBuffer line;
    for (int number = 1; getline(&line.text, &line.size, listing) >= 0; ++number) {
        if (number <= kHeaderLines)
            continue;
        int kvno = 0;
        char principal[NFS_PRINCIPAL_SIZE] = {0};
        char enctype[NFS_ENCTYPE_SIZE] = {0};
        // "   2 nfs/host@REALM (aes256-cts-hmac-sha1-96)": number, principal, and the
        // encryption type in parentheses. The widths keep the scan inside the
        // buffers; longer texts are cut.
        if (sscanf(line.text, "%d %513s%*[^(](%63[^)]", &kvno, principal, enctype) != 3)
            continue;

        auto *entry = static_cast<NFSKeytabEntry *>(malloc(sizeof(NFSKeytabEntry)));
        if (!entry) {
            NFS_LOG("Failed to allocate memory: errno=%s", strerror(errno));
            return -1;
        }
        memset(entry, 0, sizeof *entry);
        keys.append(entry);
        entry->kvno = kvno;
        memcpy(entry->principal, principal, sizeof principal);
        memcpy(entry->enctype, enctype, sizeof enctype);
    }
    // getline gives -1 at the end and also when it cannot grow the line
    // buffer: a listing that was not read to its end is no shorter listing.
    if (ferror(listing) || !feof(listing)) {
        const int error = errno ? errno : EIO;
        if (error == ENOMEM)
            NFS_LOG("Failed to allocate memory: errno=%s", strerror(error));
        else
            NFS_LOG("Failed to read the key listing: errno=%s", strerror(error));
        return -1;
    }
    return 0;
}

extern "C" int VEKONFSKeytabInfoGet(const char *path, NFSKeytabEntry **head)
{
    if (!path || !head) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }

    std::unique_ptr<FILE, StreamCloser> listing(VLIBCPopen(kKlist, "r", "-ke", kEndOfOptions, path));
    if (!listing) {
        NFS_LOG("Fail to exec command [%s -ke %s]", kKlist, path);
        return -1;
    }

    // The program's exit status does not count: a keytab it cannot read simply gives no key lines.
    return KeytabListingScan(listing.get(), head);
}

extern "C" void VEKONFSKeytabInfoFree(NFSKeytabEntry *head)
{
    while (head) {
        NFSKeytabEntry *next = head->next;
        free(head);
        head = next;
    }
}
