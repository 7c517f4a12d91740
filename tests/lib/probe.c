/* A C program of the frame server's first version: frame N of a project
   into a file of planar 4:2:2, and the size, rate and count on stdout.
   Usage: probe PROJECT N OUT */
#include <kestrel/kestrel.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  char error[256];
  kestrel_source* s = kestrel_open(argv[1], error, sizeof error);
  if (argc < 4) return 4;
  if (!s) {
    fprintf(stderr, "%s\n", error);
    return 1;
  }
  /* A library of the header's major version, at least its minor one. */
  if (kestrel_version() / 10000 != KESTREL_VERSION_MAJOR || kestrel_version() < KESTREL_VERSION) return 2;
  const kestrel_info* i = kestrel_get_info(s);
  size_t y = (size_t)i->width * i->height, c = (size_t)((i->width + 1) / 2) * i->height;
  unsigned char* buf = malloc(y + 2 * c);
  uint8_t* planes[3] = {buf, buf + y, buf + y + c};
  ptrdiff_t strides[3] = {i->width, (i->width + 1) / 2, (i->width + 1) / 2};
  long n = atol(argv[2]);
  int rc = kestrel_get_frame(s, n, planes, strides);
  if (rc != 0) {
    fprintf(stderr, "%s\n", kestrel_error_string(rc));
    return 3;
  }
  FILE* f = fopen(argv[3], "wb");
  fwrite(buf, 1, y + 2 * c, f);
  fclose(f);
  printf("%dx%d %d/%d %lld\n", i->width, i->height, i->fps_num, i->fps_den, (long long)i->frame_count);
  kestrel_close(s);
  free(buf);
  return 0;
}
