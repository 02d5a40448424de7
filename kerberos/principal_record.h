/*
 * Where the installed keytab's principal is recorded: a key of the NFS
 * service settings file, whose layout belongs to service/. The import
 * records the principal there and the removal drops it.
 */
#ifndef VEKONFS_KERBEROS_PRINCIPAL_RECORD_H
#define VEKONFS_KERBEROS_PRINCIPAL_RECORD_H

#include "../service/veko_conf_layout.h"

namespace vekonfs::krb {

inline constexpr const char *kServiceConf = service::kConfFile;
inline constexpr const char *kPrincipalKey = service::kConfKeys[service::kPrincipal].key;

} // namespace vekonfs::krb

#endif
