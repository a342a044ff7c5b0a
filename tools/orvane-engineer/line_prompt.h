#pragma once
// The console's one-line command prompt, opened by the escape key: collects a
// line with minimal editing and says what the keystrokes amount to. Echo text
// is returned rather than written, so the prompt holds no terminal of its own.

#include <QByteArray>
#include <QString>

class LinePrompt {
public:
    enum class Outcome { Editing, Submitted, Cancelled };

    struct Step {
        Outcome outcome = Outcome::Editing;
        QByteArray echo;  // what to write to the screen for these keys
    };

    // Feeds typed bytes; stops at the first key that ends the line. Bytes after
    // that key are dropped.
    Step feed(const QByteArray& bytes);
    QString line() const { return QString::fromUtf8(line_); }
    void reset() { line_.clear(); }

private:
    QByteArray line_;
};
