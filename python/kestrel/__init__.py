"""The frames of a KESTREL project file (.kpf) as numpy arrays.

    import kestrel
    clip = kestrel.open("title.kpf", threads=0, format="yuv422p")
    len(clip), clip.info["fps"]
    y, u, v = clip[100]          # planes of frame 100 (rgb24: one H x W x 3 array)
    for y, u, v in clip[10:20]:  # slices are views: nothing is decoded until a frame is asked for
        ...
    clip.props(100)["_PictType"]
    sound = clip.audio(0)        # track 1: sound.sample_rate, len(sound) samples
    pcm = sound[48000:96000]     # int16 array of samples x channels, the WAV's
    title = kestrel.index("VIDEO_TS", title=2, chapters="3-5", audio_lang="en")
    floats = title.audio(dtype="float32")[:48000]  # the chosen track, the WAV's samples / 32768

A thin layer over libkestrel's C interface (include/kestrel/kestrel.h) with
ctypes: frame n is frame n of Save AVI, as kestrel serve hands it out. The
library is found through $KESTREL_LIBRARY, then beside the installed
module, then by its soname.
"""

import collections.abc
import ctypes
import os

import numpy

__all__ = ["open", "index", "Source", "Audio", "Progress", "KestrelError", "library_version"]

OK = 0
ERROR_ARGUMENT = -1
ERROR_IO = -2
ERROR_PROJECT = -3
ERROR_INPUT = -4
ERROR_INPUT_CHANGED = -5
ERROR_DECODE = -6
ERROR_RANGE = -7
ERROR_MEMORY = -8
ERROR_INTERNAL = -9
ERROR_CANCELLED = -10
ERROR_NO_AUDIO = -11

LOG_ERROR, LOG_WARNING, LOG_INFO = 0, 1, 2
TRACK_CHOSEN = -1

_FORMATS = {"yuv422p": 1, "yuv420p": 2, "rgb24": 3}
_FIELD_ORDERS = {0: "progressive", 1: "top_first", 2: "bottom_first"}


