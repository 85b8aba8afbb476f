#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// The title dialog: the title text and whether the reading is appended. No cancel: edits
// stay in effect however it is closed.
class TChangeTitle : public QDialog {
    Q_OBJECT
public:
    explicit TChangeTitle(QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* Title;
    QCheckBox* AppendTemperature;
    QPushButton* BitBtn1;
};

extern TChangeTitle* ChangeTitle;
