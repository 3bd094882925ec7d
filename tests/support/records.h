// Decoded frame records, as the frame reader gives them, for the tests of what the converter builds from a
// record (traces, log lines) without a recording on disk. For test programs that link SmfRecords.
#pragma once

#include "SmfRecords.h"
#include "support.h"

namespace fixture {

// The record of a sub-bottom-profiler frame with the date, time, number, position, sample dimensions, delay
// and frequency of `frame` (the fixture's defaults when none is given); its gains and samples are left empty.
inline SmfSbpTrame sbpRecord(const SbpFrame& frame = {}) {
    SmfSbpTrame record{};
    record.year = frame.year;
    record.month = frame.month;
    record.day = frame.day;
    record.timeMs = frame.timeMs;
    record.trameNumber = frame.trameNumber;
    record.latitude = frame.latitude;
    record.longitude = frame.longitude;
    record.sampleDim1 = frame.sampleDim1;
    record.sampleDim2 = frame.sampleDim2;
    record.recordingDelay = frame.recordingDelay;
    record.samplingFrequency = frame.samplingFrequency;
    return record;
}

} // namespace fixture
