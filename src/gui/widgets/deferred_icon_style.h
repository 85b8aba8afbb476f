#pragma once

#include <QProxyStyle>

// The application's style as it is, except that the menu bar's extension arrows are looked up
// in the desktop's icon theme only when first drawn: the look-up reads the theme's index and
// loads the image-format and icon-engine plugins, and the arrow shows only when the menus
// do not fit, which they always do.
class DeferredIconStyle : public QProxyStyle {
public:
    explicit DeferredIconStyle(const QString& baseKey);
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

// Makes the application's style a DeferredIconStyle over the style it has (chosen by the
// platform or -style); once.
void InstallDeferredIconStyle();
