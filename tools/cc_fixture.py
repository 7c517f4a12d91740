#!/usr/bin/env python3
"""Puts EIA-608 caption byte pairs into the user data of an MPEG-2 video
elementary stream, for the caption fixtures.

    tools/cc_fixture.py dvd|atsc IN.m2v OUT.m2v

One first-field pair per picture in display order (the script below: a
pop-on caption, then roll-up lines, on CC1; a pop-on caption on CC3 in the
second field), in the DVD layout (user data after each
GOP header, "CC" 0x01 0xF8, a block per picture of the GOP) or the ATSC A/53
layout (user data after each picture's coding extension, "GA94" cc_data).
"""
import sys


def parity(b):
    return b | 0x80 if bin(b).count("1") % 2 == 0 else b


def script(field=1):
    """(display picture, b1, b2) of the captions, parity added: the first
    field's CC1 script, or the second field's CC3 caption."""
    pairs = {}
    at = [0]

    def put(frame, b1, b2):
        at[0] = frame
        pairs[frame] = (parity(b1), parity(b2))

    def ctrl(b1, b2):
        put(at[0] + 1, b1, b2)
        put(at[0] + 1, b1, b2)

    def text(s):
        s = s.encode()
        for k in range(0, len(s), 2):
            put(at[0] + 1, s[k], s[k + 1] if k + 1 < len(s) else 0)

    if field == 2:
        at[0] = 29
        ctrl(0x15, 0x20)  # RCL, on the second field's data channel 1 (CC3)
        ctrl(0x15, 0x70)
        text("FIELD TWO")
        ctrl(0x15, 0x2F)  # EOC
        at[0] = 89
        ctrl(0x15, 0x2C)  # EDM
        return pairs
    at[0] = 9
    ctrl(0x14, 0x20)  # RCL
    ctrl(0x14, 0x2E)  # ENM
    ctrl(0x14, 0x70)  # row 15
    text("HELLO WORLD")
    ctrl(0x14, 0x2F)  # EOC: shown
    at[0] = 59
    ctrl(0x14, 0x2C)  # EDM: gone
    at[0] = 69
    ctrl(0x14, 0x25)  # RU2
    ctrl(0x14, 0x2D)  # CR
    text("LINE ONE")
    ctrl(0x14, 0x2D)
    text("LINE TWO")
    ctrl(0x14, 0x2D)
    at[0] = 109
    ctrl(0x14, 0x2C)
    return pairs


def start_codes(data):
    k = data.find(b"\0\0\1")
    while k >= 0:
        yield k
        k = data.find(b"\0\0\1", k + 3)


def main():
    layout, src, dst = sys.argv[1:4]
    data = open(src, "rb").read()
    pairs, second = script(), script(2)
    filler = (0x80, 0x80)
    codes = list(start_codes(data))
    # Pictures in decode order with their GOP and temporal reference.
    pics, gops = [], []
    for k in codes:
        c = data[k + 3]
        if c == 0xB8:
            gops.append(k)
        elif c == 0x00:
            tr = (data[k + 4] << 2) | (data[k + 5] >> 6)
            pics.append((k, len(gops) - 1, tr))
    gop_first = {}
    count = {}
    for _, g, _ in pics:
        count[g] = count.get(g, 0) + 1
    first = 0
    for g in sorted(count):
        gop_first[g] = first
        first += count[g]
    inserts = {}
    if layout == "dvd":
        for g, k in enumerate(gops):
            n = count.get(g, 0)
            body = bytes([0x80 | (n << 1)])
            for j in range(n):
                b1, b2 = pairs.get(gop_first[g] + j, filler)
                c1, c2 = second.get(gop_first[g] + j, filler)
                body += bytes([0xFF, b1, b2, 0xFE, c1, c2])
            inserts[k + 8] = b"\0\0\1\xb2CC\x01\xf8" + body
    else:
        for k, g, tr in pics:
            # after the picture coding extension that follows the header
            ext = next(c for c in codes if c > k and data[c + 3] == 0xB5)
            nxt = next(c for c in codes if c > ext)
            b1, b2 = pairs.get(gop_first[g] + tr, filler)
            c1, c2 = second.get(gop_first[g] + tr, filler)
            inserts[nxt] = b"\0\0\1\xb2GA94\x03" + bytes([0x42, 0xFF, 0xFC, b1, b2, 0xFD, c1, c2, 0xFF])
    out = bytearray()
    last = 0
    for at in sorted(inserts):
        out += data[last:at] + inserts[at]
        last = at
    out += data[last:]
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
