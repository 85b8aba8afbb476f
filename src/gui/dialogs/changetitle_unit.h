#pragma once

#include "gui/widgets/deferred_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// The title dialog: the title text and whether the reading is appended. No cancel: edits
// stay in effect however it is closed. Its controls are built when it is first shown or
// reached.
class TChangeTitle : public DeferredDialog {
    Q_OBJECT
public:
    explicit TChangeTitle(QWidget* parent = nullptr);

    // The two settings, which start-up writes, the window's title reads each second and close
    // stores: held here until the controls exist, in the controls from then on.
    QString TitleText() const;
    void SetTitleText(const QString& text);
    bool AppendsTemperature() const;
    void SetAppendsTemperature(bool append);

    DeferredControl<QLabel> Label1{this};
    DeferredControl<QLineEdit> Title{this};
    DeferredControl<QCheckBox> AppendTemperature{this};
    DeferredControl<QPushButton> BitBtn1{this};

protected:
    void BuildControls() override;

private:
    QString titleText = QStringLiteral("ZAVO");
    bool appendTemperature = false;
};

extern TChangeTitle* ChangeTitle;
