#pragma once
// The file tools of the agent (read, write, list, prepare an upload) as plain
// functions of their already trimmed arguments; the tool executor runs them off
// the event loop, since any file operation may wait on the system. The caller owns nothing.
// Thread: any; they share nothing and touch no Qt object but their own.
// Callbacks: none; each returns its outcome.

#include "models/agent_models.h"

#include <QString>

namespace McpFileTools {

// A regular file of at most McpToolExecutor::kMaxReadBytes bytes, as UTF-8 text.
McpToolResult readFile(const QString& path);
// Replaces or creates the file with `content` as UTF-8.
McpToolResult writeFile(const QString& path, const QString& content, bool createDirs);
// The direct members of a folder, links followed.
McpToolResult listDirectory(const QString& path);
// The size of an existing regular file under the upload ID `uploadId`.
McpToolResult prepareFileUpload(const QString& path, const std::string& uploadId);

}  // namespace McpFileTools
