#pragma once
// The folders that hold what only the PC's user may read: identities, the
// access code, settings and chat histories in the application support folder;
// audit logs (with the whole terminal output) and voice messages under
// "orvane" in the documents folder. Files there are created 0600 in 0700
// folders; tightenPrivateFiles() brings what an older version left readable
// to every local user into line, once at start-up. Uploads are not private:
// they belong to the user's Downloads folder and keep their usual modes.
// Free functions; the caller owns nothing.
// Thread: the one event loop, at start-up.
// Callbacks: none.

#include "platform/paths.h"

#include <QStringList>

// The roots of the private trees for `paths`.
QStringList privateFolders(const Paths& paths);

// Folders 0700 and regular files 0600 throughout the private trees; links are
// left alone. Quick for the few thousand files retention keeps.
void tightenPrivateFiles(const Paths& paths);
