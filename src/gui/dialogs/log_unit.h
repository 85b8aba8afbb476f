#pragma once

#include "gui/widgets/controls.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

// The save-file dialog of the log setup: an initial folder and file name in, a path out.
// No file-type filter, no default extension, no question before choosing an existing file.
class SaveFileDialog {
public:
    QString InitialDir;
    QString FileName;
    // Runs the dialog; true with FileName set to the chosen full path when the user confirms,
    // false (FileName unchanged) when the user cancels.
    bool Execute(QWidget* parent);

    // When set, Execute asks this instead of showing a dialog (tests): it returns the chosen
    // full path, or an empty text for a cancel.
    std::function<QString(const SaveFileDialog& dialog)> Answer;
};

// The log setup dialog: file, interval, whether setpoints are included.
class TLogSetup : public QDialog {
    Q_OBJECT
public:
    explicit TLogSetup(QWidget* parent = nullptr);

    // Runs the save dialog; a confirmed path goes into Filename, a cancel changes nothing.
    void SpeedButton1Click();
    // The interval's range check when its box loses the focus; the focus goes back on failure.
    void IntervalExit();

    // Shows the dialog modally. When ModalAnswer is set (tests, scripted runs) it is called
    // instead, acting on the controls as the user would, and the dialog is not shown.
    void ShowModal();
    std::function<void(TLogSetup& dialog)> ModalAnswer;

    QLabel* Label1;
    QLineEdit* Filename;
    SpeedButton* SpeedButton1;
    QLabel* Label2;
    EditBox* Interval;
    QLabel* Label3;
    QLabel* Label4;
    QCheckBox* cbSetpoints;
    QPushButton* BitBtn1;
    SaveFileDialog SaveDialog;
};

extern TLogSetup* LogSetup;

// True when text is a whole number (decimal digits, at most one minus sign in front, within
// 32 bits) from min to max inclusive. Otherwise shows "<name> must be between <min> and
// <max>" in a plain box and returns false.
bool CheckIntegerRange(const QString& text, const QString& name, int min, int max);

// The log timer's period for the text of the Interval box: its whole number of seconds, kept
// within 1 to 10000, times 1000; 5000 when the text is no whole number.
int LogIntervalMilliseconds(const QString& intervalText);
