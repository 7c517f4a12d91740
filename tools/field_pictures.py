#!/usr/bin/env python3
"""Writes a small MPEG-2 video elementary stream made of field pictures.

    field_pictures.py IN.yuv WIDTH HEIGHT OUT.m2v RECON.yuv [bff] [matrices] [mixed]

IN.yuv is raw yuv420p of 13 interlaced frames. No encoder at hand writes
field pictures (mpeg2enc -I 2 crashes), so this one does, choosing its
coding modes by a fixed pattern so that one short stream covers them:

  GOP 1 (closed): I/P  P  B  B  P  B  B     (display 0 1 2 3 4 5 6; the
                  first frame is an I field followed by a P field that
                  predicts from it)
  GOP 2 (open):   I/I  B  B  P  B  B        (display 2 0 1 5 3 4; the first
                  two B frames refer back to the last P of GOP 1)

Every frame is two field pictures, top first (bottom first with "bff").
With "mixed" some frames are frame pictures instead (frame prediction and
frame DCT, top_field_first 1), as broadcast encoders mix them: GOP 1 is an
I frame, a P field pair, a B frame, a B pair, a P frame, a B pair and a B
frame; GOP 2 an I/I pair, a B frame, a B pair, a P pair, a B frame, a B
pair.
Macroblock kinds used: intra (with and without a quantiser change), field
and 16x8 motion compensation with both field selects, forward, backward and
interpolated prediction, coded and not coded, no-MC coded, skipped
macroblocks in P and B fields, and a slice that starts mid-row. Motion
vectors come from a fixed pseudo-random sequence (f_code 3 horizontal,
2 vertical, so motion residuals and vector wrap-around occur).

Coefficients are all coded with escapes (plus end of block), so the stream
leans on few VLC tables; intra DC uses the real dct_dc_size tables.
The intra matrix is loaded (8 then all 16) so it does not depend on the
default table. With "matrices" both matrices are loaded with weights of
16 to 22 (odd ones among them; the intra DC weight stays 8), so that the
rounding of escape-coded levels under odd weights shows in the pictures. RECON.yuv receives the encoder's own reconstruction in
display order; a decoder must reproduce it up to IDCT rounding.
"""
import math
import sys

