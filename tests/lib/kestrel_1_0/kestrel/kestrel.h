/*
 * libkestrel: the decoded frames of a KESTREL project file (.kpf).
 *
 * Frame n of a source is exactly frame n of the AVI that KESTREL's Save AVI
 * makes for the same inputs, settings and range: the same field pairing
 * (repeat-field pulldown, Forced FILM, Swap Field Order), luminance filter,
 * clip and resize and colour path. Frames can be fetched in any order.
 *
 * One source is used from one thread at a time; any number of sources may
 * be used in parallel, each on its own thread.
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
#define KESTREL_VERSION_MINOR 0
#define KESTREL_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH, as kestrel_version() returns it. */
#define KESTREL_VERSION (KESTREL_VERSION_MAJOR * 10000 + KESTREL_VERSION_MINOR * 100 + KESTREL_VERSION_PATCH)

/* The version of the library actually loaded, in the form of KESTREL_VERSION. */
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

/* A fixed English text for a return code ("unknown error" for others). */
const char* kestrel_error_string(int code);

/* Pixel formats of the frames handed out. */
#define KESTREL_PIXEL_YUV422P                                            \
  1 /* planes Y (width x height), Cb, Cr ((width + 1) / 2 x height): the \
       samples of Save AVI's YUY2 frame */
#define KESTREL_PIXEL_YUV420P                                                  \
  2 /* planes Y, Cb, Cr ((width + 1) / 2 x (height + 1) / 2): the 4:2:2 chroma \
       averaged over row pairs of the same field (progressive material:        \
       neighbouring rows) */
#define KESTREL_PIXEL_RGB24                                                       \
  3 /* one plane, width * 3 bytes a row, rows top-down, bytes R, G, B: the pixels \
       of Save AVI's 24-bit RGB frame */

/* Field order of the frames. */
#define KESTREL_FIELD_PROGRESSIVE 0
#define KESTREL_FIELD_TOP_FIRST 1
#define KESTREL_FIELD_BOTTOM_FIRST 2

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
 */
kestrel_source* kestrel_open(const char* project_path, char* error, size_t error_size);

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

/* The message of the last failed call on this source (empty after success). */
const char* kestrel_last_error(const kestrel_source* source);

void kestrel_close(kestrel_source* source);

#ifdef __cplusplus
}
#endif

#endif /* KESTREL_KESTREL_H */
/* clang-format on */
