// In-process figures: the ADC table, the lookup, and the frame check and decode per frame.
#include "core/link/protocol.h"
#include "core/thermistor/thermistor_unit.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {
// A model with the default R/T table, written to a temporary folder and loaded once; null when
// it fails.
ThermistorModel* DefaultTable() {
    static ThermistorModel model;
    static const bool loaded = [] {
        QTemporaryDir dir;
        model.SetReporter([](const std::string&) {});
        return model.LoadThermistorTable((dir.path() + "/thermistor.txt").toStdString());
    }();
    return loaded ? &model : nullptr;
}

void BM_BuildAdcTable(benchmark::State& state) {
    ThermistorModel* model = DefaultTable();
    if (!model)
        return state.SkipWithError("the default R/T table does not load");
    for (auto _ : state) {
        model->BuildAdcTable();
        benchmark::DoNotOptimize(model->AdcTable.data());
    }
}
BENCHMARK(BM_BuildAdcTable);

void BM_TemperatureToAdc(benchmark::State& state) {
    const ThermistorModel* model = DefaultTable();
    if (!model)
        return state.SkipWithError("the default R/T table does not load");
    // From the table's top (a short scan) to its bottom (the longest scan).
    const long double t = state.range(0) / 10.0L;
    for (auto _ : state)
        benchmark::DoNotOptimize(model->TemperatureToAdc(t));
}
BENCHMARK(BM_TemperatureToAdc)->Arg(1100)->Arg(250)->Arg(-250)->Arg(-11240);

void BM_StatusFrameCheckAndDecode(benchmark::State& state) {
    const QByteArray frame("\x01\xFF\x31\x31;", 5);
    // A frame that fails would time the early exit instead.
    if (!FrameChecksumOk(frame) || !DecodeStatusReply(frame))
        return state.SkipWithError("the status frame does not decode");
    for (auto _ : state) {
        const bool ok = FrameChecksumOk(frame);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(DecodeStatusReply(frame));
    }
}
BENCHMARK(BM_StatusFrameCheckAndDecode);

void BM_ParameterFrameCheckAndDecode(benchmark::State& state) {
    const QByteArray frame("\x01\xC7\x01\xFF\x00\x32\x00\xFA;", 9);
    if (!FrameChecksumOk(frame) || !DecodeParameterRecord(frame))
        return state.SkipWithError("the parameter frame does not decode");
    for (auto _ : state) {
        const bool ok = FrameChecksumOk(frame);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(DecodeParameterRecord(frame));
    }
}
BENCHMARK(BM_ParameterFrameCheckAndDecode);
} // namespace

BENCHMARK_MAIN();
