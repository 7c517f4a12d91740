#include "run/program.h"

#include "run/run_driver.h"

namespace kestrel {

Program::Program() {
  video.SetSource(&video_source);
  // The input closes the stream itself: a run appends an end code to it.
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
