#pragma once

#include "gui/widgets/deferred_dialog.h"

#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <functional>

class QComboBox;

// The COM port chooser: a list of the ports present in an editable combo box and OK. It has
// no cancel: it closes only through OK, and whatever the box then holds is taken. Its controls
// are built when it is first shown or reached.
class TCOMPort : public DeferredDialog {
    Q_OBJECT
public:
    explicit TCOMPort(QWidget* parent = nullptr);

    // The serial ports present: PortList when set (tests), the system's list otherwise.
    QStringList PresentPorts() const;
    // What the system says each port present is ("USB Serial Port"), by name: PortDescriptions
    // when set (tests), the system's otherwise. A port it says nothing of is left out.
    QHash<QString, QString> PresentPortDescriptions() const;
    // Each listed port's description as its hint.
    void DescribePorts();
    // Shows the window modally. When ModalAnswer is set (tests, scripted runs) it is called
    // instead, acting on Ports as the user would, and the window is not shown.
    void ShowModal();

    // Boards other programs serve, after the ports present: each name not listed yet is added,
    // and each gets the hint saying where it is served (`hints` in the order of `names`).
    void AddServedBoards(const QStringList& names, const QStringList& hints);

    std::function<QStringList()> PortList;
    std::function<QHash<QString, QString>()> PortDescriptions;
    std::function<void(TCOMPort& dialog)> ModalAnswer;

    DeferredControl<QLabel> Label1{this};
    DeferredControl<QComboBox> Ports{this};
    DeferredControl<QPushButton> BitBtn1{this};

public Q_SLOTS:
    // No way out but OK: Escape and the window manager's close do nothing.
    void reject() override {}

protected:
    void BuildControls() override;
};

extern TCOMPort* COMPort;

// The port names sorted as text without regard to case (COM10 before COM2).
QStringList SortPortNames(QStringList names);
