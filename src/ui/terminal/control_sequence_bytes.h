#pragma once
// The classes of bytes in a control sequence (ECMA-48), as the terminal filters
// in front of the emulator read them. Free functions; no state, any thread.

namespace ControlSequenceBytes {

constexpr char kEscape = 0x1b;

inline bool isParameter(char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; }
inline bool isLeader(char c) { return c >= 0x3c && c <= 0x3f; }
inline bool isIntermediate(char c) { return c >= 0x20 && c <= 0x2f; }
inline bool isFinal(char c) { return c >= 0x40 && c <= 0x7e; }
// CAN and SUB end any sequence unexecuted; the emulator shows nothing for them.
inline bool cancels(char c) { return c == 0x18 || c == 0x1a; }

}  // namespace ControlSequenceBytes
