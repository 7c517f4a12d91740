/*
 * libkestrel: the decoded frames of a KESTREL project file (.kpf).
 *
 * Frame n of a source is exactly frame n of the AVI that KESTREL's Save AVI
 * makes for the same inputs, settings and range: the same field pairing
 * (repeat-field pulldown, Forced FILM, Swap Field Order), luminance filter,
 * clip and resize and colour path. Frames can be fetched in any order.
 *
 * Threads: one source is used from one thread at a time (its calls need not
 * all come from the same thread); any number of sources may be used in
 * parallel, each from its own thread. kestrel_version, kestrel_error_string
 * and kestrel_default_settings may be called from any thread at any time.
 *
 * What the library does behind the caller's back:
 *  - kestrel_open and kestrel_open2 read the project file and open every
 *    input it names; they keep the inputs open until kestrel_close, and
 *    read the headers of the first and the last GOP's pictures to learn
 *    which pictures are served; kestrel_index skips this over an index
 *    it has just made (not over one read from the index cache).
 *  - kestrel_index and kestrel_index2 read their inputs whole (a disc's:
 *    its IFO files and the title's cells) on a thread they start and join
 *    before they return; they write no file but the project file
 *    kestrel_index2 is asked for, and with settings.index_cache they read
 *    and write one file in the cache folder (a temporary one renamed into
 *    place, so processes sharing the folder never see a partial one) and
 *    skip the reading when that file fits the inputs. Their progress
 *    callback is called on the calling thread.
 *  - kestrel_get_frame reads the inputs where the frame's GOP lies and
 *    decodes its reference pictures up to the frame's pictures;
 *    kestrel_get_frame_props reads the headers there. Nothing else is read
 *    or written.
 *  - The first kestrel_get_audio_info, kestrel_get_audio or
 *    kestrel_get_audio_float of a track (KESTREL_TRACK_CHOSEN is one) runs
 *    `kestrel project`'s indexing run over the inputs with the track
 *    selected (on a thread it starts and joins before it returns), writing
 *    the track's WAV into a directory of its own under $TMPDIR (or /tmp);
 *    the directory is removed at once, the WAV stays open, unlinked, until
 *    kestrel_close (192 kB a second of audio). Later calls read it.
 *  - kestrel_write_timecodes writes its file under a temporary name beside
 *    it and renames it into place; it reads and decodes nothing.
 *  - A source opened with kestrel_open2 and settings.threads other than 1
 *    decodes each picture's slices on helper threads, started at open and
 *    ended at kestrel_close; they sleep while the source is idle and run
 *    only inside the calls that decode. kestrel_open starts none.
 *  - The log callback is called on the thread of the call that has
 *    something to tell, never after kestrel_close returns.
 *  - Warnings (a damaged slice, say) go to the log callback, not to
 *    stderr; no call installs signal handlers or lets an exception out.
 */
#ifndef KESTREL_KESTREL_H
#define KESTREL_KESTREL_H

#include <stddef.h>
#include <stdint.h>
/* clang-format off: laid out as a C header, with its comments aligned by hand */

