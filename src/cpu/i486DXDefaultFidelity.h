// The CPU class the machine builds: the interpreter layer with the default fidelity.
#pragma once

#include "cpu/i486DXFidelityLayer.h"

class i486DXDefaultFidelityOperation
{
};

class i486DXDefaultFidelity final : public i486DXFidelityLayer<i486DXDefaultFidelityOperation>
{
public:
	explicit i486DXDefaultFidelity(VMBase *vmPtr);
	~i486DXDefaultFidelity() = default;

	using i486DXCommon::LoadSegmentSelector;
	// A segment for a selector of the caller's choice, in the current mode, without the cache.
	uint32_t LoadSegmentSelector(LoadedSegment &seg, unsigned int selector, MemoryMap &mem) override
	{
		return LoadSegmentSelectorUncached(seg, selector, mem, state.mode);
	}
};
