/*
 * Builds the main window by hand, without a form file, connects it to its board, and runs its
 * first show and its close. The constructor works in a fixed order: menus, controls, then session,
 * service, link, view and history, and last the signal connections, which use all of these. Events
 * from Link reach View and Readings first and the window's handlers after them, while clicks and
 * edits go from the widgets to the handler methods. Start-up and some message boxes are queued to
 * the event loop, so that they do not run inside the event that caused them. Closing may take two
 * passes, because a command still being sent has to finish first.
 */
#include "gui/main/main_form.h"

#include "core/history/live_history.h"
#include "core/link/board_session.h"
#include "core/link/readings.h"
#include "core/platform/serial_port.h"
#include "core/server/board_link.h"
#include "core/service/board_service.h"
#include "core/service/local_board.h"
#include "core/view/board_view.h"
#include "gui/widgets/artwork.h"
#include "gui/widgets/chart_module.h"
#include "gui/widgets/guard.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/mode_pictures.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <utility>

QString SpinButtonName;
// The constructor does not set this pointer, so code using it must allow for null before it is
// assigned and again after the window is destroyed.
TForm1* Form1 = nullptr;

namespace {
// Designed client area of the main window, below the menu bar.
constexpr int DesignWidth = 916;
// The controls placed in CreateControls reach only x = 521 (Memo, 8 + 513) and y = 449 (Clear, 424
// + 25). The heights of the menu bar and the status bar are added to this value when the window
// size is fixed.
constexpr int DesignHeight = 476;
} // namespace

// The control pointers have no initial value in the class, so nothing may touch a control before
// CreateMenu and CreateControls have run. ConnectHandlers has to stay behind the creation of Link
// and both timers, because it dereferences them.
TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("ZAVO"));
    // The program's icon, drawn once: main() has given it to the application already.
    setWindowIcon(QApplication::windowIcon().isNull() ? QIcon(DrawProgramIcon(32))
                                                      : QApplication::windowIcon());
    // A fixed border with close and minimise only: without CustomizeWindowHint a platform
    // may add its default buttons to a top-level window.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The name belongs to the program and not to the window, so one left by an earlier window is
    // dropped.
    SpinButtonName.clear();

    // The menus come first because CreateControls ends by adding the menu bar's size hint to the
    // window height, and a bar still without entries would give another hint.
    CreateMenu();
    CreateControls();

    // The session's poll runs from its creation, as the window's own timer did.
    Session = new BoardSession(this);
    Session->setObjectName(QStringLiteral("Session"));
    // These three are borrowed from the session, which owns them: they must not be deleted here or
    // used after Session is gone.
    Comm = Session->Port();
    Timer = Session->PollClock();
    Timeout = Session->TimeoutClock();
    Service = new BoardService(Session, Thermistor, this);
    Service->setObjectName(QStringLiteral("Service"));
    Link = new BoardLink(Service, this);
    Link->setObjectName(QStringLiteral("Link"));
    // Before the window's own handlers: they find it up to date.
    View = new BoardView(Thermistor, this);
    View->setObjectName(QStringLiteral("View"));
    // Qt calls the slots of a signal in the order they were connected. Moving this call, or the
    // one for Readings, behind ConnectHandlers would let the window's handlers run before the view
    // and the history have taken in the event.
    View->Attach(Link);
    Readings = new LiveHistory(Thermistor, this);
    Readings->setObjectName(QStringLiteral("Readings"));
    Readings->Attach(Link);
    SpinClickTimer = new QTimer(this);
    SpinClickTimer->setObjectName(QStringLiteral("SpinClickTimer"));
    SpinClickTimer->setInterval(500);
    // Qt's default coarse timer may be off by about 5 percent, some 25 ms in 500. This timer is
    // only configured here and not started, unlike LogTimer.
    SpinClickTimer->setTimerType(Qt::PreciseTimer);
    LogTimer = new QTimer(this);
    LogTimer->setObjectName(QStringLiteral("LogTimer"));
    LogTimer->setInterval(1000);

    ConnectHandlers();
    // Started whatever the state of the EnableLogging check mark, and before start-up has run, so
    // LogTimerTimer has to cope with ticks in both situations.
    LogTimer->start();
}

