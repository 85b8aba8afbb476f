/*
 * Builds the port dialog around an editable combo box.
 */
#include "windows/comm_unit.h"

#include <QComboBox>

TCOMPort* COMPort = nullptr;

TCOMPort::TCOMPort(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("COMPort"));
    setWindowTitle(QStringLiteral("COM Port"));
    Ports = new QComboBox(this);
    Ports->setObjectName(QStringLiteral("Ports"));
    Ports->setEditable(true);
    // Needs the box to be editable already, or the text is ignored.
    Ports->setEditText(QStringLiteral("COM1"));
    resize(126, 84);
}
