"""libvekonfs for Python: the appliance's kernel NFS server configuration.

The modules rules, idmap, service, kerberos and parser call the library
libvekonfs.so.6 through ctypes; each function's docstring names the C
function it calls.  A failure raises Error (code, name, message); a lookup
that finds nothing gives None or False.
"""
from . import idmap, kerberos, parser, rules, service
from ._layout import CONSTANTS, VERSION
from ._native import ERROR_CODES, NO_CODE, Error, code_name

__version__ = VERSION
__all__ = ["CONSTANTS", "ERROR_CODES", "Error", "NO_CODE", "VERSION", "code_name", "idmap", "kerberos",
           "parser", "rules", "service"]
