/*
 * Builds the About dialog, whose hardware line reads "none detected" at first.
 */
#include "windows/about_unit.h"

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    HWver = new QLabel(QStringLiteral("Hardware Version: (none detected)"), this);
    HWver->setObjectName(QStringLiteral("HWver"));
    HWver->setAlignment(Qt::AlignCenter);
    // font() gives a copy, so the bold version must be set back.
    QFont f = HWver->font();
    f.setBold(true);
    HWver->setFont(f);
    HWver->setGeometry(24, 150, 249, 16);
    resize(298, 241);
}
