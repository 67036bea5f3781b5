#include "LayoutConstants.hpp"

namespace brimlight {

double kNotchPad = 0;
double kNotchCtrl = 0;
double kSideRoom = 0;
double kNotchFlare = 0;
double kIdleBtn = 0;
double kIdleGap = 0;
double kIdlePad = 0;
double kIdleHoverPad = 0;
double kCancelHoldSeconds = 0;
double kToastSeconds = 0;

void assignLayoutConstants() {
    kNotchPad = 16;
    kNotchCtrl = 48;
    kSideRoom = 92;
    kNotchFlare = 13;
    kIdleBtn = 26;
    kIdleGap = 8;
    kIdlePad = 10;
    kIdleHoverPad = 6.0;
    kCancelHoldSeconds = 0.5;
    kToastSeconds = 1.7;
}

}  // namespace brimlight
