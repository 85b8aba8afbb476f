#pragma once

#include "gui/widgets/deferred_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

// A label shown as a link (blue, underlined, hand cursor) that reports a left click.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);
Q_SIGNALS:
    void Click();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The About window: program version, file date, the board's hardware version, our links.
// Its controls are built when it is first shown or reached.
class TAboutBox : public DeferredDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    // The text of HWver, which the link writes at any time; kept here until the label exists.
    void SetHardwareVersion(const QString& text);
    QString HardwareVersion() const;

    // Refreshes Version and BuildDate from the program's executable; runs at each showing.
    void FormShow();
    // The major and minor version of the file, as "1.0". The executable carries no version
    // resource here, so the program's own file gives the version it was built with and any
    // other file the empty text; "File not found" when no such file exists.
    static QString GetFileVersion(const QString& fileName);
    // Opens the clicked link label's caption (a web or mailto: address) in the user's browser
    // or mail program; a failure is ignored.
    void HTTPClick(QObject* sender);

    DeferredControl<QFrame> Panel1{this};
    DeferredControl<QLabel> Image1{this};
    DeferredControl<QLabel> ProgramIcon{this};
    DeferredControl<QLabel> ProductName{this};
    DeferredControl<QLabel> Version{this};
    DeferredControl<QLabel> Label2{this};
    DeferredControl<QLabel> BuildDate{this};
    // Written by the link: the hardware version of the connected board.
    DeferredControl<QLabel> HWver{this};
    DeferredControl<QLabel> Notice{this};
    DeferredControl<LinkLabel> Comments{this};
    DeferredControl<LinkLabel> Label1{this};
    DeferredControl<QPushButton> OKButton{this};

protected:
    void BuildControls() override;
    void showEvent(QShowEvent* event) override;

private:
    QString hardwareVersion = QStringLiteral("Hardware Version: (none detected)");
};

extern TAboutBox* AboutBox;
