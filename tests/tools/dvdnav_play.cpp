// Plays a title of a DVD (folder or image) at one angle through libdvdnav,
// as a player would, and writes the blocks it hands out (navigation packs
// included) to a file: the tests' oracle for what a navigator reads of an
// angle block.
//
//   dvdnav_play DISC TITLE ANGLE OUT

#include <dvdnav/dvdnav.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: dvdnav_play DISC TITLE ANGLE OUT\n");
    return 2;
  }
  const int title = atoi(argv[2]), angle = atoi(argv[3]);
  dvdnav_t* nav = nullptr;
  if (dvdnav_open(&nav, argv[1]) != DVDNAV_STATUS_OK) {
    fprintf(stderr, "dvdnav_play: cannot open %s\n", argv[1]);
    return 1;
  }
  FILE* out = fopen(argv[4], "wb");
  if (!out || dvdnav_set_readahead_flag(nav, 0) != DVDNAV_STATUS_OK ||
      dvdnav_title_play(nav, title) != DVDNAV_STATUS_OK || dvdnav_angle_change(nav, angle) != DVDNAV_STATUS_OK) {
    fprintf(stderr, "dvdnav_play: %s\n", dvdnav_err_to_string(nav));
    return 1;
  }
  static uint8_t buf[DVD_VIDEO_LB_LEN];
  long blocks = 0;
  for (long step = 0; step < 10000000; ++step) {
    int32_t event = 0, len = 0;
    if (dvdnav_get_next_block(nav, buf, &event, &len) != DVDNAV_STATUS_OK) {
      fprintf(stderr, "dvdnav_play: %s\n", dvdnav_err_to_string(nav));
      return 1;
    }
    if (event == DVDNAV_BLOCK_OK || event == DVDNAV_NAV_PACKET) {
      if (len != DVD_VIDEO_LB_LEN || fwrite(buf, 1, DVD_VIDEO_LB_LEN, out) != DVD_VIDEO_LB_LEN) return 1;
      ++blocks;
    } else if (event == DVDNAV_STILL_FRAME) {
      dvdnav_still_skip(nav);
    } else if (event == DVDNAV_WAIT) {
      dvdnav_wait_skip(nav);
    } else if (event == DVDNAV_STOP) {
      break;
    } else if (event == DVDNAV_CELL_CHANGE || event == DVDNAV_VTS_CHANGE) {
      int32_t t = 0, part = 0;
      // The title is over when the machine plays anything else.
      if (!dvdnav_is_domain_vts(nav) || dvdnav_current_title_info(nav, &t, &part) != DVDNAV_STATUS_OK || t != title)
        break;
    }
  }
  dvdnav_close(nav);
  if (fclose(out) != 0 || blocks == 0) return 1;
  return 0;
}
