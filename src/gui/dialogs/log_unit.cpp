/*
 * Lets the user choose the log's file, its interval and whether setpoints are included, and turns
 * the interval's text into a timer period. Each setting lives in one of two places: a private
 * field until the controls exist, then the control itself. The accessor pairs pick the place by
 * ControlsBuilt, and BuildControls carries the fields over, so callers can read and write settings
 * without forcing the controls into being. The range check on leaving the interval box warns the
 * user, while LogIntervalMilliseconds separately bounds whatever text it is given.
 */
#include "gui/dialogs/log_unit.h"

#include "core/log/log_line.h"
#include "core/platform/number_format.h"
#include "gui/widgets/guard.h"
#include "gui/widgets/message_box.h"

#include <QFileDialog>
#include <algorithm>

TLogSetup* LogSetup = nullptr;

bool SaveFileDialog::Execute(QWidget* parent) {
    // InitialDir and FileName are joined as they stand, so a non-empty InitialDir must end in its
    // own separator. The overwrite question is switched off because the log is appended to, not
    // replaced.
    const QString chosen =
        Answer ? Answer(*this)
               : QFileDialog::getSaveFileName(parent, QString(), InitialDir + FileName, QString(),
                                              nullptr, QFileDialog::DontConfirmOverwrite);
    // An empty path is how both sources report a cancel; returning before the assignment keeps the
    // earlier FileName.
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

TLogSetup::TLogSetup(QWidget* parent) : DeferredDialog(parent) {
    setObjectName(QStringLiteral("LogSetup"));
    setWindowTitle(QStringLiteral("Logging Setup"));
    // A fixed border and a caption without buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(309, 158);
    move(343, 245);
}

QString TLogSetup::FilenameText() const {
    return ControlsBuilt() ? Filename->text() : filenameText;
}

// Once the controls exist the field is no longer updated, so it must not be read directly after
// that; FilenameText gives the current value.
void TLogSetup::SetFilenameText(const QString& text) {
    if (ControlsBuilt())
        Filename->setText(text);
    else
        filenameText = text;
}

QString TLogSetup::IntervalText() const {
    return ControlsBuilt() ? Interval->text() : intervalText;
}

void TLogSetup::SetIntervalText(const QString& text) {
    if (ControlsBuilt())
        Interval->setText(text);
    else
        intervalText = text;
}

bool TLogSetup::IncludesSetpoints() const {
    return ControlsBuilt() ? cbSetpoints->isChecked() : includesSetpoints;
}

void TLogSetup::SetIncludesSetpoints(bool include) {
    if (ControlsBuilt())
        cbSetpoints->setChecked(include);
    else
        includesSetpoints = include;
}

// Creates the controls and fills them from the three private fields, which is the only time those
// values are copied across. A new setting needs its field copied here too, or a value set before
// the first showing would be lost.
void TLogSetup::BuildControls() {
    // Returns the pointer with its own type, so that a control can be created, named and assigned
    // in one expression.
    auto named = [](auto* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };

    Label1 = named(new QLabel(QStringLiteral("Log File Name:"), this), "Label1");
    Label1->setGeometry(8, 8, 265, 16);
    Filename = named(new QLineEdit(this), "Filename");
    Filename->setGeometry(8, 24, 265, 21);
    Filename->setReadOnly(true);
    Filename->setText(filenameText);
    // Paints the read-only box in the window's background colour, to show that the path is changed
    // through the button and not by typing.
    QPalette grey = Filename->palette();
    grey.setColor(QPalette::Base, grey.color(QPalette::Inactive, QPalette::Window));
    Filename->setPalette(grey);
    SpeedButton1 = named(new SpeedButton(this), "SpeedButton1");
    SpeedButton1->setGeometry(278, 24, 23, 21);
    SpeedButton1->setText(QStringLiteral("..."));
    SpeedButton1->setAutoRaise(true);
    SetBold(SpeedButton1, true);

    Label2 = named(new QLabel(QStringLiteral("Write to Log Every: "), this), "Label2");
    Label2->move(8, 58);
    Label2->adjustSize();
    Interval = named(new EditBox(this), "Interval");
    // The box starts at 112 unless the label needs more room. A label 95 wide ends at 102 and
    // leaves the box at 112; one 120 wide ends at 127 and pushes it to 129. Label3 is placed from
    // this box, so it moves along.
    Interval->setGeometry(std::max(112, Label2->geometry().right() + 2), 54, 41, 21);
    Interval->setText(intervalText);
    Label3 = named(new QLabel(QStringLiteral("seconds"), this), "Label3");
    Label3->move(Interval->geometry().right() + 6, 58);
    Label3->adjustSize();

    Label4 = named(
        new QLabel(QStringLiteral("Note: Log file will be appended to if it already exists"), this),
        "Label4");
    // Wraps only where the system's font is wider than the designed one.
    Label4->setGeometry(8, 76, 293, 30);
    Label4->setWordWrap(true);
    SetBold(Label4, true);
    cbSetpoints =
        named(new QCheckBox(QStringLiteral("Include Mode, Setpoints and Relay Status"), this),
              "cbSetpoints");
    cbSetpoints->setGeometry(8, 106, 293, 17);
    cbSetpoints->setChecked(includesSetpoints);

    BitBtn1 = named(NewOkButton(this), "BitBtn1");
    BitBtn1->setGeometry(117, 128, 75, 25);
    BitBtn1->setDefault(true);

    setTabOrder(Filename, Interval);
    setTabOrder(Interval, cbSetpoints);
    setTabOrder(cbSetpoints, BitBtn1);

    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { Guarded([this] { SpeedButton1Click(); }); });
    connect(Interval, &EditBox::Exit, this, [this] { Guarded([this] { IntervalExit(); }); });
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

void TLogSetup::SpeedButton1Click() {
    if (SaveDialog.Execute(this))
        Filename->setText(SaveDialog.FileName);
}

// The rejected text stays in the box for the user to correct.
void TLogSetup::IntervalExit() {
    if (!CheckIntegerRange(Interval->text(), QStringLiteral("Logging Interval"),
                           LowestLogIntervalSeconds, HighestLogIntervalSeconds))
        Interval->setFocus();
}

// The result of exec() is dropped, and nothing here undoes the edits: they are already in the
// controls when the dialog closes.
void TLogSetup::ShowModal() {
    if (ModalAnswer)
        ModalAnswer(*this);
    else
        exec();
}

bool CheckIntegerRange(const QString& text, const QString& name, int min, int max) {
    // Text that is no number and a number out of range end in the same message. With limits 1 and
    // 10000, "abc" and "0" both fail, while "1" and "10000" pass.
    const std::optional<int> value = ParseWholeNumber(text);
    if (value && *value >= min && *value <= max)
        return true;
    ShowPlainBox(name + QStringLiteral(" must be between ") + QString::number(min) +
                 QStringLiteral(" and ") + QString::number(max));
    return false;
}

int LogIntervalMilliseconds(const QString& intervalText) {
    const std::optional<int> seconds = ParseWholeNumber(intervalText);
    if (!seconds)
        return 5000;
    // Clamped before multiplying, so the product stays within an int: "0" gives 1000 and "20000"
    // gives 10000000, whereas an unclamped 3000000 seconds would overflow.
    return std::clamp(*seconds, LowestLogIntervalSeconds, HighestLogIntervalSeconds) * 1000;
}