// This body runs before the QObject base deletes the remaining children, which is what lets it
// choose the order for Chart. Chart is null if it was not opened, and deleting null does nothing.
TForm1::~TForm1() {
    // The chart draws from Readings, which was made first and would go first.
    delete Chart;
    Chart = nullptr;
    // If a second window has taken over the pointer, destroying this one must leave it alone.
    if (Form1 == this)
        Form1 = nullptr;
}

// Creates the menus and actions without connecting them; ConnectHandlers does that later. The
// check marks set here therefore reach no handler.
void TForm1::CreateMenu() {
    QMenuBar* bar = menuBar();

    MenuStatus = bar->addMenu(QStringLiteral("Status"));
    MenuStatus->setObjectName(QStringLiteral("MenuStatus"));
    ShowComms = MenuStatus->addAction(QStringLiteral("Show Comms"));
    ShowComms->setShortcut(QKeySequence(Qt::Key_F2));
    ShowComms->setCheckable(true);
    ReconnectAutomatically = MenuStatus->addAction(QStringLiteral("Reconnect Automatically"));
    ReconnectAutomatically->setCheckable(true);
    ReconnectAutomatically->setChecked(true);
    Chart1 = MenuStatus->addAction(QStringLiteral("Chart"));
    Chart1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    N1 = MenuStatus->addSeparator();
    Celcius = MenuStatus->addAction(QStringLiteral("Celcius (°C)"));
    Fahrenheit = MenuStatus->addAction(QStringLiteral("Fahrenheit (°F)"));
    UnitGroup = new QActionGroup(this);
    // A click on the unit already selected leaves it checked but still emits triggered, so the
    // unit handlers can be entered without a change of unit.
    UnitGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (QAction* a : {Celcius, Fahrenheit}) {
        a->setCheckable(true);
        UnitGroup->addAction(a);
    }
    // Has to agree with fahrenheitShown, which starts as false, and with the (°C) captions
    // CreateControls gives the labels.
    Celcius->setChecked(true);
    N2 = MenuStatus->addSeparator();
    ChangeTitle1 = MenuStatus->addAction(QStringLiteral("Change Title"));
    N3 = MenuStatus->addSeparator();
    Exit1 = MenuStatus->addAction(QStringLiteral("E&xit"));
    Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));

    // An action placed straight on the bar opens no submenu: choosing it triggers MenuCOMClick
    // directly. About works the same way.
    MenuCOM = bar->addAction(QStringLiteral("COM"));

    Logging1 = bar->addMenu(QStringLiteral("Logging"));
    Logging1->setObjectName(QStringLiteral("Logging1"));
    EnableLogging = Logging1->addAction(QStringLiteral("Enable Logging"));
    EnableLogging->setCheckable(true);
    LogSetup1 = Logging1->addAction(QStringLiteral("Log Setup"));

    Help1 = bar->addMenu(QStringLiteral("Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    HelpBox1 = Help1->addAction(QStringLiteral("Help Box"));
    Calculator1 = Help1->addAction(QStringLiteral("Calculator"));

    MenuAbout = bar->addAction(QStringLiteral("About"));

    Defaults = bar->addMenu(QStringLiteral("Defaults"));
    Defaults->setObjectName(QStringLiteral("Defaults"));
    // The member names do not follow the captions: Normal2 is "Normal" with tag 0, Normal1 is
    // "Septic" with tag 1. DefaultsClick is given the action itself, so the two must not be
    // swapped.
    Normal2 = Defaults->addAction(QStringLiteral("Normal"));
    Normal2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F1));
    SetTag(Normal2, 0);
    Normal1 = Defaults->addAction(QStringLiteral("Septic"));
    Normal1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
    SetTag(Normal1, 1);
    // Hidden, its items must not answer their shortcuts either: a stray Ctrl+F1 would
    // overwrite the board's settings.
    Defaults->menuAction()->setVisible(false);
    // Hiding the menu does not disable its items, so bringing it back takes two steps: making the
    // menu action visible and enabling both items. While disabled, they ignore their shortcuts
    // even though addActions puts them on the window.
    Normal2->setEnabled(false);
    Normal1->setEnabled(false);

    // Actions get their object names from this table, separators included, while the menus were
    // named as they were made. An action added above needs an entry here before it can be found by
    // name.
    const std::pair<QAction*, const char*> names[] = {
        {ShowComms, "ShowComms"},
        {ReconnectAutomatically, "ReconnectAutomatically"},
        {Chart1, "Chart1"},
        {N1, "N1"},
        {Celcius, "Celcius"},
        {Fahrenheit, "Fahrenheit"},
        {N2, "N2"},
        {ChangeTitle1, "ChangeTitle1"},
        {N3, "N3"},
        {Exit1, "Exit1"},
        {MenuCOM, "MenuCOM"},
        {EnableLogging, "EnableLogging"},
        {LogSetup1, "LogSetup1"},
        {HelpBox1, "HelpBox1"},
        {Calculator1, "Calculator1"},
        {MenuAbout, "MenuAbout"},
        {Normal2, "Normal2"},
        {Normal1, "Normal1"}};
    for (const auto& [action, name] : names)
        action->setObjectName(QString::fromLatin1(name));
    // Shortcuts work while the menu is hidden too (Defaults), as long as the window has them.
    addActions({ShowComms, Chart1, Exit1, Normal2, Normal1});
}

