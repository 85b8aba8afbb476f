/*
 * Adds to Qt's stock widgets what the windows need of them: tags, a change mark, extra signals and
 * hand-made layouts. Tags and marks have no store of their own here; they live in the control's
 * dynamic property, font and palette and are read back from there. The event overrides pair a
 * signal with the base class's handling, in an order that receivers can notice. The status bar
 * passes its texts to labels that refresh their tool tips, then shares out the width between the
 * last panel and the notice.
 */
#include "gui/widgets/controls.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVariant>

namespace {
const QColor MarkBlue(0, 0, 255);
const char* const TagProperty = "Tag";
} // namespace

// A control that was given no tag has no such property; the invalid QVariant converts to 0, so an
// unset tag and a tag of 0 read alike.
int Tag(const QObject* control) {
    return control->property(TagProperty).toInt();
}
void SetTag(QObject* control, int tag) {
    control->setProperty(TagProperty, tag);
}

void SetBold(QWidget* control, bool bold) {
    QFont f = control->font();
    f.setBold(bold);
    control->setFont(f);
}

bool IsBold(const QWidget* control) {
    return control->font().bold();
}

void SetChangeMark(QWidget* control, bool marked) {
    SetBold(control, marked);
    QPalette p = control->palette();
    // Taken from the application, not from the control, whose own palette may still hold the blue
    // of an earlier mark.
    const QPalette standard = QApplication::palette(control);
    // Labels, edit boxes and buttons draw their text in different roles, so all three are set.
    // Without a colour group setColor covers the disabled state too, which then shows the same
    // colour.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role,
                   marked ? MarkBlue : standard.color(QPalette::Active, QPalette::WindowText));
    control->setPalette(p);
}

// One role is enough to read, as SetChangeMark gives all three the same colour.
bool IsMarkColour(const QWidget* control) {
    return control->palette().color(QPalette::Text) == MarkBlue;
}

EditBox::EditBox(QWidget* parent) : QLineEdit(parent) {}

void EditBox::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    const Qt::FocusReason reason = event->reason();
    // A popup, such as the box's own context menu, takes the focus only for a while, so it does
    // not count as leaving either.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        Q_EMIT Exit();
}

SpeedButton::SpeedButton(QWidget* parent) : QToolButton(parent) {
    // A click leaves the focus in the edit box being filled in, so pressing this button raises no
    // Exit there.
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(false);
}

void SpeedButton::mousePressEvent(QMouseEvent* event) {
    Q_EMIT MouseDown(event->button());
    QToolButton::mousePressEvent(event);
}

void SpeedButton::mouseReleaseEvent(QMouseEvent* event) {
    Q_EMIT MouseUp(event->button());
    QToolButton::mouseReleaseEvent(event);
}

CheckBox::CheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

void CheckBox::mousePressEvent(QMouseEvent* event) {
    Q_EMIT MouseDown(event->button());
    QCheckBox::mousePressEvent(event);
}

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group(new QButtonGroup(this)) {
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        group->addButton(b, i);
        buttons.append(b);
    }
    // Checked before the connection below is made, so building the group raises no Click.
    if (!buttons.isEmpty())
        buttons.first()->setChecked(true);
    connect(group, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        // A change toggles two buttons, the old one off and the new one on; passing on only the
        // latter gives one Click.
        if (checked)
            Q_EMIT Click();
    });
    LayOutItems();
}

// Gives -1 for a group without items, since nothing is checked then.
int RadioGroup::ItemIndex() const {
    return group->checkedId();
}

void RadioGroup::SetItemIndex(int index) {
    if (index >= 0 && index < buttons.size())
        buttons[index]->setChecked(true);
}

QString RadioGroup::ItemText(int index) const {
    return buttons.at(index)->text();
}
void RadioGroup::SetItemText(int index, const QString& text) {
    buttons.at(index)->setText(text);
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    LayOutItems();
}

void RadioGroup::LayOutItems() {
    // Two columns, filled top to bottom, below the caption.
    const int rows = (int(buttons.size()) + 1) / 2;
    const int top = 18;
    const int rowHeight = rows ? (height() - top - 4) / rows : 0;
    const int columnWidth = (width() - 16) / 2;
    for (int i = 0; i < buttons.size(); ++i) {
        // With 5 items in a 216 x 100 box there are 3 rows of 26 and columns of 100. Item 4 gets
        // column 1, row 1, so it sits at x 108, y 44 and is 96 wide.
        const int column = i / rows;
        const int row = i % rows;
        buttons[i]->setGeometry(8 + column * columnWidth, top + row * rowHeight, columnWidth - 4,
                                qMax(rowHeight, 17));
    }
}

