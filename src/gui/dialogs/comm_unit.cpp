/*
 * Lets the user pick or type a serial port name in an editable list. Port names and descriptions
 * come from the system unless PortList or PortDescriptions is set, and ModalAnswer can likewise
 * stand in for running the dialog. DescribePorts and AddServedBoards both work on the entries of
 * Ports, and DescribePorts adds tooltips just to entries already there, so the list has to be
 * filled first.
 */
#include "gui/dialogs/comm_unit.h"

#include "core/platform/serial_port.h"
#include "gui/widgets/controls.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QSerialPortInfo>
#include <algorithm>

TCOMPort* COMPort = nullptr;

TCOMPort::TCOMPort(QWidget* parent) : DeferredDialog(parent) {
    setObjectName(QStringLiteral("COMPort"));
    setWindowTitle(QStringLiteral("COM Port"));
    // A fixed border and a caption without buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(126, 84);
    move(451, 272);
}

void TCOMPort::BuildControls() {
    Label1 = new QLabel(QStringLiteral("Select COM Port"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setGeometry(8, 4, 113, 16);

    Ports = new QComboBox(this);
    Ports->setObjectName(QStringLiteral("Ports"));
    Ports->setEditable(true);
    // A typed name is taken as it stands and does not join the list.
    Ports->setInsertPolicy(QComboBox::NoInsert);
    Ports->setGeometry(6, 24, 113, 21);
    Ports->setEditText(QStringLiteral("COM1"));

    BitBtn1 = NewOkButton(this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(25, 52, 75, 25);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

QStringList TCOMPort::PresentPorts() const {
    return PortList ? PortList() : SerialPort::EnumPorts();
}

QHash<QString, QString> TCOMPort::PresentPortDescriptions() const {
    if (PortDescriptions)
        return PortDescriptions();
    QHash<QString, QString> descriptions;
    // Ports without a description are left out, so DescribePorts gives their entries no empty
    // tooltip.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (!info.description().isEmpty())
            descriptions.insert(info.portName(), info.description());
    return descriptions;
}

void TCOMPort::DescribePorts() {
    const QHash<QString, QString> descriptions = PresentPortDescriptions();
    for (int i = 0; i < Ports->count(); ++i) {
        // The entry's whole text must equal a port name, case included; an entry without a match
        // keeps the tooltip it has.
        const auto found = descriptions.constFind(Ports->itemText(i));
        if (found != descriptions.constEnd())
            Ports->setItemData(i, *found, Qt::ToolTipRole);
    }
}

void TCOMPort::ShowModal() {
    if (ModalAnswer)
        ModalAnswer(*this);
    else
        exec();
}

void TCOMPort::AddServedBoards(const QStringList& names, const QStringList& hints) {
    for (qsizetype i = 0; i < names.size() && i < hints.size(); ++i) {
        // An entry already in the list is reused and gets the new hint, so adding the same boards
        // again makes no duplicates. Names that differ in case count as different.
        int index = Ports->findText(names[i], Qt::MatchFixedString | Qt::MatchCaseSensitive);
        if (index < 0) {
            Ports->addItem(names[i]);
            index = Ports->count() - 1;
        }
        Ports->setItemData(index, hints[i], Qt::ToolTipRole);
    }
    // A socket's path is longer than a port's name: the list opens wide enough to read it.
    if (!names.isEmpty())
        Ports->view()->setMinimumWidth(Ports->view()->sizeHintForColumn(0) + 8);
}

QStringList SortPortNames(QStringList names) {
    // Compares as plain text without regard to case, so COM10 comes before COM2. The stable sort
    // keeps names that differ in case alone in the order they came in.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return names;
}