// Places the controls at fixed pixel positions instead of using layouts. Coordinates are relative
// to the parent, so those inside a group box count from that box's corner and not from the
// window's.
void TForm1::CreateControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("Client"));
    client->setMinimumSize(0, 0);
    setCentralWidget(client);

    // Returns the pointer with its own type, so a control can be created, named and stored in one
    // expression.
    auto named = [](auto* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };

    // Button row
    Connect = named(new QPushButton(QStringLiteral("Connect"), client), "Connect");
    Connect->setGeometry(8, 8, 97, 25);
    Connect->setToolTip(QStringLiteral("Connect/Disconnect from ZA-VO"));
    Read = named(new QPushButton(QStringLiteral("Read"), client), "Read");
    Read->setGeometry(112, 8, 57, 25);
    Read->setToolTip(QStringLiteral("Read ZA-VO's Parameters"));
    Update = named(new QPushButton(QStringLiteral("Update Temperature"), client), "Update");
    Update->setGeometry(176, 8, 137, 25);
    Update->setToolTip(QStringLiteral("Update the Temperature and Relay Status"));
    Write = named(new QPushButton(QStringLiteral("Write"), client), "Write");
    Write->setGeometry(320, 8, 57, 25);
    Write->setToolTip(QStringLiteral("Write Parameters to ZA-VO"));
    ImageConnect = DrawConnectGlyph(false);
    ImageDisconnect = DrawConnectGlyph(true);

    CommStatus = named(new QProgressBar(client), "CommStatus");
    CommStatus->setGeometry(384, 24, 136, 12);
    CommStatus->setRange(0, 19);
    CommStatus->setValue(0);
    CommStatus->setTextVisible(false);
    CommStatus->setToolTip(QStringLiteral("Communication status indicator"));

    // "Settings" group
    GroupSettings = named(new QGroupBox(QStringLiteral("Settings"), client), "GroupSettings");
    GroupSettings->setGeometry(8, 40, 369, 257);
    GroupSettings->setFont(DesignFont(QStringLiteral("Tahoma"), 11));

    ModeImage = named(new QLabel(GroupSettings), "ModeImage");
    // The picture starts 8 pixels left of the group and ends at -8 + 377 = 369, exactly the
    // group's right edge, so the group clips its left strip. eb1 and eb2 cover y 24 to 50 and
    // overlap it from y 40; they stay visible because siblings created later lie on top.
    ModeImage->setGeometry(-8, 40, 377, 89);
    ModeImage->setAttribute(Qt::WA_TranslucentBackground);
    // Drawn from the top left corner, as placed; the bottom rows fall outside the picture box.
    ModeImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The other pictures are drawn when their mode is first chosen (ModeClick).
    ImageRangeON = DrawModePicture(ModePicture::RangeOn);
    ModeImage->setPixmap(ImageRangeON);

    eb1 = named(new EditBox(GroupSettings), "eb1");
    eb1->setGeometry(88, 24, 49, 26);
    eb1->setFont(DesignFont(QStringLiteral("Arial"), 16));
    SetTag(eb1, 1);
    eb2 = named(new EditBox(GroupSettings), "eb2");
    eb2->setGeometry(224, 24, 49, 26);
    eb2->setFont(DesignFont(QStringLiteral("Arial"), 16));
    SetTag(eb2, 2);
    eb3 = named(new EditBox(GroupSettings), "eb3");
    eb3->setGeometry(96, 131, 49, 21);
    SetTag(eb3, 0);
    // Filled before ConnectHandlers runs, so these initial texts do not reach ebChange as if they
    // were edits.
    for (EditBox* e : {eb1, eb2, eb3})
        e->setText(QStringLiteral("0"));

    struct Spin {
        // Address of the member pointer that receives the button, so that one loop can create all
        // six and still fill the separate members.
        SpeedButton** button;
        const char* name;
        int tag;
        const char* hint;
        QRect place;
    };
    // The four temperature tags are 256 for Up or 512 for Down plus the tag of the box beside
    // them: 513 = 512 + 1 belongs to eb1. The two time buttons share tag 3, so their tag cannot
    // tell them apart. Note that SpeedButton6 is Up and SpeedButton5 is Down. In each pair the
    // lower button starts one pixel inside the upper one: 23 + 14 = 37 against 36.
    const Spin spins[] = {
        {&SpeedButton1, "SpeedButton1", 257, "Up", QRect(136, 23, 17, 14)},
        {&SpeedButton2, "SpeedButton2", 513, "Down", QRect(136, 36, 17, 14)},
        {&SpeedButton3, "SpeedButton3", 258, "Up", QRect(272, 23, 17, 14)},
        {&SpeedButton4, "SpeedButton4", 514, "Down", QRect(272, 36, 17, 14)},
        {&SpeedButton6, "SpeedButton6", 3, "Up", QRect(144, 131, 17, 11)},
        {&SpeedButton5, "SpeedButton5", 3, "Down", QRect(144, 141, 17, 11)},
    };
    for (const Spin& s : spins) {
        auto* b = named(new SpeedButton(GroupSettings), s.name);
        b->setGeometry(s.place);
        SetTag(b, s.tag);
        b->setToolTip(QString::fromLatin1(s.hint));
        // The tool tip text also picks the arrow: with any wording other than "Up", a button gets
        // the down glyph.
        b->setIcon(DrawSpinGlyph(QString::fromLatin1(s.hint) == "Up"));
        b->setIconSize(QSize(7, 4));
        *s.button = b;
    }

    LabelEB1 = named(new QLabel(QStringLiteral("(°C)"), GroupSettings), "LabelEB1");
    LabelEB1->move(156, 29);
    LabelEB2 = named(new QLabel(QStringLiteral("(°C)"), GroupSettings), "LabelEB2");
    LabelEB2->move(292, 29);
    Label3 = named(new QLabel(QStringLiteral("Short Cycle Time"), GroupSettings), "Label3");
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    {
        // Where Tahoma is missing, its stand-in is wider than the 80 pixels placed: a narrow
        // face, and room to the left, so the caption still ends just before eb3.
        QFont caption = Label3->font();
        caption.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                             QStringLiteral("Liberation Sans Narrow")});
        Label3->setFont(caption);
        const int right = 13 + 80;
        // The right edge stays at 93, three pixels before eb3 at 96, while the label grows to the
        // left. A text of 85 pixels gives width 86 and left edge 93 - 86 = 7; a short one keeps
        // the placed 80 and starts at 13. The lower limit of 2 leaves room for widths up to 91.
        const int width = qMax(80, Label3->fontMetrics().horizontalAdvance(Label3->text()) + 1);
        Label3->setGeometry(qMax(2, right - width), 135, width, 14);
    }
    LabelEB3 = named(new QLabel(QStringLiteral("seconds"), GroupSettings), "LabelEB3");
    LabelEB3->move(164, 135);
    // No layout manages these labels, so each is fitted to its text by hand. A longer caption set
    // later is cut off at this size unless adjustSize is called again.
    for (QLabel* l : {LabelEB1, LabelEB2, LabelEB3})
        l->adjustSize();

    Lockout = named(new CheckBox(QStringLiteral("Lockout"), GroupSettings), "Lockout");
    Lockout->setGeometry(96, 152, 97, 17);
    Lockout->setToolTip(QStringLiteral(
        "When LOCKOUT is set, the relay will remain closed after a trip until power is cycled."));

    Mode = named(new RadioGroup(QStringLiteral("Mode"), ModeItemCaptions(), GroupSettings), "Mode");
    Mode->setGeometry(0, 168, 369, 89);

    // "Status" group
    GroupStatus = named(new QGroupBox(QStringLiteral("Status"), client), "GroupStatus");
    GroupStatus->setGeometry(384, 40, 137, 257);
    GroupStatus->setFont(DesignFont(QStringLiteral("Tahoma"), 11));
    Thermometer = named(new QProgressBar(GroupStatus), "Thermometer");
    Thermometer->setGeometry(8, 16, 9, 233);
    Thermometer->setOrientation(Qt::Vertical);
    Thermometer->setTextVisible(false);
    Thermometer->setRange(72, 961);
    // Starting at the low end keeps the bar empty until there is a reading, in line with the "N/A"
    // of TempLabel.
    Thermometer->setValue(72);
    LabelThermHigh =
        named(new QLabel(ThermometerEndCaptions(false).high, GroupStatus), "LabelThermHigh");
    LabelThermHigh->move(20, 16);
    LabelThermHigh->adjustSize();
    LabelThermLow =
        named(new QLabel(ThermometerEndCaptions(false).low, GroupStatus), "LabelThermLow");
    LabelThermLow->move(20, 236);
    LabelThermLow->adjustSize();
    TempLabel = named(new QLabel(QStringLiteral("N/A"), GroupStatus), "TempLabel");
    // Fixed: a new reading's text would otherwise ask the group box to lay out again.
    TempLabel->setGeometry(20, 48, 110, 64);
    TempLabel->setFixedSize(TempLabel->size());
    TempLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    TempLabel->setWordWrap(true);
    TempLabel->setFont(DesignFont(QStringLiteral("Arial"), 27, true, true));
    Relay = named(new QPushButton(QStringLiteral("Relay"), GroupStatus), "Relay");
    Relay->setGeometry(40, 112, 81, 25);
    Relay->setToolTip(QStringLiteral("Relay Control and Indication"));
    Relay->setLayoutDirection(Qt::RightToLeft); // glyph right of the caption
    ImageLEDON = DrawLamp(true);
    ImageLEDOFF = DrawLamp(false);
    ImageLEDUnknown = DrawUnknownLamp();
    Relay->setIcon(ImageLEDOFF);
    SetTag(Relay, 0);

    // Trace
    Memo = named(new TraceMemo(client), "Memo");
    Memo->setGeometry(8, 304, 513, 113);
    Memo->setReadOnly(true);
    Memo->SetShownFont(QFont(QStringLiteral("Monospace"), 8));
    Clear = named(new QPushButton(QStringLiteral("Clear"), client), "Clear");
    Clear->setGeometry(232, 424, 57, 25);

    // Panels are addressed by index: 0 shows the connection state and 1 the last update, whose
    // label showEvent fixes in height. Changing their order means changing those places too.
    Status = new PanelStatusBar({150, 250, 100}, this);
    Status->setObjectName(QStringLiteral("Status"));
    setStatusBar(Status);
    Status->SetPanelText(0, QStringLiteral("COM1: Disconnected"));

    // Each call puts its second widget right after its first, so the pairs must form a chain in
    // this order. Lockout comes after the last mode button although it was created before Mode.
    // Item(0) and Item(Count() - 1) require ModeItemCaptions to supply at least one caption.
    setTabOrder(eb1, eb2);
    setTabOrder(eb2, eb3);
    setTabOrder(eb3, Mode->Item(0));
    setTabOrder(Mode->Item(Mode->Count() - 1), Lockout);

    // Fixed from the start: a window manager decides on resizing and maximising when the
    // window is first mapped, before start-up cuts it down.
    setFixedSize(DesignWidth,
                 DesignHeight + menuBar()->sizeHint().height() + Status->sizeHint().height());
}

