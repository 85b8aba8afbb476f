#pragma once

#include "core/platform/library_api.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QStatusBar>
#include <QToolButton>

class QButtonGroup;
class QPushButton;
class QRadioButton;

// Every control carries an integer Tag.
int Tag(const QObject* control);
void SetTag(QObject* control, int tag);

// The change mark: bold and blue (0, 0, 255) when marked, regular in the palette's
// window-text colour when not.
void SetChangeMark(QWidget* control, bool marked);
bool IsBold(const QWidget* control);
// Sets only the style (bold or regular) and leaves the colour as it is.
void SetBold(QWidget* control, bool bold);
// True when the control's text colour is the mark's blue.
bool IsMarkColour(const QWidget* control);

// An edit box whose Exit is raised when the focus moves to another control of the window;
// not when the window itself loses the focus (as when a message box opens).
class ZAVO_WIDGETS_API EditBox : public QLineEdit {
    Q_OBJECT
public:
    explicit EditBox(QWidget* parent = nullptr);
Q_SIGNALS:
    void Exit();

protected:
    void focusOutEvent(QFocusEvent* event) override;
};

// A button that never takes the focus and reports the press and release of any mouse button.
// On release MouseUp comes first, then clicked() when the release is over the button.
class ZAVO_WIDGETS_API SpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit SpeedButton(QWidget* parent = nullptr);
Q_SIGNALS:
    void MouseDown(Qt::MouseButton button);
    void MouseUp(Qt::MouseButton button);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A check box that also reports a mouse press of any button, toggle or not.
class ZAVO_WIDGETS_API CheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(const QString& text, QWidget* parent = nullptr);
Q_SIGNALS:
    void MouseDown(Qt::MouseButton button);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A captioned group of radio items. Click is raised whenever the selected item changes,
// by the user or by code, and not when the selected item is clicked again.
class ZAVO_WIDGETS_API RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);
    int ItemIndex() const;
    void SetItemIndex(int index);
    int Count() const { return int(buttons.size()); }
    QString ItemText(int index) const;
    void SetItemText(int index, const QString& text);
    QRadioButton* Item(int index) const { return buttons.at(index); }
Q_SIGNALS:
    void Click();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayOutItems();
    QButtonGroup* group;
    QList<QRadioButton*> buttons;
};

// A status bar of fixed-width text panels; the last panel takes the remaining width. After
// them a notice panel of the program's own, shown only while it holds a notice: the last
// panel then gives up its width beyond its own text, and goes while it has none.
class ZAVO_WIDGETS_API PanelStatusBar : public QStatusBar {
    Q_OBJECT
public:
    PanelStatusBar(const QList<int>& widths, QWidget* parent = nullptr);
    QString PanelText(int index) const;
    // The text, and as the panel's tool tip `toolTip`, or else the text itself whenever the
    // panel is too narrow to show it whole.
    void SetPanelText(int index, const QString& text, const QString& toolTip = {});
    QLabel* Panel(int index) const { return panels.at(index); }
    // The notice and its tool tip; the empty text takes the notice panel away.
    void SetNotice(const QString& text, const QString& toolTip = {});
    QLabel* NoticePanel() const { return notice; }

private:
    void Arrange();

    QList<QLabel*> panels;
    QLabel* notice = nullptr;
    int lastMinimumWidth = 0;
    bool lastYields = false; // the last panel's width goes to the notice
};

// An OK button (caption "OK", the style's OK icon). The icon is looked up when the button is
// first shown: the lookup searches the desktop's icon theme and reads image files, a real
// part of start-up for dialogs most sessions never open, and nothing is seen before the show.
QPushButton* NewOkButton(QWidget* parent);

// A font of the designed face and pixel size. Where the face is missing, one of Arial's
// metrics (Liberation Sans) stands in, so designed widths still hold the texts.
QFont DesignFont(const QString& family, int pixelSize, bool bold = false, bool italic = false);
