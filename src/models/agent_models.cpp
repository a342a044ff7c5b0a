/*
 * Builds the two outcomes of a tool call; each factory fills one optional and leaves the other
 * empty.
 */
#include "models/agent_models.h"

McpToolResult McpToolResult::success(nlohmann::ordered_json result)
{
    McpToolResult outcome;
    outcome.result = std::move(result);
    return outcome;
}

McpToolResult McpToolResult::failure(const QString& code, const QString& message)
{
    // The ordered type keeps "code" ahead of "message" when written out.
    nlohmann::ordered_json error;
    error["code"] = code.toStdString();
    error["message"] = message.toStdString();
    McpToolResult outcome;
    outcome.error = std::move(error);
    return outcome;
}
