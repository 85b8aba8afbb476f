/*
 * Declares the port dialog and the global pointer through which it's reached.
 */
#pragma once

#include <QDialog>

class QComboBox;

// The COM port chooser.
class TCOMPort : public QDialog {
    Q_OBJECT
public:
    explicit TCOMPort(QWidget* parent = nullptr);

    QComboBox* Ports;
};

extern TCOMPort* COMPort;
