#include "services/agent/mcp_file_tools.h"

#include "platform/file_ops.h"
#include "services/agent/mcp_tool_executor.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

using ordered_json = nlohmann::ordered_json;

namespace {

const QString kPathDenied = QStringLiteral("路径被安全策略拒绝");
const QString kTooLarge = QStringLiteral("文件超过 1MB 限制");

std::string utf8(const QString& text) { return text.toStdString(); }

McpToolResult fileError(const QString& text) { return McpToolResult::failure(QStringLiteral("FILE_ERROR"), text); }

// Up to `limit` bytes of `file`, or the read's error.
Result<QByteArray> readUpTo(PlatformFile& file, qint64 limit)
{
    QByteArray bytes(limit, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < limit) {
        const Result<qint64> got = file.read(bytes.data() + filled, limit - filled);
        if (!got.ok())
            return Error{got.error()};
        if (got.value() == 0)
            break;
        filled += got.value();
    }
    bytes.truncate(filled);
    return bytes;
}

}  // namespace

namespace McpFileTools {

McpToolResult readFile(const QString& path)
{
    if (!McpToolExecutor::isPathSafe(path))
        return McpToolResult::failure(QStringLiteral("PATH_DENIED"), kPathDenied);
    // Only a regular file is opened, and nothing in opening or reading it waits:
    // a FIFO nobody writes to, a device or a kernel file would otherwise never end.
    Result<PlatformFile> opened = PlatformFile::openForReading(path);
    if (!opened.ok())
        return fileError(opened.error());
    PlatformFile file = std::move(opened).value();
    // One byte past the limit tells a file that is too large, also one that grew
    // while it was read.
    const Result<QByteArray> bytes = readUpTo(file, McpToolExecutor::kMaxReadBytes + 1);
    if (!bytes.ok())
        return fileError(bytes.error());
    if (bytes.value().size() > McpToolExecutor::kMaxReadBytes)
        return McpToolResult::failure(QStringLiteral("FILE_TOO_LARGE"), kTooLarge);
    // The text whole, a leading byte-order mark included: a read and a write back
    // must leave the file as it was.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString content = decoder.decode(bytes.value());
    if (decoder.hasError())
        return fileError(QStringLiteral("File is not valid UTF-8 text"));
    ordered_json result;
    result["content"] = utf8(content);
    result["size_bytes"] = bytes.value().size();
    result["encoding"] = "utf-8";
    return McpToolResult::success(std::move(result));
}

McpToolResult writeFile(const QString& path, const QString& content, bool createDirs)
{
    if (!McpToolExecutor::isPathSafe(path))
        return McpToolResult::failure(QStringLiteral("PATH_DENIED"), kPathDenied);
    if (createDirs) {
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent))
            return fileError(QStringLiteral("Cannot create folder %1").arg(parent));
    }
    // Written aside and renamed into place, so a failed write leaves the old file whole.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    const QByteArray bytes = content.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return fileError(file.errorString());
    ordered_json result;
    result["ok"] = true;
    result["bytes_written"] = content.size();  // UTF-16 code units, as the agent counts
    return McpToolResult::success(std::move(result));
}

McpToolResult listDirectory(const QString& path)
{
    if (!McpToolExecutor::isPathSafe(path))
        return McpToolResult::failure(QStringLiteral("PATH_DENIED"), kPathDenied);
    const QFileInfo folder(path);
    QString problem;
    if (!folder.exists())
        problem = QStringLiteral("No such file or directory");
    else if (!folder.isDir())
        problem = QStringLiteral("Not a directory");
    else if (!folder.isReadable() || !folder.isExecutable())
        problem = QStringLiteral("Permission denied");
    if (!problem.isEmpty())
        return McpToolResult::failure(QStringLiteral("DIR_ERROR"), problem);

    const QDir dir(path);
    // QFileInfo follows links, so a link shows as what it points to.
    const QFileInfoList members =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    ordered_json entries = ordered_json::array();
    for (const QFileInfo& member : members) {
        ordered_json entry;
        entry["name"] = utf8(member.fileName());
        entry["type"] = member.isDir() ? "directory" : "file";
        if (member.isFile())
            entry["size_bytes"] = member.size();
        else
            entry["size_bytes"] = nullptr;
        entries.push_back(std::move(entry));
    }
    ordered_json result;
    result["entries"] = std::move(entries);
    return McpToolResult::success(std::move(result));
}

McpToolResult prepareFileUpload(const QString& path, const std::string& uploadId)
{
    if (path.isEmpty())
        return McpToolResult::failure(QStringLiteral("INVALID_ARGS"), QStringLiteral("path 不能为空"));
    // Asked of the file system, never by opening the file: that could wait.
    const QFileInfo info(path);
    if (!info.exists())
        return fileError(QStringLiteral("No such file or directory"));
    if (info.isDir())
        return fileError(QStringLiteral("Is a directory"));
    if (!info.isFile())
        return fileError(QStringLiteral("Not a regular file"));
    ordered_json result;
    result["uploadId"] = uploadId;
    result["path"] = utf8(path);
    result["size_bytes"] = info.size();
    result["status"] = "ready";
    return McpToolResult::success(std::move(result));
}

}  // namespace McpFileTools
