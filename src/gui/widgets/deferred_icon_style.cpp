#include "gui/widgets/deferred_icon_style.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <QPointer>
#include <optional>

namespace {
// An icon of the style's, looked up the first time it is drawn or measured.
class DeferredIconEngine : public QIconEngine {
public:
    DeferredIconEngine(QStyle* style, QStyle::StandardPixmap which) : style(style), which(which) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return Icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Icon().availableSizes(mode, state);
    }
    QIconEngine* clone() const override {
        auto* copy = new DeferredIconEngine(style, which);
        copy->icon = icon;
        return copy;
    }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }

private:
    const QIcon& Icon() {
        if (!icon && style)
            icon = style->standardIcon(which);
        return *icon;
    }

    QPointer<QStyle> style;
    QStyle::StandardPixmap which;
    std::optional<QIcon> icon;
};
} // namespace

DeferredIconStyle::DeferredIconStyle(const QString& baseKey) : QProxyStyle(baseKey) {}

QIcon DeferredIconStyle::standardIcon(StandardPixmap which, const QStyleOption* option,
                                      const QWidget* widget) const {
    if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
        return QIcon(new DeferredIconEngine(baseStyle(), which));
    return QProxyStyle::standardIcon(which, option, widget);
}

namespace {
// QPixmap's cache key for a file, as QPixmap::load makes it: the path, the time and size (each
// a hexadecimal string of the value's bytes, low nibble first), and the pixmap's type.
template <typename T> QString HexBytes(T value) {
    static const char digits[] = "0123456789abcdef";
    QString text;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    for (size_t i = 0; i < sizeof(T); ++i)
        text.append(QLatin1Char(digits[bytes[i] & 0xf])).append(QLatin1Char(digits[bytes[i] >> 4]));
    return text;
}

// Puts a PNG of the toolkit's resources into the pixmap cache under the key QPixmap::load
// looks for: read as PNG, the reader tries no image-format plugin on it (loading them all costs
// half a megabyte and a few milliseconds of the first paint). A key that does not match costs
// the look-up it would have anyway.
void CachePng(const QString& path) {
    const QFileInfo info(path);
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull())
        return;
    const QString key = QStringLiteral("qt_pixmap") + info.absoluteFilePath() +
                        HexBytes(uint(info.lastModified().toSecsSinceEpoch())) +
                        HexBytes(quint64(info.size())) + HexBytes(uint(0)); // a pixmap, no bitmap
    QPixmapCache::insert(key, QPixmap::fromImage(image));
}
} // namespace

void InstallDeferredIconStyle() {
    if (dynamic_cast<DeferredIconStyle*>(QApplication::style()))
        return;
    const QString base = QApplication::style()->name();
    QApplication::setStyle(new DeferredIconStyle(base));
    // The frame the Fusion style draws around a group box comes from a picture file.
    if (base.compare(QStringLiteral("fusion"), Qt::CaseInsensitive) == 0)
        CachePng(QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png"));
}
