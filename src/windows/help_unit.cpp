/*
 * Builds the Help dialog with its name, title and starting size.
 */
#include "windows/help_unit.h"

THelpBox* HelpBox = nullptr;

THelpBox::THelpBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("HelpBox"));
    setWindowTitle(QStringLiteral("Help"));
    resize(373, 213);
}
