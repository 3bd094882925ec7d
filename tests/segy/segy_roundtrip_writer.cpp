// Writes one small SEG-Y file for each output mode (IEEE or IBM samples, little- or big-endian), made from
// the writer's own pieces the way the converter makes them, for check_segyio.py to read back with a SEG-Y
// reader written elsewhere.
//
// usage: segy_roundtrip_writer OUTPUT_DIR
//
// Writes OUTPUT_DIR/MODE.sgy for MODE in ieee_little, ieee_big, ibm_little, ibm_big; card 7 names
// "/survey/leg2/MODE.sbp". Every file holds 5 traces of 50 samples. Trace i (from 0): tracl 100001 + i,
// tracr 1 + i, fldr 7000 + i, tracf 1, cdpt 1 + i, trid 1, scalco -100, sx -4123456 - 1000 i,
// sy 48654321 + 250 i, counit 2, delrt 100 + 25 i, ns 50, dt 417, year 2008, day 61 + i (1 March 2008 on),
// hour 23, minute 59 - i, sec 7 i; sample j is the float nearest kSampleValues[(j + 3 i) % 24].
#include "SegyRecords.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kTraces = 5;
constexpr int kSamples = 50;

// Negative values, values below 1, large and small magnitudes, and values that IBM precision truncates.
constexpr double kSampleValues[] = {0.0,         1.0,        -1.0,     0.5,  -0.25,   0.1,
                                    -0.3,        3.14159265, -118.625, 1e-3, -7.5e-5, 123456.789,
                                    -9876543.21, 1e10,       -3.0e20,  1e30, 2.5e-30, 65535.0,
                                    -32768.5,    0.999999,   2.0e-38,  42.0, -1e-10,  3.0e38};
static_assert(sizeof kSampleValues / sizeof kSampleValues[0] == 24);

struct Mode {
    const char* name;
    std::int16_t formatCode;
    std::int16_t intelOrder;
};
constexpr Mode kModes[] = {{"ieee_little", SEGY_FORMAT_IEEE, 1},
                           {"ieee_big", SEGY_FORMAT_IEEE, 0},
                           {"ibm_little", SEGY_FORMAT_IBM, 1},
                           {"ibm_big", SEGY_FORMAT_IBM, 0}};

SegyTrace traceHeader(int i, bool bigEndian) {
    SegyTrace t{};
    t.tracl = 100001 + i;
    t.tracr = 1 + i;
    t.fldr = 7000 + i;
    t.tracf = 1;
    t.cdpt = 1 + i;
    t.trid = 1;
    t.scalco = -100;
    t.sx = -4123456 - 1000 * i;
    t.sy = 48654321 + 250 * i;
    t.counit = 2;
    t.delrt = static_cast<std::int16_t>(100 + 25 * i);
    t.ns = kSamples;
    t.dt = 417;
    t.year = 2008;
    t.day = static_cast<std::int16_t>(segDayOfYear(2008, 3, 1) + i);
    t.hour = 23;
    t.minute = static_cast<std::int16_t>(59 - i);
    t.sec = static_cast<std::int16_t>(7 * i);
    if (bigEndian) {
        for (std::int32_t* field : {&t.tracl, &t.tracr, &t.fldr, &t.tracf, &t.cdpt, &t.sx, &t.sy})
            seg_swap_int_4(field);
        for (std::int16_t* field :
             {&t.trid, &t.scalco, &t.counit, &t.delrt, &t.year, &t.day, &t.hour, &t.minute, &t.sec})
            seg_swap_short_2(field);
        seg_swap_u_short_2(&t.ns);
        seg_swap_u_short_2(&t.dt);
    }
    return t;
}

std::vector<std::uint32_t> sampleWords(int i, const Mode& mode) {
    std::vector<float> values(kSamples);
    for (int j = 0; j < kSamples; ++j)
        values[j] = static_cast<float>(kSampleValues[(j + 3 * i) % 24]);
    if (mode.formatCode == SEGY_FORMAT_IEEE && mode.intelOrder == 0)
        for (float& value : values)
            seg_swap_float_4(&value);
    std::vector<std::uint32_t> words(kSamples);
    std::memcpy(words.data(), values.data(), kSamples * sizeof(float));
    if (mode.formatCode == SEGY_FORMAT_IBM)
        seg_i3eToIbm(words.data(), words.data(), kSamples, mode.intelOrder);
    return words;
}

bool writeFile(const std::string& dir, const Mode& mode) {
    const std::string path = dir + "/" + mode.name + ".sgy";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = segCreateReel(file, std::string("/survey/leg2/") + mode.name + ".sbp") == 1;
    ok = segCreateBinHeader(file, kSamples, mode.formatCode, mode.intelOrder) == 1 && ok;
    for (int i = 0; i < kTraces; ++i) {
        SegyTrace trace = traceHeader(i, mode.intelOrder == 0);
        std::vector<std::uint32_t> words = sampleWords(i, mode);
        trace.samples = words.data();
        ok = segWriteRecord(&trace, kSamples, file) == 4 * kSamples && ok;
    }
    return std::fclose(file) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    for (const Mode& mode : kModes) {
        if (!writeFile(argv[1], mode)) {
            std::fprintf(stderr, "cannot write %s/%s.sgy\n", argv[1], mode.name);
            return 1;
        }
    }
    return 0;
}
