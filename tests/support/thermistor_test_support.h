#pragma once

#include "core/thermistor/thermistor_unit.h"
#include "temp_program_folder.h"

#include <QByteArray>
#include <QFile>
#include <string>
#include <vector>

// Collects the loader's reports instead of printing them, and restores the defaults after.
class CapturedReports {
public:
    CapturedReports() {
        SetThermistorReporter([this](const std::string& message) { messages.push_back(message); });
        SetThermistorDecimalSeparator('.');
    }
    ~CapturedReports() {
        SetThermistorReporter({});
        SetThermistorDecimalSeparator('.');
    }
    CapturedReports(const CapturedReports&) = delete;
    CapturedReports& operator=(const CapturedReports&) = delete;

    std::vector<std::string> messages;
};

inline std::string PathOf(const TempProgramFolder& folder, const QString& name) {
    return QFile::encodeName(folder.File(name)).toStdString();
}

// Writes the bytes as the folder's R/T file and loads it.
inline bool LoadBytes(const TempProgramFolder& folder, const QByteArray& bytes,
                      const QString& name = "thermistor.txt") {
    folder.Write(name, bytes);
    return LoadThermistorTable(PathOf(folder, name));
}

// Loads the default table by letting the loader write it into an empty folder.
inline bool LoadDefaultTable(const TempProgramFolder& folder) {
    return LoadThermistorTable(PathOf(folder, "thermistor.txt"));
}

inline std::string BadLineMessage(int lineNumber, const std::string& line) {
    return "Error reading R/T data from thermistor.txt file\n\ron Line #" +
           QByteArray::number(lineNumber).toStdString() + "\n\r" + line;
}

inline const std::string NoInformationMessage = "thermistor.txt contains no R/T information!";
