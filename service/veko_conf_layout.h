/*
 * The layout of /etc/nfs/veko_nfs_conf as this library reads and writes it:
 * each key with its NFSConf field and the form of its value, in the order
 * the reader takes them, and the order the writer sets them in.
 */
#ifndef VEKONFS_SERVICE_VEKO_CONF_LAYOUT_H
#define VEKONFS_SERVICE_VEKO_CONF_LAYOUT_H

#include "vekonfs.h"

namespace vekonfs::service {

inline constexpr char kConfFile[] = "/etc/nfs/veko_nfs_conf";

enum class Form {
    Number,  /* base-10 integer, 0 when absent; written in decimal */
    YesOn,   /* 1 only for exactly "yes", 0 when absent; written "yes"/"no" */
    ZeroOff, /* 0 only for exactly "0", 1 when absent; written "1"/"0" */
    Text,    /* the principal: read as it is, empty when absent; never written here */
};

struct ConfKey {
    const char *key;
    int NFSConf::*field; /* null for the principal's text */
    Form form;
    bool required;       /* an absent key fails the read */
};

/* Reading order. */
enum KeyIndex { kUdpReadSize, kUdpWriteSize, kPrincipal, kNfsv4, kUnixPri, kCustomPort, kStatdPort, kNlmPort, kKeyCount };
inline constexpr ConfKey kConfKeys[kKeyCount] = {
    {"udp_read_size", &NFSConf::udpReadSize, Form::Number, true},
    {"udp_write_size", &NFSConf::udpWriteSize, Form::Number, true},
    {"kerberos_principal", nullptr, Form::Text, false},
    {"nfsv4_enable", &NFSConf::nfsv4Enable, Form::YesOn, false},
    {"nfs_unix_pri_enable", &NFSConf::unixPriEnable, Form::ZeroOff, false},
    {"nfs_custom_port_enable", &NFSConf::customPortEnable, Form::YesOn, false},
    {"statd_port", &NFSConf::statdPort, Form::Number, false},
    {"nlm_port", &NFSConf::nlmPort, Form::Number, false},
};

/* The keys the writer sets, one call each, in this order; the principal belongs to keytab installation. */
inline constexpr KeyIndex kWriteOrder[] = {kUdpWriteSize, kUdpReadSize, kStatdPort, kNlmPort,
                                           kNfsv4,        kUnixPri,     kCustomPort};

} // namespace vekonfs::service

#endif
