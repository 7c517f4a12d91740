#include "run/program.h"

#include "run/run_driver.h"

namespace kestrel {

Program::Program() {
  video.SetSource(&video_source);
  // The input closes the stream itself where a run wants it (decode).
  video.SetCloseAtEnd(false);
  video.FollowIdctAlgorithm(&settings.iDCT_Algorithm);
}

Program::~Program() {
  if (run.alive.load()) RequestStop(*this);
  WaitForRun(*this);
  CloseProjectFile(*this);
  CloseAll(files);
}

}  // namespace kestrel
