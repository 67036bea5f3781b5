#pragma once
// Program-wide layout and timing constants, assigned once as the program's first action.
namespace brimlight {

extern double kNotchPad;
extern double kNotchCtrl;
extern double kSideRoom;
extern double kNotchFlare;
extern double kIdleBtn;
extern double kIdleGap;
extern double kIdlePad;
extern double kIdleHoverPad;
extern double kCancelHoldSeconds;
extern double kToastSeconds;

void assignLayoutConstants();

}  // namespace brimlight
