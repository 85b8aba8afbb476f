#pragma once

#include "platform/controls.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>

// The save-file dialog of the log setup: an initial folder and file name in, a path out.
class SaveFileDialog {
public:
    QString InitialDir;
    QString FileName;
    // Runs the dialog; true with FileName set to the chosen full path when the user confirms.
    bool Execute(QWidget* parent);
};

// The log setup dialog: file, interval, whether setpoints are included.
class TLogSetup : public QDialog {
    Q_OBJECT
public:
    explicit TLogSetup(QWidget* parent = nullptr);

    QLineEdit* Filename;
    EditBox* Interval;
    QCheckBox* cbSetpoints;
    SaveFileDialog SaveDialog;
};

extern TLogSetup* LogSetup;

// The log timer's period for the text of the Interval box: its whole number of seconds, kept
// within 1 to 10000, times 1000; 5000 when the text is no whole number.
int LogIntervalMilliseconds(const QString& intervalText);
