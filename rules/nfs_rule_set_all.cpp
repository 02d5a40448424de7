/*
 * Keeping all export tables in step: /etc/exports, /etc/exports_veko and,
 * where it applies, /etc/exports_map, whose entries are keyed by the
 * share's GUID for shares on GUID-identified external disks.
 */
#define NFS_UNIT "nfs_rule_set_all"

#include <string.h>
#include <unistd.h>

#include "log.h"
#include "nfs_rule_set.h"
#include "vekonfs.h"
#include "vekosdk.h"

namespace {

const char kShareRightMap[] = "/usr/veko/etc/share_right.map";

class HashHolder {
public:
    explicit HashHolder(VSZHASH *hash) : hash_(hash) {}
    HashHolder(const HashHolder &) = delete;
    HashHolder &operator=(const HashHolder &) = delete;
    ~HashHolder() { VLIBCSzHashFree(hash_); }
    VSZHASH *get() const { return hash_; }
    /* Filling the hash may move it. */
    VSZHASH **address() { return &hash_; }

private:
    VSZHASH *hash_;
};

/* The map step: the share's entry in /etc/exports_map, under its GUID or its path. */
int NFSRuleMapSet(const char *path, const NFSRuleExt *rule)
{
    if (!path) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    HashHolder hash(VLIBCSzHashAlloc(1024));
    if (!hash.get()) {
        NFS_LOG("Failed to VLIBCSzHashAlloc()");
        return -1;
    }
    char guidBuffer[64];
    int partNum = 0;
    const int onDisk = VLIBExtDevGuidPartNumGet(path, guidBuffer, sizeof guidBuffer, &partNum);
    if (onDisk < 0) {
        NFS_LOG("Failed to VLIBExtDevGuidPartNumGet(%s)", path);
        return onDisk;
    }
    if (onDisk == 0)
        return VEKONFSRuleExtSet("/etc/exports_map", path, rule);

    if (access(kShareRightMap, F_OK) != 0) {
        NFS_LOG("Error %s not exist!", kShareRightMap);
        return -1;
    }
    char name[4096];
    char sharePath[4096];
    if (VEKOShareNamePathGet(path, name, sizeof name, sharePath, sizeof sharePath) < 0) {
        NFS_LOG("Failed to get share name from %s", path);
        return -1;
    }
    if (VLIBCFileGetSection(kShareRightMap, name, hash.address()) <= 0) {
        NFS_LOG("Failed to get section [%s] from %s", name, kShareRightMap);
        return -1;
    }
    const char *guid = VLIBCSzHashGetValue(hash.get(), "guid");
    if (!guid) {
        NFS_LOG("Failed to get hash [%s] from %s", "guid", kShareRightMap);
        return -1;
    }
    return VEKONFSRuleExtSet("/etc/exports_map", guid, rule);
}

} // namespace

extern "C" int VEKONFSRuleExtSetAll(const char *szSharePath, const NFSRuleExt *pRule)
{
    int result = VEKONFSRuleExtSet("/etc/exports", szSharePath, pRule);
    if (result != 0)
        return result;
    result = VEKONFSRuleExtSet("/etc/exports_veko", szSharePath, pRule);
    if (result != 0)
        return result;
    /* External disks, and every share on models with expansion units, are also in the map table. */
    if (SupportEBox() || strncmp(szSharePath, "/volumeUSB", 10) == 0 || strcmp(szSharePath, "/volumeSATA") == 0)
        return NFSRuleMapSet(szSharePath, pRule);
    return 0;
}

extern "C" int VEKONFSRuleSetAll(const char *szSharePath, const NFSRule *pRule)
{
    vekonfs::RuleExtPtr ext;
    if (!vekonfs::extendRule(pRule, &ext)) {
        NFS_LOG("VEKONFSMapRuleToExtRule faild");
        return -1;
    }
    return VEKONFSRuleExtSetAll(szSharePath, ext.get());
}
