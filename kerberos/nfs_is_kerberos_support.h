/* Whether the appliance supports Kerberos NFS. */
#ifndef VEKONFS_KERBEROS_NFS_IS_KERBEROS_SUPPORT_H
#define VEKONFS_KERBEROS_NFS_IS_KERBEROS_SUPPORT_H

namespace vekonfs::krb {

/*
 * True when the kernel is new enough and the appliance's feature flag is on;
 * a failing read of the appliance's information file is logged and answers
 * false.
 */
bool kerberosIsSupported();

} // namespace vekonfs::krb

#endif
