/*
 * Checks that Paths::under() places the application data, documents and downloads folders directly
 * below the given root.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

TEST(Paths, UnderPutsEveryFolderBelowTheRoot)
{
    const Paths paths = Paths::under(QStringLiteral("/tmp/x"));
    EXPECT_EQ(paths.appSupportDir, QStringLiteral("/tmp/x/appdata"));
    EXPECT_EQ(paths.documentsDir, QStringLiteral("/tmp/x/documents"));
    EXPECT_EQ(paths.downloadsDir, QStringLiteral("/tmp/x/downloads"));
}
