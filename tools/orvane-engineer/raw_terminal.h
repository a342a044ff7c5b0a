#pragma once
// The console's own terminal: raw mode on and off (restored at exit in every
// case the program controls), its size, keystrokes from standard input, writes
// to standard output, and SIGWINCH / termination signals turned into Qt signals.
// This is the only file of the console that calls POSIX directly.

#include <QObject>
#include <QSize>

class QSocketNotifier;

class RawTerminal : public QObject {
    Q_OBJECT

public:
    explicit RawTerminal(QObject* parent = nullptr);
    ~RawTerminal() override;

    bool isTerminal() const { return isTty_; }
    // Columns x rows of the terminal; 80 x 24 when standard input is not one.
    QSize size() const;
    void enterRawMode();
    void restore();
    void startReading();
    void write(const QByteArray& bytes);

Q_SIGNALS:
    void typed(const QByteArray& bytes);
    void inputClosed();
    void resized();
    void terminationRequested();

private:
    void onInput();
    void onSignal();

    bool isTty_ = false;
    QSocketNotifier* inputNotifier_ = nullptr;
    QSocketNotifier* signalNotifier_ = nullptr;
};
