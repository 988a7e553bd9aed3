"""NDR helpers shared by the impacket test scripts: char buffers, [string] texts, the ping call,
connecting and binding, and the list of failed checks.

Used by platform/rpc/tests/impacket_client.py, impacket_server.py and
provider/tests/rpc/impacket_provider_client.py.
"""
from impacket.dcerpc.v5 import transport
from impacket.dcerpc.v5.dtypes import BOOLEAN
from impacket.dcerpc.v5.ndr import NDRCALL, NDRUniConformantArray
from impacket.uuid import uuidtup_to_bin


class CHARS(NDRUniConformantArray):
    item = 'c'


def text(s):
    """A [string] char* as impacket sends it: the characters and their NUL."""
    return s.encode('latin-1') + b'\0'


def plain(data):
    if isinstance(data, str):
        data = data.encode('latin-1')
    return data.rstrip(b'\0').decode('latin-1')


def as_bytes(data):
    if isinstance(data, (bytes, bytearray)):
        return bytes(data)
    return b''.join(x if isinstance(x, bytes) else bytes([x]) for x in data)


# Procedure 0 of both test interfaces: no arguments, answers TRUE.
class Ping(NDRCALL):
    opnum = 0
    structure = ()


class PingResponse(NDRCALL):
    structure = (('ret', BOOLEAN),)


def connect(port, uuid, version='1.0'):
    """A DCE/RPC connection to 127.0.0.1:port over TCP, bound to the interface uuid/version."""
    rpc = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % port)
    dce = rpc.get_dce_rpc()
    dce.connect()
    dce.bind(uuidtup_to_bin((uuid, version)))
    return dce


failures = []


def check(what, got, want):
    if got != want:
        failures.append('%s: got %r, want %r' % (what, got, want))
