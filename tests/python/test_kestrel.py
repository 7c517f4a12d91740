"""The Python module against kestrel serve: the frames a script gets by
index, slice and iteration are byte for byte those serve writes, in every
pixel format; properties, settings, errors and the log as the C interface
gives them.

Environment: KESTREL_BINARY (the kestrel executable), KESTREL_SOURCE (the
source tree, for tools/make_fixtures.sh), KESTREL_LIBRARY and PYTHONPATH
(the library and the module under test)."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest

import numpy

import kestrel

BINARY = os.environ["KESTREL_BINARY"]
FIXTURES = os.path.join(os.path.dirname(BINARY), "kestrel-fixtures")


def setUpModule():
    global WORK
    with open(FIXTURES + ".log", "ab") as log:
        subprocess.run([os.path.join(os.environ["KESTREL_SOURCE"], "tools", "make_fixtures.sh"), FIXTURES],
                       stdout=log, stderr=log)
    WORK = tempfile.mkdtemp(prefix="kestrel-python.")


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


def make_project(name, fixture, *sets, data=None):
    """A project of the fixture (or of `data` written as its input) in its own folder."""
    folder = os.path.join(WORK, name)
    os.makedirs(folder, exist_ok=True)
    source = os.path.join(FIXTURES, fixture)
    if data is not None:
        source = os.path.join(folder, "in" + os.path.splitext(fixture)[1])
        with open(source, "wb") as f:
            f.write(data)
    subprocess.run([BINARY, "project", *sets, "-o", "p", source], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.path.join(folder, "p.kpf")


def served(project, fmt):
    """The frames kestrel serve writes, as bytes each."""
    out = subprocess.run([BINARY, "serve", "--threads", "1", "--format", fmt, "-o", "-", project],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    info = subprocess.run([BINARY, "serve", "--info", project], check=True, stdout=subprocess.PIPE).stdout.decode()
    size = [l.split() for l in info.splitlines() if l.startswith("size:")][0]
    w, h = int(size[1]), int(size[3])
    cw = (w + 1) // 2
    n = {"rgb24": w * h * 3, "yuv422p": w * h + 2 * cw * h, "yuv420p": w * h + 2 * cw * ((h + 1) // 2)}[fmt]
    if fmt == "rgb24":
        return [out[i:i + n] for i in range(0, len(out), n)]
    frames = []
    at = out.index(b"\n") + 1
    while at < len(out):
        body = out.index(b"\n", at) + 1
        frames.append(out[body:body + n])
        at = body + n
    return frames


def as_bytes(frame):
    if isinstance(frame, tuple):
        return b"".join(p.tobytes() for p in frame)
    return frame.tobytes()


class Frames(unittest.TestCase):
    def test_sequence_equals_serve_in_every_format(self):
        project = make_project("pulldown_swap", "es_pulldown.m2v", "--set", "Field_Operation=2")
        for fmt in ("yuv422p", "yuv420p", "rgb24"):
            with self.subTest(format=fmt):
                want = served(project, fmt)
                clip = kestrel.open(project, format=fmt)
                self.assertEqual(len(clip), len(want))
                self.assertEqual(clip.info["format"], fmt)
                # Random order, then negative indexes, slices and iteration.
                order = list(range(len(clip)))
                random.Random(7).shuffle(order)
                for n in order:
                    self.assertEqual(as_bytes(clip[n]), want[n], "frame %d" % n)
                self.assertEqual(as_bytes(clip[-1]), want[-1])
                view = clip[3:20:4]
                self.assertEqual(len(view), len(range(3, 20, 4)))
                self.assertEqual([as_bytes(f) for f in view], want[3:20:4])
                self.assertEqual(as_bytes(view[-2]), want[list(range(3, 20, 4))[-2]])
                self.assertEqual([as_bytes(f) for f in clip], want)
                with self.assertRaises(IndexError):
                    clip[len(clip)]
                clip.close()

    def test_planes_have_the_formats_shapes(self):
        project = make_project("progressive", "es_progressive.m2v")
        clip = kestrel.open(project)
        info = clip.info
        w, h = info["width"], info["height"]
        y, u, v = clip[0]
        self.assertEqual((y.shape, u.shape, v.shape), ((h, w), (h, (w + 1) // 2), (h, (w + 1) // 2)))
        self.assertEqual(y.dtype, numpy.uint8)
        clip.set_format("yuv420p")
        self.assertEqual(clip[0][1].shape, ((h + 1) // 2, (w + 1) // 2))
        clip.set_format("rgb24")
        self.assertEqual(clip[0].shape, (h, w, 3))
        self.assertEqual((info["fps_num"], info["fps_den"], info["field_order"]), (25, 1, "progressive"))
        with self.assertRaises(ValueError):
            clip.set_format("nv12")

    def test_threads_and_cache_keep_the_frames(self):
        project = make_project("vob", "vob_ac3.vob")
        want = served(project, "yuv422p")
        with kestrel.open(project, threads=4, cache_frames=6) as clip:
            for n in reversed(range(len(clip))):
                self.assertEqual(as_bytes(clip[n]), want[n], "frame %d" % n)


class Properties(unittest.TestCase):
    def test_props_of_pulldown(self):
        project = make_project("pulldown", "es_pulldown.m2v")
        clip = kestrel.open(project)
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                "frame=pict_type,repeat_pict", "-of", "csv=p=0",
                                os.path.join(FIXTURES, "es_pulldown.m2v")],
                               check=True, stdout=subprocess.PIPE).stdout.decode().split()
        pictures = [line.split(",") for line in probe if line]
        two = 0
        for n in range(len(clip)):
            p = clip.props(n)
            self.assertEqual(p["_PictType"], pictures[p["picture"]][0], "frame %d" % n)
            self.assertEqual(p["repeat_first_field"], pictures[p["picture"]][1] != "0", "frame %d" % n)
            self.assertEqual((p["_DurationNum"], p["_DurationDen"]), (1001, 30000))
            self.assertAlmostEqual(p["_AbsoluteTime"], n * 1001 / 30000)
            self.assertEqual((p["_SARNum"], p["_SARDen"]), clip.info["sample_aspect"])
            two += p["two_pictures"]
        self.assertGreater(two, 0)
        # A view numbers its frames from its start.
        self.assertEqual(clip[5:].props(0), clip.props(5))

    def test_picture_frames_are_serves_vfr(self):
        project = make_project("pulldown", "es_pulldown.m2v")
        folder = os.path.dirname(project)
        out = subprocess.run([BINARY, "serve", "--vfr", "--timecodes", "vfr.tc", "-o", "-", project], cwd=folder,
                             check=True, stdout=subprocess.PIPE).stdout
        clip = kestrel.open(project, picture_frames=1)
        self.assertEqual(out.count(b"FRAME\n"), len(clip))
        mine = os.path.join(folder, "python-vfr.tc")
        clip.write_timecodes(mine)
        with open(mine) as a, open(os.path.join(folder, "vfr.tc")) as b:
            times = a.read()
            self.assertEqual(times, b.read())
        ms = [float(t) for t in times.splitlines()[1:]]
        for n in range(len(clip)):
            p = clip.props(n)
            self.assertAlmostEqual(p["_AbsoluteTime"] * 1000, ms[n], places=3)
            self.assertFalse(p["two_pictures"])

    def test_timecodes_are_serves(self):
        project = make_project("pulldown", "es_pulldown.m2v")
        folder = os.path.dirname(project)
        subprocess.run([BINARY, "serve", "--frames", "4-20", "--timecodes", "serve.tc", "-o", os.devnull, project],
                       cwd=folder, check=True)
        clip = kestrel.open(project)
        mine = os.path.join(folder, "python.tc")
        clip[4:21].write_timecodes(mine)
        with open(mine) as a, open(os.path.join(folder, "serve.tc")) as b:
            self.assertEqual(a.read(), b.read())
        with self.assertRaises(ValueError):
            clip[::2].write_timecodes(mine)
        with self.assertRaises(kestrel.KestrelError) as e:
            clip.write_timecodes(os.path.join(folder, "no", "such.tc"))
        self.assertEqual(e.exception.code, kestrel.ERROR_IO)


class Indexing(unittest.TestCase):
    def test_index_gives_the_projects_frames(self):
        project = make_project("vob", "vob_ac3.vob")
        want = served(project, "rgb24")
        told = []
        clip = kestrel.index(os.path.join(FIXTURES, "vob_ac3.vob"), progress=told.append, format="rgb24")
        self.assertEqual([as_bytes(f) for f in clip], want)
        self.assertEqual(told[-1], 100)
        with self.assertRaises(kestrel.KestrelError) as e:
            kestrel.index([os.path.join(WORK, "none.vob")])
        self.assertEqual(e.exception.code, kestrel.ERROR_INPUT)

    def test_disc_choices_as_kestrel_project_takes_them(self):
        disc = os.path.join(FIXTURES, "dvd_disc")
        for name, args, choices in [
            ("title", ["--title", "2"], {"title": 2}),
            ("chapters", ["--title", "3", "--chapters", "2-4"], {"title": 3, "chapters": "2-4"}),
            ("chapter-pair", ["--title", "3", "--chapters", "2-4"], {"title": 3, "chapters": (2, 4)}),
            ("one-chapter", ["--chapters", "2"], {"chapters": 2}),
            ("window", ["--title", "3", "--chapters", "2-4", "--from", "5", "--to", "1.5"],
             {"title": 3, "chapters": "2-4", "from_frame": 5, "to_frame": "1.5"}),
        ]:
            with self.subTest(name):
                folder = os.path.join(WORK, "disc-" + name)
                os.makedirs(folder, exist_ok=True)
                subprocess.run([BINARY, "project", *args, "-o", "p", disc], cwd=folder, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                project = os.path.join(folder, "p.kpf")
                written = os.path.join(folder, "lib.kpf")
                told = []
                clip = kestrel.index(disc, format="rgb24", project=written, progress=told.append, **choices)
                with open(project, "rb") as a, open(written, "rb") as b:
                    self.assertEqual(a.read(), b.read())
                self.assertEqual([as_bytes(f) for f in clip], served(project, "rgb24"))
                last = told[-1]
                self.assertEqual((last, last.complete), (100, True))
                self.assertEqual(last.bytes_done, last.bytes_total)
                self.assertEqual(last.pictures_done, last.pictures_total)
                self.assertGreaterEqual(last.pictures_done, len(clip))
        with self.assertRaises(kestrel.KestrelError) as e:
            kestrel.index(disc, title=9)
        self.assertEqual(e.exception.code, kestrel.ERROR_ARGUMENT)
        self.assertIn("its titles are", str(e.exception))
        with self.assertRaises(ValueError):
            kestrel.index(disc, chapters="two")

    def test_progress_stops_the_indexing(self):
        with open(os.path.join(FIXTURES, "es_closed_gop.m2v"), "rb") as f:
            gops = f.read()
        long = os.path.join(WORK, "long.m2v")
        with open(long, "wb") as f:
            f.write(gops * 100)
        told = []

        def stop(at):
            told.append(at)
            return True

        try:
            kestrel.index(long, progress=stop)
            stopped = False
        except kestrel.KestrelError as e:
            self.assertEqual(e.code, kestrel.ERROR_CANCELLED)
            stopped = True
        # (A run that ended before the first call is not stopped by the last one.)
        self.assertEqual(len(told), 1)
        self.assertEqual(stopped, not told[0].complete)
        self.assertEqual(told[0].bytes_total, len(gops) * 100)
        self.assertLessEqual(told[0].bytes_done, told[0].bytes_total)

    def test_chosen_and_float_audio(self):
        folder = os.path.join(WORK, "disc-audio")
        os.makedirs(folder, exist_ok=True)
        disc = os.path.join(FIXTURES, "dvd_disc.iso")
        subprocess.run([BINARY, "project", "--title", "1", "--audio-lang", "fr", "-o", "p", disc], cwd=folder,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        [name] = [n for n in os.listdir(folder) if n.endswith(".wav")]
        with open(os.path.join(folder, name), "rb") as f:
            wav = f.read()
        pcm = numpy.frombuffer(wav[wav.index(b"data") + 8:], "<i2").reshape(-1, 2)
        clip = kestrel.index(disc, title=1, audio_lang="fr")
        sound = clip.audio()
        self.assertEqual(sound[:].tobytes(), pcm.tobytes())
        floats = clip.audio(dtype=numpy.float32)
        self.assertEqual(floats.dtype, numpy.float32)
        self.assertTrue(numpy.array_equal(floats[100:4100], pcm[100:4100].astype(numpy.float32) / 32768))
        self.assertFalse(floats.samples(len(floats), 5).any())
        with self.assertRaises(ValueError):
            clip.audio(dtype=numpy.float64)

    def test_cached_index_gives_the_same_frames(self):
        project = make_project("vob-cache", "vob_ac3.vob")
        want = served(project, "rgb24")
        folder = os.path.join(WORK, "index-cache")
        shutil.rmtree(folder, ignore_errors=True)
        for _ in range(2):  # written, then read
            clip = kestrel.index(os.path.join(FIXTURES, "vob_ac3.vob"), format="rgb24", cache=True, cache_dir=folder)
            self.assertEqual([as_bytes(f) for f in clip], want)
            self.assertEqual(len([n for n in os.listdir(folder) if n.endswith(".kic")]), 1)


    def test_audio_is_the_projects_wav(self):
        project = make_project("audio", "vob_ac3.vob", "--set", "Track_Number=0")
        folder = os.path.dirname(project)
        [name] = [n for n in os.listdir(folder) if n.endswith(".wav")]
        with open(os.path.join(folder, name), "rb") as f:
            wav = f.read()
        data = wav[wav.index(b"data") + 8:]
        sound = kestrel.open(project).audio(0)
        self.assertEqual((sound.sample_rate, sound.channels, len(sound)), (48000, 2, len(data) // 4))
        self.assertEqual(sound[:].tobytes(), data)
        self.assertEqual(sound[1001:2602].tobytes(), data[1001 * 4:2602 * 4])
        tail = sound.samples(len(sound) - 10, 30)
        self.assertEqual(tail[:10].tobytes(), data[-40:])
        self.assertFalse(tail[10:].any())
        with self.assertRaises(kestrel.KestrelError) as e:
            kestrel.open(project).audio(5)
        self.assertEqual(e.exception.code, kestrel.ERROR_NO_AUDIO)


class Failures(unittest.TestCase):
    def test_codes_and_reasons(self):
        with self.assertRaises(kestrel.KestrelError) as e:
            kestrel.open(os.path.join(WORK, "none.kpf"))
        self.assertEqual(e.exception.code, kestrel.ERROR_IO)
        self.assertIn("none.kpf", str(e.exception))
        text = os.path.join(WORK, "text.kpf")
        with open(text, "w") as f:
            f.write("hello\n")
        with self.assertRaises(kestrel.KestrelError) as e:
            kestrel.open(text)
        self.assertEqual(e.exception.code, kestrel.ERROR_PROJECT)
        with self.assertRaises(kestrel.KestrelError) as e:
            kestrel.open(make_project("progressive", "es_progressive.m2v"), threads=-1)
        self.assertEqual(e.exception.code, kestrel.ERROR_ARGUMENT)
        with self.assertRaises(TypeError):
            kestrel.open(text, thread=2)
        clip = kestrel.open(make_project("progressive", "es_progressive.m2v"))
        clip.close()
        with self.assertRaises(ValueError):
            clip[0]

    def test_damage_goes_to_the_log(self):
        with open(os.path.join(FIXTURES, "vob_ac3.vob"), "rb") as f:
            data = bytearray(f.read())
        # One bit a little after the start code of every fifth slice.
        slices = 0
        for i in range(len(data) - 40):
            if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1 and 1 <= data[i + 3] <= 0xAF:
                slices += 1
                if slices % 5 == 0:
                    data[i + 24] ^= 0x10
        project = make_project("damaged", "vob_ac3.vob", data=bytes(data))
        told = []
        clip = kestrel.open(project, log=lambda level, text: told.append((level, text)))
        for frame in clip:
            pass
        self.assertTrue(told)
        self.assertTrue(all(level == kestrel.LOG_WARNING and "damaged slice" in text for level, text in told), told)


if __name__ == "__main__":
    unittest.main()