#ifdef __cplusplus
extern "C" {
#endif

#define KESTREL_VERSION_MAJOR 1
#define KESTREL_VERSION_MINOR 2
#define KESTREL_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH, as kestrel_version() returns it. */
#define KESTREL_VERSION (KESTREL_VERSION_MAJOR * 10000 + KESTREL_VERSION_MINOR * 100 + KESTREL_VERSION_PATCH)

/* The version of the library actually loaded, in the form of KESTREL_VERSION.
 * A library of the same major version runs every program built against an
 * older minor one unchanged (1.1 added kestrel_open2, kestrel_index, the
 * settings, the frame properties, the timecodes and the audio; 1.2
 * kestrel_index2 with a disc's choices, a project file and the progress in
 * bytes and pictures, the chosen audio track and float audio). */
int kestrel_version(void);

/* Return codes: 0 success, negative errors. */
#define KESTREL_OK 0
#define KESTREL_ERROR_ARGUMENT (-1)      /* a null pointer, an unknown format */
#define KESTREL_ERROR_IO (-2)            /* the project file cannot be read */
#define KESTREL_ERROR_PROJECT (-3)       /* not a project file, or a damaged line */
#define KESTREL_ERROR_INPUT (-4)         /* an input file named by the project cannot be opened */
#define KESTREL_ERROR_INPUT_CHANGED (-5) /* an input no longer matches the project */
#define KESTREL_ERROR_DECODE (-6)        /* the input holds no decodable video where the project says */
#define KESTREL_ERROR_RANGE (-7)         /* a frame number outside 0 .. frame_count - 1 */
#define KESTREL_ERROR_MEMORY (-8)
#define KESTREL_ERROR_INTERNAL (-9)   /* a fault of the library itself; the source should be closed */
#define KESTREL_ERROR_CANCELLED (-10) /* the progress callback stopped kestrel_index */
#define KESTREL_ERROR_NO_AUDIO (-11)  /* the track has no AC-3 or LPCM audio to decode */

/* A fixed English text for a return code ("unknown error" for others). */
const char* kestrel_error_string(int code);

/* Pixel formats of the frames handed out. */
typedef enum kestrel_pixel_format {
  /* planes Y (width x height), Cb, Cr ((width + 1) / 2 x height): the
     samples of Save AVI's YUY2 frame */
  KESTREL_PIXEL_YUV422P = 1,
  /* planes Y, Cb, Cr ((width + 1) / 2 x (height + 1) / 2): the 4:2:2 chroma
     averaged over row pairs of the same field (progressive material:
     neighbouring rows) */
  KESTREL_PIXEL_YUV420P = 2,
  /* one plane, width * 3 bytes a row, rows top-down, bytes R, G, B: the
     pixels of Save AVI's 24-bit RGB frame */
  KESTREL_PIXEL_RGB24 = 3
} kestrel_pixel_format;

/* Field order of the frames. */
typedef enum kestrel_field_order {
  KESTREL_FIELD_PROGRESSIVE = 0,
  KESTREL_FIELD_TOP_FIRST = 1,
  KESTREL_FIELD_BOTTOM_FIRST = 2
} kestrel_field_order;

typedef struct kestrel_info {
  int32_t width; /* output width and height after clip and resize */
  int32_t height;
  int32_t fps_num; /* frame rate fps_num / fps_den (Forced FILM: 4/5 of the coded rate) */
  int32_t fps_den;
  int64_t frame_count;
  int32_t pixel_format;       /* KESTREL_PIXEL_* */
  int32_t field_order;        /* KESTREL_FIELD_* */
  int32_t display_aspect_num; /* display aspect of the output frame; 0:0 when the stream does not say */
  int32_t display_aspect_den;
  int32_t sample_aspect_num; /* the pixel aspect that goes with it; 0:0 when unknown */
  int32_t sample_aspect_den;
  int32_t coded_width; /* the stream's coded picture size */
  int32_t coded_height;
} kestrel_info;

typedef struct kestrel_source kestrel_source;

/*
 * Opens a project file and its inputs. Returns null on failure with a
 * one-line message in `error` (when error_size > 0; always terminated).
 * Frames come in planar 4:2:2 until kestrel_set_format() says otherwise.
 * The same as kestrel_open2 with the default settings but threads = 1 and
 * no log callback.
 */
kestrel_source* kestrel_open(const char* project_path, char* error, size_t error_size);

/* What the log callback is told. */
typedef enum kestrel_log_level {
  KESTREL_LOG_ERROR = 0,   /* why a call failed (also in kestrel_last_error) */
  KESTREL_LOG_WARNING = 1, /* damage in the input: a frame was served with repaired parts */
  KESTREL_LOG_INFO = 2
} kestrel_log_level;

/* Called with one line of text (no line end); `user` is settings.log_user. */
typedef void (*kestrel_log_callback)(void* user, int level, const char* message);

/*
 * How a source is opened. Fill it with kestrel_default_settings() and change
 * what you need: later versions of the library add fields only in the
 * reserved space, and keep the meaning of zeroed reserved bytes.
 */
typedef struct kestrel_settings {
  uint32_t size;            /* sizeof(kestrel_settings); set by kestrel_default_settings */
  int32_t threads;          /* threads that decode a picture's slices, the caller's among them:
                               0 as many as make decoding faster (default), 1 the caller's only */
  int32_t cache_frames;     /* converted pictures kept for stepping back and for the fields of
                               later frames: 0 the default (the longest GOP and a few, up to
                               64 MB); at least 6 are kept */
  int32_t idct_algorithm;   /* -1: as the project says (default); else an iDCT_Algorithm
                               code of the settings file (1..5) */
  int32_t yuvrgb_scale;     /* RGB frames: -1 as the project says (default); else a
                               YUVRGB_Scale of the settings file (0 TV scale, 1 PC scale) */
  int32_t picture_frames;   /* 1: one frame of each picture's two fields, no field pairing: a
                               film section's pictures (repeat_first_field) come as progressive
                               frames lasting 3 or 2 fields, a video section's at the coded rate
                               (variable frame rate: the frame properties and timecodes give the
                               times); needs a project without Field_Operation or a Frames line.
                               0 (default): Save AVI's frames */
  int32_t index_cache;      /* kestrel_index: 1 keeps its index in the cache folder and opens
                               it from there while the inputs' paths, sizes and modification
                               times are the same; 0 (default) indexes every time */
  int32_t audio_drc;        /* AC-3 dynamic range control of kestrel_get_audio: 0 the default
                               (normal), 1 off, 2 light, 3 normal, 4 heavy (the settings
                               file's DR_Control + 1) */
  kestrel_log_callback log; /* null: warnings are dropped */
  void* log_user;
  const char* cache_dir; /* the cache folder; null: $XDG_CACHE_HOME/kestrel, else ~/.cache/kestrel */
  void* reserved_ptr[3];
  int32_t audio_downmix; /* AC-3 of more than two channels: 0 plain stereo (default), 1 a
                            Dolby Surround downmix (DS_Downmix=1) */
  uint8_t reserved[124];
} kestrel_settings;

/* Fills *settings with the defaults. */
void kestrel_default_settings(kestrel_settings* settings);

/*
 * Opens a project file and its inputs with `settings` (null: the defaults).
 * Returns KESTREL_OK with the source in *out, or a negative code with *out
 * null: KESTREL_ERROR_IO (the project file is missing or unreadable),
 * KESTREL_ERROR_PROJECT (not a project file, or a damaged line),
 * KESTREL_ERROR_INPUT (an input is missing), KESTREL_ERROR_INPUT_CHANGED
 * (an input was cut or replaced since the project was written),
 * KESTREL_ERROR_DECODE, KESTREL_ERROR_ARGUMENT (a null `out` or path, a
 * settings size or value the library does not know), KESTREL_ERROR_MEMORY,
 * KESTREL_ERROR_INTERNAL. The reason goes to the log callback as an error.
 */
int kestrel_open2(kestrel_source** out, const char* project_path, const kestrel_settings* settings);

/* Told how far kestrel_index got, 0 .. 100 percent of the bytes indexed (the
   inputs, or a disc title's cells); a non-zero return stops it. */
typedef int (*kestrel_progress_callback)(void* user, int percent);

/*
 * Indexes `inputs` (count paths: one input brings its numbered successors,
 * as VTS_01_1.VOB brings VTS_01_2.VOB; several are taken exactly) as
 * `kestrel project` does with the default settings (no KESTREL.ini is read,
 * no audio extracted, no file written), and opens a source over that index
 * in memory: its frames are those of the project `kestrel project` writes
 * for the inputs. The indexing runs on a thread of its own while the
 * calling thread waits and calls `progress` (may be null) with `user` about
 * every 50 ms. Returns KESTREL_OK with the source in *out, or a code:
 * KESTREL_ERROR_INPUT (an input is missing or holds no MPEG-2 video),
 * KESTREL_ERROR_CANCELLED, KESTREL_ERROR_DECODE, KESTREL_ERROR_ARGUMENT,
 * KESTREL_ERROR_MEMORY, KESTREL_ERROR_INTERNAL.
 */
int kestrel_index(kestrel_source** out, const char* const* inputs, size_t count, const kestrel_settings* settings,
                  kestrel_progress_callback progress, void* user);

/* How far kestrel_index2 got. */
typedef struct kestrel_index_progress {
  uint32_t size;      /* sizeof(kestrel_index_progress) of the library that calls */
  int32_t complete;   /* 1 at the last call, once the run is complete: the totals are exact */
  int64_t bytes_done; /* of the indexed range (a disc title's cells), read up to the last
                         I-picture met */
  int64_t bytes_total;
  int64_t pictures_done;  /* pictures listed so far */
  int64_t pictures_total; /* until complete an estimate: pictures_done scaled by the bytes
                             still to read (0 before the first I-picture); then the count */
  uint8_t reserved[64];
} kestrel_index_progress;

/* Told the progress about every 50 ms and once complete; a non-zero return
   stops the indexing. */
typedef int (*kestrel_index_progress_callback)(void* user, const kestrel_index_progress* progress);

/*
 * What kestrel_index2 indexes and how. Fill it with
 * kestrel_default_index_options() and change what you need: later versions
 * add fields only in the reserved space.
 */
typedef struct kestrel_index_options {
  uint32_t size;                            /* sizeof(kestrel_index_options); set by kestrel_default_index_options */
  int32_t title;                            /* of a disc (one input: a VIDEO_TS folder, the folder above it or an
                                               .iso image): its title 1, 2, ...; 0 the longest (default) */
  int32_t first_chapter;                    /* of the title: chapters first_chapter .. last_chapter (from 1;   */
  int32_t last_chapter;                     /*   last_chapter 0: first_chapter alone); 0: all (default) */
  int32_t angle;                            /* of the title: angle 1, 2, ...; 0 the default */
  int32_t audio_track;                      /* the audio track of KESTREL_TRACK_CHOSEN by a disc's logical
                                               number 1, 2, ... (plain inputs: as `kestrel info` numbers them);
                                               0 not chosen */
  const char* audio_language;               /* or by the language a disc gives it ("en", "de"); null: not chosen */
  const char* project_path;                 /* also write the project file here, the bytes `kestrel project`
                                               writes for the same inputs and choices without a KESTREL.ini,
                                               once the run is complete (a cancelled or failed call
                                               leaves none); null: none (default) */
  kestrel_index_progress_callback progress; /* null: none */
  void* progress_user;
  const char* from; /* the frames from .. to (included) of the output (after the title's
                       chapters): a frame number or a time ("1:02:03.500", "75.5", "12s"), as
                       `kestrel project --from --to` take them; null: the first, the last */
  const char* to;
  void* reserved_ptr[2];
  uint8_t reserved[128];
} kestrel_index_options;

/* Fills *options with the defaults. */
void kestrel_default_index_options(kestrel_index_options* options);

/*
 * kestrel_index with a disc's choices, a project file and the progress in
 * bytes and pictures (options null: the defaults). The disc options are
 * those of `kestrel project --title --chapters --angle --audio-track
 * --audio-lang`: a disc's title is served as `kestrel project` writes it,
 * its chapters frame-exact. Returns the codes of kestrel_index, and
 * KESTREL_ERROR_ARGUMENT for options of another size or a title, chapter,
 * angle or audio track the disc does not have (the log says which it has),
 * KESTREL_ERROR_IO when the project file cannot be written (or would
 * replace an input). What opening the inputs notes (which title is the
 * longest, the PIDs taken from a transport stream) goes to the log as
 * KESTREL_LOG_INFO, never to stderr.
 */
int kestrel_index2(kestrel_source** out, const char* const* inputs, size_t count, const kestrel_settings* settings,
                   const kestrel_index_options* options);

/* Chooses the pixel format of the frames (KESTREL_PIXEL_*); 0 or an error. */
int kestrel_set_format(kestrel_source* source, int32_t pixel_format);

/* Valid until kestrel_close() or the next kestrel_set_format(). */
const kestrel_info* kestrel_get_info(const kestrel_source* source);

/*
 * Frame n (0 .. frame_count - 1) into the caller's planes: one plane for
 * RGB24, three for the YUV formats; strides in bytes (rows of at least the
 * plane's width). Returns 0 or a negative error code.
 */
int kestrel_get_frame(kestrel_source* source, int64_t n, uint8_t* const planes[], const ptrdiff_t strides[]);

/*
 * What is known of output frame n, named after the frame properties of
 * frame-server scripts: a filter maps them one to one. The frame's first
 * field is its top one unless the frames are bottom field first (or the
 * top one is black). A pair of field pictures is one picture here, as in
 * the project: its type is that of its first field, and its
 * top_field_first and repeat_first_field are 0.
 */
typedef struct kestrel_frame_props {
  uint32_t size; /* sizeof(kestrel_frame_props): set by the caller */
  /* _PictType: the coding type of the picture the frame's first field comes
     from, 'I', 'P' or 'B' */
  char pict_type;
  /* the coding types of the pictures of the top and the bottom field ('I',
     'P', 'B'; 0 for the black field Swap Field Order begins with) */
  char field_pict_type[2];
  char reserved_char;
  int32_t field_based;        /* _FieldBased: 0 progressive (the output's frames, or this frame's one
                                 progressive picture), 1 bottom field first, 2 top field first */
  int32_t top_field_first;    /* the first field's picture has top_field_first set */
  int32_t repeat_first_field; /* the first field's picture has repeat_first_field set */
  int32_t progressive_frame;  /* both fields come from one picture coded as a progressive frame */
  int32_t two_pictures;       /* the fields come from two different pictures (pulldown, Swap Field Order) */
  int64_t duration_num;       /* _DurationNum / _DurationDen: the frame's duration in seconds
                                 (one frame of the output rate unless settings.picture_frames) */
  int64_t duration_den;
  int64_t time_num;     /* the frame's presentation time in seconds, time_num / time_den, */
  int64_t time_den;     /*   in the output timeline (frame 0 at 0) */
  double absolute_time; /* _AbsoluteTime: the same in seconds */
  int32_t sar_num;      /* _SARNum / _SARDen: the sample aspect of the output frame; 0:0 unknown */
  int32_t sar_den;
  int32_t file;    /* the GOP of the first field's picture: its I-picture's input file */
  int32_t chapter; /* the frame's chapter among the project's Chapters line (1, 2, ...);
                      0 when the project has none */
  int64_t block;   /*   and 2048-byte block, as the project's GOP line gives them */
  int64_t picture; /* the first field's picture: its number among the project's
                      pictures in display order */
  uint8_t reserved[64];
} kestrel_frame_props;

/*
 * The properties of frame n into *props (props->size set by the caller:
 * fields beyond it are not written). Reads the headers of the frame's GOP
 * unless its pictures were met by this source before (the last reference
 * of field pictures, which the end of the input hands on, is decoded). 0 or
 * a negative code.
 */
int kestrel_get_frame_props(kestrel_source* source, int64_t n, kestrel_frame_props* props);

/*
 * Writes the times of frames first .. first + count - 1 (count < 0: to the
 * last frame) to the file `path` as a timecode file in format v2, the form
 * mkvmerge's --timestamps reads: "# timecode format v2", then each frame's
 * start in milliseconds on the output clock, the first frame at 0. The file
 * appears complete or not at all. 0 or a negative code (KESTREL_ERROR_IO
 * when it cannot be written, with the reason to the log callback;
 * KESTREL_ERROR_RANGE for frames outside the source).
 */
int kestrel_write_timecodes(kestrel_source* source, const char* path, int64_t first, int64_t count);

/* A decoded audio track (16-bit stereo at 48 kHz, or 44.1 kHz where the
   settings resample). */
typedef struct kestrel_audio_info {
  uint32_t size; /* sizeof(kestrel_audio_info): set by the caller */
  int32_t sample_rate;
  int32_t channels;
  int32_t bits_per_sample;
  int32_t block_align; /* bytes of one sample of all channels */
  int32_t reserved_int;
  int64_t sample_count; /* samples of each channel */
  uint8_t reserved[64];
} kestrel_audio_info;

/* The track kestrel_index2's audio_track or audio_language chose; when none
   was chosen (and for a project file), a disc title's first audio track or
   track 0. */
#define KESTREL_TRACK_CHOSEN (-1)

/*
 * Track `track` (0..7, the project's Track_Number: tracks 1..8; or
 * KESTREL_TRACK_CHOSEN, the WAV of `kestrel project --audio-track N` or
 * --audio-lang LL) of the source: the samples of the WAV that `kestrel project --set
 * Track_Number=track` (and Save AVI) writes for the same inputs and range,
 * with the source's settings.audio_drc and audio_downmix as DR_Control and
 * DS_Downmix and the other audio settings at their defaults (no KESTREL.ini
 * is read): AC-3 decoded, or 48 kHz stereo LPCM; the track's delay against the video applied and the
 * audio cut to the served frames, so sample 0 plays with frame 0.
 * kestrel_get_audio_info tells the track's form and length (the list of
 * tracks: the ones 0..7 that give KESTREL_OK); KESTREL_ERROR_NO_AUDIO when
 * the track has none, KESTREL_ERROR_IO when its WAV could not be written
 * whole under $TMPDIR (the disk full, say: nothing is served short),
 * KESTREL_ERROR_RANGE for a track outside 0..7.
 */
int kestrel_get_audio_info(kestrel_source* source, int32_t track, kestrel_audio_info* info);

/*
 * Samples first_sample .. first_sample + count - 1 of the track into
 * `buffer` (count * block_align bytes: for 16 bits, int16_t little-endian,
 * channels interleaved, left first). Samples past the end are silence
 * (zeros). 0 or a negative code (KESTREL_ERROR_ARGUMENT for a negative
 * first_sample or count).
 */
int kestrel_get_audio(kestrel_source* source, int32_t track, int64_t first_sample, int64_t count, void* buffer);

/*
 * The samples of kestrel_get_audio as floats (count * channels of them,
 * interleaved): each 16-bit sample v as v / 32768.0f, exactly, so every
 * value lies in -1.0 .. 32767/32768 and converts back to the WAV's sample
 * without loss. They are the WAV's samples, not the decoder's output before
 * rounding: the delay, cut, level and dither of the one extraction run hold
 * for both forms, and a filter that asks for either gets the same sound.
 * 0 or the codes of kestrel_get_audio.
 */
int kestrel_get_audio_float(kestrel_source* source, int32_t track, int64_t first_sample, int64_t count, float* buffer);

/* The message of the last failed call on this source (empty after success). */
const char* kestrel_last_error(const kestrel_source* source);

void kestrel_close(kestrel_source* source);

#ifdef __cplusplus
}
#endif

#endif /* KESTREL_KESTREL_H */
/* clang-format on */