namespace {
// A status bar panel whose text, when cut, can be read whole in its tool tip.
class PanelLabel : public QLabel {
public:
    using QLabel::QLabel;

    void SetText(const QString& text, const QString& toolTip) {
        givenToolTip = toolTip;
        setText(text);
        FollowText();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        FollowText();
    }

private:
    void FollowText() {
        if (!givenToolTip.isEmpty()) {
            setToolTip(givenToolTip);
            return;
        }
        // As QLabel lays out its text: inside the frame, less the margins and the indent that
        // a framed label takes by itself.
        const int indentShown =
            indent() >= 0 ? indent()
                          : (frameWidth() > 0 ? fontMetrics().horizontalAdvance('x') / 2 : 0);
        const int room = contentsRect().width() - 2 * margin() - indentShown;
        const bool cut = fontMetrics().horizontalAdvance(text()) > room;
        setToolTip(cut ? text() : QString());
    }

    QString givenToolTip;
};
} // namespace

PanelStatusBar::PanelStatusBar(const QList<int>& widths, QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(false);
    for (int i = 0; i < widths.size(); ++i) {
        auto* label = new PanelLabel(this);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        if (i + 1 < widths.size()) {
            label->setFixedWidth(widths[i]);
            addWidget(label);
        } else {
            // Remembered for Arrange, which drops the minimum to 1 during a notice and restores it
            // after.
            lastMinimumWidth = widths[i];
            label->setMinimumWidth(widths[i]);
            addWidget(label, 1);
        }
        panels.append(label);
    }
    notice = new PanelLabel(this);
    notice->setObjectName(QStringLiteral("StatusNotice"));
    notice->setFrameShape(QFrame::Panel);
    notice->setFrameShadow(QFrame::Sunken);
    // Cut where the bar ends rather than widening it: the tool tip has the whole.
    notice->setMinimumWidth(1);
    addWidget(notice, 1);
    notice->hide();
}

QString PanelStatusBar::PanelText(int index) const {
    return panels.at(index)->text();
}

void PanelStatusBar::SetPanelText(int index, const QString& text, const QString& toolTip) {
    static_cast<PanelLabel*>(panels.at(index))->SetText(text, toolTip);
    if (index + 1 == panels.size())
        Arrange();
}

void PanelStatusBar::SetNotice(const QString& text, const QString& toolTip) {
    static_cast<PanelLabel*>(notice)->SetText(text, toolTip);
    Arrange();
}

void PanelStatusBar::Arrange() {
    QLabel* last = panels.back();
    const bool noticeShown = !notice->text().isEmpty();
    // While a notice stands the last panel keeps only what its text needs.
    if (noticeShown != lastYields) {
        lastYields = noticeShown;
        last->setMinimumWidth(noticeShown ? 1 : lastMinimumWidth);
        // The stretch factor is given when a widget is added, so the label is taken out and put
        // back at its place with the new one. removeWidget also hides it; the setVisible below
        // decides whether it returns.
        removeWidget(last);
        insertWidget(int(panels.size()) - 1, last, noticeShown ? 0 : 1);
    }
    last->setVisible(!noticeShown || !last->text().isEmpty());
    notice->setVisible(noticeShown);
}

QFont DesignFont(const QString& family, int pixelSize, bool bold, bool italic) {
    QFont f;
    f.setFamilies({family, QStringLiteral("Liberation Sans")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

namespace {
// Gives the button the style's OK icon at its first show, then goes.
class OkIconOnShow : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* button = static_cast<QPushButton*>(watched);
            button->removeEventFilter(this);
            button->setIcon(button->style()->standardIcon(QStyle::SP_DialogOkButton));
            // Deferred, as the object is still inside its own event filter here.
            deleteLater();
        }
        return false;
    }
};
} // namespace

QPushButton* NewOkButton(QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("OK"), parent);
    // The button owns the filter, so a button that is never shown takes it along when destroyed.
    button->installEventFilter(new OkIconOnShow(button));
    return button;
}
