#pragma once

#include <QString>
#include <exception>
#include <utility>

// A text of digits and points that is still no number: ends the handler being run.
class ConversionError : public std::exception {
public:
    explicit ConversionError(QString text) : text(std::move(text)) {}
    const char* what() const noexcept override { return "conversion error"; }
    QString text;
};

// A failure of a platform operation (serial port open or write) that ends the action being
// run and is reported to the user in an error box with Message().
class PlatformError : public std::exception {
public:
    explicit PlatformError(QString message) : message(std::move(message)) {}
    const char* what() const noexcept override { return "platform error"; }
    QString message;
};

[[noreturn]] void RaiseConversionError(const QString& text);

// The general error report of an exception that ended a handler.
void ReportHandlerException(std::exception_ptr error);

// Every event handler is entered through this guard: no exception crosses the event loop.
template <class F> void Guarded(F&& handler) {
    try {
        std::forward<F>(handler)();
    } catch (...) {
        ReportHandlerException(std::current_exception());
    }
}
