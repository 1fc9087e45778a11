// The pins of "Signal to Pulse Train" in the order the module declares them.
#pragma once

namespace pulse_train_pins {

constexpr int kSignalIn = 0;
constexpr int kMode = 1;
constexpr int kPulseTrainOut = 2;

}  // namespace pulse_train_pins
