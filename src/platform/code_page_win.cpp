#include "platform/code_page_win.h"

#include <windows.h>

unsigned systemCodePage() { return ::GetACP(); }

QString decodeCodePage(const QByteArray& bytes, unsigned codePage)
{
    qsizetype length = bytes.size();
    CPINFO info{};
    if (::GetCPInfo(codePage, &info) && info.MaxCharSize == 2) {
        qsizetype at = 0;
        while (at < length)
            at += ::IsDBCSLeadByteEx(codePage, static_cast<BYTE>(bytes[at])) ? 2 : 1;
        if (at > length)
            --length;  // a lead byte without its trail byte
    }
    if (length == 0)
        return QString();
    const int inputLength = static_cast<int>(length);
    const int wide = ::MultiByteToWideChar(codePage, 0, bytes.constData(), inputLength, nullptr, 0);
    if (wide <= 0)
        return QString::fromLatin1(bytes.constData(), length);
    QString text(wide, Qt::Uninitialized);
    ::MultiByteToWideChar(codePage, 0, bytes.constData(), inputLength, reinterpret_cast<wchar_t*>(text.data()), wide);
    return text;
}
