// Small pure helpers of the tools tab's drawing, kept apart for tests.
#pragma once

namespace tools {

// Whether an item of `width` starting at `x` ends within `right` (else the
// form row wraps before it).
bool fits(float x, float width, float right);

// The spinner's start angle in radians after `seconds`.
float spinner_angle(double seconds);

} // namespace tools
