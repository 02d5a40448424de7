// What libnfsidmap, the NFSv4 ID-mapping daemon's library, makes of a
// configuration file:
//   peer_lookup CONF PRINCIPAL...          maps Kerberos principals to local
//     ids, printing "PRINCIPAL uid=N gid=N" or "PRINCIPAL error=N" each;
//   peer_lookup --get CONF SECTION KEY...  the values it read, printing
//     "SECTION.KEY=[VALUE]" or "SECTION.KEY absent" each.
// "init error=N" when the library does not start on the file.
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include <nfsidmap.h>

// Exported by the library, not declared in its header.
const char *nfsidmap_config_get(const char *section, const char *tag);

int main(int argc, char **argv)
{
    const int get = argc > 1 && strcmp(argv[1], "--get") == 0;
    char **args = argv + get;
    const int count = argc - get;
    if (count < 3 || (get && (count - 2) % 2 != 0)) {
        fprintf(stderr, "usage: %s CONF PRINCIPAL... | --get CONF SECTION KEY...\n", argv[0]);
        return 2;
    }
    int rc = nfs4_init_name_mapping(args[1]);
    if (rc != 0) {
        printf("init error=%d\n", rc);
        return 1;
    }
    for (int i = 2; i < count; i += get ? 2 : 1) {
        if (get) {
            const char *value = nfsidmap_config_get(args[i], args[i + 1]);
            if (value)
                printf("%s.%s=[%s]\n", args[i], args[i + 1], value);
            else
                printf("%s.%s absent\n", args[i], args[i + 1]);
            continue;
        }
        uid_t uid = 0;
        gid_t gid = 0;
        char secname[] = "krb5";
        rc = nfs4_gss_princ_to_ids(secname, args[i], &uid, &gid);
        if (rc == 0)
            printf("%s uid=%u gid=%u\n", args[i], (unsigned)uid, (unsigned)gid);
        else
            printf("%s error=%d\n", args[i], rc);
    }
    nfs4_term_name_mapping();
    return 0;
}
