// The counting night done step by step, in the most direct way and the
// slowest: TALM.DAT appended one record at a time, each listing scanned once per
// batch of 20 records and rewritten through TEMP.FIL for every counted
// download, the log archived line by line. Kept as the reference that the
// one-pass run must equal byte for byte (with the count line known by
// "Times Downloaded", lines kept whole, and a refused replacement ending the
// run).
#pragma once

#include "counter/log_reader.h"

// The comma log read step by step, apart from the night's own reader.
const LogFormat& StepwiseCommaLog();

// From TALM.CFG to OLDDLS.TXT in the current directory, as the driver's run
// after its banner; the log must be there, read as `log`.
void StepwiseNight(const LogFormat& log = StepwiseCommaLog());
