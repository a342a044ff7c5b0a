#pragma once
// Text in a Windows code page, as console programs write it: cmd.exe and the
// commands it runs print in the system's default (ANSI) code page, not UTF-8.
// Thread: any.

#include <QByteArray>
#include <QString>

// The system's default code page (GetACP): 936 on a Chinese system, 1252 on a
// Western European one, 65001 where the user chose UTF-8.
unsigned systemCodePage();

// Decodes `bytes` from `codePage`. A double-byte character cut in two at the
// end (a stream shortened to its first bytes) is left out rather than shown
// as a wrong character.
QString decodeCodePage(const QByteArray& bytes, unsigned codePage);
