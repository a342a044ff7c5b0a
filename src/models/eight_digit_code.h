#pragma once
// The form shared by access codes and agent codes: exactly eight ASCII digits,
// nothing trimmed. One check for the window, the stored code and the tools.

#include <QString>
#include <algorithm>

inline bool isEightDigitCode(const QString& code)
{
    return code.size() == 8 && std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}
