#!/usr/bin/env python3
"""Byte-level helpers for tools/make_fixtures.sh.

ffmpeg cannot write everything the test streams need (DVD navigation ids,
a transport stream with video on PID 0x11), and ffprobe does not report
every property we want to check (PES header kinds, per-macroblock dct_type).
This script does those few things directly on the bytes.

Subcommands:
  navpatch IN OUT VOB_ID [LONE_PCI_FROM]
      Fill the DSI packet of every navigation pack (pack header, system
      header, PCI and DSI private stream 2 packets, as ffmpeg's dvd muxer
      writes them) with vob_idn = VOB_ID at payload bytes 25-26 and
      cell id = ordinal of the nav pack (1, 2, ...) at bytes 27-28.
      From nav pack number LONE_PCI_FROM (1-based) on, the DSI packet is
      turned into a padding packet, so those packs carry a PCI packet only.
  strip-sdt IN OUT PID
      Replace the service description table packets that ffmpeg puts on
      PID 0x11 (DVB SDT) by null packets, so only video is left on it.
  ps-scan FILE      JSON summary of a program stream (start-code walk).
  ts-scan FILE      JSON summary of a transport stream.
  es-dct FILE       JSON count of dct_type of the first macroblock of each
                    slice of the interlaced I frame pictures of an ES.
  garbage OUT SIZE SEED   deterministic pseudo-random bytes.
  from-startcode IN OUT CODE N
      Copy IN from its N-th (1-based) start code 00 00 01 CODE onwards.
  split IN DIR NAME_FMT OFFSET...
      Cut IN at the given absolute offsets into DIR/NAME_FMT % (1, 2, ...).
  video-pack-offset FILE N
      Offset of the N-th (1-based) pack that holds a video packet.
  find FILE HEX     offset of the first occurrence of the bytes, or -1.
  yuv-diff A B FRAME_BYTES   JSON: frame counts, largest and mean absolute
                    difference of two raw video files.
  pgms-to-yuv IN OUT   mpeg2dec's "-o pgmpipe" output (Y above U|V) to yuv420p.
  last-code FILE    the byte after the last 00 00 01 in FILE, in hex.
  lpcm-dvd IN OUT BITS
      IN's LPCM packets (substream 0xA0, stereo 48 kHz) refilled with BITS
      (20 or 24) bit samples of 0.6 sin 997.5 Hz | 0.4 sin 1503.25 Hz in
      DVD groups (two samples per channel: the high 16 bits as words, then
      the low nibbles or bytes), packets kept where they are, and headers
      as a DVD muxer writes them: the number of audio frames (1/600 s)
      that begin in the packet, the pointer to the first of them, its
      frame number (mod 20), and a PTS that is the first frame's time.
  vts-scan IFO      JSON: a title set's program chains (programs, playback
                    time in frames, program map, audio control words, cells
                    with sectors, frames and VOB/cell ids) and its audio
                    streams' languages and formats.
  vts-cells IFO PGCN ORDER
      Make program chain PGCN play its cells in ORDER (comma-separated
      cell numbers, one per cell: 1,2,1 replays cell 1 as the third), with
      the chain's playback time their sum; writes the .BUP as well.
  ps-to-ts IN OUT   IN's video packets (PID 0x100) and sub-picture packets
                    (substream 0x20 + n: PID 0x120 + n, stream type 0x06)
                    as whole PES packets in a transport stream, substream
                    byte kept, with PAT/PMT and the packs' SCR as PCR.
  lpcm-scan FILE    JSON: bits and channels of the LPCM header, packet count,
                    how many packets begin inside a sample group, and
                    whether every packet's frame count and pointer match
                    the frames of the track.
"""
import json
import math
import random
import re
import sys