// Connects each source to its handler once; a second call would make the handlers run twice per
// signal. The board's events are taken from Link, so the handlers need not know whether the board
// is local or served by another program.
void TForm1::ConnectHandlers() {
    // Every handler is entered through the guard: no exception crosses the event loop.
    auto on = [this](auto* sender, auto signal, auto handler) {
        // The generic parameter pack accepts whatever the signal carries and drops it. Handlers
        // that need the arguments are therefore connected by hand below, with Guarded inside their
        // own lambda.
        connect(sender, signal, this, [handler](auto&&...) { Guarded(handler); });
    };

    on(Connect, &QPushButton::clicked, [this] { ConnectClick(); });
    on(Read, &QPushButton::clicked, [this] { ReadClick(); });
    on(Update, &QPushButton::clicked, [this] { ADCClick(); });
    on(Write, &QPushButton::clicked, [this] { WriteClick(); });
    on(Relay, &QPushButton::clicked, [this] { RelayClick(); });
    on(Clear, &QPushButton::clicked, [this] { ClearClick(); });

    // The window's reactions to its board, wherever its session runs.
    on(Link, &Board::Opened, [this] { CommAfterOpen(); });
    on(Link, &Board::Closed, [this] { CommAfterClose(); });
    connect(Link, &Board::BytesReceived, this,
            [this](const QByteArray& chunk) { Guarded([&] { CommRxChar(chunk); }); });
    connect(Link, &Board::FrameChecked, this,
            [this](const CheckedFrame& frame) { Guarded([&] { ParseOutput(frame); }); });
    on(Link, &Board::PollTick, [this] { TimerTimer(); });
    on(Link, &Board::TimedOut, [this] { TimeoutTimer(); });
    connect(Link, &Board::PortLost, this, [this](const QString& message, bool waiting) {
        Guarded([&] { CommLost(message, waiting); });
    });
    // A box runs an event loop of its own: shown once the board has returned, never inside it.
    connect(Link, &BoardLink::Failed, this, [this](const QString& message) {
        // The text is captured by value because the reference is no longer valid when the queued
        // call runs. Naming this window as the context drops the call if the window is destroyed
        // first.
        QMetaObject::invokeMethod(
            this, [message] { ShowErrorBox(message); }, Qt::QueuedConnection);
    });
    on(Link, &Board::Reconnected, [this] { CommStatus->setValue(0); });
    // Only the flag is set here, as the values are not read back yet. The next RecordReceived
    // consumes it in WarnIfCommandCut.
    on(Link, &Board::CommandCut, [this] { commandCut = true; });
    on(Link, &Board::RecordReceived, [this] { WarnIfCommandCut(); });
    connect(Link, &Board::TransactionRunning, this,
            [this](bool running) { boardTransaction = running; });
    // The window that holds its port serves it.
    on(Link->Local(), &Board::Opened, [this] { StartServing(); });
    on(SpinClickTimer, &QTimer::timeout, [this] { SpinClickTimerTimer(); });
    on(LogTimer, &QTimer::timeout, [this] { LogTimerTimer(); });

    // textChanged also fires when code changes the text, so ebChange runs for values shown from
    // the board as well as for typing. Each lambda keeps its own copy of the box pointer, which
    // takes the place of a sender lookup.
    for (EditBox* e : {eb1, eb2, eb3})
        on(e, &QLineEdit::textChanged, [this, e] { ebChange(e); });
    on(eb1, &EditBox::Exit, [this] { ebExit(eb1); });
    on(eb2, &EditBox::Exit, [this] { ebExit(eb2); });
    on(eb3, &EditBox::Exit, [this] { eb3Exit(); });
    for (SpeedButton* b : {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4})
        on(b, &QToolButton::clicked, [this, b] { ebSpinTempClick(b); });
    for (SpeedButton* b : {SpeedButton5, SpeedButton6})
        on(b, &QToolButton::clicked, [this, b] { ebSpinTimeClick(b); });
    for (SpeedButton* b :
         {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4, SpeedButton5, SpeedButton6}) {
        on(b, &SpeedButton::MouseDown, [this, b] { SpinMouseDown(b); });
        on(b, &SpeedButton::MouseUp, [this, b] { SpinMouseUp(b); });
    }
    on(Mode, &RadioGroup::Click, [this] { ModeClick(); });
    // toggled reports every change of the check mark, including one made by setChecked from code.
    // Setting the state it already has emits nothing.
    on(Lockout, &QCheckBox::toggled, [this] { LockoutClick(); });
    on(Lockout, &CheckBox::MouseDown, [this] { LockoutMouseDown(); });

    // The menu handlers listen to triggered, which setChecked does not emit, so a check mark
    // restored from code does not run them. Code that changes a mark has to apply its effect
    // itself.
    on(ShowComms, &QAction::triggered, [this] { ShowCommsClick(); });
    on(ReconnectAutomatically, &QAction::triggered, [this] { ReconnectAutomaticallyClick(); });
    on(Chart1, &QAction::triggered, [this] { Chart1Click(); });
    on(Celcius, &QAction::triggered, [this] { CelciusClick(); });
    // The unit of what is shown from now on is the menu's.
    connect(Fahrenheit, &QAction::toggled, View, &BoardView::SetFahrenheit);
    // On a click Qt emits toggled before triggered, so View already has the new unit when
    // FahrenheitClick runs. Choosing Celsius unchecks this item through the group, which tells
    // View before CelciusClick.
    on(Fahrenheit, &QAction::triggered, [this] { FahrenheitClick(); });
    on(ChangeTitle1, &QAction::triggered, [this] { ChangeTitle1Click(); });
    on(Exit1, &QAction::triggered, [this] { Exit1Click(); });
    on(MenuCOM, &QAction::triggered, [this] { MenuCOMClick(); });
    on(EnableLogging, &QAction::triggered, [this] { EnableLoggingClick(); });
    on(LogSetup1, &QAction::triggered, [this] { LogSetup1Click(); });
    on(HelpBox1, &QAction::triggered, [this] { Help1Click(); });
    on(Calculator1, &QAction::triggered, [this] { Calculator1Click(); });
    on(MenuAbout, &QAction::triggered, [this] { MenuAboutClick(); });
    on(Normal2, &QAction::triggered, [this] { DefaultsClick(Normal2); });
    on(Normal1, &QAction::triggered, [this] { DefaultsClick(Normal1); });
}

