#pragma once

#include <QDialog>

// The Help window: a fixed page of instructions, shown modeless.
class THelpBox : public QDialog {
    Q_OBJECT
public:
    explicit THelpBox(QWidget* parent = nullptr);
};

extern THelpBox* HelpBox;
