/*
 * Builds the calculator dialog with its object name, title and starting size.
 */
#include "windows/calculator_unit.h"

TCalculator* Calculator = nullptr;

TCalculator::TCalculator(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Calculator"));
    setWindowTitle(QStringLiteral("Calculator"));
    resize(397, 301);
}
