// The built zavo-cli program, run as a user would run it.
#include "cli_fixture.h"
#include "thermistor_test_support.h"

#include <gtest/gtest.h>

#include <charconv>

TEST(ZavoCli, TableAgreesWithTheAdcTableAndWritesTheDefaultFile) {
    TempProgramFolder folder;
    const CliRun result = RunCli({"table"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.isEmpty());

    // The model loads the file the program has just written, so both tables come from the same
    // lines and any difference lies in the program's output.
    ThermistorModel model;
    CapturedReports reports{model};
    QByteArray defaultFile;
    for (const char* line : DefaultThermistorLines)
        defaultFile += QByteArray(line) + "\r\n";
    EXPECT_EQ(folder.Read("thermistor.txt"), defaultFile);
    ASSERT_TRUE(LoadDefaultTable(model, folder));

    // Without chopping the final newline, the split would give a 1025th, empty entry.
    ASSERT_TRUE(result.out.endsWith('\n'));
    const QList<QByteArray> lines = result.out.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 1024);
    // ADC values count from 1 and list positions from 0, so value 512 is on lines[511]. Entry 0 of
    // the model's table is not compared.
    for (int adc = 1; adc <= 1024; ++adc) {
        const QList<QByteArray> fields = lines[adc - 1].split('\t');
        ASSERT_EQ(fields.size(), 2) << lines[adc - 1].toStdString();
        EXPECT_EQ(fields[0].toInt(), adc);
        const QByteArray& text = fields[1];
        double value = 0;
        // std::from_chars ignores the locale and reports where it stopped. Stopping at the end of
        // the field proves that no stray character follows the number.
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
        ASSERT_EQ(parsed.ptr, text.data() + text.size()) << text.toStdString();
        EXPECT_EQ(value, model.AdcTable[static_cast<std::size_t>(adc)]) << "ADC " << adc;
        // Exactly one decimal: in "25.1" the point is at index 2 of 4 characters.
        EXPECT_EQ(text.indexOf('.'), text.size() - 2) << text.toStdString();
    }
    // Fixed values catch an error that the program and the model share, which the loop above
    // cannot see.
    EXPECT_EQ(lines[0], "1\t-1124.2");
    EXPECT_EQ(lines[511], "512\t25.1");
    EXPECT_EQ(lines[1023], "1024\t130.9");
}

struct ConvertCase {
    const char* operation;
    const char* value;
    int exitCode;
    const char* out;
};

TEST(ZavoCli, ConvertRunsEachOperation) {
    TempProgramFolder folder;
    // The resistance rows fit R = 10000 * (1023 - ADC) / ADC. ADC 512 gives 9980.46875, shown with
    // four decimals; -5000 ohm gives 10230000 / 5000 = 2046; -10000 ohm makes the divisor zero.
    // The Math rows give 25.0503 where the table lookup gives its one-decimal entry, 25.1.
    const ConvertCase cases[] = {
        {"AdcToResistance", "512", 0, "9980.4688\n"},
        {"ResistanceToAdc", "10000", 0, "511\n"},
        {"ResistanceToAdc", "-5000", 0, "2046\n"},
        {"ResistanceToTemperature", "200000", 0, "-32.7015\n"},
        {"TemperatureToResistance", "27.5", 0, "9029.5000\n"},
        {"AdcToTemperatureMath", "512", 0, "25.0503\n"},
        {"TemperatureToAdcMath", "50", 0, "751\n"},
        {"AdcToTemperature", "512", 0, "25.1000\n"},
        {"TemperatureToAdc", "25.1", 0, "512\n"},
        // No result: a message on standard error only.
        {"AdcToTemperature", "0", 1, ""},
        {"ResistanceToAdc", "-10000", 1, ""},
        {"TemperatureToAdc", "-2000", 1, ""},
        // Values the operation cannot take.
        {"AdcToTemperature", "1.5", 2, ""},
        {"TemperatureToAdc", "25,1", 2, ""},
        {"Unknown", "1", 2, ""},
    };
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.operation << " " << c.value);
        const CliRun result = RunCli({"convert", c.operation, c.value});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out.toStdString(), c.out);
        // Checked both ways: a success leaves standard error empty, and a failure must write
        // something there.
        EXPECT_EQ(result.err.isEmpty(), c.exitCode == 0) << result.err.toStdString();
    }
}

TEST(ZavoCli, UsageErrors) {
    TempProgramFolder folder;
    const QStringList invocations[] = {
        {},
        {"frobnicate"},
        {"table", "extra"},
        {"convert", "AdcToTemperature"},
        {"table", "--thermistor"},
        {"table", "--verbose"},
    };
    for (const QStringList& arguments : invocations) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CliRun result = RunCli(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains("Usage:"));
        EXPECT_TRUE(result.out.isEmpty());
    }
}

TEST(ZavoCli, BadFileIsReportedAndFails) {
    TempProgramFolder folder;
    folder.Write("thermistor.txt", "; curve\r\n25=10000 ohm\r\n");
    const CliRun result = RunCli({"convert", "AdcToTemperature", "512"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_TRUE(result.err.contains("Error reading R/T data from thermistor.txt file"));
    EXPECT_TRUE(result.err.contains("on Line #2"));
    EXPECT_TRUE(result.err.contains("25=10000 ohm"));
}

TEST(ZavoCli, ThermistorOptionReadsTheGivenFile) {
    TempProgramFolder folder;
    // A straight line falling 200 ohm per degree: 15000 ohm is (20000 - 15000) / 200 = 25 degrees.
    folder.Write("curve.txt", "0=20000\r\n100=0\r\n");

    const CliRun result = RunCli(
        {"convert", "ResistanceToTemperature", "15000", "--thermistor", folder.File("curve.txt")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.out, "25.0000\n");
    // With another file named, the default one is not created.
    EXPECT_FALSE(folder.Exists("thermistor.txt"));

    // This also covers the form with an equals sign. A named file that is missing is an error and
    // is not created, unlike the default file.
    const CliRun missing = RunCli({"table", "--thermistor=" + folder.File("none.txt")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_FALSE(folder.Exists("none.txt"));
}

TEST(ZavoCli, FileFollowsTheRegionalSeparatorWhileArgumentsAndOutputUseDots) {
    TempProgramFolder folder;
    folder.Write("thermistor.txt", "0=20000\r\n100,0=0\r\n");

    const CliRun german = RunCli({"convert", "ResistanceToTemperature", "14999.5"}, "de_DE.UTF-8");
    EXPECT_EQ(german.exitCode, 0) << german.err.toStdString();
    EXPECT_EQ(german.out, "25.0025\n");

    const CliRun plain = RunCli({"convert", "ResistanceToTemperature", "14999.5"});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_TRUE(plain.err.contains("on Line #2"));
}
