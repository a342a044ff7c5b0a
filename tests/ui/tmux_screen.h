#pragma once
// tmux as an outside reference terminal for the terminal view tests: shows byte
// streams, or runs a program, on a detached server of its own and reads back the
// screen text. Each instance has a private server that it kills at the end.

#include <QByteArray>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

class TmuxScreen {
public:
    static bool available();

    TmuxScreen();
    ~TmuxScreen();
    TmuxScreen(const TmuxScreen&) = delete;
    TmuxScreen& operator=(const TmuxScreen&) = delete;

    struct Part {
        QSize grid;  // columns x rows the screen has while the part is shown
        QByteArray bytes;
    };
    // Shows the parts one after another, unchanged (no line-end translation),
    // resizing the screen before each part to its grid. Returns the screen's rows.
    QStringList show(const std::vector<Part>& parts);
    // Starts `command` (a shell command line) at that size; then waitFor()/screen().
    bool run(const QString& command, QSize grid);
    // The screen's rows, trailing blanks dropped.
    QStringList screen();
    // Waits until the screen holds `text` and stops changing.
    bool waitFor(const QString& text);

private:
    bool tmux(const QStringList& args, QByteArray* out = nullptr);

    QTemporaryDir m_dir;
    QString m_socket;
    int m_rows = 0;
};