# ---------------------------------------------------------------- bit writer


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, nbits):
        for i in range(nbits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.n = 0

    def code(self, s):  # a VLC written as a string of 0/1
        for ch in s:
            self.put(1 if ch == "1" else 0, 1)

    def align(self):
        while self.n:
            self.put(0, 1)

    def start(self, code):
        self.align()
        self.out += bytes([0, 0, 1, code])


# ---------------------------------------------------------------- tables (ISO/IEC 13818-2 annex B)

MBA = {1: "1", 2: "011", 3: "010", 4: "0011", 5: "0010", 6: "00011", 7: "00010"}
DC_LUMA = ["100", "00", "01", "101", "110", "1110", "11110", "111110", "1111110",
           "11111110", "111111110", "111111111"]
DC_CHROMA = ["00", "01", "10", "110", "1110", "11110", "111110", "1111110", "11111110",
             "111111110", "1111111110", "1111111111"]
MB_I = {"intra": "1", "intra_q": "01"}
MB_P = {"mc_coded": "1", "nomc_coded": "01", "mc": "001", "intra": "00011",
        "mc_coded_q": "00010", "nomc_coded_q": "00001", "intra_q": "000001"}
MB_B = {"interp": "10", "interp_coded": "11", "bwd": "010", "bwd_coded": "011",
        "fwd": "0010", "fwd_coded": "0011", "intra": "00011", "interp_coded_q": "00010",
        "fwd_coded_q": "000011", "bwd_coded_q": "000010", "intra_q": "000001"}
CBP = {60: "111", 4: "1101", 8: "1100", 16: "1011", 32: "1010", 12: "10011", 48: "10010",
       20: "10001", 40: "10000", 28: "01111", 44: "01110", 52: "01101", 56: "01100",
       1: "01011", 61: "01010", 2: "01001", 62: "01000", 24: "001111", 36: "001110",
       3: "001101", 63: "001100"}
MOTION = ["1", "01", "001", "0001", "000011", "0000101", "0000100", "0000011",
          "000001011", "000001010", "000001001", "0000010001", "0000010000",
          "0000001111", "0000001110", "0000001101", "0000001100"]


def zigzag():
    order = []
    for s in range(15):
        cells = [(y, s - y) for y in range(8) if 0 <= s - y < 8]
        if s % 2 == 0:
            cells.reverse()          # even diagonals run upwards
        order += [y * 8 + x for y, x in cells]
    return order


ZZ = zigzag()
A = [[(math.sqrt(0.5) if u == 0 else 1.0) * 0.5 * math.cos((2 * x + 1) * u * math.pi / 16)
      for x in range(8)] for u in range(8)]
AT = [list(r) for r in zip(*A)]


def mat8(a, b):
    bt = list(zip(*b))
    return [[sum(p * q for p, q in zip(r, c)) for c in bt] for r in a]


def fdct(block):  # 64 values, raster
    rows = [block[i * 8:i * 8 + 8] for i in range(8)]
    return [v for r in mat8(mat8(A, rows), AT) for v in r]


def idct(coef):
    rows = [coef[i * 8:i * 8 + 8] for i in range(8)]
    out = []
    for r in mat8(mat8(AT, rows), A):
        for v in r:
            v = int(math.floor(v + 0.5))
            out.append(-256 if v < -256 else 255 if v > 255 else v)
    return out


def mismatch(f):
    f = [max(-2048, min(2047, v)) for v in f]
    if sum(f) % 2 == 0:
        f[63] += -1 if f[63] & 1 else 1
    return f


# ---------------------------------------------------------------- planes


class Plane:
    def __init__(self, w, h, data=None):
        self.w, self.h = w, h
        self.d = bytearray(data) if data is not None else bytearray(w * h)

    def block(self, x, y, bw, bh):
        return [self.d[(y + j) * self.w + x + i] for j in range(bh) for i in range(bw)]

    def put(self, x, y, bw, bh, vals):
        k = 0
        for j in range(bh):
            o = (y + j) * self.w + x
            for i in range(bw):
                self.d[o + i] = vals[k]
                k += 1


class Field:
    def __init__(self, y, cb, cr):
        self.p = [y, cb, cr]


def split_fields(frame, w, h):  # -> [top, bottom]
    ys, cs = w * h, (w // 2) * (h // 2)
    planes = [(frame[:ys], w, h), (frame[ys:ys + cs], w // 2, h // 2),
              (frame[ys + cs:ys + 2 * cs], w // 2, h // 2)]
    return [Field(*[Plane(pw, ph // 2, b"".join(d[(2 * r + par) * pw:(2 * r + par + 1) * pw]
                                                for r in range(ph // 2))) for d, pw, ph in planes])
            for par in (0, 1)]


def frame_of(frame, w, h):
    ys, cs = w * h, (w // 2) * (h // 2)
    return Field(Plane(w, h, frame[:ys]), Plane(w // 2, h // 2, frame[ys:ys + cs]),
                 Plane(w // 2, h // 2, frame[ys + cs:ys + 2 * cs]))


def weave(top, bot):
    data = bytearray()
    for k in range(3):
        t, b = top.p[k], bot.p[k]
        for r in range(t.h):
            data += t.d[r * t.w:(r + 1) * t.w]
            data += b.d[r * b.w:(r + 1) * b.w]
    return bytes(data)


def predict(ref, x, y, bw, bh, mvx, mvy):
    """Half-sample prediction of a bw x bh block at (x, y) displaced by (mvx, mvy) half samples."""
    ix, iy = x + (mvx >> 1), y + (mvy >> 1)
    hx, hy = mvx & 1, mvy & 1
    if ix < 0 or iy < 0 or ix + bw + hx > ref.w or iy + bh + hy > ref.h:
        raise ValueError("vector leaves the field")
    w, d = ref.w, ref.d
    out = []
    for j in range(bh):
        o = (iy + j) * w + ix
        o2 = o + w * hy
        for i in range(bw):
            a = d[o + i]
            if hx and hy:
                out.append((a + d[o + i + 1] + d[o2 + i] + d[o2 + i + 1] + 2) >> 2)
            elif hx:
                out.append((a + d[o + i + 1] + 1) >> 1)
            elif hy:
                out.append((a + d[o2 + i] + 1) >> 1)
            else:
                out.append(a)
    return out


def trunc_half(v):
    return int(v / 2)


# ---------------------------------------------------------------- encoder


class Encoder:
    def __init__(self, w, h, matrices=False):
        self.w, self.h = w, h
        # Weights in raster order; loaded in the sequence header in scan order.
        self.wi = [16] * 64
        self.wn = [16] * 64
        self.load_non_intra = matrices
        if matrices:
            for k in range(1, 64):
                self.wi[ZZ[k]] = 16 + k % 5
            for k in range(64):
                self.wn[ZZ[k]] = 16 + k % 7
        self.wi[0] = 8
        self.mbw = w // 16
        self.mbh = h // 32
        self.bits = Bits()
        self.rng = 12345
        self.qcode = 4
        self.fcode = (3, 2)
        self.ph = h // 2                         # luma rows of the picture being coded

    def rand(self, n):
        self.rng = (self.rng * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.rng >> 8) % n

    # --- headers
    def sequence(self):
        b = self.bits
        b.start(0xB3)
        b.put(self.w, 12); b.put(self.h, 12); b.put(2, 4); b.put(3, 4)
        b.put(12500, 18); b.put(1, 1); b.put(112, 10); b.put(0, 1)
        b.put(1, 1)                              # load_intra_quantiser_matrix
        for k in range(64):
            b.put(self.wi[ZZ[k]], 8)
        b.put(1 if self.load_non_intra else 0, 1)
        if self.load_non_intra:
            for k in range(64):
                b.put(self.wn[ZZ[k]], 8)
        b.start(0xB5)
        b.put(1, 4); b.put(0x48, 8); b.put(0, 1); b.put(1, 2); b.put(0, 2); b.put(0, 2)
        b.put(0, 12); b.put(1, 1); b.put(0, 8); b.put(0, 1); b.put(0, 2); b.put(0, 5)

    def gop(self, closed, frame_no):
        b = self.bits
        b.start(0xB8)
        secs, pics = divmod(frame_no, 25)
        b.put(0, 1); b.put(0, 5); b.put(0, 6); b.put(1, 1); b.put(secs, 6); b.put(pics, 6)
        b.put(1 if closed else 0, 1); b.put(0, 1)

    def picture(self, tref, ptype, structure):
        """structure 1/2: a field (top_field_first 0); 3: a frame of a top-first
        interlaced sequence (top_field_first 1). frame_pred_frame_dct is 1 in
        both, so a frame predicts and transforms as a frame."""
        b = self.bits
        b.start(0x00)
        b.put(tref, 10); b.put(ptype, 3); b.put(0xFFFF, 16)
        if ptype in (2, 3):
            b.put(0, 1); b.put(7, 3)
        if ptype == 3:
            b.put(0, 1); b.put(7, 3)
        b.put(0, 1)
        b.start(0xB5)
        fh, fv = self.fcode
        fw = (fh, fv) if ptype in (2, 3) else (15, 15)
        bw = (fh, fv) if ptype == 3 else (15, 15)
        b.put(8, 4); b.put(fw[0], 4); b.put(fw[1], 4); b.put(bw[0], 4); b.put(bw[1], 4)
        b.put(0, 2)                              # intra_dc_precision 8 bits
        b.put(structure, 2)
        b.put(1 if structure == 3 else 0, 1)     # top_field_first: 0 in field pictures
        b.put(1, 1)                              # frame_pred_frame_dct
        b.put(0, 1); b.put(0, 1); b.put(0, 1); b.put(0, 1)
        b.put(0, 1); b.put(0, 1); b.put(0, 1); b.put(0, 1)

    # --- block coding
    def code_coeffs(self, qf, first):
        """qf in raster order; AC (or all, non-intra) by escapes, then end of block."""
        b = self.bits
        run = 0
        for k in range(first, 64):
            v = qf[ZZ[k]]
            if v == 0:
                run += 1
                continue
            b.code("000001"); b.put(run, 6); b.put(v & 0xFFF, 12)
            run = 0
        b.code("10")

    def intra_block(self, src, comp):
        qs = 2 * self.qcode
        f = fdct(src)
        dc = max(0, min(255, int(math.floor(f[0] / 8 + 0.5))))
        qf = [0] * 64
        qf[0] = dc
        wi = self.wi
        for k in range(1, 64):
            v = int(math.floor(abs(f[k]) * 16 / (wi[k] * qs) + 0.5))
            qf[k] = max(-2047, min(2047, v if f[k] >= 0 else -v))
        diff = dc - self.dcpred[comp]
        self.dcpred[comp] = dc
        size = 0 if diff == 0 else abs(diff).bit_length()
        self.bits.code((DC_LUMA if comp == 0 else DC_CHROMA)[size])
        if size:
            self.bits.put(diff if diff > 0 else diff + (1 << size) - 1, size)
        self.code_coeffs(qf, 1)
        deq = [dc * 8] + [(qf[k] * wi[k] * qs * 2) // 32 if qf[k] >= 0 else -((-qf[k] * wi[k] * qs * 2) // 32)
                          for k in range(1, 64)]
        return [max(0, min(255, v)) for v in idct(mismatch(deq))]

    def inter_quant(self, src, pred):
        qs = 2 * self.qcode
        f = fdct([s - p for s, p in zip(src, pred)])
        qf = []
        for v, w in zip(f, self.wn):
            q = int(abs(v) * 16 / (w * qs))
            qf.append(max(-2047, min(2047, q if v >= 0 else -q)))
        return qf

    def inter_recon(self, qf, pred):
        qs = 2 * self.qcode
        deq = []
        for q, w in zip(qf, self.wn):
            if q == 0:
                deq.append(0)
            else:
                m = ((2 * abs(q) + 1) * w * qs) // 32
                deq.append(m if q > 0 else -m)
        res = idct(mismatch(deq))
        return [max(0, min(255, p + r)) for p, r in zip(pred, res)]

    # --- macroblock helpers
    def blocks_of(self, field, mx, my):
        y = field.p[0]
        lum = [y.block(mx * 16 + (i & 1) * 8, my * 16 + (i >> 1) * 8, 8, 8) for i in range(4)]
        return lum + [field.p[1].block(mx * 8, my * 8, 8, 8), field.p[2].block(mx * 8, my * 8, 8, 8)]

    def store(self, rec, mx, my, blocks):
        for i in range(4):
            rec.p[0].put(mx * 16 + (i & 1) * 8, my * 16 + (i >> 1) * 8, 8, 8, blocks[i])
        rec.p[1].put(mx * 8, my * 8, 8, 8, blocks[4])
        rec.p[2].put(mx * 8, my * 8, 8, 8, blocks[5])

    def mc(self, ref, mx, my, mv, part=None):
        """Prediction of the six blocks. part None: 16x16 from ref/mv; else a list of
        two (ref, mv) for the upper and lower 16x8 halves."""
        halves = [(ref, mv, 0, 16)] if part is None else [(part[0][0], part[0][1], 0, 8),
                                                            (part[1][0], part[1][1], 8, 8)]
        yb = [0] * 256
        cb = [0] * 64
        cr = [0] * 64
        for rf, (vx, vy), y0, hh in halves:
            p = predict(rf.p[0], mx * 16, my * 16 + y0, 16, hh, vx, vy)
            for j in range(hh):
                yb[(y0 + j) * 16:(y0 + j + 1) * 16] = p[j * 16:(j + 1) * 16]
            cvx, cvy = trunc_half(vx), trunc_half(vy)
            for plane, dst in ((1, cb), (2, cr)):
                p = predict(rf.p[plane], mx * 8, my * 8 + y0 // 2, 8, hh // 2, cvx, cvy)
                dst[(y0 // 2) * 8:(y0 // 2 + hh // 2) * 8] = p
        lum = [[yb[(by * 8 + j) * 16 + bx * 8 + i] for j in range(8) for i in range(8)]
               for by in (0, 1) for bx in (0, 1)]
        return lum + [cb, cr]

    def average(self, a, b):
        return [[(x + y + 1) >> 1 for x, y in zip(pa, pb)] for pa, pb in zip(a, b)]

    def pick_vector(self, mx, my, hh, y0):
        """A pseudo-random vector whose block stays inside the field."""
        fh, fv = self.fcode
        lim_h, lim_v = 16 << (fh - 1), 16 << (fv - 1)
        while True:
            vx = self.rand(2 * lim_h) - lim_h
            vy = self.rand(2 * lim_v) - lim_v
            if self.rand(3) == 0:
                vx, vy = vx // 4, vy // 4
            if self.fits(mx * 16, my * 16 + y0, 16, hh, vx, vy, 1) and \
                    self.fits(mx * 8, my * 8 + y0 // 2, 8, hh // 2, trunc_half(vx), trunc_half(vy), 2):
                return vx, vy

    def motion_fits(self, mx, my, motion):
        """Whether a field-motion B prediction fits at this macroblock."""
        dirs, _, _, vecs = motion
        return all(self.fits(mx * 16, my * 16, 16, 16, vx, vy, 1) and
                   self.fits(mx * 8, my * 8, 8, 8, trunc_half(vx), trunc_half(vy), 2)
                   for s in dirs for vx, vy in vecs[s])

    def fits(self, x, y, bw, bh, vx, vy, div):
        ix, iy = x + (vx >> 1), y + (vy >> 1)
        return ix >= 0 and iy >= 0 and ix + bw + (vx & 1) <= self.w // div and \
            iy + bh + (vy & 1) <= self.ph // div

    def code_vector(self, s, r, vec):
        """Codes vec against PMV[r][s] (horizontal then vertical) and updates it."""
        for t in (0, 1):
            f = self.fcode[t]
            rsize = f - 1
            fval = 1 << rsize
            lo, hi, rng = -16 * fval, 16 * fval - 1, 32 * fval
            delta = vec[t] - self.pmv[r][s][t]
            if delta < lo:
                delta += rng
            elif delta > hi:
                delta -= rng
            if delta == 0:
                self.bits.code(MOTION[0])
            else:
                a = abs(delta) - 1
                code = (a >> rsize) + 1
                self.bits.code(MOTION[code]); self.bits.put(0 if delta > 0 else 1, 1)
                if rsize:
                    self.bits.put(a & (fval - 1), rsize)
            self.pmv[r][s][t] = vec[t]

    def code_motion(self, s, kind, sel, vecs):
        """field_motion_type, then the vectors of direction s with their field selects."""
        if kind == "field":
            self.bits.put(sel[0], 1)
            self.code_vector(s, 0, vecs[0])
            self.pmv[1][s] = list(self.pmv[0][s])
        else:
            for r in (0, 1):
                self.bits.put(sel[r], 1)
                self.code_vector(s, r, vecs[r])

    def reset_pmv(self):
        self.pmv = [[[0, 0], [0, 0]], [[0, 0], [0, 0]]]

    def reset_dc(self):
        self.dcpred = [128, 128, 128]

    # --- one field picture
    def field_picture(self, src, ptype, structure, refs_fwd, refs_bwd, ip_sel):
        """refs_*: (top, bottom) reconstructed fields for field select 0/1, or None.
        ip_sel: for the P field of an I/P frame, the only field select allowed."""
        b = self.bits
        rec = Field(*[Plane(p.w, p.h) for p in src.p])
        parity = 0 if structure == 1 else 1
        for my in range(self.mbh):
            starts = [0, 5] if my == 2 else [0]          # row 2 has a second slice
            for si, x_start in enumerate(starts):
                x_end = starts[si + 1] if si + 1 < len(starts) else self.mbw
                b.start(my + 1)
                b.put(self.qcode, 5); b.put(0, 1)
                self.reset_pmv(); self.reset_dc()
                prev = None                              # B: motion of the previous macroblock
                last = -1
                for mx in range(x_start, x_end):
                    k = my * self.mbw + mx + 7 * (ptype + structure)
                    edge = mx == x_start or mx == x_end - 1
                    if not edge and k % 7 == 3:
                        if ptype == 2 and ip_sel is None:
                            # P skip: zero vector from the field of the same parity
                            self.store(rec, mx, my, self.mc(refs_fwd[parity], mx, my, (0, 0)))
                            self.reset_pmv(); self.reset_dc()
                            continue
                        # B skip: the previous macroblock's directions with the vector
                        # predictors, from the fields of the same parity
                        if ptype == 3 and prev is not None:
                            skip = (prev[0], "field", {s: [parity] for s in prev[0]},
                                    {s: [tuple(self.pmv[0][s])] for s in prev[0]})
                            if self.motion_fits(mx, my, skip):
                                self.store(rec, mx, my, self.b_prediction(mx, my, skip, refs_fwd, refs_bwd))
                                self.reset_dc()
                                continue
                    inc = mx - last
                    if inc not in MBA:
                        raise ValueError("address increment %d" % inc)
                    b.code(MBA[inc])
                    last = mx
                    quant = k % 9 == 4
                    newq = (3 if self.qcode != 3 else 6) if quant else 0
                    if ptype == 1 or k % 11 == 5:
                        self.intra_macroblock(src, rec, mx, my, ptype, quant, newq)
                        prev = None
                        continue
                    self.reset_dc()
                    if ptype == 2:
                        self.p_macroblock(src, rec, mx, my, k, quant, newq, refs_fwd, parity, ip_sel)
                    else:
                        prev = self.b_macroblock(src, rec, mx, my, k, quant, newq, refs_fwd, refs_bwd)
        return rec

    def intra_macroblock(self, src, rec, mx, my, ptype, quant, newq):
        table = MB_I if ptype == 1 else (MB_P if ptype == 2 else MB_B)
        self.bits.code(table["intra_q" if quant else "intra"])
        if quant:
            self.qcode = newq
            self.bits.put(self.qcode, 5)
        self.reset_pmv()
        blocks = self.blocks_of(src, mx, my)
        self.store(rec, mx, my, [self.intra_block(blk, 0 if i < 4 else i - 3) for i, blk in enumerate(blocks)])

    # --- one frame picture (frame prediction, frame DCT)
    def frame_picture(self, src, ptype, fwd, bwd):
        """src, fwd, bwd: frames as Field objects of full-height planes (fwd/bwd
        the reference frames, or None). One slice per row, the third split."""
        b = self.bits
        self.ph = self.h
        rec = Field(*[Plane(p.w, p.h) for p in src.p])
        for my in range(self.h // 16):
            starts = [0, 4] if my == 2 else [0]
            for si, x_start in enumerate(starts):
                x_end = starts[si + 1] if si + 1 < len(starts) else self.mbw
                b.start(my + 1)
                b.put(self.qcode, 5); b.put(0, 1)
                self.reset_pmv(); self.reset_dc()
                for mx in range(x_start, x_end):
                    k = my * self.mbw + mx + 5 * ptype
                    b.code(MBA[mx + 1 if mx == x_start else 1])
                    quant = k % 9 == 4
                    newq = (3 if self.qcode != 3 else 6) if quant else 0
                    if ptype == 1 or k % 11 == 5:
                        self.intra_macroblock(src, rec, mx, my, ptype, quant, newq)
                        continue
                    self.reset_dc()
                    dirs = (0,) if ptype == 2 else [(0,), (1,), (0, 1)][k % 3]
                    vecs = {s: self.pick_vector(mx, my, 16, 0) for s in dirs}
                    preds = [self.mc(ref, mx, my, vecs[s]) for s, ref in ((0, fwd), (1, bwd)) if s in dirs]
                    pred = preds[0] if len(preds) == 1 else self.average(preds[0], preds[1])
                    if ptype == 2:
                        name, table = "mc", MB_P
                    else:
                        name, table = {(0,): "fwd", (1,): "bwd", (0, 1): "interp"}[dirs], MB_B

                    def vectors():
                        for s in dirs:
                            self.code_vector(s, 0, vecs[s])
                            self.pmv[1][s] = list(self.pmv[0][s])
                    if not self.code_residual(src, pred, name + "_coded", quant, newq, table, mx, my, rec, "",
                                              vectors):
                        b.code(table[name]); vectors()
                        self.store(rec, mx, my, pred)
        self.ph = self.h // 2
        return rec

    def choose_motion(self, mx, my, kind, ip_sel=None):
        """Field selects and vectors of one direction: one of each for field
        motion, two (upper and lower half) for 16x8."""
        if kind == "field":
            sel = [self.rand(2)]
            vecs = [self.pick_vector(mx, my, 16, 0)]
        else:
            sel = [self.rand(2), self.rand(2)]
            vecs = [self.pick_vector(mx, my, 8, 0), self.pick_vector(mx, my, 8, 8)]
        if ip_sel is not None:
            sel = [ip_sel] * len(sel)
        return sel, vecs

    def motion_prediction(self, mx, my, refs, kind, sel, vecs):
        if kind == "field":
            return self.mc(refs[sel[0]], mx, my, vecs[0])
        return self.mc(None, mx, my, None, part=[(refs[sel[0]], vecs[0]), (refs[sel[1]], vecs[1])])

    def code_residual(self, src, pred, mbtype, quant, newq, table, mx, my, rec, motion_type, vectors):
        """A coded inter macroblock: type, motion type, quantiser, vectors, pattern,
        blocks. Returns False, writing nothing, when no block has a coefficient."""
        blocks = self.blocks_of(src, mx, my)
        old_q = self.qcode
        if quant:
            self.qcode = newq
        qfs = [self.inter_quant(s, p) for s, p in zip(blocks, pred)]
        cbp = sum(32 >> i for i, q in enumerate(qfs) if any(q))
        if cbp == 0:
            self.qcode = old_q
            return False
        if cbp not in CBP:
            cbp = 63
        for i in range(6):
            if cbp & (32 >> i) and not any(qfs[i]):
                qfs[i][0] = 1
        self.bits.code(table[mbtype + ("_q" if quant else "")])
        self.bits.code(motion_type)
        if quant:
            self.bits.put(self.qcode, 5)
        vectors()
        self.bits.code(CBP[cbp])
        out = []
        for i in range(6):
            if cbp & (32 >> i):
                self.code_coeffs(qfs[i], 0)
                out.append(self.inter_recon(qfs[i], pred[i]))
            else:
                out.append(pred[i])
        self.store(rec, mx, my, out)
        return True

    def p_macroblock(self, src, rec, mx, my, k, quant, newq, refs, parity, ip_sel):
        b = self.bits
        if k % 13 == 7 and ip_sel is None:
            # no motion compensation: zero vector from the field of the same parity
            pred = self.mc(refs[parity], mx, my, (0, 0))
            self.reset_pmv()
            if self.code_residual(src, pred, "nomc_coded", quant, newq, MB_P, mx, my, rec, "", lambda: None):
                return
            # nothing to code: an MC macroblock with a zero vector predicts the same
            b.code(MB_P["mc"]); b.code("01")
            self.code_motion(0, "field", [parity], [(0, 0)])
            self.store(rec, mx, my, pred)
            return
        kind = "16x8" if k % 5 == 2 else "field"
        sel, vecs = self.choose_motion(mx, my, kind, ip_sel)
        pred = self.motion_prediction(mx, my, refs, kind, sel, vecs)
        mt = "01" if kind == "field" else "10"
        vectors = lambda: self.code_motion(0, kind, sel, vecs)
        if not self.code_residual(src, pred, "mc_coded", quant, newq, MB_P, mx, my, rec, mt, vectors):
            b.code(MB_P["mc"]); b.code(mt); vectors()
            self.store(rec, mx, my, pred)

    def b_prediction(self, mx, my, motion, refs_fwd, refs_bwd):
        dirs, kind, sel, vecs = motion
        preds = []
        for s, refs in ((0, refs_fwd), (1, refs_bwd)):
            if s in dirs:
                preds.append(self.motion_prediction(mx, my, refs, kind, sel[s], vecs[s]))
        return preds[0] if len(preds) == 1 else self.average(preds[0], preds[1])

    def b_macroblock(self, src, rec, mx, my, k, quant, newq, refs_fwd, refs_bwd):
        b = self.bits
        dirs = [(0,), (1,), (0, 1)][k % 3]
        kind = "16x8" if k % 5 == 2 else "field"
        sel, vecs = {}, {}
        for s in dirs:
            sel[s], vecs[s] = self.choose_motion(mx, my, kind)
        motion = (dirs, kind, sel, vecs)
        pred = self.b_prediction(mx, my, motion, refs_fwd, refs_bwd)
        name = {(0,): "fwd", (1,): "bwd", (0, 1): "interp"}[dirs]
        mt = "01" if kind == "field" else "10"

        def vectors():
            for s in dirs:
                self.code_motion(s, kind, sel[s], vecs[s])
        if not self.code_residual(src, pred, name + "_coded", quant, newq, MB_B, mx, my, rec, mt, vectors):
            b.code(MB_B[name]); b.code(mt); vectors()
            self.store(rec, mx, my, pred)
        return motion


def main(argv):
    if len(argv) < 6:
        sys.exit(__doc__)
    w, h = int(argv[2]), int(argv[3])
    bottom_first = "bff" in argv[6:]
    mixed = "mixed" in argv[6:]
    if mixed and bottom_first:
        sys.exit("mixed streams are top field first")
    if w % 16 or h % 32:
        sys.exit("width must be a multiple of 16 and height of 32")
    fsize = w * h * 3 // 2
    data = open(argv[1], "rb").read()
    frames = [data[i * fsize:(i + 1) * fsize] for i in range(len(data) // fsize)]
    if len(frames) < 13:
        sys.exit("need 13 frames, got %d" % len(frames))
    enc = Encoder(w, h, "matrices" in argv[6:])
    first_s, second_s = (2, 1) if bottom_first else (1, 2)
    # (display index, type) in coding order; GOP 2 starts at display 7.
    gop1 = [(0, 1), (3, 2), (1, 3), (2, 3), (6, 2), (4, 3), (5, 3)]
    gop2 = [(9, 1), (7, 3), (8, 3), (12, 2), (10, 3), (11, 3)]
    # "mixed": these display indices are frame pictures, the rest field pairs
    # (GOP 1: an I frame, a P pair, B frame, B pair, P frame, B pair, B frame;
    # GOP 2: an I/I pair whose leading B-pictures, a frame and a pair, refer
    # back to the P frame).
    frame_pictures = {0, 1, 5, 6, 7, 10} if mixed else set()
    recon = {}
    past = future = None          # reconstructed (top, bottom) of the reference frames
    enc.sequence()
    for gi, gop in enumerate((gop1, gop2)):
        base = 0 if gi == 0 else 7
        enc.gop(gi == 0, base)
        for disp, ptype in gop:
            fields = split_fields(frames[disp], w, h)
            if disp in frame_pictures:
                enc.picture(disp - base, ptype, 3)
                as_frame = lambda f: f and frame_of(weave(f[0], f[1]), w, h)
                fwd, bwd = (past, future) if ptype == 3 else (future, None)
                rec_frame = enc.frame_picture(frame_of(frames[disp], w, h), ptype, as_frame(fwd), as_frame(bwd))
                recon[disp] = b"".join(bytes(p.d) for p in rec_frame.p)
                if ptype in (1, 2):
                    past, future = future, tuple(split_fields(recon[disp], w, h))
                continue
            order = (1, 0) if bottom_first else (0, 1)
            rec = [None, None]
            if ptype in (1, 2):
                fwd_frame = future                                     # newest reference
            for n, par in enumerate(order):
                structure = first_s if n == 0 else second_s
                ftype = ptype
                ip_sel = None
                if ptype == 1 and gi == 0 and n == 1:
                    ftype, ip_sel = 2, order[0]                        # the I/P frame
                enc.picture(disp - base, ftype, structure)
                if ftype == 3:
                    refs_f, refs_b = past, future
                elif ftype == 2:
                    if n == 0:
                        refs_f = fwd_frame
                    else:
                        # second field: same frame's first field, and the previous
                        # reference frame's field of this parity
                        other = rec[order[0]]
                        prev_same = fwd_frame[par] if fwd_frame else other
                        refs_f = (other, prev_same) if par == 1 else (prev_same, other)
                    refs_b = None
                else:
                    refs_f = refs_b = None
                rec[par] = enc.field_picture(fields[par], ftype, structure, refs_f, refs_b, ip_sel)
            recon[disp] = weave(rec[0], rec[1])
            if ptype in (1, 2):
                past, future = future, (rec[0], rec[1])
    enc.bits.start(0xB7)
    open(argv[4], "wb").write(bytes(enc.bits.out))
    with open(argv[5], "wb") as f:
        for d in sorted(recon):
            f.write(recon[d])


if __name__ == "__main__":
    main(sys.argv)
