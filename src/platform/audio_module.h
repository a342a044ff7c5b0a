#pragma once
// Loads the audio module (orvane-audio beside the program, or in ../lib/orvane
// below its folder once installed) the first time it is asked for. Loaded once
// and kept for the rest of the run; a failure is remembered too.

#include "base/result.h"

#include <QStringList>

struct AudioModuleEntry;

Result<const AudioModuleEntry*> loadAudioModule();

// The folders searched, in order. The default is the program's folder, then its
// installed place; a test run names the build's folder.
QStringList audioModuleFolders();
void setAudioModuleFolders(const QStringList& folders);
