/*
 * Builds and runs the modeless window that shows the instructions page. The constructor sets only
 * the frame, size and position, leaving the memo and the OK button to BuildControls, which runs
 * when they are first needed. HelpLines supplies the text at that point, so whatever the user
 * types afterwards lives in the memo alone. OK hides the window without destroying it, and the
 * same memo comes back at the next showing.
 */
#include "gui/dialogs/help_unit.h"

#include "gui/widgets/guard.h"

#include <QGuiApplication>
#include <QScreen>

// Starts null: the constructor does not register the window here, so whoever creates it must
// assign this pointer.
THelpBox* HelpBox = nullptr;

// Each entry becomes one paragraph of the memo, and an empty QString a blank line. The breaks
// inside a sentence are therefore fixed, and an entry too wide for the memo wraps in addition to
// them.
QStringList HelpLines() {
    return {
        QStringLiteral("ZAVO"),
        QString(),
        QStringLiteral("This software will allow you to monitor and control an ZAVO board."),
        QString(),
        QStringLiteral("1) Before launching the program, make sure that the ZAVO board is "),
        QStringLiteral("powered and connected to the computer using the custom RS-232 "),
        QStringLiteral("cable."),
        QString(),
        QStringLiteral("2) Upon launching the program, you must first configure your COM port "),
        QStringLiteral("from the drop down menu."),
        QString(),
        QStringLiteral("3) Connect to ZAVO by clicking the \"Connect\" button.  When "),
        QStringLiteral("connected, the button will change to a \"Disconnect\" button that may "),
        QStringLiteral("be used to disconnect from the board."),
        QString(),
        QStringLiteral("4) After connecting, the software will attempt to open the COM port and "),
        QStringLiteral("retrieve the device settings.  You should see the temperature be "),
        QStringLiteral("updated as well as the current device settings."),
        QString(),
        QStringLiteral("The time and date of the last successful communication is listed in the "),
        QStringLiteral("lower status bar of the program.  A progress bar (above the temperature) "),
        QStringLiteral("will constantly be updated while communication is in progress.  This is "),
        QStringLiteral("simply an indicator of valid communication."),
        QString(),
        QStringLiteral("5) To change the ZAVO parameters, update them on the screen.  As "),
        QStringLiteral("parameters are updated, they will turn BOLD, meaning that they have "),
        QStringLiteral("not yet been written to ZAVO."),
        QString(),
        QStringLiteral("6) Click \"Write\" to save the parameters to ZAVO.  These parameters "),
        QStringLiteral("will be remembered even after the power has been shut down and the "),
        QStringLiteral("computer has been disconnected."),
        QString(),
        QStringLiteral("7) ZAVO will function with these parameters even when disconnected "),
        QStringLiteral("from the computer."),
        QString(),
        QString(),
        QStringLiteral(" "),
    };
}

THelpBox::THelpBox(QWidget* parent) : DeferredDialog(parent) {
    setObjectName(QStringLiteral("HelpBox"));
    setWindowTitle(QStringLiteral("Help"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Must come before the centring below, which takes rect() from this size: 373 by 213 has its
    // centre at (186, 106), so on a free area of 1920 by 1040 at the origin the window lands at
    // (773, 413).
    setFixedSize(373, 213);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void THelpBox::BuildControls() {
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(6, 6, 361, 169);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wrapping at the widget's width keeps long lines readable with the horizontal scroll bar
    // switched off.
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setPlainText(HelpLines().join(QLatin1Char('\n')));

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(149, 181, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this,
            [this] { Guarded([this] { OKButtonClick(); }); });
}

// Sets the result and hides directly; accept() would also emit the accepted and finished signals.
void THelpBox::OKButtonClick() {
    // Also the OK result, which means nothing here: the window is never modal.
    setResult(QDialog::Accepted);
    hide();
}