def die(msg):
    sys.stderr.write("fixture_tool: %s\n" % msg)
    sys.exit(1)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def ps_packets(d):
    """Yields (offset, code, end) for packs and PES packets, walking start codes."""
    i = 0
    n = len(d)
    while True:
        j = d.find(b"\x00\x00\x01", i)
        if j < 0 or j + 4 > n:
            return
        code = d[j + 3]
        if code == 0xBA:
            if j + 5 > n:
                return
            if d[j + 4] >> 6 == 1:      # MPEG-2 pack header
                end = j + 14 + (d[j + 13] & 7) if j + 14 <= n else n
            else:                        # MPEG-1 pack header
                end = j + 12
            yield j, code, min(end, n)
            i = end
        elif code >= 0xBB:
            if j + 6 > n:
                return
            end = j + 6 + ((d[j + 4] << 8) | d[j + 5])
            yield j, code, min(end, n)
            i = end
        else:
            i = j + 3


def ps_scan(path):
    d = read(path)
    streams = {}
    mpeg2_pes = {}
    mpeg1_pes = {}
    packs = {"mpeg2": 0, "mpeg1": 0, "unaligned": 0}
    nav = []                 # (vob_id, cell_id) from every DSI
    ps2_per_pack = {}
    ps2_in_pack = None
    truncated = False

    def end_pack():
        if ps2_in_pack is not None and ps2_in_pack:
            ps2_per_pack[ps2_in_pack] = ps2_per_pack.get(ps2_in_pack, 0) + 1

    for off, code, end in ps_packets(d):
        if code == 0xBA:
            end_pack()
            ps2_in_pack = 0
            packs["mpeg2" if d[off + 4] >> 6 == 1 else "mpeg1"] += 1
            if off % 2048:
                packs["unaligned"] += 1
            continue
        full = off + 6 + ((d[off + 4] << 8) | d[off + 5])
        if full > len(d):
            truncated = True
        key = "%02x" % code
        if code == 0xBD and off + 9 <= len(d) and d[off + 6] >> 6 == 2:
            hl = d[off + 8]
            if off + 9 + hl < len(d):
                key += ":%02x" % d[off + 9 + hl]
        elif code == 0xBF:
            if off + 6 < len(d):
                key += ":%02x" % d[off + 6]
            if ps2_in_pack is not None:
                ps2_in_pack += 1
                if ps2_in_pack == 2 and off + 6 + 29 <= len(d):
                    p = off + 6
                    nav.append([(d[p + 25] << 8) | d[p + 26], (d[p + 27] << 8) | d[p + 28]])
        streams[key] = streams.get(key, 0) + 1
        if code >= 0xBD and code not in (0xBE, 0xBF) and off + 6 < len(d):
            tgt = mpeg2_pes if d[off + 6] >> 6 == 2 else mpeg1_pes
            tgt[key] = tgt.get(key, 0) + 1
    end_pack()
    return {"size": len(d), "packs": packs, "streams": streams,
            "mpeg2_pes": mpeg2_pes, "mpeg1_pes": mpeg1_pes,
            "dsi_ids": nav, "ps2_per_pack": {str(k): v for k, v in ps2_per_pack.items()},
            "truncated_packet": truncated}


def nav_packs(d):
    """Yields (pci_offset, dsi_offset_or_None) for each pack with private stream 2 packets."""
    cur = []
    for off, code, _ in ps_packets(d):
        if code == 0xBA:
            if cur:
                yield cur[0], (cur[1] if len(cur) > 1 else None)
            cur = []
        elif code == 0xBF:
            cur.append(off)
    if cur:
        yield cur[0], (cur[1] if len(cur) > 1 else None)


def navpatch(src, dst, vob_id, lone_from):
    d = bytearray(read(src))
    count = 0
    for _, dsi in nav_packs(bytes(d)):
        if dsi is None:
            die("nav pack without DSI in %s" % src)
        count += 1
        p = dsi + 6
        if d[p] != 0x01:
            die("DSI substream id %02x at %d" % (d[p], dsi))
        d[p + 25] = vob_id >> 8
        d[p + 26] = vob_id & 0xFF
        d[p + 27] = count >> 8
        d[p + 28] = count & 0xFF
        if lone_from and count >= lone_from:
            d[dsi + 3] = 0xBE    # same length, now padding: the pack keeps its PCI only
    if count == 0:
        die("no navigation packs in %s" % src)
    write(dst, bytes(d))


