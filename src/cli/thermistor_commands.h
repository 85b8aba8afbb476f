#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class ThermistorModel;

// Loads the model's R/T table from the file given, or the program folder's thermistor.txt
// (written with default content when missing) as the window does. False after reporting on
// standard error.
bool LoadThermistor(ThermistorModel& model, const std::optional<QString>& file);

// `table` and `convert OPERATION VALUE`; positional holds the command and its arguments.
// Return the exit code.
int RunTable(const QStringList& positional, const std::optional<QString>& thermistorFile);
int RunConvert(const QStringList& positional, const std::optional<QString>& thermistorFile);
