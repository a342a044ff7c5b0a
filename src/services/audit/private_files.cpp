#include "services/audit/private_files.h"

#include "platform/file_ops.h"

QStringList privateFolders(const Paths& paths)
{
    QStringList folders;
    if (!paths.appSupportDir.isEmpty())
        folders << paths.appSupportDir;
    // Only Orvane's own folder: the rest of Documents is the user's business.
    if (!paths.documentsDir.isEmpty())
        folders << paths.documentsDir + QStringLiteral("/orvane");
    return folders;
}

void tightenPrivateFiles(const Paths& paths)
{
    for (const QString& folder : privateFolders(paths))
        FileOps::restrictTreeToOwner(folder);
}
