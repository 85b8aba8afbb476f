/*
 * Answers for a system without pseudo-terminals: Open fails with a reason, Read returns false and
 * Write discards its bytes.
 */
#include "core/platform/pseudo_terminal.h"

bool PseudoTerminal::Available() {
    return false;
}

bool PseudoTerminal::Open(QString* error) {
    if (error)
        *error = QStringLiteral("this system has no pseudo-terminals");
    return false;
}

bool PseudoTerminal::Read(QByteArray*) {
    return false;
}

void PseudoTerminal::Write(const QByteArray&) {}

void PseudoTerminal::Close() {
    master = slave = -1;
    slavePath.clear();
}