class KestrelError(Exception):
    """A call of the library failed; `code` is its KESTREL_ERROR_* value."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


_LogCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p)


class _IndexProgress(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("complete", ctypes.c_int32),
        ("bytes_done", ctypes.c_int64),
        ("bytes_total", ctypes.c_int64),
        ("pictures_done", ctypes.c_int64),
        ("pictures_total", ctypes.c_int64),
        ("reserved", ctypes.c_uint8 * 64),
    ]


_ProgressCallback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_IndexProgress))


class _IndexOptions(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("title", ctypes.c_int32),
        ("first_chapter", ctypes.c_int32),
        ("last_chapter", ctypes.c_int32),
        ("angle", ctypes.c_int32),
        ("audio_track", ctypes.c_int32),
        ("audio_language", ctypes.c_char_p),
        ("project_path", ctypes.c_char_p),
        ("progress", _ProgressCallback),
        ("progress_user", ctypes.c_void_p),
        ("from_", ctypes.c_char_p),
        ("to", ctypes.c_char_p),
        ("reserved_ptr", ctypes.c_void_p * 2),
        ("reserved", ctypes.c_uint8 * 128),
    ]


class Progress(int):
    """How far index() got: the percent of the bytes read (an int), with
    bytes_done, bytes_total, pictures_done, pictures_total (an estimate
    until complete) and complete (the last call, the totals exact)."""

    def __new__(cls, told):
        percent = told.bytes_done * 100 // told.bytes_total if told.bytes_total > 0 else 0
        self = super().__new__(cls, percent)
        self.bytes_done = told.bytes_done
        self.bytes_total = told.bytes_total
        self.pictures_done = told.pictures_done
        self.pictures_total = told.pictures_total
        self.complete = bool(told.complete)
        return self


class _Settings(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("threads", ctypes.c_int32),
        ("cache_frames", ctypes.c_int32),
        ("idct_algorithm", ctypes.c_int32),
        ("yuvrgb_scale", ctypes.c_int32),
        ("picture_frames", ctypes.c_int32),
        ("index_cache", ctypes.c_int32),
        ("audio_drc", ctypes.c_int32),
        ("log", _LogCallback),
        ("log_user", ctypes.c_void_p),
        ("cache_dir", ctypes.c_char_p),
        ("reserved_ptr", ctypes.c_void_p * 3),
        ("audio_downmix", ctypes.c_int32),
        ("reserved", ctypes.c_uint8 * 124),
    ]


class _Info(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("fps_num", ctypes.c_int32),
        ("fps_den", ctypes.c_int32),
        ("frame_count", ctypes.c_int64),
        ("pixel_format", ctypes.c_int32),
        ("field_order", ctypes.c_int32),
        ("display_aspect_num", ctypes.c_int32),
        ("display_aspect_den", ctypes.c_int32),
        ("sample_aspect_num", ctypes.c_int32),
        ("sample_aspect_den", ctypes.c_int32),
        ("coded_width", ctypes.c_int32),
        ("coded_height", ctypes.c_int32),
    ]


class _Props(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("pict_type", ctypes.c_uint8),
        ("field_pict_type", ctypes.c_uint8 * 2),
        ("reserved_char", ctypes.c_uint8),
        ("field_based", ctypes.c_int32),
        ("top_field_first", ctypes.c_int32),
        ("repeat_first_field", ctypes.c_int32),
        ("progressive_frame", ctypes.c_int32),
        ("two_pictures", ctypes.c_int32),
        ("duration_num", ctypes.c_int64),
        ("duration_den", ctypes.c_int64),
        ("time_num", ctypes.c_int64),
        ("time_den", ctypes.c_int64),
        ("absolute_time", ctypes.c_double),
        ("sar_num", ctypes.c_int32),
        ("sar_den", ctypes.c_int32),
        ("file", ctypes.c_int32),
        ("chapter", ctypes.c_int32),
        ("block", ctypes.c_int64),
        ("picture", ctypes.c_int64),
        ("reserved", ctypes.c_uint8 * 64),
    ]


class _AudioInfo(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("sample_rate", ctypes.c_int32),
        ("channels", ctypes.c_int32),
        ("bits_per_sample", ctypes.c_int32),
        ("block_align", ctypes.c_int32),
        ("reserved_int", ctypes.c_int32),
        ("sample_count", ctypes.c_int64),
        ("reserved", ctypes.c_uint8 * 64),
    ]


def _library_path():
    given = os.environ.get("KESTREL_LIBRARY")
    if given:
        return given
    try:
        from . import _location  # written by cmake --install

        beside = os.path.join(os.path.dirname(__file__), _location.LIBRARY)
        if os.path.exists(beside):
            return beside
    except ImportError:
        pass
    return "libkestrel.so.1"


_lib = None


def _library():
    global _lib
    if _lib is not None:
        return _lib
    lib = ctypes.CDLL(_library_path())
    src = ctypes.c_void_p
    lib.kestrel_version.restype = ctypes.c_int
    lib.kestrel_error_string.argtypes = [ctypes.c_int]
    lib.kestrel_error_string.restype = ctypes.c_char_p
    lib.kestrel_default_settings.argtypes = [ctypes.POINTER(_Settings)]
    lib.kestrel_default_settings.restype = None
    lib.kestrel_open2.argtypes = [ctypes.POINTER(src), ctypes.c_char_p, ctypes.POINTER(_Settings)]
    lib.kestrel_open2.restype = ctypes.c_int
    lib.kestrel_default_index_options.argtypes = [ctypes.POINTER(_IndexOptions)]
    lib.kestrel_default_index_options.restype = None
    lib.kestrel_index2.argtypes = [
        ctypes.POINTER(src),
        ctypes.POINTER(ctypes.c_char_p),
        ctypes.c_size_t,
        ctypes.POINTER(_Settings),
        ctypes.POINTER(_IndexOptions),
    ]
    lib.kestrel_index2.restype = ctypes.c_int
    lib.kestrel_set_format.argtypes = [src, ctypes.c_int32]
    lib.kestrel_set_format.restype = ctypes.c_int
    lib.kestrel_get_info.argtypes = [src]
    lib.kestrel_get_info.restype = ctypes.POINTER(_Info)
    lib.kestrel_get_frame.argtypes = [
        src,
        ctypes.c_int64,
        ctypes.POINTER(ctypes.c_void_p),
        ctypes.POINTER(ctypes.c_ssize_t),
    ]
    lib.kestrel_get_frame.restype = ctypes.c_int
    lib.kestrel_get_frame_props.argtypes = [src, ctypes.c_int64, ctypes.POINTER(_Props)]
    lib.kestrel_get_frame_props.restype = ctypes.c_int
    lib.kestrel_write_timecodes.argtypes = [src, ctypes.c_char_p, ctypes.c_int64, ctypes.c_int64]
    lib.kestrel_write_timecodes.restype = ctypes.c_int
    lib.kestrel_get_audio_info.argtypes = [src, ctypes.c_int32, ctypes.POINTER(_AudioInfo)]
    lib.kestrel_get_audio_info.restype = ctypes.c_int
    lib.kestrel_get_audio.argtypes = [src, ctypes.c_int32, ctypes.c_int64, ctypes.c_int64, ctypes.c_void_p]
    lib.kestrel_get_audio.restype = ctypes.c_int
    lib.kestrel_get_audio_float.argtypes = [src, ctypes.c_int32, ctypes.c_int64, ctypes.c_int64, ctypes.c_void_p]
    lib.kestrel_get_audio_float.restype = ctypes.c_int
    lib.kestrel_last_error.argtypes = [src]
    lib.kestrel_last_error.restype = ctypes.c_char_p
    lib.kestrel_close.argtypes = [src]
    lib.kestrel_close.restype = None
    _lib = lib
    return lib


def library_version():
    """The loaded library's version as (major, minor, patch)."""
    v = _library().kestrel_version()
    return (v // 10000, v // 100 % 100, v % 100)


class _Handle:
    """The C source, shared by a Source and the views sliced from it."""

    def __init__(self, path, settings, log, inputs=None, progress=None, choices=None):
        lib = _library()
        self.lib = lib
        self.ptr = ctypes.c_void_p()
        self._messages = []
        s = _Settings()
        lib.kestrel_default_settings(ctypes.byref(s))
        for key, value in settings.items():
            if key == "cache_dir":
                # Kept for the call: the library reads it only while indexing.
                self._cache_dir = None if value is None else os.fsencode(value)
                s.cache_dir = self._cache_dir
            else:
                setattr(s, key, int(value))

        def told(_user, level, text):
            message = text.decode("utf-8", "replace")
            if level == LOG_ERROR:
                self._messages.append(message)
            if log is not None:
                log(level, message)

        # Kept for the source's life: the library calls it until close.
        self._log = _LogCallback(told)
        s.log = self._log
        if inputs is None:
            rc = lib.kestrel_open2(ctypes.byref(self.ptr), os.fsencode(path), ctypes.byref(s))
        else:
            names = (ctypes.c_char_p * len(inputs))(*[os.fsencode(i) for i in inputs])
            o = _IndexOptions()
            lib.kestrel_default_index_options(ctypes.byref(o))
            for key, value in (choices or {}).items():
                setattr(o, key, value)
            if progress is not None:
                told = _ProgressCallback(lambda _user, at: 1 if progress(Progress(at.contents)) else 0)
                o.progress = told
            rc = lib.kestrel_index2(ctypes.byref(self.ptr), names, len(inputs), ctypes.byref(s), ctypes.byref(o))
        if rc != OK:
            why = self._messages[-1] if self._messages else lib.kestrel_error_string(rc).decode()
            raise KestrelError(rc, why)

    def last_logged(self):
        return self._messages[-1] if self._messages else ""

    def fail(self, rc):
        text = self.lib.kestrel_last_error(self.ptr).decode("utf-8", "replace")
        raise KestrelError(rc, text or self.lib.kestrel_error_string(rc).decode())

    def fail_logged(self, rc):
        """Raises for a call whose reason went to the log."""
        raise KestrelError(rc, self.last_logged() or self.lib.kestrel_error_string(rc).decode())

    def close(self):
        if getattr(self, "ptr", None):
            self.lib.kestrel_close(self.ptr)
            self.ptr = ctypes.c_void_p()

    def __del__(self):
        self.close()


class Source(collections.abc.Sequence):
    """The frames of a project: len(), indexing (negative too), slices (views
    over the same source) and iteration. A frame is a tuple of the Y, Cb and
    Cr planes (2-D uint8 arrays) or, in rgb24, one height x width x 3 array.
    One source is used from one thread at a time."""

    def __init__(self, handle, indices):
        self._h = handle
        self._indices = indices

    # The sequence.
    def __len__(self):
        return len(self._indices)

    def __getitem__(self, key):
        if isinstance(key, slice):
            return Source(self._h, self._indices[key])
        return self._frame(self._indices[key])

    def __iter__(self):
        for n in self._indices:
            yield self._frame(n)

    # What is known of the frames.
    @property
    def info(self):
        """The frames' size, rate, count, pixel format, field order and aspect."""
        i = self._info()
        return {
            "width": i.width,
            "height": i.height,
            "fps_num": i.fps_num,
            "fps_den": i.fps_den,
            "fps": i.fps_num / i.fps_den,
            "frame_count": len(self),
            "format": {v: k for k, v in _FORMATS.items()}[i.pixel_format],
            "field_order": _FIELD_ORDERS[i.field_order],
            "display_aspect": (i.display_aspect_num, i.display_aspect_den),
            "sample_aspect": (i.sample_aspect_num, i.sample_aspect_den),
            "coded_size": (i.coded_width, i.coded_height),
        }

    def props(self, n):
        """Frame n's properties under the frame-server names (_PictType,
        _FieldBased, _DurationNum, _DurationDen, _AbsoluteTime, _SARNum,
        _SARDen) and the rest of kestrel_frame_props."""
        n = self._indices[n]
        p = _Props()
        p.size = ctypes.sizeof(_Props)
        rc = self._h.lib.kestrel_get_frame_props(self._h.ptr, n, ctypes.byref(p))
        if rc != OK:
            self._h.fail(rc)
        letter = lambda c: chr(c) if c else ""
        return {
            "_PictType": letter(p.pict_type),
            "_FieldBased": p.field_based,
            "_DurationNum": p.duration_num,
            "_DurationDen": p.duration_den,
            "_AbsoluteTime": p.absolute_time,
            "_SARNum": p.sar_num,
            "_SARDen": p.sar_den,
            "field_pict_types": (letter(p.field_pict_type[0]), letter(p.field_pict_type[1])),
            "top_field_first": bool(p.top_field_first),
            "repeat_first_field": bool(p.repeat_first_field),
            "progressive_frame": bool(p.progressive_frame),
            "two_pictures": bool(p.two_pictures),
            "time": (p.time_num, p.time_den),
            "file": p.file,
            "block": p.block,
            "picture": p.picture,
            "chapter": p.chapter,
        }

    def audio(self, track=None, dtype=numpy.int16):
        """Track 0..7 (tracks 1..8) decoded: the samples of the WAV that
        `kestrel project --set Track_Number=track` writes, sample 0 with
        frame 0 of the whole source; None (the default) the track index()
        chose with audio_track or audio_lang (none chosen: a disc title's
        first, else track 0). dtype int16 gives the WAV's samples, float32
        the same samples / 32768. The first call for a track runs the
        extraction over the inputs."""
        dtype = numpy.dtype(dtype)
        if dtype not in (numpy.dtype(numpy.int16), numpy.dtype(numpy.float32)):
            raise ValueError("audio dtype is int16 or float32")
        track = TRACK_CHOSEN if track is None else track
        i = _AudioInfo()
        i.size = ctypes.sizeof(_AudioInfo)
        rc = self._h.lib.kestrel_get_audio_info(self._h.ptr, track, ctypes.byref(i))
        if rc != OK:
            self._h.fail_logged(rc)
        return Audio(self._h, track, i, dtype)

    def write_timecodes(self, path):
        """Writes the frames' times as a timecode v2 file (mkvmerge
        --timestamps), this sequence's first frame at 0; a view of a step
        other than 1 has no such file."""
        r = self._indices
        if r.step != 1 and len(r) > 1:
            raise ValueError("timecodes are written for consecutive frames")
        first = r.start if len(r) else 0
        rc = self._h.lib.kestrel_write_timecodes(self._h.ptr, os.fsencode(path), first, len(r))
        if rc != OK:
            self._h.fail_logged(rc)

    def set_format(self, format):
        """Chooses the frames' pixel format: "yuv422p", "yuv420p" or "rgb24"."""
        if format not in _FORMATS:
            raise ValueError("format is one of " + ", ".join(_FORMATS))
        rc = self._h.lib.kestrel_set_format(self._h.ptr, _FORMATS[format])
        if rc != OK:
            self._h.fail(rc)

    def close(self):
        """Ends the source (and every view of it) now rather than when collected."""
        self._h.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _info(self):
        if not self._h.ptr:
            raise ValueError("the source is closed")
        return self._h.lib.kestrel_get_info(self._h.ptr).contents

    def _frame(self, n):
        i = self._info()
        w, h = i.width, i.height
        cw = (w + 1) // 2
        if i.pixel_format == _FORMATS["rgb24"]:
            planes = [numpy.empty((h, w, 3), numpy.uint8)]
        else:
            ch = h if i.pixel_format == _FORMATS["yuv422p"] else (h + 1) // 2
            planes = [numpy.empty((h, w), numpy.uint8), numpy.empty((ch, cw), numpy.uint8), numpy.empty((ch, cw), numpy.uint8)]
        pointers = (ctypes.c_void_p * 3)(*[p.ctypes.data for p in planes] + [None] * (3 - len(planes)))
        strides = (ctypes.c_ssize_t * 3)(*[p.strides[0] for p in planes] + [0] * (3 - len(planes)))
        rc = self._h.lib.kestrel_get_frame(self._h.ptr, n, pointers, strides)
        if rc != OK:
            self._h.fail(rc)
        return planes[0] if len(planes) == 1 else tuple(planes)


class Audio:
    """A decoded track: len() samples at sample_rate; audio[a:b] (step 1) is
    an array of (samples, channels) of its dtype (int16 or float32),
    silence past the end."""

    def __init__(self, handle, track, info, dtype=numpy.int16):
        self._h = handle
        self.track = track
        self.sample_rate = info.sample_rate
        self.channels = info.channels
        self.dtype = numpy.dtype(dtype)
        self._count = info.sample_count

    def __len__(self):
        return self._count

    def __getitem__(self, key):
        if not isinstance(key, slice):
            n = range(self._count)[key]
            return self.samples(n, 1)[0]
        start, stop, step = key.indices(self._count)
        if step != 1:
            raise ValueError("audio slices have a step of 1")
        return self.samples(start, max(0, stop - start))

    def samples(self, first, count):
        """count samples from `first` (past the end: zeros)."""
        out = numpy.empty((count, self.channels), self.dtype)
        read = self._h.lib.kestrel_get_audio_float if self.dtype == numpy.float32 else self._h.lib.kestrel_get_audio
        rc = read(self._h.ptr, self.track, first, count, out.ctypes.data)
        if rc != OK:
            self._h.fail_logged(rc)
        return out


def _settings(settings):
    known = {"threads", "cache_frames", "idct_algorithm", "yuvrgb_scale", "picture_frames", "audio_drc",
             "audio_downmix"}
    unknown = set(settings) - known
    if unknown:
        raise TypeError("unknown settings: " + ", ".join(sorted(unknown)))


def _source(handle, format):
    source = Source(handle, range(handle.lib.kestrel_get_info(handle.ptr).contents.frame_count))
    source.set_format(format)
    return source


def _chapters(chapters):
    """(first, last) of chapters=N, (A, B) or "A-B"."""
    if chapters is None:
        return 0, 0
    if isinstance(chapters, int):
        return chapters, chapters
    if isinstance(chapters, str):
        parts = chapters.split("-")
        if len(parts) in (1, 2) and all(p.strip().isdigit() for p in parts):
            return int(parts[0]), int(parts[-1])
        raise ValueError("chapters is N, (A, B) or 'A-B'")
    first, last = chapters
    return int(first), int(last)


def index(inputs, progress=None, format="yuv422p", log=None, cache=False, cache_dir=None, title=0, chapters=None,
          angle=0, audio_track=0, audio_lang=None, project=None, from_frame=None, to_frame=None, **settings):
    """Indexes the input files as kestrel project does (default settings, no
    audio) and opens their frames as open() does. A disc (a VIDEO_TS
    folder, the folder above it or an .iso) takes title (0: the longest),
    chapters (N, (A, B) or "A-B"), angle, and audio_track or audio_lang (the
    track audio() gives by default), as kestrel project's --title,
    --chapters, --angle, --audio-track and --audio-lang; from_frame and
    to_frame (a frame number or a time: "1:02:03.500", "75.5", "12s") are
    --from and --to. `project`: also write the project file kestrel project
    writes there.
    `progress(p)` is called while it runs with a Progress (the percent of
    the bytes, carrying bytes and pictures done of their totals); a true
    return stops it (KestrelError with ERROR_CANCELLED). `cache=True` keeps
    the index in `cache_dir` (None: $XDG_CACHE_HOME/kestrel or
    ~/.cache/kestrel) and opens it from there while the inputs are
    unchanged."""
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    _settings(settings)
    settings = dict(settings, index_cache=1 if cache else 0, cache_dir=cache_dir)
    first, last = _chapters(chapters)
    choices = {
        "title": int(title),
        "first_chapter": first,
        "last_chapter": last,
        "angle": int(angle),
        "audio_track": int(audio_track),
        "audio_language": None if audio_lang is None else audio_lang.encode(),
        "project_path": None if project is None else os.fsencode(project),
        "from_": None if from_frame is None else str(from_frame).encode(),
        "to": None if to_frame is None else str(to_frame).encode(),
    }
    handle = _Handle(None, settings, log, inputs=list(inputs), progress=progress, choices=choices)
    return _source(handle, format)


def open(path, format="yuv422p", log=None, **settings):
    """Opens a project file. `settings` are those of kestrel_settings:
    threads (0: as many as make decoding faster), cache_frames,
    idct_algorithm, yuvrgb_scale, picture_frames (one frame per picture, of
    variable duration: .props(n) and write_timecodes give the times). `log(level, text)` is told of damage met
    while decoding (LOG_WARNING) and of why an open failed (LOG_ERROR).
    Raises KestrelError with the library's code and reason."""
    _settings(settings)
    return _source(_Handle(path, settings, log), format)