def ts_packets(d):
    if len(d) % 188:
        die("transport stream size %d is not a multiple of 188" % len(d))
    for i in range(0, len(d), 188):
        if d[i] != 0x47:
            die("lost sync at %d" % i)
        p = d[i:i + 188]
        pid = ((p[1] & 0x1F) << 8) | p[2]
        afc = (p[3] >> 4) & 3
        off = 4
        if afc & 2:
            off += 1 + p[4]
        yield i, p, pid, bool(p[1] & 0x40), afc, off


def strip_sdt(src, dst, pid):
    d = bytearray(read(src))
    null = bytes([0x47, 0x1F, 0xFF, 0x10]) + b"\xff" * 184
    stripped = 0
    for i, p, ppid, pusi, afc, off in ts_packets(bytes(d)):
        if ppid != pid or not pusi or not (afc & 1):
            continue
        ptr = p[off]
        table = p[off + 1 + ptr]
        if table in (0x42, 0x46):
            sec_len = ((p[off + 2 + ptr] & 0x0F) << 8) | p[off + 3 + ptr]
            if off + 4 + ptr + sec_len > 188:
                die("SDT spans several packets")
            d[i:i + 188] = null
            stripped += 1
    write(dst, bytes(d))
    sys.stdout.write("%d\n" % stripped)


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def ps_to_ts(src, dst):
    d = read(src)
    out = bytearray()
    counters = {}

    def packets(pid, payload, unit_start, pcr=None):
        pos = 0
        first = True
        while first or pos < len(payload):
            has_af, af = False, b""
            if first and pcr is not None:
                base, ext = pcr
                has_af = True
                af = bytes([0x10, base >> 25 & 0xFF, base >> 17 & 0xFF, base >> 9 & 0xFF, base >> 1 & 0xFF,
                            (base & 1) << 7 | 0x7E | ext >> 8, ext & 0xFF])
            room = 184 - (1 + len(af) if has_af else 0)
            take = min(room, len(payload) - pos)
            if take < room:  # the rest of the packet is stuffing in the adaptation field
                if not has_af:
                    has_af, room = True, 183
                stuffing = room - take
                af += (b"\x00" + b"\xff" * (stuffing - 1)) if not af and stuffing else b"\xff" * stuffing
            cc = counters.get(pid, 0)
            counters[pid] = (cc + 1) & 15
            head = bytes([0x47, (0x40 if first and unit_start else 0) | pid >> 8, pid & 0xFF,
                          (0x30 if has_af else 0x10) | cc])
            pkt = head + (bytes([len(af)]) + af if has_af else b"") + payload[pos:pos + take]
            if len(pkt) != 188:
                die("packet of %d bytes" % len(pkt))
            out.extend(pkt)
            pos += take
            first = False

    def section(table_id, ext, body):
        sec = bytearray([table_id, 0xB0, 0, ext >> 8, ext & 0xFF, 0xC1, 0, 0]) + body
        length = len(sec) - 3 + 4
        sec[1] |= length >> 8
        sec[2] = length & 0xFF
        crc = crc32_mpeg(sec)
        return bytes([0]) + sec + crc.to_bytes(4, "big")

    subs = sorted({d[off + 9 + d[off + 8]] for off, code, end in ps_packets(d)
                   if code == 0xBD and 0x20 <= d[off + 9 + d[off + 8]] <= 0x3F})
    pat = section(0x00, 1, bytes([0, 1, 0xF0, 0x00]))
    pmt_body = bytearray([0xE1, 0x00, 0xF0, 0x00, 0x02, 0xE1, 0x00, 0xF0, 0x00])
    for sub in subs:
        pid = 0x100 + sub
        pmt_body += bytes([0x06, 0xE0 | pid >> 8, pid & 0xFF, 0xF0, 0x00])
    pmt = section(0x02, 1, bytes(pmt_body))
    pcr = None
    n = 0
    for off, code, end in ps_packets(d):
        if code == 0xBA and d[off + 4] >> 6 == 1:
            b = d[off + 4:off + 10]
            base = ((b[0] >> 3 & 7) << 30 | (b[0] & 3) << 28 | b[1] << 20 | (b[2] >> 3) << 15 |
                    (b[2] & 3) << 13 | b[3] << 5 | b[4] >> 3)
            pcr = (base, (b[4] & 3) << 7 | b[5] >> 1)
            continue
        if code == 0xE0:
            pid = 0x100
        elif code == 0xBD and 0x20 <= d[off + 9 + d[off + 8]] <= 0x3F:
            pid = 0x100 + d[off + 9 + d[off + 8]]
        else:
            continue
        if n % 40 == 0:
            packets(0, pat, True)
            packets(0x1000, pmt, True)
        n += 1
        packets(pid, d[off:end], True, pcr if pid == 0x100 else None)
        if pid == 0x100:
            pcr = None
    write(dst, bytes(out))


