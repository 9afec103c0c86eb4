// The four register sweeps over command codes start..0xFF.
#pragma once

#include "reports/report.h"
#include "screen/keys.h"

namespace zl {

void word_read_sweep(Gauge& g, KeyInput& keys);        // item Z
void write_read_word_sweep(Gauge& g, KeyInput& keys);  // item Y
void block_read_sweep(Gauge& g, KeyInput& keys);       // item X
void block23_sweep(Gauge& g, KeyInput& keys);          // item B

}  // namespace zl
