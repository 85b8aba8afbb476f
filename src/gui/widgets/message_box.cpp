/*
 * Shows the application's message boxes, the helpers passing kind, title and text to ShowBox.
 * While a MessageBoxRecorder is active, ShowBox stores the box there and returns at once instead
 * of waiting for a click.
 */
#include "gui/widgets/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace {
MessageBoxRecorder* activeRecorder = nullptr;
QString applicationTitle = QStringLiteral("ZAVO");
} // namespace

void ShowBox(BoxKind kind, const QString& title, const QString& text) {
    if (activeRecorder) {
        RecordedBox box{kind, title, text};
        activeRecorder->boxes.append(box);
        // Called after the box is stored, so the callback already finds it in the list.
        if (activeRecorder->onShow)
            activeRecorder->onShow(box);
        return;
    }
    const QMessageBox::Icon icon = kind == BoxKind::Error     ? QMessageBox::Critical
                                   : kind == BoxKind::Warning ? QMessageBox::Warning
                                                              : QMessageBox::NoIcon;
    QMessageBox box(icon, title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void ShowErrorBox(const QString& text) {
    ShowBox(BoxKind::Error, QStringLiteral("Error"), text);
}
void ShowWarningBox(const QString& text) {
    ShowBox(BoxKind::Warning, QStringLiteral("Warning"), text);
}
void ShowNotConnectedWarning() {
    ShowWarningBox(QStringLiteral("COM Port Not Connected"));
}

void ShowPlainBox(const QString& text) {
    ShowBox(BoxKind::Plain, applicationTitle, text);
}

QString ApplicationTitle() {
    return applicationTitle;
}
void SetApplicationTitle(const QString& title) {
    applicationTitle = title;
}

// Recorders nest: the newest takes the boxes, and its end hands back to the one before. They must
// end in reverse order of creation, or activeRecorder is left pointing to a destroyed one.
MessageBoxRecorder::MessageBoxRecorder() : previous(activeRecorder) {
    activeRecorder = this;
}
MessageBoxRecorder::~MessageBoxRecorder() {
    activeRecorder = previous;
}

QStringList MessageBoxRecorder::Texts() const {
    QStringList texts;
    for (const RecordedBox& b : boxes)
        texts.append(b.text);
    return texts;
}
