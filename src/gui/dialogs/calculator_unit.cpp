/*
 * Converts between temperature, ADC value and resistance in two rows of text boxes, the upper one
 * through the math functions and the lower one through the model's lookup. Each box sends its key
 * presses through eventFilter, which picks the handler for that box. On Enter the handler reads
 * its own box with ReadCalculatorDecimal or ReadCalculatorAdc and writes the results into the rest
 * of its row. Unreadable text comes back as NoCalculatorValue, which the handlers turn into "N/A".
 */
#include "gui/dialogs/calculator_unit.h"

#include "core/platform/locale_format.h"
#include "core/platform/number_format.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/guard.h"

#include <QKeyEvent>
#include <limits>

TCalculator* Calculator = nullptr;

namespace {

// 8 and 10 points at the designed 96 dots per inch.
constexpr int Pixels8pt = 11;
// At 96 dots per inch a point is 96/72 of a pixel: 8 points are 10.67 pixels, rounded to 11, and
// 10 points are 13.33, rounded to 13.
constexpr int Pixels10pt = 13;

// Exact comparison works because the marker is a whole number that a long double holds without
// rounding, and the readers return it unchanged.
bool IsNoValue(long double value) {
    return value == NoCalculatorValue;
}

QString AdcText(std::optional<int> adc) {
    return adc ? QString::number(*adc) : QStringLiteral("N/A");
}

QString OneDecimalText(std::optional<long double> value) {
    return value ? FormatOneDecimal(*value) : QStringLiteral("N/A");
}

// The calculator's ADC values are whole numbers by construction; anything else is no value.
std::optional<int> AsAdc(long double value) {
    // The marker has to be caught before the cast, which would otherwise turn it into an ordinary
    // int. Values that pass fit an int, because ReadCalculatorAdc has checked the range.
    if (IsNoValue(value))
        return std::nullopt;
    return int(value);
}
} // namespace

QStringList CalculatorMemoLines() {
    return {
        QStringLiteral("Theory of operation:"),
        QString(),
        QStringLiteral("ZAVO hardware measures the voltage drop across the thermistor "),
        QStringLiteral("via a voltage divider.  The result is an \"ADC value\" ranging between"),
        QStringLiteral("0->1023 relative to the voltage across the thermistor."),
        QString(),
        QStringLiteral("The ZAVO software probes the hardware and reads back the ADC"),
        QStringLiteral("value.  The software does the conversion between ADC value, "),
        QStringLiteral("resistance and temperature based on the R/T values defined in"),
        QStringLiteral("the \"thermistor.txt\" file."),
        QString(),
        QStringLiteral("The software calculates a table of ADC values for lookup to avoid"),
        QStringLiteral("rounding errors.  "),
        QString(),
        QStringLiteral("The upper three boxes calculate the ADC/Temperature/Resistances"),
        QStringLiteral("based on math routines."),
        QString(),
        QStringLiteral("The lower three boxes calculate the values based on the calculated"),
        QStringLiteral("lookup table."),
        QString(),
        QStringLiteral("Enter a value in any box, and hit enter to calculate the corresponding "),
        QStringLiteral("result."),
    };
}

long double ReadCalculatorDecimal(const QString& text) {
    const QChar sep = DecimalSeparator();
    // The reader takes a single char as separator, so a regional separator outside ASCII is
    // replaced by a point.
    const char separator = sep.unicode() < 128 ? char(sep.unicode()) : '.';
    // Characters beyond Latin-1 become '?', which no number contains.
    const QByteArray bytes = text.toLatin1();
    return ReadDecimalNumber(std::string_view(bytes.constData(), size_t(bytes.size())), separator)
        .value_or(NoCalculatorValue);
}

long double ReadCalculatorAdc(const QString& text) {
    // The index i moves past spaces, sign and base prefix in that order, so "  -0x1F" is read as
    // minus 31, while a space after the sign is no digit and is refused.
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    const QStringView rest = QStringView(text).mid(i);
    if (rest.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        i += 2;
    } else if (rest.startsWith(QLatin1Char('$')) || rest.startsWith(QLatin1Char('x')) ||
               rest.startsWith(QLatin1Char('X'))) {
        base = 16;
        i += 1;
    }
    // Nothing is left to read: an empty box, a lone sign or a bare "$" is no number.
    if (i == text.size())
        return NoCalculatorValue;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const int digit = c >= u'0' && c <= u'9'                 ? c - u'0'
                          : base == 16 && c >= u'a' && c <= u'f' ? c - u'a' + 10
                          : base == 16 && c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                                 : -1;
        if (digit < 0)
            return NoCalculatorValue;
        // Each digit moves the earlier ones up by one place: "$1F" gives 1, then 1 * 16 + 15 = 31.
        value = value * base + digit;
        // The bound is one above the largest int, 2147483648, so that the digits of the smallest
        // int get through until the sign is applied; the range test below refuses them without a
        // minus. Stopping here also keeps value far from overflowing a long long, however many
        // digits follow.
        if (value > 1LL + std::numeric_limits<int>::max())
            return NoCalculatorValue;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return NoCalculatorValue;
    return value;
}

TCalculator::TCalculator(const ThermistorModel& model, QWidget* parent)
    : DeferredDialog(parent), model(model) {
    setObjectName(QStringLiteral("Calculator"));
    setWindowTitle(QStringLiteral("Calculator"));
    // A fixed border and a caption without buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(397, 301);
    move(189, 104);
}

