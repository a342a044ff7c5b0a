/*
 * Edits one command line byte by byte and returns the echo for the caller to write. Enter submits,
 * while Ctrl-C, Escape and Ctrl-] cancel. The text stays in line_ until reset(), so the caller can
 * read it after submission.
 */
#include "line_prompt.h"

#include <QString>

namespace {

constexpr char kCtrlC = 0x03;
constexpr char kCtrlU = 0x15;
constexpr char kEscape = 0x1b;
constexpr char kEscapeKey = 0x1d;  // Ctrl-]
constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7f;
constexpr int kMaxLine = 4096;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

LinePrompt::Step LinePrompt::feed(const QByteArray& bytes)
{
    Step step;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            step.outcome = Outcome::Submitted;
            return step;
        }
        // Arrow keys send sequences that begin with Escape, so they cancel the prompt too.
        if (c == kCtrlC || c == kEscape || c == kEscapeKey) {
            step.outcome = Outcome::Cancelled;
            return step;
        }
        if (c == kBackspace || c == kDelete) {
            if (line_.isEmpty())
                continue;
            // Continuation bytes go first, then the lead byte: for "é" (C3 A9) both bytes are
            // removed and one cell is erased.
            while (!line_.isEmpty() && isContinuationByte(line_.back()))
                line_.chop(1);
            line_.chop(1);
            step.echo += "\b \b";
        } else if (c == kCtrlU) {
            step.echo += QByteArray("\b \b").repeated(QString::fromUtf8(line_).size());
            line_.clear();
        } else if (static_cast<unsigned char>(c) >= 0x20 && line_.size() < kMaxLine) {
            line_ += c;
            step.echo += c;
        }
    }
    return step;
}
