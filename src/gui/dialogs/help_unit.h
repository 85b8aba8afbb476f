#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

// The Help window: a fixed page of instructions, shown modeless. Its memo may be edited; the
// edits last until the program ends.
class THelpBox : public QDialog {
    Q_OBJECT
public:
    explicit THelpBox(QWidget* parent = nullptr);

    // Hides the window.
    void OKButtonClick();

    QPlainTextEdit* Memo1;
    QPushButton* OKButton;
};

extern THelpBox* HelpBox;

// The help page, line by line.
QStringList HelpLines();
