#pragma once

#include <QDialog>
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
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    // Refreshes Version and BuildDate from the program's executable; runs at each showing.
    void FormShow();
    // The major and minor version of the file, as "1.0". The executable carries no version
    // resource here, so the program's own file gives the version it was built with and any
    // other file the empty text; "File not found" when no such file exists.
    static QString GetFileVersion(const QString& fileName);
    // Opens the clicked link label's caption (a web or mailto: address) in the user's browser
    // or mail program; a failure is ignored.
    void HTTPClick(QObject* sender);

    QFrame* Panel1;
    QLabel* Image1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Label2;
    QLabel* BuildDate;
    // Written by the link: the hardware version of the connected board.
    QLabel* HWver;
    QLabel* Notice;
    LinkLabel* Comments;
    LinkLabel* Label1;
    QPushButton* OKButton;

protected:
    void showEvent(QShowEvent* event) override;
};

extern TAboutBox* AboutBox;
