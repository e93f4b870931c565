// Floats from the host (volumes, speed, pointer positions, axes) are checked where they enter:
// a NaN or an infinity must never reach a float-to-integer conversion.
#pragma once

#include <cmath>

namespace qx_quorlan
{
// v limited to [lo, hi]; `fallback` for NaN (an infinity clamps like any large value).
inline float FiniteClamped(float v, float lo, float hi, float fallback)
{
	if(std::isnan(v))
	{
		return fallback;
	}
	return (v < lo ? lo : (v > hi ? hi : v));
}
} // namespace qx_quorlan
