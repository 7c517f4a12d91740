#!/usr/bin/env python3
"""Turns consecutive cells of a dvdauthor title into one angle block.

    dvd_angles.py VIDEO_TS PGCN FIRST_CELL ANGLES VOBUS_PER_ILVU [PLAIN]

dvdauthor cannot author angles. Given a title set (VTS_01) whose program
chain PGCN holds, from cell FIRST_CELL on, ANGLES cells of equal VOBU count
stored one after the other (one VOB each, one program), this rewrites them
as a DVD angle block: the cells' VOBUs are interleaved in units of
VOBUS_PER_ILVU VOBUs (unit i of angle 1, of angle 2, ..., then unit i+1),
every moved navigation pack gets its new address, the seamless playback
fields of its DSI (ILVU flags, end of its unit, start and size of the
angle's next unit) and the angle table (SML_AGLI: each angle's next unit),
and the IFO's cell playback entries (block mode and type, interleaved,
seamless angle, first/last sectors), cell address table, VOBU address map,
time map and program chain time say so, as does the title's angle count in
VIDEO_TS.IFO. The backups (.BUP) are written the same. PLAIN, when given,
receives VTS_01_1.VOB as it was before (the tests decode it as the oracle).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixture_tool import frames_time, time_frames  # noqa: E402

SECTOR = 2048
NONE = 0x3FFFFFFF


def die(msg):
    sys.stderr.write("dvd_angles: %s\n" % msg)
    sys.exit(1)


def be(d, at, n):
    return int.from_bytes(d[at:at + n], "big")


def put(d, at, n, v):
    d[at:at + n] = v.to_bytes(n, "big")


def dsi_at(vob, sector):
    """Offset of the DSI data (after its substream byte) of the nav pack at sector."""
    p = sector * SECTOR
    if vob[p:p + 4] != b"\x00\x00\x01\xba":
        die("no pack at sector %d" % sector)
    q = p + 14 + (vob[p + 13] & 7)
    while q + 7 <= p + SECTOR and vob[q:q + 3] == b"\x00\x00\x01":
        sid, length = vob[q + 3], be(vob, q + 4, 2)
        if sid == 0xBF and vob[q + 6] == 0x01:
            return q + 7
        q += 6 + length
    die("no DSI at sector %d" % sector)


def pci_at(vob, sector):
    p = sector * SECTOR
    q = p + 14 + (vob[p + 13] & 7)
    while q + 7 <= p + SECTOR and vob[q:q + 3] == b"\x00\x00\x01":
        if vob[q + 3] == 0xBF and vob[q + 6] == 0x00:
            return q + 7
        q += 6 + be(vob, q + 4, 2)
    die("no PCI at sector %d" % sector)


def main(argv):
    if len(argv) not in (6, 7):
        die("usage: dvd_angles.py VIDEO_TS PGCN FIRST_CELL ANGLES VOBUS_PER_ILVU [PLAIN]")
    vts_dir, pgcn, first_cell, angles, per = argv[1], int(argv[2]), int(argv[3]), int(argv[4]), int(argv[5])
    ifo_path, vob_path = os.path.join(vts_dir, "VTS_01_0.IFO"), os.path.join(vts_dir, "VTS_01_1.VOB")
    ifo = bytearray(open(ifo_path, "rb").read())
    vob = bytearray(open(vob_path, "rb").read())
    if ifo[:12] != b"DVDVIDEO-VTS" or not 2 <= angles <= 9 or per < 1:
        die("bad arguments")
    if len(argv) == 7:
        open(argv[6], "wb").write(vob)
    pgcit = be(ifo, 0xCC, 4) * SECTOR
    pgc = pgcit + be(ifo, pgcit + 8 + 8 * (pgcn - 1) + 4, 4)
    play = pgc + be(ifo, pgc + 0xE8, 2)
    cells = [play + 24 * (first_cell - 1 + k) for k in range(angles)]
    if first_cell - 1 + angles > ifo[pgc + 3]:
        die("the chain has %d cells" % ifo[pgc + 3])

    vam = be(ifo, 0xE4, 4) * SECTOR
    vobu_starts = [be(ifo, vam + 4 + 4 * i, 4) for i in range((be(ifo, vam, 4) - 3) // 4)]
    # Each angle's VOBUs as (first, last) sectors.
    vobus = []
    for c in cells:
        first, last = be(ifo, c + 8, 4), be(ifo, c + 20, 4)
        starts = [s for s in vobu_starts if first <= s <= last]
        if not starts or starts[0] != first:
            die("cell at %d does not start with a VOBU" % first)
        vobus.append([(s, (starts[i + 1] if i + 1 < len(starts) else last + 1) - 1) for i, s in enumerate(starts)])
    if len({len(v) for v in vobus}) != 1:
        die("the angles' cells have %s VOBUs" % [len(v) for v in vobus])
    region = (be(ifo, cells[0] + 8, 4), be(ifo, cells[-1] + 20, 4))
    for k in range(1, angles):
        if be(ifo, cells[k] + 8, 4) != be(ifo, cells[k - 1] + 20, 4) + 1:
            die("the angles' cells are not stored one after the other")

    # Units: ilvus[k][i] = list of VOBUs; laid out unit by unit, angle by angle.
    n = (len(vobus[0]) + per - 1) // per
    ilvus = [[v[i * per:(i + 1) * per] for i in range(n)] for v in vobus]
    new_of = {}  # old sector -> new sector, inside the region
    at = region[0]
    unit_at = [[0] * n for _ in range(angles)]  # new (first, last) of each unit
    for i in range(n):
        for k in range(angles):
            first = at
            for a, b in ilvus[k][i]:
                for s in range(a, b + 1):
                    new_of[s] = at
                    at += 1
            unit_at[k][i] = (first, at - 1)
    if at != region[1] + 1:
        die("the units do not fill the region")

    def new(s):
        return new_of.get(s, s)

    out = bytearray(vob)
    for old, now in new_of.items():
        out[now * SECTOR:(now + 1) * SECTOR] = vob[old * SECTOR:(old + 1) * SECTOR]

    # Navigation packs of the moved VOBUs.
    for k in range(angles):
        for i in range(n):
            for j, (a, _) in enumerate(ilvus[k][i]):
                nav = new(a)
                dsi, pci = dsi_at(out, nav), pci_at(out, nav)
                put(out, pci, 4, nav)
                put(out, dsi + 4, 4, nav)
                # Search pointers (forward, then backward): the same VOBUs at their new places.
                sri = dsi + 32 + 148 + 54
                for e in range(42):
                    v = be(out, sri + 4 * e, 4)
                    rel = v & NONE
                    if rel == NONE or rel == 0:
                        continue
                    forward = e <= 20
                    target = new(a + rel if forward else a - rel)
                    put(out, sri + 4 * e, 4, (v & ~NONE) | abs(target - nav))
                unit_first, unit_last = unit_at[k][i]
                category = 0x4000 | (0x2000 if j == 0 else 0) | (0x1000 if j == len(ilvus[k][i]) - 1 else 0)
                sml = dsi + 32
                put(out, sml, 2, category)
                put(out, sml + 2, 4, unit_last - nav)
                if i + 1 < n:
                    nf, nl = unit_at[k][i + 1]
                    put(out, sml + 6, 4, nf - nav)
                    put(out, sml + 10, 2, nl - nf + 1)
                else:
                    put(out, sml + 6, 4, 0x7FFFFFFF)
                    put(out, sml + 10, 2, 0)
                agli = sml + 148
                for m in range(9):
                    addr, size = 0x7FFFFFFF, 0
                    if m < angles and i + 1 < n:
                        nf, nl = unit_at[m][i + 1]
                        addr = nf - nav if nf > nav else 0x80000000 | (nav - nf)
                        size = nl - nf + 1
                    put(out, agli + 6 * m, 4, addr)
                    put(out, agli + 6 * m + 4, 2, size)
                # Non-seamless angle changes are not offered.
                put(out, pci + 60, 36, 0)
    open(vob_path, "wb").write(bytes(out))

    # The IFO: cell playback, address table, VOBU map, time map, chain time.
    total = 0
    for c in range(ifo[pgc + 3]):
        e = play + 24 * c
        k = c - (first_cell - 1)
        if 0 <= k < angles:
            mode = 1 if k == 0 else 3 if k == angles - 1 else 2
            ifo[e] = (mode << 6) | (1 << 4) | (1 << 3) | (1 << 2) | (ifo[e] & 2) | 1
            put(ifo, e + 8, 4, unit_at[k][0][0])
            put(ifo, e + 12, 4, unit_at[k][0][1])
            put(ifo, e + 16, 4, new(vobus[k][-1][0]))
            put(ifo, e + 20, 4, unit_at[k][-1][1])
        if k <= 0 or k >= angles:
            total += time_frames(ifo[e + 4:e + 8])[0]
    put(ifo, pgc + 4, 4, int.from_bytes(frames_time(total, ifo[pgc + 7] & 0xC0), "big"))
    pos = pgc + be(ifo, pgc + 0xEA, 2)
    cadt = be(ifo, 0xE0, 4) * SECTOR
    for k in range(angles):
        c = first_cell - 1 + k
        vob_id, cell_id = be(ifo, pos + 4 * c, 2), ifo[pos + 4 * c + 3]
        for m in range(be(ifo, cadt, 2)):
            e = cadt + 8 + 12 * m
            if be(ifo, e, 2) == vob_id and ifo[e + 2] == cell_id:
                put(ifo, e + 4, 4, unit_at[k][0][0])
                put(ifo, e + 8, 4, unit_at[k][-1][1])
    for i, s in enumerate(sorted(new(s) for s in vobu_starts)):
        put(ifo, vam + 4 + 4 * i, 4, s)
    tmapt = be(ifo, 0xD4, 4) * SECTOR
    if tmapt:
        for m in range(be(ifo, tmapt, 2)):
            tm = tmapt + be(ifo, tmapt + 8 + 4 * m, 4)
            for e in range(be(ifo, tm + 2, 2)):
                v = be(ifo, tm + 4 + 4 * e, 4)
                put(ifo, tm + 4 + 4 * e, 4, (v & 0x80000000) | new(v & 0x7FFFFFFF))
    open(ifo_path, "wb").write(bytes(ifo))
    open(ifo_path[:-4] + ".BUP", "wb").write(bytes(ifo))

    # The title's angle count in the disc's title table.
    vmg_path = os.path.join(vts_dir, "VIDEO_TS.IFO")
    vmg = bytearray(open(vmg_path, "rb").read())
    srpt = be(vmg, 0xC4, 4) * SECTOR
    for t in range(be(vmg, srpt, 2)):
        e = srpt + 8 + 12 * t
        if vmg[e + 6] == 1 and vmg[e + 7] == 1 + next(
                (q for q in range(be(ifo, be(ifo, 0xC8, 4) * SECTOR, 2))
                 if pgcn in ptt_pgcs(ifo, q)), -1):
            vmg[e + 1] = angles
    open(vmg_path, "wb").write(bytes(vmg))
    open(vmg_path[:-4] + ".BUP", "wb").write(bytes(vmg))


def ptt_pgcs(ifo, ttn):
    """The program chains the chapters of the title set's title ttn (from 0) name."""
    ptt = be(ifo, 0xC8, 4) * SECTOR
    count = be(ifo, ptt, 2)
    start = ptt + be(ifo, ptt + 8 + 4 * ttn, 4)
    end = ptt + (be(ifo, ptt + 8 + 4 * (ttn + 1), 4) if ttn + 1 < count else be(ifo, ptt + 4, 4) + 1)
    return {be(ifo, a, 2) for a in range(start, end, 4)}


if __name__ == "__main__":
    main(sys.argv)
