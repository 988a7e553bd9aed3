#!/usr/bin/python3
"""A DCE/RPC test server written with impacket's DCERPCServer, for the runtime's client.

Prints "PORT <n>" once it listens on 127.0.0.1:<n>, then serves until it is killed.
Interface d5c3a1e0-7b2f-4c8e-9f10-2a3b4c5d6e7f v1.0:
  0 GetVersion([in, out, string] char* version) -> boolean        answers "1.0.0.2"
  1 Combine([in, string] a, [in] long n, [in, out] long* v, [in] double d,
            [in, out, string] status) -> long                      v += n; status = a:d; 3n
  2 GetDoc([in, string] name, [in] long size, [out, size_is(size)] char buf,
           [in, out, string] status) -> long                       buffer protocol
  3 Fail() -> boolean                                              fault 5
  4 Overflow([in, out, string] s) -> boolean                       answers more than arrived
"""
import sys
from struct import pack

from impacket.dcerpc.v5.dtypes import BOOLEAN, DOUBLE, LONG, STR
from impacket.dcerpc.v5.ndr import NDRCALL
from impacket.dcerpc.v5.rpcrt import (DCERPCServer, MSRPC_FAULT, MSRPC_REQUEST, MSRPCHeader,
                                      MSRPCRespHeader)

sys.dont_write_bytecode = True  # no compiled copy of the helpers in the source tree
from impacket_ndr import CHARS, plain, text  # noqa: E402

IFACE = ('d5c3a1e0-7b2f-4c8e-9f10-2a3b4c5d6e7f', '1.0')


class GetVersion(NDRCALL):
    structure = (('version', STR),)


class GetVersionResponse(NDRCALL):
    structure = (('version', STR), ('ret', BOOLEAN))


class Combine(NDRCALL):
    structure = (('a', STR), ('n', LONG), ('v', LONG), ('d', DOUBLE), ('status', STR))


class CombineResponse(NDRCALL):
    structure = (('v', LONG), ('status', STR), ('ret', LONG))


class GetDoc(NDRCALL):
    structure = (('name', STR), ('size', LONG), ('status', STR))


class GetDocResponse(NDRCALL):
    structure = (('buf', CHARS), ('status', STR), ('ret', LONG))


class Overflow(NDRCALL):
    structure = (('s', STR),)


class OverflowResponse(NDRCALL):
    structure = (('s', STR), ('ret', BOOLEAN))


class Fault(Exception):
    def __init__(self, status):
        Exception.__init__(self, status)
        self.status = status


def get_version(data):
    req = GetVersion(data)
    room = len(req['version'])
    resp = GetVersionResponse()
    resp['version'] = text('1.0.0.2'[:room - 1])
    resp['ret'] = 1
    return resp.getData()


def combine(data):
    req = Combine(data)
    resp = CombineResponse()
    resp['v'] = req['v'] + req['n']
    resp['status'] = text('%s:%g' % (plain(req['a']), req['d']))
    resp['ret'] = req['n'] * 3
    return resp.getData()


def get_doc(data):
    req = GetDoc(data)
    doc = ('<Doc>%s</Doc>' % plain(req['name'])).encode('latin-1')
    size = req['size']
    resp = GetDocResponse()
    if size < len(doc) + 1:
        resp['buf'] = [b'\0'] * max(size, 0)
        resp['ret'] = len(doc) + 1
    else:
        buf = doc + b'\0' * (size - len(doc))
        resp['buf'] = [bytes([b]) for b in buf]
        resp['ret'] = 0
    resp['status'] = req['status']
    return resp.getData()


def fail(data):
    raise Fault(5)


def overflow(data):
    req = Overflow(data)
    resp = OverflowResponse()
    resp['s'] = text('Z' * (len(req['s']) + 50))
    resp['ret'] = 1
    return resp.getData()


class TestServer(DCERPCServer):
    def processRequest(self, data):
        packet = MSRPCHeader(data)
        if packet['type'] != MSRPC_REQUEST:
            return DCERPCServer.processRequest(self, data)
        try:
            return DCERPCServer.processRequest(self, data)
        except Fault as f:
            response = MSRPCRespHeader(data)
            response['type'] = MSRPC_FAULT
            response['alloc_hint'] = 0
            response['cancel_count'] = 0
            response['padding'] = 0
            response['pduData'] = pack('<LL', f.status, 0)
            response['frag_len'] = len(response)
            return response


def main():
    server = TestServer()
    server.addCallbacks(IFACE, '', {0: get_version, 1: combine, 2: get_doc, 3: fail, 4: overflow})
    # Listen before telling the port, so that a client never finds it closed (run() listens again).
    server._sock.listen(10)
    print('PORT %d' % server.getListenPort(), flush=True)
    server.run()


if __name__ == '__main__':
    sys.exit(main())
