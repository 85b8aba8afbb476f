#pragma once

#include <QDialog>
#include <QLabel>

// The About window: program version, file date, the board's hardware version.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QLabel* HWver;
};

extern TAboutBox* AboutBox;
