/*
 * Checks how a processor's feature flags shape the IDCT part of the main menu, using a headless UI
 * in place of a real window. Each table row builds a fresh menu, applies one synthetic processor
 * to it and compares the surviving items, check marks and algorithm numbers with expected values.
 * A second table feeds stored algorithm numbers through the refresh step, which may rewrite the
 * setting. The last test reads the menu resource texts and ids without applying a processor.
 */
#include "app/cpu_menu.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/ui_resources.h"
#include "common/ui_headless.h"

namespace kestrel {
namespace {

CpuFeatures Sse2Cpu() {
  CpuFeatures c;
  c.mmx = c.sse_fpu = c.sse_mmx = c.sse2 = true;
  return c;
}
CpuFeatures SseCpu() {
  CpuFeatures c;
  c.mmx = c.sse_fpu = c.sse_mmx = true;
  return c;
}
CpuFeatures MmxCpu() {
  CpuFeatures c;
  c.mmx = true;
  return c;
}
// AMD's MMX extensions and 3DNow! but no SSE.
CpuFeatures Amd3dnowCpu() {
  CpuFeatures c;
  // With sse_mmx set and sse_fpu clear, this processor gets the same IDCT items and default (2) as
  // the SSE one, so the choice cannot hinge on sse_fpu.
  c.mmx = c.sse_mmx = c.three_dnow = true;
  return c;
}

// Builds the main menu from the resource tables. Trimming changes the menu, so every case needs
// its own fixture, or items removed for one processor would be missing for the next.
struct MenuFixture {
  HeadlessUi ui;
  MenuFixture() {
    UiMainWindowDesc window_desc;
    window_desc.caption = kProgramName;
    window_desc.menu = kMainMenu;
    window_desc.accelerators = kMainAccelerators;
    ui.CreateMainWindow(window_desc, nullptr);
  }
  std::set<int> IdctItems() const {
    std::set<int> present;
    // Walks the whole choice table, so an item that should have been removed shows up in the set
    // just as a missing one does.
    for (const MenuChoice& c : kIdctChoices)
      if (ui.MenuExists(c.command)) present.insert(c.command);
    return present;
  }
  std::set<int> IdctChecks() const {
    std::set<int> checked;
    for (const MenuChoice& c : kIdctChoices)
      if (ui.MenuChecked(c.command)) checked.insert(c.command);
    return checked;
  }
};

TEST(CpuMenuTest, ProcessorTrimsTheIdctMenuAndShowsItsFeatures) {
  // The SSE2 row expects the SSE MMX mark to be off although Sse2Cpu sets sse_mmx.
  struct Case {
    const char* name;
    CpuFeatures cpu;
    std::set<int> idct_items;
    bool mmx, sse_mmx, now3d, sse_fpu;
    int default_idct;
  } cases[] = {
      {"SSE2", Sse2Cpu(), {IDM_IDCT_SSE2MMX, IDM_IDCT_FPU, IDM_IDCT_REF}, true, false, false, true, 5},
      {"SSE", SseCpu(), {IDM_IDCT_SSEMMX, IDM_IDCT_FPU, IDM_IDCT_REF}, true, true, false, true, 2},
      {"MMX", MmxCpu(), {IDM_IDCT_MMX, IDM_IDCT_FPU, IDM_IDCT_REF}, true, false, false, false, 1},
      {"3DNow", Amd3dnowCpu(), {IDM_IDCT_SSEMMX, IDM_IDCT_FPU, IDM_IDCT_REF}, true, true, true, false, 2},
      {"none", CpuFeatures{}, {IDM_IDCT_MMX, IDM_IDCT_FPU, IDM_IDCT_REF}, false, false, false, false, 1},
  };
  for (const Case& c : cases) {
    MenuFixture f;
    EXPECT_EQ(ApplyProcessorMenu(f.ui, c.cpu), c.default_idct) << c.name;
    EXPECT_EQ(f.IdctItems(), c.idct_items) << c.name;
    EXPECT_EQ(f.ui.MenuChecked(IDM_SIMD_MMX), c.mmx) << c.name;
    EXPECT_EQ(f.ui.MenuChecked(IDM_SIMD_SSEMMX), c.sse_mmx) << c.name;
    EXPECT_EQ(f.ui.MenuChecked(IDM_SIMD_3DNOW), c.now3d) << c.name;
    EXPECT_EQ(f.ui.MenuChecked(IDM_SIMD_SSEFPU), c.sse_fpu) << c.name;
    // The information items keep their resource state: two of them grayed.
    EXPECT_FALSE(f.ui.MenuEnabled(IDM_SIMD_3DNOW));
    EXPECT_FALSE(f.ui.MenuEnabled(IDM_SIMD_SSEFPU));
    EXPECT_TRUE(f.ui.MenuEnabled(IDM_SIMD_MMX));
  }
}

TEST(CpuMenuTest, StoredChoiceIsKeptInLineWithTheProcessor) {
  struct Case {
    const char* name;
    CpuFeatures cpu;
    int stored, want;
    std::set<int> checked;
  } cases[] = {
      // 1 becomes the SSE MMX variant, which an SSE2 processor's menu lacks.
      {"SSE2 1", Sse2Cpu(), 1, 2, {}},
      {"SSE2 2", Sse2Cpu(), 2, 2, {}},
      {"SSE2 5", Sse2Cpu(), 5, 5, {IDM_IDCT_SSE2MMX}},
      {"SSE2 3", Sse2Cpu(), 3, 3, {IDM_IDCT_FPU}},
      {"SSE 1", SseCpu(), 1, 2, {IDM_IDCT_SSEMMX}},
      {"SSE 4", SseCpu(), 4, 4, {IDM_IDCT_REF}},
      {"SSE 5", SseCpu(), 5, 5, {}},
      {"MMX 2", MmxCpu(), 2, 1, {IDM_IDCT_MMX}},
      {"MMX 5", MmxCpu(), 5, 5, {}},
      {"3DNow 1", Amd3dnowCpu(), 1, 2, {IDM_IDCT_SSEMMX}},
  };
  for (const Case& c : cases) {
    MenuFixture f;
    ApplyProcessorMenu(f.ui, c.cpu);
    // Marks left from earlier choices are cleared.
    for (const MenuChoice& m : kIdctChoices) f.ui.CheckMenuItem(m.command, true);
    // Starts from the processor's own default, then overwrites it with the stored number, so only
    // the refresh can produce the wanted value: on MMX, a stored 2 must come back as 1, while 5
    // stays 5 with nothing checked.
    Settings s = DefaultSettings(DefaultIdctAlgorithm(c.cpu));
    s.iDCT_Algorithm = c.stored;
    RefreshIdctMenu(f.ui, s, c.cpu);
    EXPECT_EQ(s.iDCT_Algorithm, c.want) << c.name;
    EXPECT_EQ(f.IdctChecks(), c.checked) << c.name;
    // The UI-free mapping must agree with what the refresh wrote into the settings.
    EXPECT_EQ(ConsistentIdctAlgorithm(c.stored, c.cpu), c.want) << c.name;
  }
}

TEST(CpuMenuTest, MenuTextsAreTheResourceTexts) {
  MenuFixture f;
  EXPECT_EQ(f.ui.MenuText(IDM_IDCT_SSE2MMX), "64-bit SSE2 MMX");
  EXPECT_EQ(f.ui.MenuText(IDM_SIMD_3DNOW), "3D Now!");
  EXPECT_EQ(f.ui.MenuText(IDM_OPEN), "&Open\t[F3]");
  EXPECT_EQ(MainMenuText(IDM_CLIP_RESIZE), "Clip && Resize");
  EXPECT_EQ(MainMenuText(IDM_TRACK_8), "Track 8");
  EXPECT_EQ(f.ui.TopMenuCount(), 5);
  // Every command id names one item only.
  std::set<int> ids;
  for (const UiMenuEntry& e : kMainMenu) {
    if (e.kind == UiMenuKind::kItem) {
      // insert() reports false in second for an id already seen, so a duplicate fails here and
      // prints its number.
      EXPECT_TRUE(ids.insert(e.id).second) << e.id;
    }
  }
}

}  // namespace
}  // namespace kestrel
