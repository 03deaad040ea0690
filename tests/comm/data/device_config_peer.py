#!/usr/bin/env python3
"""An independent device for the device configuration link tests.

Reads one job from stdin, one "key=value" line each:
  request=<hex>   a request datagram; parsed and checked, its fields printed
  key=<hex>       the 20-byte key the request is sealed with
  port=<n>        where "send" lines go (127.0.0.1 only)
and any number of reply fragments to make, each one line:
  reply=<mac hex>,<body hex>,<count>,<index>[,<mutation>[,<source ip>[,<source port>]]]
Fragments are made with the request's ID and nonce. With port given they are sent, in the order listed, by
unicast to 127.0.0.1:port; their datagrams are always printed as "datagram=<hex>" lines.
"""
import hashlib
import hmac
import socket
import struct
import sys
import zlib

MAGIC = b"VCCONFIG"


def adler(data):
    return zlib.adler32(data) & 0xFFFFFFFF


def parse_request(dg, key):
    out = {}
    out["magic_ok"] = int(dg[:8] == MAGIC)
    out["version"] = struct.unpack(">H", dg[8:10])[0]
    n = dg[10]
    out["n"] = n
    out["macs"] = "".join(dg[11 + 6 * i:17 + 6 * i].hex() for i in range(n))
    a = 11 + 6 * n
    pad = (-a) % 4
    out["padding"] = dg[a:a + pad].hex() or "none"
    A = a + pad
    out["id_offset"] = A
    rid, check = struct.unpack("<II", dg[A:A + 8])
    out["id"] = rid
    out["adler_ok"] = int(check == adler(dg[:A + 4]))
    r = dg[A + 8]
    p = A + 9 + r
    k = dg[p]
    nonce = dg[p + 1:p + 1 + k]
    out["nonce"] = nonce.hex()
    out["port"] = struct.unpack("<H", dg[p + 1 + k:p + 3 + k])[0]
    out["body_offset"] = p + 3 + k
    out["length"] = len(dg)
    out["hmac_ok"] = int(hmac.compare_digest(hmac.new(key, dg[:-20], hashlib.sha1).digest(), dg[-20:]))
    return out, rid, nonce


def fragment(mac, rid, nonce, body, count, index, mutation):
    chunk = ((len(body) + count - 1) // count + 7) // 8 * 8 if body else 8
    start = min(index * chunk, len(body))
    payload = body[start:start + chunk]
    total = len(body)
    offset = start // 8
    magic, version, count_field, index_field = MAGIC, 0x0100, count - 1, index
    adler_xor = 0
    if mutation == "magic":
        magic = b"VCCONFIH"
    elif mutation == "version":
        version = 0x0101
    elif mutation == "bit0":
        rid &= ~1
    elif mutation == "adler":
        adler_xor = 1
    elif mutation == "norequest":
        rid += 2
    elif mutation == "toolong":
        total = 0x50001
    elif mutation == "index":
        index_field = count
    elif mutation == "pastT":
        total = start + len(payload) - 1
    elif mutation == "highbits":  # bits 24..31 of the length field are not used
        total |= 0xAB000000
    elif mutation == "longerT":
        total += 8
    elif mutation == "morefragments":
        count_field += 1
    header = magic + struct.pack(">H", version) + mac + struct.pack(
        "<IIHBB", rid | (0 if mutation == "bit0" else 1), total, offset, count_field, index_field)
    header += struct.pack("<I", adler(header) ^ adler_xor)
    dg = header + payload
    key = bytes([nonce[0] ^ 0xFF]) + nonce[1:] if mutation == "hmac" else nonce
    dg += hmac.new(key, dg, hashlib.sha1).digest()
    if mutation == "short":
        dg = dg[:51]
    return dg


def main():
    job = {}
    replies = []
    for line in sys.stdin.read().splitlines():
        if "=" not in line:
            continue
        name, value = line.split("=", 1)
        if name == "reply":
            replies.append(value.split(","))
        else:
            job[name] = value
    key = bytes.fromhex(job.get("key", "00" * 20))
    fields, rid, nonce = parse_request(bytes.fromhex(job["request"]), key)
    for name, value in fields.items():
        print(f"{name}={value}")
    sockets = {}
    for reply in replies:
        mac, body, count, index = bytes.fromhex(reply[0]), bytes.fromhex(reply[1]), int(reply[2]), int(reply[3])
        mutation = reply[4] if len(reply) > 4 else ""
        dg = fragment(mac, rid, nonce, body, count, index, mutation)
        print(f"datagram={dg.hex()}")
        if "port" in job:
            source = (reply[5] if len(reply) > 5 and reply[5] else "127.0.0.1",
                      int(reply[6]) if len(reply) > 6 and reply[6] else 0)
            assert source[0].startswith("127."), "tests send on loopback only"
            if source not in sockets:
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind(source)
                sockets[source] = s
            sockets[source].sendto(dg, ("127.0.0.1", int(job["port"])))
            print(f"sent_from={sockets[source].getsockname()[1]}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
