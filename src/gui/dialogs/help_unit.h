#pragma once

#include "gui/widgets/deferred_dialog.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

// The Help window: a fixed page of instructions, shown modeless. Its memo may be edited; the
// edits last until the program ends. Its controls are built when it is first shown or reached.
class THelpBox : public DeferredDialog {
    Q_OBJECT
public:
    explicit THelpBox(QWidget* parent = nullptr);

    // Hides the window.
    void OKButtonClick();

    DeferredControl<QPlainTextEdit> Memo1{this};
    DeferredControl<QPushButton> OKButton{this};

protected:
    void BuildControls() override;
};

extern THelpBox* HelpBox;

// The help page, line by line.
QStringList HelpLines();
