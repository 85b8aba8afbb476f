// The R/T file reader on arbitrary file content, then every conversion over what it loaded.
#include "core/thermistor/thermistor_unit.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {
std::string TempFileName() {
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    static const std::string name = "/tmp/zavo-fuzz-rt-" + std::to_string(getpid()) + ".txt";
    return name;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ThermistorModel model;
    model.SetReporter([](const std::string&) {});
    // The first byte's low bit picks the separator, and that byte is still written as file
    // content.
    model.SetDecimalSeparator(size > 0 && (data[0] & 1) ? ',' : '.');
    {
        // The inner block closes the stream, so all bytes are on file before the load reads them.
        std::ofstream f(TempFileName(), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    if (model.LoadThermistorTable(TempFileName())) {
        for (int adc = 1; adc <= 1024; ++adc)
            if (std::isnan(model.AdcTable[adc]) || std::isinf(model.AdcTable[adc]))
                std::abort();
        for (long double t : {-2000.0L, -25.0L, 0.0L, 25.1L, 110.0L, 1e30L}) {
            (void)model.TemperatureToAdc(t);
            (void)model.TemperatureToAdcMath(t);
        }
        // Values on both sides of 1 to 1024, the range checked above; results are dropped, as only
        // a crash counts here.
        for (int adc : {-5, 0, 1, 512, 1023, 1024, 1025, 70000})
            (void)model.AdcToTemperature(adc);
    }
    std::remove(TempFileName().c_str());
    return 0;
}
