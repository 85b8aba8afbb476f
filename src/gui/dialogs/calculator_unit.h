#pragma once

#include "gui/widgets/deferred_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <optional>

class ThermistorModel;

// The conversion calculator: an upper row converting by the math method, a lower row by the
// lookup table. Enter in a box fills the other boxes of its row. Temperatures in °C, ohms.
// Converts with the main window's thermistor model, which outlives it. Its controls are built
// when it is first shown or reached.
class TCalculator : public DeferredDialog {
    Q_OBJECT
public:
    explicit TCalculator(const ThermistorModel& model, QWidget* parent = nullptr);

    // Key-press handlers of the five boxes: each converts on Enter (character 13) and leaves
    // every other key to the box.
    void TempBoxKeyPress(QChar key);
    void ADCBoxKeyPress(QChar key);
    void ResBoxKeyPress(QChar key);
    void Edit1KeyPress(QChar key);
    void Edit2KeyPress(QChar key);
    // Hides the window; the boxes keep their texts.
    void Button1Click();

    DeferredControl<QLabel> Label1{this};
    DeferredControl<QLabel> Label2{this};
    DeferredControl<QLabel> Label3{this};
    DeferredControl<QLabel> Label4{this};
    DeferredControl<QLabel> Label5{this};
    DeferredControl<QLineEdit> TempBox{this};
    DeferredControl<QLineEdit> ADCBox{this};
    DeferredControl<QLineEdit> ResBox{this};
    DeferredControl<QPushButton> Button1{this};
    DeferredControl<QLineEdit> Edit1{this};
    DeferredControl<QLineEdit> Edit2{this};
    DeferredControl<QPlainTextEdit> Memo1{this};

protected:
    void BuildControls() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const ThermistorModel& model;
};

extern TCalculator* Calculator;

// The marker of a box that holds no number.
constexpr long double NoCalculatorValue = -999999;

// The explanation shown in Memo1, line by line.
QStringList CalculatorMemoLines();

// A temperature or resistance box: the R/T file's decimal syntax with the regional decimal
// separator; NoCalculatorValue when the text is no such number.
long double ReadCalculatorDecimal(const QString& text);
// An ADC box: leading spaces, a sign, then decimal digits or hexadecimal digits after "$",
// "x", "X", "0x" or "0X", and nothing after; NoCalculatorValue otherwise (also beyond 32 bits).
long double ReadCalculatorAdc(const QString& text);
