/*
 * Names the commands and controls of the main window and the dialogs by number, and ties those
 * numbers to menu texts, keys and setting values. A menu pick, an accelerator key and a main
 * window button each end as one command number, so the constants have to stay distinct within that
 * space. The menu is a flat constant list whose popups and ends nest like brackets, and its texts
 * can be looked up by command. For radio groups, small tables pair a command with the value it
 * stands for, and one helper walks such a table to set the check marks through UiServices. The
 * tables and the menu hold constants only, with no state that changes at run time.
 */
#pragma once

// Command ids, control ids and texts of the main window's resources: menu
// 106, accelerator table 134, the main window's controls and the fields of
// the dialogs.

#include <span>
#include <string_view>

#include "app/ui_services.h"
#include "run/run_observer.h"

namespace kestrel {

inline constexpr std::string_view kProgramName = "KESTREL";  // class name and caption
// The program's own page: its README as installed beside it.
inline constexpr std::string_view kInstalledReadme = "../share/doc/kestrel/README.md";
// UiRgb(0, 6, 0) packs to 0x000600, a green so dark that it looks black. The overlay shows only
// where the client area has exactly this colour, so the background fill and the key given to
// PlaceOverlay must agree.
inline constexpr uint32_t kKeyColour = UiRgb(0, 6, 0);  // background and overlay key
// Timer ids are a number space of their own: this 1 reaches OnTimer and does not collide with
// IDC_MARK_START, which is also 1 but reaches OnCommand.
inline constexpr int kMainTimerId = 1;
inline constexpr int kMainTimerPeriodMs = 1000;

// --- File ------------------------------------------------------------------
inline constexpr int IDM_OPEN = 32771;
// A command number is only an identity. The order the user sees comes from kMainMenu, so the gaps
// and jumps between neighbours here carry no meaning.
inline constexpr int IDM_SAVE_AVI = 32776;
inline constexpr int IDM_SAVE_AVI_2PASS = 32848;
inline constexpr int IDM_PROCESS_WAV = 32796;
inline constexpr int IDM_LOAD_PROJECT = 32774;
inline constexpr int IDM_SAVE_PROJECT = 32772;
inline constexpr int IDM_LOAD_SESSION = 32846;
inline constexpr int IDM_SAVE_SESSION = 32847;
inline constexpr int IDM_STOP = 32778;
// Exit and About (103) lie far below the other menu commands. They share OnCommand with the main
// window's buttons, so they must keep clear of 1 to 4.
inline constexpr int IDM_EXIT = 104;
// --- Video -----------------------------------------------------------------
inline constexpr int IDM_IDCT_MMX = 32789;      // iDCT_Algorithm 1
// The iDCT ids do not run with their values: value 2 is 32836 but value 3 is 32790. The value
// therefore cannot be computed from the id and has to come from kIdctChoices.
inline constexpr int IDM_IDCT_SSEMMX = 32836;   // 2
inline constexpr int IDM_IDCT_FPU = 32790;      // 3
inline constexpr int IDM_IDCT_REF = 32791;      // 4
inline constexpr int IDM_IDCT_SSE2MMX = 32849;  // 5
inline constexpr int IDM_FO_NONE = 32826;
inline constexpr int IDM_FO_FILM = 32785;
inline constexpr int IDM_FO_SWAP = 32827;
inline constexpr int IDM_STORE_RGB24 = 32783;
inline constexpr int IDM_STORE_YUY2 = 32784;
inline constexpr int IDM_PC_SCALE = 32822;
inline constexpr int IDM_TV_SCALE = 32821;
inline constexpr int IDM_LUMINANCE = 32824;
inline constexpr int IDM_CLIP_RESIZE = 32834;
// One below IDM_SUBS_0, so IDM_SUBS_0 + n also gives this id for n = -1, the number ServeAviFrames
// takes for no sub-picture stream.
inline constexpr int IDM_SUBS_NONE = 32900;  // the picture without sub-pictures
inline constexpr int IDM_SUBS_0 = 32901;     // IDM_SUBS_0 + n draws sub-picture stream n (0x20 + n)
// Limits n to 0..31, which makes the ids 32901 to 32932 one reserved block; a new command inside
// it would be taken for a stream. The last one, n = 31, is stream 0x20 + 31 = 0x3F.
inline constexpr int kSubPictureStreams = 32;
// --- Audio -----------------------------------------------------------------
inline constexpr int IDM_TRACK_NONE = 32803;
inline constexpr int IDM_TRACK_1 = 32804;  // IDM_TRACK_1 + n is track n + 1
inline constexpr int IDM_TRACK_8 = 32811;
// Both ends count: 32811 - 32804 + 1 = 8. This holds only while the track ids stay consecutive,
// which the IDM_TRACK_1 + n entries of the menu rely on too.
inline constexpr int kAudioTracks = IDM_TRACK_8 - IDM_TRACK_1 + 1;
inline constexpr int IDM_AUTO_SELECT = 32814;
inline constexpr int IDM_DOLBY = 32815;
inline constexpr int IDM_MPEG_AUDIO = 32812;
inline constexpr int IDM_LPCM = 32813;
inline constexpr int IDM_AC3_DEMUX_ALL = 32818;
inline constexpr int IDM_AC3_DEMUX = 32817;
inline constexpr int IDM_AC3_DECODE = 32816;
// Stands apart from the other three Dolby Digital modes (32816 to 32818), so a range test over
// those ids would miss it; kAc3Choices gives it the value 3.
inline constexpr int IDM_AC3_FOURTH = 32850;
inline constexpr int IDM_DRC_OFF = 32828;
inline constexpr int IDM_DRC_LIGHT = 32829;
inline constexpr int IDM_DRC_NORMAL = 32830;
inline constexpr int IDM_DRC_HEAVY = 32831;
inline constexpr int IDM_DS_DOWNMIX = 32825;
inline constexpr int IDM_PRESCALE = 32835;
inline constexpr int IDM_MPA_DEMUX_ALL = 32820;
inline constexpr int IDM_MPA_DEMUX = 32819;
inline constexpr int IDM_SRC_OFF = 32797;  // IDM_SRC_OFF + n is SRC_Precision n
inline constexpr int IDM_SRC_LOW = 32798;
inline constexpr int IDM_SRC_MID = 32799;
inline constexpr int IDM_SRC_HIGH = 32800;
// The end of the run: IDM_SRC_OFF + 4 = 32801. The next number is already IDM_NORMALIZATION, so a
// further precision step could not simply continue the IDM_SRC_OFF + n rule.
inline constexpr int IDM_SRC_ULTRAHIGH = 32801;
inline constexpr int IDM_NORMALIZATION = 32802;
// --- Options ---------------------------------------------------------------
inline constexpr int IDM_PRIORITY_HIGH = 32780;
inline constexpr int IDM_PRIORITY_NORMAL = 32781;
inline constexpr int IDM_PRIORITY_LOW = 32782;
inline constexpr int IDM_PAUSE = 32777;
inline constexpr int IDM_PREVIEW = 32775;
inline constexpr int IDM_PREVIEW_FAST = 32851;  // the preview at decoding speed
inline constexpr int IDM_STATISTICS = 32786;
inline constexpr int IDM_DISPLAY = 32779;
inline constexpr int IDM_SAVE_BMP = 32823;
// --- Help ------------------------------------------------------------------
inline constexpr int IDM_SIMD_MMX = 32792;
inline constexpr int IDM_SIMD_SSEMMX = 32794;
// This item and IDM_SIMD_SSEFPU start grayed in kMainMenu, while the MMX and SSE MMX items beside
// them start enabled.
inline constexpr int IDM_SIMD_3DNOW = 32837;
inline constexpr int IDM_SIMD_SSEFPU = 32838;
inline constexpr int IDM_OVERLAY_CAPABLE = 32787;  // whether the display shows YUV frames
inline constexpr int IDM_VFAPI = 32788;
inline constexpr int IDM_ABOUT = 103;
inline constexpr int IDM_HOMEPAGE = 32795;

// Top-level menus by position.
inline constexpr int kMenuFile = 0;
// The positions count the popups at depth 0 of kMainMenu, starting from 0. EnableTopMenu takes
// such a position and not an id, so inserting or moving a top-level popup means renumbering these
// as well.
inline constexpr int kMenuVideo = 1;
inline constexpr int kMenuAudio = 2;
inline constexpr int kMenuOptions = 3;
inline constexpr int kMenuHelp = 4;

// Main window controls; the buttons send their id as a command.
inline constexpr int IDC_MARK_START = 1;    // "["
// The buttons' ids overlap the standard dialog ids: 1 is also kIdOk and 2 is also kIdCancel. The
// two do not mix, because a dialog's commands go to UiDialogHandler::OnCommand together with the
// dialog's id.
inline constexpr int IDC_STEP_BACK = 2;     // "<"
inline constexpr int IDC_STEP_FORWARD = 3;  // ">"
inline constexpr int IDC_MARK_END = 4;      // "]"
// Unlike its four neighbours this is no button: its moves arrive through OnTrackbarScroll with a
// position, not as a command.
inline constexpr int IDC_TRACKBAR = 5;
inline constexpr int kTrackbarMax = kPositionScale;  // the run's places are the trackbar's

// Statistics window (kStatisticsDialog).
inline constexpr int IDC_STAT_CODED_NUMBER = 1016;
// A control is named by its window and its id together, so these numbers need to be distinct only
// within the statistics window. The run from 1016 to 1038 leaves out 1023.
inline constexpr int IDC_STAT_PLAYBACK_NUMBER = 1017;
inline constexpr int IDC_STAT_FRAME_RATE = 1018;
inline constexpr int IDC_STAT_VOB_ID = 1019;
inline constexpr int IDC_STAT_CELL_ID = 1020;
inline constexpr int IDC_STAT_VIDEO_TYPE = 1021;
inline constexpr int IDC_STAT_FRAME_TYPE = 1022;
inline constexpr int IDC_STAT_ASPECT_RATIO = 1024;
inline constexpr int IDC_STAT_REMAINING = 1025;
inline constexpr int IDC_STAT_ELAPSED = 1026;
inline constexpr int IDC_STAT_AVI_SIZE = 1027;
inline constexpr int IDC_STAT_FILE_NUMBER = 1028;
inline constexpr int IDC_STAT_INST_FPS = 1029;
inline constexpr int IDC_STAT_AUDIO_FORMAT = 1030;
inline constexpr int IDC_STAT_TIMESTAMP = 1031;
// The same number as IDC_FILE_LIST in the File List dialog. Passing the wrong window with it would
// address the other dialog's control.
inline constexpr int IDC_STAT_AVI_BITRATE = 1032;
inline constexpr int IDC_STAT_INFO = 1033;
inline constexpr int IDC_STAT_BITRATE_BAR = 1034;  // progress bar 0..10000
inline constexpr int IDC_STAT_PROJECTED_SIZE = 1035;
inline constexpr int IDC_STAT_AVG_FPS = 1036;
inline constexpr int IDC_STAT_BITS_PER_PIXEL = 1037;
inline constexpr int IDC_STAT_KEYFRAME_RATIO = 1038;
// The full length of IDC_STAT_BITRATE_BAR, whose range starts at 0: a position of 2500 fills a
// quarter of the bar.
inline constexpr int kBitrateBarMax = 10000;

// File List (kFileListDialog).
inline constexpr int IDC_FILE_LIST = 1032;
inline constexpr int IDC_FILE_ADD = 100;
inline constexpr int IDC_FILE_DEL = 101;
// Normalization (kNormalizationDialog).
inline constexpr int IDC_NORM_VOLUME = 1041;
inline constexpr int IDC_NORM_APPLY = 1042;
inline constexpr int IDC_NORM_VALUE = 1043;
// Delay Compensation (kDelayDialog).
inline constexpr int IDC_DELAY_EDIT = 1035;
// Luminance Filter (kLuminanceDialog).
inline constexpr int IDC_LUM_OFFSET = 1036;
// Also the number of IDC_STAT_BITS_PER_PIXEL, just as IDC_LUM_OFFSET equals IDC_STAT_AVG_FPS; the
// window passed along tells them apart.
inline constexpr int IDC_LUM_GAIN = 1037;
// In this dialog a text's id is that of its setting plus 3: 1036 goes with 1039, and 1037 with
// 1040.
inline constexpr int IDC_LUM_OFFSET_TEXT = 1039;
inline constexpr int IDC_LUM_GAIN_TEXT = 1040;
inline constexpr int IDC_LUM_RESET = 1060;
// Clip & Resize (kClipResizeDialog): slider and its text.
inline constexpr int IDC_CLIP_TOP = 1044;
inline constexpr int IDC_CLIP_BOTTOM = 1045;
// In this dialog a text's id is its slider's plus 2: top 1044 has 1046, height 1053 has 1055. The
// Luminance dialog uses a distance of 3, so code shared between the two cannot assume one offset.
inline constexpr int IDC_CLIP_TOP_TEXT = 1046;
inline constexpr int IDC_CLIP_BOTTOM_TEXT = 1047;
inline constexpr int IDC_CLIP_RIGHT = 1048;
// Right comes before left here, the reverse of the usual order, so left is the higher id of the
// pair.
inline constexpr int IDC_CLIP_LEFT = 1049;
inline constexpr int IDC_CLIP_RIGHT_TEXT = 1050;
inline constexpr int IDC_CLIP_LEFT_TEXT = 1051;
inline constexpr int IDC_CLIP_HEIGHT = 1053;
inline constexpr int IDC_CLIP_WIDTH = 1054;
inline constexpr int IDC_CLIP_HEIGHT_TEXT = 1055;
inline constexpr int IDC_CLIP_WIDTH_TEXT = 1056;
inline constexpr int IDC_CLIP_FILTER = 1057;
inline constexpr int IDC_CLIP_ASPECT = 1058;
inline constexpr int IDC_CLIP_RESET = 1059;
// Video Compression (kCompressorDialog).
inline constexpr int kCompressorDialog = 144;
inline constexpr int IDC_CODEC_LIST = 1070;
inline constexpr int IDC_CODEC_KEYFRAME = 1071;
inline constexpr int IDC_CODEC_DATARATE = 1072;
inline constexpr int IDC_CODEC_QUALITY = 1073;
// Open Disc (kDiscDialog): the disc's titles, the chapters and angle of the one chosen.
inline constexpr int IDM_OPEN_DISC = 32852;
// Shares the window numbering with kCompressorDialog and the dialogs of ui_services.h, so it has
// to be unique among them.
inline constexpr int kDiscDialog = 150;
inline constexpr int IDC_DISC_TITLES = 1080;
inline constexpr int IDC_DISC_CHAPTERS = 1081;
inline constexpr int IDC_DISC_ANGLE = 1082;
// The trackbar thumb to the chapter mark before or after it.
inline constexpr int IDM_PREV_CHAPTER = 32853;
inline constexpr int IDM_NEXT_CHAPTER = 32854;
// The highest command below the sub-picture block: 32856 to 32899 can still be given out before
// IDM_SUBS_NONE is reached.
inline constexpr int IDM_SELECT_CHAPTER = 32855;  // the thumb's chapter as the range

// Menu resource 106. With no input open, the commands that save from it are
// grayed, as after a file list change.
// clang-format off
inline constexpr UiMenuEntry kMainMenu[] = {
    MenuPopup("&File"),
      MenuItem(IDM_OPEN, "&Open\t[F3]"),
      MenuItem(IDM_OPEN_DISC, "Open &Disc..."),
      MenuSeparator(),
      MenuItem(IDM_SAVE_AVI, "Save &AVI", true),
      MenuItem(IDM_SAVE_AVI_2PASS, "Save AVI (&2 pass)", true),
      MenuItem(IDM_PROCESS_WAV, "Process &WAV"),
      MenuSeparator(),
      MenuItem(IDM_LOAD_PROJECT, "Load &Project"),
      MenuItem(IDM_SAVE_PROJECT, "&Save Project\t[F4]", true),
      MenuSeparator(),
      MenuItem(IDM_LOAD_SESSION, "&Load Session"),
      MenuItem(IDM_SAVE_SESSION, "Save Sessio&n", true),
      MenuSeparator(),
      MenuItem(IDM_STOP, "Stop\t[Esc]", true),
      MenuSeparator(),
      MenuItem(IDM_EXIT, "Exit"),
    MenuEnd(),
    MenuPopup("&Video"),
      MenuPopup("iDCT Algorithm"),
        MenuItem(IDM_IDCT_MMX, "32-bit MMX"),
        MenuItem(IDM_IDCT_SSEMMX, "32-bit SSE MMX"),
        MenuItem(IDM_IDCT_SSE2MMX, "64-bit SSE2 MMX"),
        MenuItem(IDM_IDCT_FPU, "64-bit Floating Point"),
        MenuItem(IDM_IDCT_REF, "IEEE-1180 Reference"),
      MenuEnd(),
      MenuPopup("Field Operation"),
        MenuItem(IDM_FO_NONE, "None"),
        MenuItem(IDM_FO_FILM, "Forced FILM"),
        MenuItem(IDM_FO_SWAP, "Swap Field Order"),
      MenuEnd(),
      MenuPopup("Color Space"),
        MenuItem(IDM_STORE_RGB24, "RGB\t24-bit"),
        MenuItem(IDM_STORE_YUY2, "YUV\t4:2:2"),
      MenuEnd(),
      MenuPopup("YUV -> RGB"),
        MenuItem(IDM_PC_SCALE, "PC\tScale"),
        MenuItem(IDM_TV_SCALE, "TV\tScale"),
      MenuEnd(),
      MenuSeparator(),
      MenuItem(IDM_LUMINANCE, "Luminance Filter"),
      MenuItem(IDM_CLIP_RESIZE, "Clip && Resize"),
      MenuSeparator(),
      MenuPopup("Subtitles"),
        MenuItem(IDM_SUBS_NONE, "None"),
        MenuSeparator(),
        MenuItem(IDM_SUBS_0 + 0, "Stream 0 (0x20)", true),
        MenuItem(IDM_SUBS_0 + 1, "Stream 1 (0x21)", true),
        MenuItem(IDM_SUBS_0 + 2, "Stream 2 (0x22)", true),
        MenuItem(IDM_SUBS_0 + 3, "Stream 3 (0x23)", true),
        MenuItem(IDM_SUBS_0 + 4, "Stream 4 (0x24)", true),
        MenuItem(IDM_SUBS_0 + 5, "Stream 5 (0x25)", true),
        MenuItem(IDM_SUBS_0 + 6, "Stream 6 (0x26)", true),
        MenuItem(IDM_SUBS_0 + 7, "Stream 7 (0x27)", true),
        MenuItem(IDM_SUBS_0 + 8, "Stream 8 (0x28)", true),
        MenuItem(IDM_SUBS_0 + 9, "Stream 9 (0x29)", true),
        MenuItem(IDM_SUBS_0 + 10, "Stream 10 (0x2A)", true),
        MenuItem(IDM_SUBS_0 + 11, "Stream 11 (0x2B)", true),
        MenuItem(IDM_SUBS_0 + 12, "Stream 12 (0x2C)", true),
        MenuItem(IDM_SUBS_0 + 13, "Stream 13 (0x2D)", true),
        MenuItem(IDM_SUBS_0 + 14, "Stream 14 (0x2E)", true),
        MenuItem(IDM_SUBS_0 + 15, "Stream 15 (0x2F)", true),
        MenuItem(IDM_SUBS_0 + 16, "Stream 16 (0x30)", true),
        MenuItem(IDM_SUBS_0 + 17, "Stream 17 (0x31)", true),
        MenuItem(IDM_SUBS_0 + 18, "Stream 18 (0x32)", true),
        MenuItem(IDM_SUBS_0 + 19, "Stream 19 (0x33)", true),
        MenuItem(IDM_SUBS_0 + 20, "Stream 20 (0x34)", true),
        MenuItem(IDM_SUBS_0 + 21, "Stream 21 (0x35)", true),
        MenuItem(IDM_SUBS_0 + 22, "Stream 22 (0x36)", true),
        MenuItem(IDM_SUBS_0 + 23, "Stream 23 (0x37)", true),
        MenuItem(IDM_SUBS_0 + 24, "Stream 24 (0x38)", true),
        MenuItem(IDM_SUBS_0 + 25, "Stream 25 (0x39)", true),
        MenuItem(IDM_SUBS_0 + 26, "Stream 26 (0x3A)", true),
        MenuItem(IDM_SUBS_0 + 27, "Stream 27 (0x3B)", true),
        MenuItem(IDM_SUBS_0 + 28, "Stream 28 (0x3C)", true),
        MenuItem(IDM_SUBS_0 + 29, "Stream 29 (0x3D)", true),
        MenuItem(IDM_SUBS_0 + 30, "Stream 30 (0x3E)", true),
        MenuItem(IDM_SUBS_0 + 31, "Stream 31 (0x3F)", true),
      MenuEnd(),
    MenuEnd(),
    MenuPopup("&Audio"),
      MenuPopup("Track Number"),
        MenuItem(IDM_TRACK_NONE, "Don't process Audio"),
        MenuSeparator(),
        MenuItem(IDM_TRACK_1 + 0, "Track 1"),
        MenuItem(IDM_TRACK_1 + 1, "Track 2"),
        MenuItem(IDM_TRACK_1 + 2, "Track 3"),
        MenuItem(IDM_TRACK_1 + 3, "Track 4"),
        MenuItem(IDM_TRACK_1 + 4, "Track 5"),
        MenuItem(IDM_TRACK_1 + 5, "Track 6"),
        MenuItem(IDM_TRACK_1 + 6, "Track 7"),
        MenuItem(IDM_TRACK_1 + 7, "Track 8"),
      MenuEnd(),
      MenuPopup("Channel Format"),
        MenuItem(IDM_AUTO_SELECT, "Auto Select"),
        MenuItem(IDM_DOLBY, "Dolby Digital"),
        MenuItem(IDM_MPEG_AUDIO, "MPEG Audio"),
        MenuItem(IDM_LPCM, "Linear PCM"),
      MenuEnd(),
      MenuSeparator(),
      MenuPopup("Dolby Digital"),
        MenuItem(IDM_AC3_DEMUX_ALL, "Demux All Tracks"),
        MenuItem(IDM_AC3_DEMUX, "Demux"),
        MenuItem(IDM_AC3_DECODE, "Decode"),
        MenuItem(IDM_AC3_FOURTH, "Skip (fourth mode)"),
        MenuSeparator(),
        MenuPopup("Dynamic Range Control"),
          MenuItem(IDM_DRC_OFF, "Off"),
          MenuItem(IDM_DRC_LIGHT, "Light"),
          MenuItem(IDM_DRC_NORMAL, "Normal"),
          MenuItem(IDM_DRC_HEAVY, "Heavy"),
        MenuEnd(),
        MenuItem(IDM_DS_DOWNMIX, "Dolby Surround Downmix"),
        MenuSeparator(),
        MenuItem(IDM_PRESCALE, "Pre-Scale Decision\t[F8]"),
      MenuEnd(),
      MenuPopup("MPEG Audio"),
        MenuItem(IDM_MPA_DEMUX_ALL, "Demux All Tracks"),
        MenuItem(IDM_MPA_DEMUX, "Demux"),
      MenuEnd(),
      MenuSeparator(),
      MenuPopup("48 -> 44.1KHz"),
        MenuItem(IDM_SRC_OFF, "Off"),
        MenuItem(IDM_SRC_LOW, "Low"),
        MenuItem(IDM_SRC_MID, "Mid"),
        MenuItem(IDM_SRC_HIGH, "High"),
        MenuItem(IDM_SRC_ULTRAHIGH, "UltraHigh"),
      MenuEnd(),
      MenuItem(IDM_NORMALIZATION, "Normalization"),
    MenuEnd(),
    MenuPopup("&Options"),
      MenuPopup("Process Priority"),
        MenuItem(IDM_PRIORITY_HIGH, "High"),
        MenuItem(IDM_PRIORITY_NORMAL, "Normal"),
        MenuItem(IDM_PRIORITY_LOW, "Low"),
      MenuEnd(),
      MenuSeparator(),
      MenuItem(IDM_PAUSE, "Pause\t[Space]"),
      MenuItem(IDM_PREVIEW, "Preview\t[F5]", true),
      MenuItem(IDM_PREVIEW_FAST, "Preview (fast)", true),
      MenuItem(IDM_PREV_CHAPTER, "Previous Chapter\t[PgUp]"),
      MenuItem(IDM_NEXT_CHAPTER, "Next Chapter\t[PgDn]"),
      MenuItem(IDM_SELECT_CHAPTER, "Select Chapter\t[C]"),
      MenuSeparator(),
      MenuItem(IDM_STATISTICS, "Statistics\t[F6]"),
      MenuItem(IDM_DISPLAY, "Display\t[F7]"),
      MenuItem(IDM_SAVE_BMP, "Save BMP\t[B]", true),
    MenuEnd(),
    MenuPopup("&Help"),
      MenuPopup("SIMD Technology"),
        MenuItem(IDM_SIMD_MMX, "MMX"),
        MenuItem(IDM_SIMD_SSEMMX, "SSE MMX"),
        MenuItem(IDM_SIMD_3DNOW, "3D Now!", true),
        MenuItem(IDM_SIMD_SSEFPU, "SSE FPU", true),
      MenuEnd(),
      MenuItem(IDM_OVERLAY_CAPABLE, "Hardware overlay"),
      MenuItem(IDM_VFAPI, "Frame server registration"),
      MenuSeparator(),
      MenuItem(IDM_ABOUT, "About KESTREL"),
      MenuItem(IDM_HOMEPAGE, "Homepage"),
    MenuEnd(),
};
// clang-format on

// Accelerator table 134.
inline constexpr UiAccelerator kMainAccelerators[] = {
    {kKeyF3, false, IDM_OPEN},
    {'O', true, IDM_OPEN},
    {kKeyF4, false, IDM_SAVE_PROJECT},
    {'S', true, IDM_SAVE_PROJECT},
    {kKeyEscape, false, IDM_STOP},
    {kKeyF8, false, IDM_PRESCALE},
    {kKeySpace, false, IDM_PAUSE},
    {kKeyF5, false, IDM_PREVIEW},
    {kKeyF6, false, IDM_STATISTICS},
    {kKeyF7, false, IDM_DISPLAY},
    {'B', false, IDM_SAVE_BMP},
    {'[', false, IDC_MARK_START},
    {']', false, IDC_MARK_END},
    {kKeyPageUp, false, IDM_PREV_CHAPTER},
    {kKeyPageDown, false, IDM_NEXT_CHAPTER},
    {'C', false, IDM_SELECT_CHAPTER},
};

// The text of a menu item of kMainMenu; empty for an unknown id.
constexpr std::string_view MainMenuText(int command) {
  // The kind has to be tested as well as the id: popups, ends and separators carry id 0, and
  // without the test a command of 0 would return "&File". The text comes back as the menu holds
  // it, with the ampersand and the key hint: IDM_OPEN gives "&Open", a tab and "[F3]".
  for (const UiMenuEntry& e : kMainMenu)
    if (e.kind == UiMenuKind::kItem && e.id == command) return e.text;
  // Valid commands without a menu item end here too, such as IDC_MARK_START, which only a button
  // and the "[" key send.
  return {};
}

// Radio groups: which item stands for which value of a Settings field.
struct MenuChoice {
  // The menu command id, as OnCommand receives it and CheckMenuItem takes it.
  int command;
  // The number kept in the Settings field. It is matched exactly, so it should occur once in its
  // group; a duplicate would check two items.
  int value;
};
// Listed by value, not as the menu shows them: the SSE2 item is third in the menu but has the
// value 5.
inline constexpr MenuChoice kIdctChoices[] = {
    {IDM_IDCT_MMX, 1}, {IDM_IDCT_SSEMMX, 2}, {IDM_IDCT_FPU, 3}, {IDM_IDCT_REF, 4}, {IDM_IDCT_SSE2MMX, 5}};
inline constexpr MenuChoice kFieldOperationChoices[] = {{IDM_FO_NONE, 0}, {IDM_FO_FILM, 1}, {IDM_FO_SWAP, 2}};
// The values start at 1, so a field holding 0 matches neither item and leaves both unchecked.
inline constexpr MenuChoice kStoreFlagChoices[] = {{IDM_STORE_RGB24, 1}, {IDM_STORE_YUY2, 2}};
// TV scale is 0 and PC scale is 1, although the menu lists PC first.
inline constexpr MenuChoice kYuvRgbScaleChoices[] = {{IDM_TV_SCALE, 0}, {IDM_PC_SCALE, 1}};
// Values count tracks from 0 while the menu counts from 1: "Track 3" is 32806 and stands for 2. No
// audio is 255, outside the track range, even though its id lies directly before track 1.
inline constexpr MenuChoice kTrackChoices[] = {{IDM_TRACK_1 + 0, 0}, {IDM_TRACK_1 + 1, 1}, {IDM_TRACK_1 + 2, 2},
                                               {IDM_TRACK_1 + 3, 3}, {IDM_TRACK_1 + 4, 4}, {IDM_TRACK_1 + 5, 5},
                                               {IDM_TRACK_1 + 6, 6}, {IDM_TRACK_1 + 7, 7}, {IDM_TRACK_NONE, 255}};
// The ids are out of step with the values: 32814 and 32815 stand for 0 and 1, but 32812 and 32813
// for 2 and 3. Subtracting a base id would pick the wrong format.
inline constexpr MenuChoice kChannelFormatChoices[] = {
    {IDM_AUTO_SELECT, 0}, {IDM_DOLBY, 1}, {IDM_MPEG_AUDIO, 2}, {IDM_LPCM, 3}};
// The first three ids fall as the values rise, from 32818 for 0 to 32816 for 2, and the fourth
// lies elsewhere, so the mapping needs this table.
inline constexpr MenuChoice kAc3Choices[] = {
    {IDM_AC3_DEMUX_ALL, 0}, {IDM_AC3_DEMUX, 1}, {IDM_AC3_DECODE, 2}, {IDM_AC3_FOURTH, 3}};
inline constexpr MenuChoice kDrControlChoices[] = {
    {IDM_DRC_OFF, 0}, {IDM_DRC_LIGHT, 1}, {IDM_DRC_NORMAL, 2}, {IDM_DRC_HEAVY, 3}};
// Reversed against the ids: the higher one, 32820, stands for 0.
inline constexpr MenuChoice kMpaChoices[] = {{IDM_MPA_DEMUX_ALL, 0}, {IDM_MPA_DEMUX, 1}};
inline constexpr MenuChoice kSrcPrecisionChoices[] = {
    {IDM_SRC_OFF, 0}, {IDM_SRC_LOW, 1}, {IDM_SRC_MID, 2}, {IDM_SRC_HIGH, 3}, {IDM_SRC_ULTRAHIGH, 4}};
// Counts from 1 with the highest priority first, so a larger value means a lower priority.
inline constexpr MenuChoice kProcessPriorityChoices[] = {
    {IDM_PRIORITY_HIGH, 1}, {IDM_PRIORITY_NORMAL, 2}, {IDM_PRIORITY_LOW, 3}};

// Checks the item of `value` in a radio group and clears the others.
inline void CheckMenuChoice(UiServices& ui, std::span<const MenuChoice> group, int value) {
  // Every item of the group is written on each call, so the item checked before need not be known.
  // With kStoreFlagChoices and the value 2, RGB is cleared and YUV checked; a value not in the
  // table clears the whole group. As it calls UiServices, this belongs on the interface thread.
  for (const MenuChoice& c : group) ui.CheckMenuItem(c.command, c.value == value);
}

}  // namespace kestrel
