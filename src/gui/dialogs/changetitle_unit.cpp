/*
 * Asks for the application title and whether the temperature is appended to it. The accessors may
 * be used before the controls exist: until then they work on two fields, and BuildControls copies
 * those into the new controls. From then on the controls hold the settings and the fields are no
 * longer updated, so other members have to go through the accessors.
 */
#include "gui/dialogs/changetitle_unit.h"

#include "gui/widgets/controls.h"

TChangeTitle* ChangeTitle = nullptr;

TChangeTitle::TChangeTitle(QWidget* parent) : DeferredDialog(parent) {
    setObjectName(QStringLiteral("ChangeTitle"));
    setWindowTitle(QStringLiteral("Change Title"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    // Qt sizes a window without its frame, so the frame's 16 and 39 pixels are taken off, leaving
    // 273 x 105.
    resize(289 - 16, 144 - 39); // outer 289 x 144 with the usual frame
    move(238, 109);
}

QString TChangeTitle::TitleText() const {
    return ControlsBuilt() ? Title->text() : titleText;
}

void TChangeTitle::SetTitleText(const QString& text) {
    if (ControlsBuilt())
        Title->setText(text);
    else
        titleText = text;
}

bool TChangeTitle::AppendsTemperature() const {
    return ControlsBuilt() ? AppendTemperature->isChecked() : appendTemperature;
}

void TChangeTitle::SetAppendsTemperature(bool append) {
    if (ControlsBuilt())
        AppendTemperature->setChecked(append);
    else
        appendTemperature = append;
}

void TChangeTitle::BuildControls() {
    Label1 = new QLabel(QStringLiteral("Enter Application Title"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 8, 265, 16);
    Title = new QLineEdit(titleText, this);
    Title->setObjectName(QStringLiteral("Title"));
    Title->setGeometry(8, 26, 265, 21);
    // The doubled ampersand shows as one; a single one would mark a shortcut letter.
    AppendTemperature = new QCheckBox(QStringLiteral("Append Temperature && Information"), this);
    AppendTemperature->setObjectName(QStringLiteral("AppendTemperature"));
    AppendTemperature->setGeometry(8, 52, 265, 17);
    AppendTemperature->setChecked(appendTemperature);
    BitBtn1 = NewOkButton(this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(100, 76, 75, 25);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}
