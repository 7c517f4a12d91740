#include "run/program.h"

#include "run/run_driver.h"

namespace kestrel {

Program::Program() {
  bits.buf = &buf;
  bits.kind = &stream_kind;
  bits.prog = this;
}

Program::~Program() {
  if (run.alive.load()) RequestStop(*this);
  WaitForRun(*this);
  CloseProjectFile(*this);
  CloseAll(files);
}

}  // namespace kestrel
