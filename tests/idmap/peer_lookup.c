// Maps Kerberos principals to local ids through libnfsidmap, as the NFSv4
// ID-mapping daemon does:  peer_lookup CONF PRINCIPAL...
// Prints "PRINCIPAL uid=N gid=N" or "PRINCIPAL error=N" per principal.
#include <stdio.h>
#include <sys/types.h>

#include <nfsidmap.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s CONF PRINCIPAL...\n", argv[0]);
        return 2;
    }
    int rc = nfs4_init_name_mapping(argv[1]);
    if (rc != 0) {
        printf("init error=%d\n", rc);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        uid_t uid = 0;
        gid_t gid = 0;
        char secname[] = "krb5";
        rc = nfs4_gss_princ_to_ids(secname, argv[i], &uid, &gid);
        if (rc == 0)
            printf("%s uid=%u gid=%u\n", argv[i], (unsigned)uid, (unsigned)gid);
        else
            printf("%s error=%d\n", argv[i], rc);
    }
    nfs4_term_name_mapping();
    return 0;
}
