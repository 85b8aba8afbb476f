#pragma once

#include "core/thermistor/thermistor_unit.h"
#include "temp_program_folder.h"

#include <QByteArray>
#include <QFile>
#include <string>
#include <vector>

// Collects a model's load reports instead of printing them, and restores its defaults after.
// The model must outlive it.
class CapturedReports {
public:
    explicit CapturedReports(ThermistorModel& model) : model(model) {
        model.SetReporter([this](const std::string& message) { messages.push_back(message); });
        model.SetDecimalSeparator('.');
    }
    ~CapturedReports() {
        model.SetReporter({});
        model.SetDecimalSeparator('.');
    }
    CapturedReports(const CapturedReports&) = delete;
    CapturedReports& operator=(const CapturedReports&) = delete;

    std::vector<std::string> messages;

private:
    ThermistorModel& model;
};

inline std::string PathOf(const TempProgramFolder& folder, const QString& name) {
    return QFile::encodeName(folder.File(name)).toStdString();
}

// Writes the bytes as the folder's R/T file and loads it into the model.
inline bool LoadBytes(ThermistorModel& model, const TempProgramFolder& folder,
                      const QByteArray& bytes, const QString& name = "thermistor.txt") {
    folder.Write(name, bytes);
    return model.LoadThermistorTable(PathOf(folder, name));
}

// Loads the default table into the model by letting the loader write it into an empty folder.
inline bool LoadDefaultTable(ThermistorModel& model, const TempProgramFolder& folder) {
    return model.LoadThermistorTable(PathOf(folder, "thermistor.txt"));
}

inline std::string BadLineMessage(int lineNumber, const std::string& line) {
    return "Error reading R/T data from thermistor.txt file\n\ron Line #" +
           QByteArray::number(lineNumber).toStdString() + "\n\r" + line;
}

inline const std::string NoInformationMessage = "thermistor.txt contains no R/T information!";
