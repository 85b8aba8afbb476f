#pragma once

#include "gui/widgets/controls.h"
#include "gui/widgets/deferred_dialog.h"

#include <QCheckBox>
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

// The log setup dialog: file, interval, whether setpoints are included. Its controls are built
// when it is first shown or reached.
class TLogSetup : public DeferredDialog {
    Q_OBJECT
public:
    explicit TLogSetup(QWidget* parent = nullptr);

    // The three settings, which start-up writes, each log tick reads and close stores: held
    // here until the controls exist, in the controls (Filename, Interval, cbSetpoints) from
    // then on.
    QString FilenameText() const;
    void SetFilenameText(const QString& text);
    QString IntervalText() const;
    void SetIntervalText(const QString& text);
    bool IncludesSetpoints() const;
    void SetIncludesSetpoints(bool include);

    // Runs the save dialog; a confirmed path goes into Filename, a cancel changes nothing.
    void SpeedButton1Click();
    // The interval's range check when its box loses the focus; the focus goes back on failure.
    void IntervalExit();

    // Shows the dialog modally. When ModalAnswer is set (tests, scripted runs) it is called
    // instead, acting on the controls as the user would, and the dialog is not shown.
    void ShowModal();
    std::function<void(TLogSetup& dialog)> ModalAnswer;

    DeferredControl<QLabel> Label1{this};
    DeferredControl<QLineEdit> Filename{this};
    DeferredControl<SpeedButton> SpeedButton1{this};
    DeferredControl<QLabel> Label2{this};
    DeferredControl<EditBox> Interval{this};
    DeferredControl<QLabel> Label3{this};
    DeferredControl<QLabel> Label4{this};
    DeferredControl<QCheckBox> cbSetpoints{this};
    DeferredControl<QPushButton> BitBtn1{this};
    SaveFileDialog SaveDialog;

protected:
    void BuildControls() override;

private:
    QString filenameText;
    QString intervalText = QStringLiteral("5");
    bool includesSetpoints = false;
};

extern TLogSetup* LogSetup;

// True when text is a whole number (decimal digits, at most one minus sign in front, within
// 32 bits) from min to max inclusive. Otherwise shows "<name> must be between <min> and
// <max>" in a plain box and returns false.
bool CheckIntegerRange(const QString& text, const QString& name, int min, int max);

// The log timer's period for the text of the Interval box: its whole number of seconds, kept
// within 1 to 10000, times 1000; 5000 when the text is no whole number.
int LogIntervalMilliseconds(const QString& intervalText);
