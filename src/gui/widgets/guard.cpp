/*
 * Turns a caught exception into an error box, with the text chosen by exception type.
 */
#include "gui/widgets/guard.h"

#include "gui/widgets/message_box.h"

void RaiseConversionError(const QString& text) {
    throw ConversionError(text);
}

void ReportHandlerException(std::exception_ptr error) {
    try {
        // Rethrowing inside the try recovers the concrete type; std::exception comes after its two
        // subclasses, which it would otherwise catch.
        std::rethrow_exception(error);
    } catch (const ConversionError& e) {
        ShowErrorBox(QStringLiteral("'%1' is not a valid floating point value").arg(e.text));
    } catch (const PlatformError& e) {
        ShowErrorBox(e.message);
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unexpected error"));
    }
}
