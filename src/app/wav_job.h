#pragma once

// Process WAV from the window: the File List of WAV inputs, the format test
// with its "Unsupported WAV Format" dialog, the output base name, the Delay
// Compensation dialog, and the worker thread that processes the list with
// its progress in the statistics window.

#include <string>

#include "app/interface_tasks.h"
#include "app/ui_services.h"
#include "audio/wav_process.h"

namespace kestrel {

struct Program;

// Asks for one entry of `input` (format test, save dialog for the output
// base, delay). False, with nothing stored, when the file is unsuitable or
// the save dialog is cancelled.
bool AskWavEntry(UiServices& ui, const std::string& input, ProcessWavEntry* entry);

// The File List dialog of Process WAV, modal; fills `list`.
void RunWavListDialog(UiServices& ui, ProcessWavList& list);

// Starts the Process WAV thread over `entries` once any previous worker has
// ended; the statistics window is shown afresh first. Nothing for an empty
// list. The thread shows its progress through `tasks`.
void StartProcessWav(Program& p, UiServices& ui, InterfaceTasks& tasks, std::vector<ProcessWavEntry> entries);

}  // namespace kestrel
