#pragma once

#include <QList>
#include <QString>
#include <functional>

// Modal message boxes with one OK button. They run a nested event loop, so timers and serial
// events keep being handled while a box is open.
enum class BoxKind { Error, Warning, Plain };

// Error icon, title "Error".
void ShowErrorBox(const QString& text);
// Warning icon, title "Warning".
void ShowWarningBox(const QString& text);
// No icon, titled with the application title.
void ShowPlainBox(const QString& text);
// The warning of the actions that need the board while the port is closed.
void ShowNotConnectedWarning();

// The application title (the taskbar text); the plain box's title.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

struct RecordedBox {
    BoxKind kind;
    QString title;
    QString text;
};

// While one exists, boxes are not shown: each is recorded and answered at once. A test may
// set onShow to act while the box is "open" (for example to let time pass).
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    const QList<RecordedBox>& Boxes() const { return boxes; }
    QStringList Texts() const;
    void Clear() { boxes.clear(); }

    std::function<void(const RecordedBox&)> onShow;

private:
    friend void ShowBox(BoxKind, const QString&, const QString&);
    QList<RecordedBox> boxes;
    MessageBoxRecorder* previous;
};