def ts_scan(path):
    d = read(path)
    pids = {}
    starts = {}
    first_payload = {}  # by PID: the first 4 payload bytes of its first PES
    for _, p, pid, pusi, afc, off in ts_packets(d):
        k = "%x" % pid
        pids[k] = pids.get(k, 0) + 1
        if pusi and (afc & 1) and off + 4 <= 188:
            head = p[off:off + 4]
            kind = "pes_%02x" % head[3] if head[:3] == b"\x00\x00\x01" else "psi_%02x" % p[off + 1 + p[off]]
            key = k + "/" + kind
            starts[key] = starts.get(key, 0) + 1
            if kind.startswith("pes_") and k not in first_payload and off + 9 <= 188:
                at = off + 9 + p[off + 8]
                first_payload[k] = p[at:at + 4].hex()
    return {"size": len(d), "pids": pids, "unit_starts": starts, "first_payload": first_payload}


class Bits:
    def __init__(self, d, pos):
        self.d = d
        self.bit = pos * 8

    def read(self, n):
        v = 0
        for _ in range(n):
            byte = self.d[self.bit >> 3] if (self.bit >> 3) < len(self.d) else 0
            v = (v << 1) | ((byte >> (7 - (self.bit & 7))) & 1)
            self.bit += 1
        return v


def es_dct(path):
    d = read(path)
    pict_type = 0
    structure = 3
    fpfd = 1
    counts = {"field": 0, "frame": 0, "skipped_slices": 0, "i_frame_pictures": 0}
    i = 0
    while True:
        j = d.find(b"\x00\x00\x01", i)
        if j < 0 or j + 8 > len(d):
            break
        code = d[j + 3]
        b = Bits(d, j + 4)
        if code == 0x00:
            b.read(10)
            pict_type = b.read(3)
        elif code == 0xB5 and (d[j + 4] >> 4) == 8:
            b.read(4 + 16 + 2)
            structure = b.read(2)
            b.read(1)
            fpfd = b.read(1)
            if pict_type == 1 and structure == 3 and fpfd == 0:
                counts["i_frame_pictures"] += 1
        elif 0x01 <= code <= 0xAF and pict_type == 1 and structure == 3 and fpfd == 0:
            b.read(5)                       # quantiser_scale_code
            if b.read(1):                   # intra_slice_flag
                b.read(8)
                while b.read(1):
                    b.read(8)
            if b.read(1) != 1:              # address increment other than 1
                counts["skipped_slices"] += 1
            else:
                if b.read(1) == 0 and b.read(1) != 1:
                    counts["skipped_slices"] += 1
                else:
                    counts["field" if b.read(1) else "frame"] += 1
        i = j + 3
    return counts


LPCM_BITS = {16: 0, 20: 1, 24: 2}


def lpcm_packets(d):
    """Yields (pes_offset, header, samples_start, end) of the substream 0xA0
    packets; header is the offset of the substream id."""
    for off, code, end in ps_packets(d):
        if code != 0xBD or off + 9 > end or d[off + 6] >> 6 != 2:
            continue
        p = off + 9 + d[off + 8]
        if p + 7 <= end and d[p] == 0xA0:
            yield off, p, p + 7, end


