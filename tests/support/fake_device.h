// For in-process fake sound devices (tests and benchmarks): the open step of
// a device that takes whatever the library asks for.
#pragma once

#include "soundlib/io_backend.h"

namespace test_support {

// Fills the device side of `d` as the open operation must: 32-bit samples,
// one buffer per channel (not interleaved), the channels and masks asked
// for, every rate, and the supported rate nearest the requested one.
inline void fake_device_take_request(io_device* d) {
    d->dev_bytes = 4;
    d->dev_interleaved = 0;
    d->nin_dev = d->nin;
    d->nout_dev = d->nout;
    d->in_mask_dev = d->in_mask;
    d->out_mask_dev = d->out_mask;
    d->rates = IO_ALL_RATES;
    d->rate = io_nearest_rate_in_mask(IO_ALL_RATES, d->requested_rate);
}

}  // namespace test_support