void TCalculator::BuildControls() {
    auto named = [](auto* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    auto label = [&](const char* name, const char* text, int x, int y, int pixels) {
        auto* l = named(new QLabel(QString::fromLatin1(text), this), name);
        l->setFont(DesignFont(QStringLiteral("Tahoma"), pixels, true));
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    auto box = [&](const char* name, int x, int y) {
        auto* e = named(new QLineEdit(this), name);
        e->setGeometry(x, y, 81, 21);
        // Without the filter the box would handle its key presses alone and no conversion would
        // run.
        e->installEventFilter(this);
        return e;
    };

    Label1 = label("Label1", "Temperature", 8, 8, Pixels10pt);
    Label2 = label("Label2", "ADC Value", 112, 8, Pixels10pt);
    Label3 = label("Label3", "Resistance", 208, 8, Pixels10pt);
    Label5 = label("Label5", "(Math Method)", 288, 36, Pixels8pt);
    Label4 = label("Label4", "(Lookup Table Method)", 200, 76, Pixels8pt);

    TempBox = box("TempBox", 8, 32);
    TempBox->setFont(DesignFont(QStringLiteral("Tahoma"), Pixels8pt));
    ADCBox = box("ADCBox", 104, 32);
    ResBox = box("ResBox", 200, 32);
    Button1 = named(new QPushButton(QStringLiteral("Close"), this), "Button1");
    Button1->setGeometry(152, 264, 75, 25);
    // Enter belongs to the boxes; it must never press Close.
    Button1->setAutoDefault(false);
    Edit1 = box("Edit1", 8, 72);
    Edit2 = box("Edit2", 104, 72);

    Memo1 = named(new QPlainTextEdit(this), "Memo1");
    Memo1->setGeometry(8, 120, 377, 129);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setPlainText(CalculatorMemoLines().join(QLatin1Char('\n')));

    // Tab visits the upper row, then Close, then the lower row and the memo. The calls link
    // neighbours in pairs, so a control added in between has to be linked on both sides.
    setTabOrder(TempBox, ADCBox);
    setTabOrder(ADCBox, ResBox);
    setTabOrder(ResBox, Button1);
    setTabOrder(Button1, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Memo1);

    connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
}

bool TCalculator::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto* press = static_cast<QKeyEvent*>(event);
    const bool enter = press->key() == Qt::Key_Return || press->key() == Qt::Key_Enter;
    // Both Enter keys become character 13 whatever text they carry, since the handlers test for
    // just that. Keys without text, such as the arrows, give a null character and reach no
    // handler.
    const QChar key = enter ? QChar(13) : press->text().isEmpty() ? QChar() : press->text().front();
    if (!key.isNull()) {
        Guarded([&] {
            if (watched == TempBox)
                TempBoxKeyPress(key);
            else if (watched == ADCBox)
                ADCBoxKeyPress(key);
            else if (watched == ResBox)
                ResBoxKeyPress(key);
            else if (watched == Edit1)
                Edit1KeyPress(key);
            else if (watched == Edit2)
                Edit2KeyPress(key);
        });
    }
    // Enter stops here: the dialog would otherwise act on it. Other keys edit the box.
    return key == QChar(13) || QDialog::eventFilter(watched, event);
}

void TCalculator::TempBoxKeyPress(QChar key) {
    if (key != QChar(13))
        return;
    // The box being read is left as typed; the other two are written. The model may give a
    // resistance but no ADC value for a temperature, and then ADCBox alone shows "N/A".
    const long double t = ReadCalculatorDecimal(TempBox->text());
    if (IsNoValue(t)) {
        ADCBox->setText(QStringLiteral("N/A"));
        ResBox->setText(QStringLiteral("N/A"));
        return;
    }
    ADCBox->setText(AdcText(model.TemperatureToAdcMath(t)));
    ResBox->setText(FormatOneDecimal(model.TemperatureToResistance(t)));
}

void TCalculator::ADCBoxKeyPress(QChar key) {
    if (key != QChar(13))
        return;
    const std::optional<int> a = AsAdc(ReadCalculatorAdc(ADCBox->text()));
    if (!a) {
        TempBox->setText(QStringLiteral("N/A"));
        ResBox->setText(QStringLiteral("N/A"));
        return;
    }
    TempBox->setText(FormatOneDecimal(model.AdcToTemperatureMath(*a)));
    ResBox->setText(FormatOneDecimal(AdcToResistance(*a)));
}

void TCalculator::ResBoxKeyPress(QChar key) {
    if (key != QChar(13))
        return;
    const long double r = ReadCalculatorDecimal(ResBox->text());
    if (IsNoValue(r)) {
        ADCBox->setText(QStringLiteral("N/A"));
        TempBox->setText(QStringLiteral("N/A"));
        return;
    }
    // Both results are worked out from r itself, so the rounding to one decimal in TempBox does
    // not carry over into the ADC value.
    ADCBox->setText(AdcText(ResistanceToAdc(r)));
    TempBox->setText(FormatOneDecimal(model.ResistanceToTemperature(r)));
}

void TCalculator::Edit1KeyPress(QChar key) {
    if (key != QChar(13))
        return;
    // This row calls TemperatureToAdc, not the Math variant used above, and neither row writes to
    // the boxes of the other.
    const long double t = ReadCalculatorDecimal(Edit1->text());
    Edit2->setText(IsNoValue(t) ? QStringLiteral("N/A") : AdcText(model.TemperatureToAdc(t)));
}

void TCalculator::Edit2KeyPress(QChar key) {
    if (key != QChar(13))
        return;
    const std::optional<int> a = AsAdc(ReadCalculatorAdc(Edit2->text()));
    // "N/A" has two causes here: the text was no whole number, or the model has no temperature for
    // that ADC value.
    Edit1->setText(a ? OneDecimalText(model.AdcToTemperature(*a)) : QStringLiteral("N/A"));
}

void TCalculator::Button1Click() {
    hide();
}
