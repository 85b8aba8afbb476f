// In-process figures: the ADC table, the lookup, and the frame check and decode per frame.
#include "link/protocol.h"
#include "thermistor/thermistor_unit.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {
void LoadDefaultTable() {
    static bool loaded = false;
    if (loaded)
        return;
    QTemporaryDir dir;
    SetThermistorReporter([](const std::string&) {});
    loaded = LoadThermistorTable((dir.path() + "/thermistor.txt").toStdString());
}

void BM_BuildAdcTable(benchmark::State& state) {
    LoadDefaultTable();
    for (auto _ : state) {
        BuildAdcTable();
        benchmark::DoNotOptimize(AdcTable.data());
    }
}
BENCHMARK(BM_BuildAdcTable);

void BM_TemperatureToAdc(benchmark::State& state) {
    LoadDefaultTable();
    // From the table's top (a short scan) to its bottom (the longest scan).
    const long double t = state.range(0) / 10.0L;
    for (auto _ : state)
        benchmark::DoNotOptimize(TemperatureToAdc(t));
}
BENCHMARK(BM_TemperatureToAdc)->Arg(1100)->Arg(250)->Arg(-250)->Arg(-11240);

void BM_StatusFrameCheckAndDecode(benchmark::State& state) {
    const QByteArray frame("\x01\xFF\x31\x31;", 5);
    for (auto _ : state) {
        const bool ok = FrameChecksumOk(frame);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(DecodeStatusReply(frame));
    }
}
BENCHMARK(BM_StatusFrameCheckAndDecode);

void BM_ParameterFrameCheckAndDecode(benchmark::State& state) {
    const QByteArray frame("\x01\xC7\x01\xFF\x00\x32\x00\xFA;", 9);
    for (auto _ : state) {
        const bool ok = FrameChecksumOk(frame);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(DecodeParameterRecord(frame));
    }
}
BENCHMARK(BM_ParameterFrameCheckAndDecode);
} // namespace

BENCHMARK_MAIN();
