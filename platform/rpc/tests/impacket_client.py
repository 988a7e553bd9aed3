#!/usr/bin/python3
"""Calls the runtime's test interface with impacket's DCE/RPC client and checks every answer.

Usage: impacket_client.py PORT   (the server listens on 127.0.0.1:PORT). Exit status 0 = all good.
"""
import sys

from impacket.dcerpc.v5.dtypes import BOOLEAN, DOUBLE, LONG, STR, ULONG
from impacket.dcerpc.v5.ndr import NDRCALL
from impacket.dcerpc.v5.rpcrt import DCERPCException

sys.dont_write_bytecode = True  # no compiled copy of the helpers in the source tree
from impacket_ndr import CHARS, Ping, as_bytes, check, connect, failures, plain, text  # noqa: E402

IFACE = '3f6a8b2c-5d41-4e07-9a1b-7c2d9e0f1a23'


class Concat(NDRCALL):
    opnum = 1
    structure = (('a', STR), ('b', STR))


class ConcatResponse(NDRCALL):
    structure = (('b', STR), ('ret', BOOLEAN))


class AddLong(NDRCALL):
    opnum = 2
    structure = (('x', LONG), ('y', LONG))


class AddLongResponse(NDRCALL):
    structure = (('y', LONG), ('ret', LONG))


class Mix(NDRCALL):
    opnum = 3
    structure = (('a', DOUBLE), ('kind', ULONG), ('flag', BOOLEAN), ('d', DOUBLE), ('n', LONG))


class MixResponse(NDRCALL):
    structure = (('d', DOUBLE), ('ret', LONG))


class GetText(NDRCALL):
    opnum = 4
    structure = (('pattern', STR), ('size', LONG), ('status', STR))


class GetTextResponse(NDRCALL):
    structure = (('buf', CHARS), ('status', STR), ('ret', LONG))


class Stream(NDRCALL):
    opnum = 5
    structure = (('id', STR), ('size', LONG), ('position', LONG), ('length', LONG),
                 ('status', STR))


class StreamResponse(NDRCALL):
    structure = (('id', STR), ('size', LONG), ('buf', CHARS), ('status', STR), ('ret', BOOLEAN))


class Fail(NDRCALL):
    opnum = 6
    structure = (('code', LONG),)


class FailResponse(NDRCALL):
    structure = (('ret', BOOLEAN),)


class SendDoc(NDRCALL):
    opnum = 7
    structure = (('n', LONG), ('doc', CHARS), ('status', STR))


class SendDocResponse(NDRCALL):
    structure = (('status', STR), ('ret', LONG))


class Missing(NDRCALL):
    opnum = 30
    structure = ()


class MissingResponse(NDRCALL):
    structure = (('ret', BOOLEAN),)


def main():
    port = int(sys.argv[1])
    dce = connect(port, IFACE)

    r = dce.request(Ping(), checkError=False)
    check('Ping', r['ret'], 1)

    q = Concat()
    q['a'] = text('abc')
    q['b'] = text('x' * 9)
    r = dce.request(q, checkError=False)
    check('Concat text', plain(r['b']), 'abcxxxxxx')
    check('Concat result', r['ret'], 0)

    q = AddLong()
    q['x'] = -7
    q['y'] = 100
    r = dce.request(q, checkError=False)
    check('AddLong y', r['y'], 93)
    check('AddLong result', r['ret'], -14)

    q = Mix()
    q['a'] = 2.5
    q['kind'] = 3
    q['flag'] = 1
    q['d'] = -1.25
    q['n'] = 10
    r = dce.request(q, checkError=False)
    check('Mix d', r['d'], 6.875)
    check('Mix result', r['ret'], 1003)

    for size, want_ret, want_buf in ((9, 10, b'\0' * 9), (10, 0, b'xyzxyzxyz\0')):
        q = GetText()
        q['pattern'] = text('xyz')
        q['size'] = size
        q['status'] = text('A' * 99)
        r = dce.request(q, checkError=False)
        check('GetText(%d) result' % size, r['ret'], want_ret)
        check('GetText(%d) buffer' % size, as_bytes(r['buf']), want_buf)

    size = 100000
    q = Stream()
    q['id'] = text('id-1' + 'A' * 95)
    q['size'] = size
    q['position'] = 7
    q['length'] = size
    q['status'] = text('A' * 3999)
    r = dce.request(q, checkError=False)
    check('Stream result', r['ret'], 1)
    check('Stream size', r['size'], size)
    check('Stream id', plain(r['id']), 'S-id-1' + 'A' * 93)
    check('Stream buffer', as_bytes(r['buf']), bytes((7 + i) & 0xFF for i in range(size)))

    doc = bytes(ord('a') + i % 26 for i in range(20000))
    q = SendDoc()
    q['n'] = len(doc)
    q['doc'] = list(doc)
    q['status'] = text('A' * 20)
    r = dce.request(q, checkError=False)
    check('SendDoc result', r['ret'], sum(doc))
    check('SendDoc status', plain(r['status']), 'abcdefghij')

    for req, want in ((Fail(), 'rpc_s_access_denied'), (Missing(), 'nca_s_op_rng_error')):
        if isinstance(req, Fail):
            req['code'] = 5
        try:
            dce.request(req, checkError=False)
            failures.append('%s: no fault' % type(req).__name__)
        except DCERPCException as e:
            if want not in str(e):
                failures.append('%s: fault %s, want %s' % (type(req).__name__, e, want))

    r = dce.request(Ping(), checkError=False)
    check('Ping after faults', r['ret'], 1)
    dce.disconnect()

    for f in failures:
        print('FAIL', f)
    print('impacket client: %s' % ('every check passed' if not failures
                                    else '%d checks failed' % len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
