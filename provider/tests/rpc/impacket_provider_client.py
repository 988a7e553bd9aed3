#!/usr/bin/python3
"""Calls the provider's RPC interface with impacket's DCE/RPC client and checks the answers.

Usage: impacket_provider_client.py PORT SERVICE   (the provider listens on 127.0.0.1:PORT and
holds the service SERVICE). Exit status 0 = every check passed.
"""
import os
import sys
import xml.etree.ElementTree as ET

from impacket.dcerpc.v5.dtypes import BOOLEAN, DOUBLE, LONG, STR
from impacket.dcerpc.v5.ndr import NDRCALL
from impacket.dcerpc.v5.rpcrt import DCERPCException

sys.dont_write_bytecode = True  # no compiled copy of the helpers in the source tree
# The NDR helpers live beside the runtime's own impacket scripts.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..',
                                'platform', 'rpc', 'tests'))
from impacket_ndr import CHARS, Ping, as_bytes, check, connect, failures, plain, text  # noqa: E402

IFACE = 'b9730071-b03f-42b3-b002-2c3996f28928'
TAG = 'QUARLO Veldra'


class OpenServiceSession(NDRCALL):
    opnum = 1
    structure = (('info', STR), ('name', STR), ('sid', STR), ('status', STR))


class OpenServiceSessionResponse(NDRCALL):
    structure = (('sid', STR), ('status', STR), ('ret', BOOLEAN))


class CloseSession(NDRCALL):
    opnum = 2
    structure = (('sid', STR), ('status', STR))


class CloseSessionResponse(NDRCALL):
    structure = (('sid', STR), ('status', STR), ('ret', BOOLEAN))


class GetImageServiceInfo(NDRCALL):
    opnum = 3
    structure = (('sid', STR), ('size', LONG), ('status', STR))


class GetImageServiceInfoResponse(NDRCALL):
    structure = (('sid', STR), ('buf', CHARS), ('status', STR), ('ret', LONG))


class GetLoad(NDRCALL):
    opnum = 19
    structure = (('load', DOUBLE),)


class GetLoadResponse(NDRCALL):
    structure = (('load', DOUBLE),)


class AddService(NDRCALL):
    opnum = 23
    structure = (('tag', STR), ('source', STR), ('name', STR), ('other', STR), ('status', STR))


class AddServiceResponse(NDRCALL):
    structure = (('status', STR), ('ret', BOOLEAN))


class Missing(NDRCALL):
    opnum = 27
    structure = ()


class MissingResponse(NDRCALL):
    structure = (('ret', BOOLEAN),)


def main():
    port = int(sys.argv[1])
    service = sys.argv[2]
    dce = connect(port, IFACE)

    r = dce.request(Ping(), checkError=False)
    check('Ping', r['ret'], 1)

    # An unknown service: FALSE, the session id as sent, the reason as a status document.
    q = OpenServiceSession()
    q['info'] = text('')
    q['name'] = text('NoSuchService')
    q['sid'] = text('I' * 99)
    q['status'] = text('S' * 3999)
    r = dce.request(q, checkError=False)
    check('Open unknown result', r['ret'], 0)
    check('Open unknown id', plain(r['sid']), 'I' * 99)
    status = plain(r['status'])
    try:
        root = ET.fromstring(status)
        check('status root', root.tag, 'Status')
        items = root.findall('Item')
        if not items:
            failures.append('status without items: %r' % status)
        for item in items:
            for child in ('ID', 'Source', 'Message', 'Details'):
                if item.find(child) is None:
                    failures.append('item without %s: %r' % (child, status))
        if items and not items[0].findtext('Message'):
            failures.append('empty message: %r' % status)
    except ET.ParseError as e:
        failures.append('status does not parse (%s): %r' % (e, status))

    # A real session and the buffer protocol.
    q = OpenServiceSession()
    q['info'] = text('<Veldra><Client><SessionInfo><UserName>py</UserName></SessionInfo>'
                     '</Client></Veldra>')
    q['name'] = text(service)
    q['sid'] = text('I' * 99)
    q['status'] = text('S' * 3999)
    r = dce.request(q, checkError=False)
    check('Open result', r['ret'], 1)
    sid = plain(r['sid'])
    check('session id length', len(sid), 36)

    q = GetImageServiceInfo()
    q['sid'] = text(sid)
    q['size'] = 10
    q['status'] = text('S' * 3999)
    r = dce.request(q, checkError=False)
    needed = r['ret']
    if needed <= 10:
        failures.append('GetImageServiceInfo(10) answered %r' % needed)
    check('small buffer untouched', as_bytes(r['buf']), b'\0' * 10)
    check('small buffer status', plain(r['status']), 'S' * 3999)
    for size, want in ((needed - 1, needed), (needed, 0), (-1, needed)):
        q = GetImageServiceInfo()
        q['sid'] = text(sid)
        q['size'] = size
        q['status'] = text('S' * 3999)
        r = dce.request(q, checkError=False)
        check('GetImageServiceInfo(%d)' % size, r['ret'], want)
        if want == 0:
            info = as_bytes(r['buf']).rstrip(b'\0').decode('latin-1')
            check('info length', len(info) + 1, needed)
            if 'ImageServiceInfo' not in info:
                failures.append('info without ImageServiceInfo: %r' % info[:200])

    q = GetLoad()
    q['load'] = -1.0
    r = dce.request(q, checkError=False)
    if r['load'] < 0:
        failures.append('GetLoad answered %r' % r['load'])

    # A command with a wrong tag is refused without touching the status string.
    q = AddService()
    q['tag'] = text(TAG + ' ')
    q['source'] = text('/nowhere.tif')
    q['name'] = text('X')
    q['other'] = text('')
    q['status'] = text('S' * 3999)
    r = dce.request(q, checkError=False)
    check('AddService wrong tag', r['ret'], 0)
    check('AddService status', plain(r['status']), 'S' * 3999)

    q = CloseSession()
    q['sid'] = text(sid)
    q['status'] = text('S' * 3999)
    r = dce.request(q, checkError=False)
    check('Close result', r['ret'], 1)

    try:
        dce.request(Missing(), checkError=False)
        failures.append('procedure 27: no fault')
    except DCERPCException as e:
        if 'nca_s_op_rng_error' not in str(e):
            failures.append('procedure 27: %s' % e)

    dce.disconnect()
    if failures:
        for f in failures:
            print('FAIL ' + f)
        return 1
    print('every check passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
