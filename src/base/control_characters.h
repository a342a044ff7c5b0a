#pragma once
// Makes the control characters of text that came from outside harmless where the
// text is shown or logged: a terminal view would obey them, and a log line could
// be forged with them. Free functions; no state, any thread.

#include <QString>

// For a terminal view: every control character becomes a visible symbol, so
// the text is shown as sent and never interpreted. ESC is "␛", CR "⏎", LF "␊",
// the other C0 characters and DEL their control pictures (TAB "␉", BEL "␇", ...),
// and the C1 characters "\xNN".
QString visibleControlCharacters(const QString& text);

// For a log line: CR, LF and TAB as "\r", "\n" and "\t", every other control
// character (C0, DEL, C1) as "\xNN", and the line separators and bidirectional
// controls (U+200E, U+200F, U+2028 to U+202E, U+2066 to U+2069) as "\uNNNN", so
// that one value stays on its own line, reads in its own order and cannot move
// the cursor or colour the output.
QString escapedControlCharacters(const QString& text);
