// FMTownsTemplate: the machine with its CPU, built last and destroyed first.
#pragma once

#include "cpu/i486DXDefaultFidelity.h"
#include "vm/FMTownsCommon.h"
#include "vm/FrameLoop.h"

template <class CPUCLASS>
class FMTownsTemplate : public FMTownsCommon
{
public:
	CPUCLASS cpu;

	FMTownsTemplate() : FMTownsCommon(), cpu(this)
	{
		auto &cpuRef = GetCpu();
		cpuRef.mouseBiosInterceptor = this;
		cpuRef.int21hInterceptor = this;
		physMem.BuildMemoryMap(townsModel, ModelMachineClass(townsModel));
		OnPowerOn();
	}

	i486DXCommon &GetCpu(void) override
	{
		CheckCpuReady();
		return cpu;
	}
	const i486DXCommon &GetCpuConst(void) const override
	{
		CheckCpuReady();
		return cpu;
	}

	// One machine frame of instructions (see FrameLoop.h).
	FrameResult RunFrame(void) { return RunMachineFrame(*this, cpu); }

protected:
	~FMTownsTemplate() = default;
};

// The machine the host session builds.
class FMTownsWithMediumFidelityCPU final : public FMTownsTemplate<i486DXDefaultFidelity>
{
public:
	FMTownsWithMediumFidelityCPU() = default;
	~FMTownsWithMediumFidelityCPU() = default;
};