def lpcm_frame_bytes(bits, channels):
    return 80 * channels * bits // 8   # 1/600 s at 48 kHz


def lpcm_frames_in(done, n, frame):
    """(frame count, offset of the first, its index) of the frames that
    begin in the n sample bytes after the first `done`."""
    first = -(-done // frame)
    count = max(0, -(-(done + n) // frame) - first)
    return count, first * frame - done, first


def lpcm_signal(k):
    t = k / 48000.0
    return (0.6 * math.sin(2 * math.pi * 997.5 * t), 0.4 * math.sin(2 * math.pi * 1503.25 * t))


def lpcm_groups(bits, total):
    """Stereo DVD groups of `bits`-bit samples of lpcm_signal, `total` bytes."""
    full = (1 << (bits - 1)) - 1
    out = bytearray()
    k = 0
    while len(out) < total:
        v = [int(round(x * full)) for s in (0, 1) for x in lpcm_signal(k + s)]
        low = bits - 16
        for x in v:
            out += ((x >> low) & 0xFFFF).to_bytes(2, "big")
        if bits == 20:
            out.append((v[0] & 15) << 4 | (v[1] & 15))
            out.append((v[2] & 15) << 4 | (v[3] & 15))
        else:
            out += bytes(x & 0xFF for x in v)
        k += 2
    return out[:total]


def put_pts(d, at, pts):
    d[at] = (d[at] & 0xF0) | ((pts >> 29) & 0x0E) | 1
    d[at + 1] = (pts >> 22) & 0xFF
    d[at + 2] = ((pts >> 14) & 0xFE) | 1
    d[at + 3] = (pts >> 7) & 0xFF
    d[at + 4] = ((pts << 1) & 0xFE) | 1


def get_pts(d, at):
    return ((d[at] >> 1) & 7) << 30 | d[at + 1] << 22 | (d[at + 2] >> 1) << 15 | d[at + 3] << 7 | d[at + 4] >> 1


def lpcm_dvd(src, dst, bits):
    if bits not in (20, 24):
        die("lpcm-dvd takes 20 or 24 bits")
    d = bytearray(read(src))
    packets = list(lpcm_packets(d))
    if not packets:
        die("no LPCM packets in " + src)
    samples = lpcm_groups(bits, sum(e - s for _, _, s, e in packets))
    frame = lpcm_frame_bytes(bits, 2)
    base = None
    done = 0
    for off, head, start, end in packets:
        n = end - start
        count, at, index = lpcm_frames_in(done, n, frame)
        d[head + 1] = count
        d[head + 2:head + 4] = ((at + 4) if count else 0).to_bytes(2, "big")
        d[head + 4] = index % 20 if count else 0
        d[head + 5] = LPCM_BITS[bits] << 6 | (d[head + 5] & 0x3F)
        d[start:end] = samples[done:done + n]
        if d[off + 7] >> 6 in (2, 3) and count:
            if base is None:
                base = get_pts(d, off + 9) - index * 150
            put_pts(d, off + 9, base + index * 150)
        done += n
    write(dst, bytes(d))


def lpcm_scan(path):
    d = read(path)
    bits = channels = None
    packets = inside = 0
    pointers = True
    done = 0
    for off, head, start, end in lpcm_packets(d):
        b = d[head + 5]
        bits = [16, 20, 24, 0][b >> 6]
        channels = (b & 7) + 1
        group = 2 * channels * bits // 8 if bits != 16 else 2 * channels
        n = end - start
        count, at, _ = lpcm_frames_in(done, n, lpcm_frame_bytes(bits, channels))
        pointer = d[head + 2] << 8 | d[head + 3]
        if d[head + 1] != count or (count and pointer != at + 4):
            pointers = False
        packets += 1
        if done % group:
            inside += 1
        done += n
    return {"bits": bits, "channels": channels, "packets": packets, "inside_group": inside,
            "dvd_pointers": pointers}


# DVD IFO tables (VTS): the program chains of the title table and their cells.
def be16(d, at):
    return (d[at] << 8) | d[at + 1]


def be32(d, at):
    return (be16(d, at) << 16) | be16(d, at + 2)


def bcd(v):
    return (v >> 4) * 10 + (v & 15)


def to_bcd(v):
    return ((v // 10) << 4) | (v % 10)


def time_frames(t):
    fps = 25 if (t[3] >> 6) == 1 else 30
    return ((bcd(t[0]) * 60 + bcd(t[1])) * 60 + bcd(t[2])) * fps + bcd(t[3] & 0x3F), t[3] & 0xC0


def frames_time(n, rate_bits):
    fps = 25 if (rate_bits >> 6) == 1 else 30
    f, s = n % fps, n // fps
    return bytes([to_bcd(s // 3600), to_bcd(s // 60 % 60), to_bcd(s % 60), rate_bits | to_bcd(f)])


def vts_pgc(d, pgcn):
    if d[:12] != b"DVDVIDEO-VTS":
        die("not a VTS IFO")
    pgcit = be32(d, 0xCC) * 2048
    return pgcit + be32(d, pgcit + 8 + 8 * (pgcn - 1) + 4)


def vts_scan(path):
    d = read(path)
    pgcit = be32(d, 0xCC) * 2048
    out = []
    for n in range(be16(d, pgcit)):
        pgc = vts_pgc(d, n + 1)
        cells = d[pgc + 3]
        play, pos = pgc + be16(d, pgc + 0xE8), pgc + be16(d, pgc + 0xEA)
        out.append({"programs": d[pgc + 2], "time": time_frames(d[pgc + 4:pgc + 8])[0],
                    "program_map": list(d[pgc + be16(d, pgc + 0xE6):][:d[pgc + 2]]),
                    "audio_control": ["%04x" % be16(d, pgc + 0x0C + 2 * a) for a in range(8)],
                    "cells": [{"first": be32(d, play + 24 * c + 8), "last": be32(d, play + 24 * c + 20),
                               "frames": time_frames(d[play + 24 * c + 4:play + 24 * c + 8])[0],
                               "vob": be16(d, pos + 4 * c), "cell": d[pos + 4 * c + 3]} for c in range(cells)]})
    langs = [d[0x204 + 8 * a + 2:0x204 + 8 * a + 4].decode("latin-1") for a in range(be16(d, 0x202))]
    return {"pgcs": out, "audio_languages": langs, "audio_formats": [d[0x204 + 8 * a] >> 5 for a in range(be16(d, 0x202))]}


# Rewrites the cell order of a program chain: ORDER lists, for each cell, the
# cell (from 1) whose playback and position entries it takes; the chain's
# playback time becomes their sum. The backup (.BUP) is written the same.
def vts_cells(path, pgcn, order):
    d = bytearray(read(path))
    pgc = vts_pgc(d, pgcn)
    cells = d[pgc + 3]
    if len(order) != cells or not all(1 <= c <= cells for c in order):
        die("order needs %d cells" % cells)
    play, pos = pgc + be16(d, pgc + 0xE8), pgc + be16(d, pgc + 0xEA)
    old_play = [bytes(d[play + 24 * c:play + 24 * c + 24]) for c in range(cells)]
    old_pos = [bytes(d[pos + 4 * c:pos + 4 * c + 4]) for c in range(cells)]
    total, rate = 0, 0xC0
    for i, c in enumerate(order):
        d[play + 24 * i:play + 24 * i + 24] = old_play[c - 1]
        d[pos + 4 * i:pos + 4 * i + 4] = old_pos[c - 1]
        n, rate = time_frames(old_play[c - 1][4:8])
        total += n
    d[pgc + 4:pgc + 8] = frames_time(total, rate)
    write(path, bytes(d))
    write(path[:-4] + ".BUP", bytes(d))


def main(argv):
    if len(argv) < 2:
        die(__doc__)
    cmd, a = argv[1], argv[2:]
    if cmd == "navpatch":
        navpatch(a[0], a[1], int(a[2], 0), int(a[3]) if len(a) > 3 else 0)
    elif cmd == "strip-sdt":
        strip_sdt(a[0], a[1], int(a[2], 0))
    elif cmd == "ps-scan":
        print(json.dumps(ps_scan(a[0]), sort_keys=True))
    elif cmd == "ps-to-ts":
        ps_to_ts(a[0], a[1])
    elif cmd == "ts-scan":
        print(json.dumps(ts_scan(a[0]), sort_keys=True))
    elif cmd == "es-dct":
        print(json.dumps(es_dct(a[0]), sort_keys=True))
    elif cmd == "garbage":
        write(a[0], random.Random(int(a[2])).randbytes(int(a[1])))
    elif cmd == "from-startcode":
        d = read(a[0])
        pat = b"\x00\x00\x01" + bytes([int(a[2], 0)])
        pos = -1
        for _ in range(int(a[3])):
            pos = d.find(pat, pos + 1)
            if pos < 0:
                die("start code %s occurs fewer than %s times" % (a[2], a[3]))
        write(a[1], d[pos:])
    elif cmd == "split":
        d = read(a[0])
        cuts = [0] + [int(x) for x in a[3:]] + [len(d)]
        if cuts != sorted(cuts):
            die("split offsets out of order")
        for k in range(len(cuts) - 1):
            write("%s/%s" % (a[1], a[2] % (k + 1)), d[cuts[k]:cuts[k + 1]])
    elif cmd == "video-pack-offset":
        d = read(a[0])
        want = int(a[1])
        pack = None
        seen = 0
        for off, code, _ in ps_packets(d):
            if code == 0xBA:
                pack = off
            elif code == 0xE0 and pack is not None:
                seen += 1
                if seen == want:
                    print(pack)
                    return
                pack = None
        die("fewer than %d video packs" % want)
    elif cmd == "yuv-diff":
        x, y, fs = read(a[0]), read(a[1]), int(a[2])
        n = min(len(x), len(y))
        worst = max((abs(p - q) for p, q in zip(x[:n], y[:n])), default=0)
        mean = sum(abs(p - q) for p, q in zip(x[:n], y[:n])) / n if n else 0.0
        print(json.dumps({"frames_a": len(x) / fs, "frames_b": len(y) / fs, "max": worst, "mean": mean}))
    elif cmd == "pgms-to-yuv":
        d = read(a[0])
        out = bytearray()
        pos = 0
        while pos < len(d):
            m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+\d+\s", d[pos:pos + 64])
            if not m:
                die("not a PGM at %d" % pos)
            pos += m.end()
            fields = [int(m.group(1)), int(m.group(2))]
            pw, ph = fields[0], fields[1]
            img = d[pos:pos + pw * ph]
            pos += pw * ph
            h = ph * 2 // 3
            out += img[:pw * h]
            rows = [img[pw * (h + r):pw * (h + r + 1)] for r in range(ph - h)]
            out += b"".join(r[:pw // 2] for r in rows) + b"".join(r[pw // 2:] for r in rows)
        write(a[1], bytes(out))
    elif cmd == "find":
        print(read(a[0]).find(bytes.fromhex(a[1])))
    elif cmd == "last-code":
        d = read(a[0])
        j = d.rfind(b"\x00\x00\x01")
        if j < 0 or j + 3 >= len(d):
            die("no complete start code in " + a[0])
        print("%02x" % d[j + 3])
    elif cmd == "lpcm-dvd":
        lpcm_dvd(a[0], a[1], int(a[2]))
    elif cmd == "vts-scan":
        print(json.dumps(vts_scan(a[0]), sort_keys=True))
    elif cmd == "vts-cells":
        vts_cells(a[0], int(a[1]), [int(c) for c in a[2].split(",")])
    elif cmd == "lpcm-scan":
        print(json.dumps(lpcm_scan(a[0]), sort_keys=True))
    else:
        die("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
