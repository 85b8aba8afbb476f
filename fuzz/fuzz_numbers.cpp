// The number checks and readers on arbitrary text: the range check of the editor, the whole
// number check of the log setup, the calculator's readers and the one-decimal form.
#include "core/platform/number_format.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/dialogs/calculator_unit.h"
#include "gui/dialogs/log_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/guard.h"
#include "gui/widgets/message_box.h"

#include <QCoreApplication>
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MessageBoxRecorder boxes; // the checks report in boxes; none may block
    boxes.Clear();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    int range = -1;
    try {
        range = CheckValueRange(text, -25.0, 100.0);
    } catch (const ConversionError&) {
        range = 1; // digits and points that are no number: the general error report
    }
    if (range < 0 || range > 3)
        std::abort();

    const bool whole = CheckIntegerRange(text, QStringLiteral("Logging Interval"), 1, 10000);
    if (whole != boxes.Boxes().isEmpty())
        std::abort();
    if (whole) {
        const std::optional<int> v = ParseWholeNumber(text);
        if (!v || *v < 1 || *v > 10000)
            std::abort();
    }

    for (long double v : {ReadCalculatorDecimal(text), ReadCalculatorAdc(text)}) {
        const QString shown = FormatOneDecimal(v, QChar('.'));
        if (shown.isEmpty())
            std::abort();
    }
    (void)ReadDecimalNumber(std::string_view(reinterpret_cast<const char*>(data), size), ',');

    if (size >= sizeof(double)) {
        double d;
        std::memcpy(&d, data, sizeof d);
        const QString shown = FormatOneDecimal(d, QChar('.'));
        if (std::isfinite(d) && (shown.isEmpty() || shown.back() == '.'))
            std::abort();
    }
    return 0;
}
