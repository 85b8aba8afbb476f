#pragma once

#include <QDialog>

// The conversion calculator: math method row and lookup table row.
class TCalculator : public QDialog {
    Q_OBJECT
public:
    explicit TCalculator(QWidget* parent = nullptr);
};

extern TCalculator* Calculator;