// Qt fixes the size without the window frame, so the frame's share is subtracted: with a frame
// adding 2 by 30 pixels, 600 by 500 becomes 598 by 470. Before the window is shown the frame may
// still be reported as zero, and the result then comes out larger by the frame.
void TForm1::SetOuterSize(int width, int height) {
    const QSize frame = frameGeometry().size() - geometry().size();
    setFixedSize(width - frame.width(), height - frame.height());
}

// Call it after the final size is set, since the position follows from the current size. The
// available area excludes task bars, and using the frame rectangle centres the title bar along
// with the content. Without a screen the window stays where it is.
void TForm1::CentreOnScreen() {
    if (const QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown)
        return;
    // Show events can come again, for instance after the window was hidden, and the steps below
    // are meant for the first one.
    shown = true;
    // The "Last Update" panel's text changes each second. A label's new text asks its parents
    // to lay out again, up to the main window, unless its size is fixed: its width is, and its
    // height is fixed here at what the layout gave it, so nothing moves.
    Status->layout()->activate();
    // The height is read after the layout was activated; before that the label could still have a
    // size from before the layout.
    QLabel* lastUpdate = Status->Panel(1);
    lastUpdate->setFixedHeight(lastUpdate->height());
    // Start-up runs from the event loop, so its failure path may close the window.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Tested when the queued call runs, not when it is queued, so a direct call of
            // FormShow in the meantime keeps start-up from running twice.
            if (!startupRun)
                Guarded([this] { FormShow(); });
        },
        Qt::QueuedConnection);
}

