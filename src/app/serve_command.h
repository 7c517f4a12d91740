#pragma once

// `kestrel serve` (a project's frames as YUV4MPEG2 or raw RGB) and
// `kestrel chunks` (GOP-aligned frame ranges for serving in pieces).

namespace kestrel {

int CmdServe(int argc, char** argv);
int CmdChunks(int argc, char** argv);

}  // namespace kestrel
