#!/usr/bin/env python3
"""An independent reader of RIFF AVI files for the tests: walks every chunk with struct and prints one
line per header, chunk and index entry as "kind key=value ...". Exits 1 on a malformed file."""
import struct
import sys


def fourcc(value):
    return value.to_bytes(4, "little").decode("latin-1")


def main(path):
    data = open(path, "rb").read()
    riff, size, form = struct.unpack_from("<4sI4s", data, 0)
    if riff != b"RIFF" or form != b"AVI ":
        print("error not-riff-avi")
        return 1
    print(f"riff size={size} filesize={len(data)}")
    movi_code = None
    chunks = {}

    def walk(start, end, depth):
        nonlocal movi_code
        pos = start
        while pos + 8 <= end:
            cid, csize = struct.unpack_from("<4sI", data, pos)
            body = pos + 8
            if body + csize > end:
                print(f"error chunk-past-parent id={cid.decode('latin-1')} at={pos}")
                raise SystemExit(1)
            name = cid.decode("latin-1")
            if name == "LIST":
                ltype = data[body:body + 4].decode("latin-1")
                print(f"list type={ltype} at={pos} size={csize}")
                if ltype == "movi":
                    movi_code = body
                walk(body + 4, body + csize, depth + 1)
            elif name == "avih":
                f = struct.unpack_from("<10I", data, body)
                print("avih us={} maxbps={} granularity={} flags={} frames={} initial={} streams={} "
                      "suggested={} width={} height={}".format(*f))
            elif name == "strh":
                (ftype, handler, flags, prio, lang, initial, scale, rate, start_, length, suggested, quality,
                 samplesize, left, top, right, bottom) = struct.unpack_from("<4sIIHHIIIIIIII4h", data, body)
                print(f"strh type={ftype.decode('latin-1')} handler={handler} flags={flags} priority={prio} "
                      f"language={lang} initial={initial} scale={scale} rate={rate} start={start_} "
                      f"length={length} suggested={suggested} quality={quality} samplesize={samplesize} "
                      f"frame={left},{top},{right},{bottom}")
            elif name == "strf":
                b = struct.unpack_from("<IiiHHIIiiII", data, body)
                print(f"strf size={csize} biSize={b[0]} width={b[1]} height={b[2]} planes={b[3]} bitcount={b[4]} "
                      f"compression={b[5]} sizeimage={b[6]} xppm={b[7]} yppm={b[8]} clrused={b[9]} "
                      f"clrimportant={b[10]}")
            elif name == "idx1":
                for i in range(csize // 16):
                    eid, eflags, eoffset, esize = struct.unpack_from("<4sIII", data, body + 16 * i)
                    at = movi_code + eoffset
                    ok = (data[at:at + 4] == eid and struct.unpack_from("<I", data, at + 4)[0] == esize)
                    print(f"idx1 id={eid.decode('latin-1')} flags={eflags} offset={eoffset} size={esize} "
                          f"points={int(ok)}")
            elif depth > 0 and movi_code is not None and start >= movi_code:
                head = data[body:body + min(csize, 16)].hex()
                print(f"chunk id={name} at={pos} size={csize} head={head}")
            else:
                print(f"other id={name} size={csize}")
            pos = body + csize + (csize & 1)

    walk(12, 8 + size, 0)
    if 8 + size != len(data):
        print("error riff-size")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