// The first pass runs FormClose once and then asks the session whether it still has to finish. If
// so, the event is refused and the session's Closed signal calls close() again; that pass skips
// FormClose, marks the window closed and announces it. Any later close event is simply accepted.
void TForm1::closeEvent(QCloseEvent* event) {
    if (!closed) {
        if (!closeStepsRun) {
            // Set before the call, so a further close event arriving while FormClose is still
            // running does not start the steps again.
            closeStepsRun = true;
            Guarded([this] { FormClose(); });
        }
        if (Session->ClosePending()) {
            // A command is on the wire: the window goes once its last byte is out.
            connect(
                Session, &BoardSession::Closed, this, [this] { close(); },
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
            // Refusing the event keeps the window, and with it the session, alive until the
            // command is out. The queued connection lets the session return from its own signal
            // before close() runs. Closing again during the wait adds another single-shot
            // connection; the surplus calls find closed already set and do not repeat the signal.
            event->ignore();
            return;
        }
        // Set before the signal, so a slot that closes the window again cannot make Closed go out
        // twice.
        closed = true;
        Q_EMIT Closed();
    }
    event->accept();
}

void TForm1::WarnIfCommandCut() {
    // Reading and clearing the flag in one step gives one warning per cut, however many records
    // follow. With no cut pending, a record passes without a box.
    if (std::exchange(commandCut, false))
        // After the record is shown: the box's loop must not run inside the record's handling.
        QMetaObject::invokeMethod(
            this,
            [] {
                ShowWarningBox(QStringLiteral("The connection was lost while a command was being "
                                              "sent. The board may have taken part of it: check "
                                              "the values read back."));
            },
            Qt::QueuedConnection);
}
