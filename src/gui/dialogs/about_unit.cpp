/*
 * Shows the About window and opens its two links. BuildControls creates the controls at fixed
 * positions, the first showEvent paints the pictures, and every showEvent then calls FormShow to
 * refresh the version and the file date. The hardware version may arrive before there is a label
 * for it, so it waits in a field that BuildControls hands to HWver. A LinkLabel emits Click on a
 * completed left click, which leads to HTTPClick and the system's handler for the address.
 */
#include "gui/dialogs/about_unit.h"

#include "core/platform/locale_format.h"
#include "gui/widgets/artwork.h"
#include "gui/widgets/guard.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QUrl>

TAboutBox* AboutBox = nullptr;

namespace {
// A new QPixmap has undefined content, so the gradient has to cover the whole rectangle before the
// text goes on. The letters take two thirds of the height: 33 gives 22 pixels.
QPixmap DrawBanner(int width, int height) {
    QPixmap banner(width, height);
    QPainter p(&banner);
    QLinearGradient fill(0, 0, width, 0);
    fill.setColorAt(0, QColor(0, 32, 96));
    fill.setColorAt(1, QColor(64, 128, 200));
    p.fillRect(banner.rect(), fill);
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(height * 2 / 3);
    f.setBold(true);
    f.setItalic(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(banner.rect().adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("ZAVO"));
    return banner;
}

void MakeBold(QLabel* label) {
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
}
} // namespace

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    setPalette(p);
    setCursor(Qt::PointingHandCursor);
}

// Accepting the press makes this label the one that receives the matching release. A press left
// ignored would pass to the parent, and mouseReleaseEvent would not see the click end.
void LinkLabel::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // The release arrives here even if the pointer has moved off the label meanwhile, so the
    // position test lets the user cancel a click by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT Click();
}

TAboutBox::TAboutBox(QWidget* parent) : DeferredDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(298, 241);
    // Centres the box in the screen area left free by taskbars. With a free area of 1920 x 1040 at
    // the origin the two centres are (959, 519) and (148, 120), which puts the corner at (811,
    // 399).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TAboutBox::SetHardwareVersion(const QString& text) {
    // Once the label exists it holds the current text and the field is no longer updated, so
    // HardwareVersion has to make the same choice.
    if (ControlsBuilt())
        HWver->setText(text);
    else
        hardwareVersion = text;
}

QString TAboutBox::HardwareVersion() const {
    return ControlsBuilt() ? HWver->text() : hardwareVersion;
}

void TAboutBox::BuildControls() {
    auto named = [](auto* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };

    Panel1 = named(new QFrame(this), "Panel1");
    Panel1->setGeometry(8, 8, 281, 193);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    Panel1->setLineWidth(1);

    Image1 = named(new QLabel(Panel1), "Image1");
    Image1->setGeometry(0, 0, 281, 33);
    // The pictures are drawn when the box is first shown: the banner's face is a font file
    // of its own, loaded for nothing by the many runs that never open the box.
    ProgramIcon = named(new QLabel(Panel1), "ProgramIcon");
    ProgramIcon->setGeometry(8, 40, 41, 33);
    ProgramIcon->setScaledContents(true);

    ProductName =
        named(new QLabel(QStringLiteral("ZAVO Configuration/Monitor"), Panel1), "ProductName");
    ProductName->move(56, 40);
    // Sizes the label to its text first, because Version is placed 8 pixels to the right of its
    // edge.
    ProductName->adjustSize();
    Version = named(new QLabel(QStringLiteral("vX.X"), Panel1), "Version");
    Version->setGeometry(ProductName->geometry().right() + 8, 40, 60, 16);
    Label2 = named(new QLabel(QStringLiteral("March 25, 2009"), Panel1), "Label2");
    Label2->setGeometry(56, 56, 217, 16);
    BuildDate = named(new QLabel(QStringLiteral("EXE Date: "), Panel1), "BuildDate");
    BuildDate->setGeometry(56, 72, 217, 16);

    // With what the link wrote before the label existed; the link writes the label from then on.
    HWver = named(new QLabel(hardwareVersion, Panel1), "HWver");
    HWver->setAlignment(Qt::AlignCenter);
    MakeBold(HWver);
    HWver->setGeometry(16, 94, 249, 16);

    Notice = named(new QLabel(QStringLiteral("Configuration and monitoring tool for the "
                                             "ZAVO temperature relay board."),
                              Panel1),
                   "Notice");
    Notice->setGeometry(8, 114, 265, 32);
    Notice->setWordWrap(true);
    Comments =
        named(new LinkLabel(QStringLiteral("https://zavo.example.org/"), Panel1), "Comments");
    Comments->setGeometry(8, 152, 265, 16);
    Comments->setWordWrap(true);
    Label1 =
        named(new LinkLabel(QStringLiteral("mailto:support@zavo.example.org"), Panel1), "Label1");
    Label1->setGeometry(8, 170, 265, 16);

    OKButton = named(new QPushButton(QStringLiteral("OK"), this), "OKButton");
    OKButton->setGeometry(111, 208, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(Comments, &LinkLabel::Click, this,
            [this] { Guarded([this] { HTTPClick(Comments); }); });
    connect(Label1, &LinkLabel::Click, this, [this] { Guarded([this] { HTTPClick(Label1); }); });
}

void TAboutBox::showEvent(QShowEvent* event) {
    // Image1's empty pixmap marks the first showing, so both pictures are drawn once and then
    // kept.
    if (Image1->pixmap().isNull()) {
        Image1->setPixmap(DrawBanner(281, 33));
        ProgramIcon->setPixmap(DrawProgramIcon(32));
    }
    QDialog::showEvent(event);
    Guarded([this] { FormShow(); });
}

void TAboutBox::FormShow() {
    const QString program = QCoreApplication::applicationFilePath();
    Version->setText(QStringLiteral("v") + GetFileVersion(program));
    QString date;
    const QFileInfo info(program);
    if (info.exists()) {
        const QDateTime modified = info.lastModified();
        date = ShortDateText(modified.date()) + QLatin1Char(' ') + LongTimeText(modified.time());
    }
    BuildDate->setText(QStringLiteral("EXE Date: ") + date);
}

QString TAboutBox::GetFileVersion(const QString& fileName) {
    const QFileInfo info(fileName);
    if (!info.exists())
        return QStringLiteral("File not found");
    const QFileInfo program(QCoreApplication::applicationFilePath());
    // Canonical paths are compared so that a symbolic link or a relative path to the running
    // program still counts as the program itself.
    if (info.canonicalFilePath() != program.canonicalFilePath())
        return QString();
    return QStringLiteral("%1.%2").arg(ZAVO_VERSION_MAJOR).arg(ZAVO_VERSION_MINOR);
}

void TAboutBox::HTTPClick(QObject* sender) {
    // The caption is also the address, so rewording a link label changes what it opens. A sender
    // that is null or not a QLabel is ignored.
    const auto* link = qobject_cast<QLabel*>(sender);
    if (!link)
        return;
    // The shell's answer does not matter: a link that cannot be opened is not reported.
    QDesktopServices::openUrl(QUrl::fromUserInput(link->text()));
}
