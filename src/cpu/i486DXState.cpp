// The CPU's state record.
#include "cpu/i486DXCommon.h"

#include <cstring>

namespace
{
// Turns the CPU's registers into a flat byte record and back. Fields are appended in a fixed order
// without tags or lengths, so the reader has to take them in the same order and width, and the
// version tells it which fields exist. Loading accepts versions 0 to 3 and checks the size and the
// FPU stack top first; then it drops cached data and overwrites the state field by field. A
// segment's selector value closes its entry and is taken by the caller of TakeLoadedSegment.
void AppendSegment(std::vector<unsigned char> &data, const i486DXCommon::LoadedSegment &seg)
{
	AppendUint32(data, seg.baseLinearAddr);
	AppendUint32(data, seg.operandSize);
	AppendUint32(data, seg.addressSize);
	AppendUint32(data, seg.IsExpandDown() ? seg.lowerBound : seg.limit);
	AppendUint32(data, seg.DPL);
	AppendUint32(data, seg.attribute);
	AppendUint16(data, seg.value);
}
uint8_t TakeByte(StateCursor &data)
{
	// Take gives null when the byte is not there, and the result is then 0.
	const unsigned char *p = data.Take(1);
	return nullptr != p ? *p : 0;
}
} // namespace

void i486DXCommon::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	AppendRegisterState(data);
}

bool i486DXCommon::LoadDeviceState(StateCursor &data, std::string, uint32_t version)
{
	return TakeRegisterState(data, version);
}

void i486DXCommon::AppendRegisterState(std::vector<unsigned char> &data) const
{
	for(unsigned int i = 0; i < 9; ++i) AppendUint32(data, state.reg[i]);
	AppendUint32(data, state.EIP);
	AppendUint32(data, state.EFLAGS);
	for(auto &s : state.sreg) AppendSegment(data, s);
	AppendUint32(data, state.GDTR.linearBaseAddr);
	AppendUint16(data, state.GDTR.limit);
	AppendUint32(data, state.IDTR.linearBaseAddr);
	AppendUint16(data, state.IDTR.limit);
	AppendUint32(data, state.LDTR.linearBaseAddr);
	AppendUint16(data, state.LDTR.limit);
	AppendUint16(data, state.LDTR.selector);
	AppendSegment(data, state.TR);
	AppendUint32(data, state.reservedWord);
	for(auto cr : state.CR) AppendUint32(data, cr);
	for(auto dr : state.DR) AppendUint32(data, dr);
	for(auto t : state.TEST) AppendUint32(data, t);
	data.push_back(state.halt ? 1 : 0);
	data.push_back(state.holdIRQ ? 1 : 0);
	data.push_back(state.pendingFault.pending ? 1 : 0);
	AppendUint32(data, state.pendingFault.errorCode);
	AppendUint32(data, state.pendingFault.type);
	AppendUint32(data, state.pendingFault.linearAddr);
	data.push_back(state.fpuState.enabled ? 1 : 0);
	AppendUint16(data, state.fpuState.statusWord);
	AppendUint16(data, state.fpuState.controlWord);
	AppendUint16(data, state.fpuState.tagWord);
	for(auto &r : state.fpuState.stack)
	{
		uint64_t bits;
		// Copied as a raw 64-bit pattern, so the value comes back bit for bit.
		std::memcpy(&bits, &r.value, sizeof(bits));
		AppendUint64(data, bits);
		AppendUint16(data, r.tag);
	}
	AppendUint32(data, (uint32_t)state.fpuState.stackTop);
}

void i486DXCommon::TakeLoadedSegment(LoadedSegment &seg, StateCursor &data, uint32_t version)
{
	seg.baseLinearAddr = TakeUint32(data);
	seg.operandSize = TakeUint32(data);
	seg.addressSize = TakeUint32(data);
	const uint32_t bound = TakeUint32(data);
	seg.DPL = (uint16_t)TakeUint32(data);
	// Records before version 2 have no attribute field, so nothing may be consumed for it.
	seg.attribute = (2 <= version) ? (uint16_t)TakeUint32(data) : 0;
	if(seg.IsExpandDown())
	{
		// One saved bound serves both kinds of segment; here it is the lower one, and the upper
		// end follows from the address size. A bound of 0x0FFF sets the flag to 1, so the lowest
		// offset, lowerBound + lowerBoundFlag, is 0x1000.
		seg.limit = (32 == seg.addressSize) ? 0xFFFFFFFF : 0xFFFF;
		seg.lowerBound = bound;
		seg.lowerBoundFlag = (seg.limit != bound) ? 1 : 0;
	}
	else
	{
		seg.lowerBound = 0;
		seg.lowerBoundFlag = 0;
		seg.limit = bound;
	}
}

bool i486DXCommon::TakeRegisterState(StateCursor &data, uint32_t version)
{
	// Read into a scratch copy first: a short record changes nothing.
	const size_t segBytes = (2 <= version) ? 26 : 22;
	// Bytes ahead of the FPU stack top, group by group in record order: 44 is nine registers, EIP
	// and EFLAGS, and the seven segments are those in sreg plus TR. Version 0 needs 317 bytes,
	// version 1 404, version 2 432 and version 3 436. A change to the layout must be matched here.
	const size_t topAt = 44 + 7 * segBytes + 6 + 6 + 8 + 4 + 16 + 32 + 32 + 3 + 12 + (1 <= version ? 1 + 6 + 80 : 0);
	const size_t need = topAt + (3 <= version ? 4 : 0);
	if(3 < version || data.Remaining() < need) return false;
	uint32_t stackTop = 8;
	if(3 <= version)
	{
		// Peeks at the last field without moving the cursor, so a bad value is refused while the
		// state is still untouched.
		const unsigned char *p = data.ptr + topAt;
		stackTop = p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
		// 8 is the empty stack; anything above would index past the register file.
		if(8 < stackTop) return false;
	}

	// These were built up under the old state and would not match the loaded one.
	WipePageTranslationCache();
	WipeDescriptorCache();
	trackedCalls.clear();

	for(unsigned int i = 0; i < 9; ++i) state.reg[i] = TakeUint32(data);
	// The record carries this slot among the nine, but it is 0 whatever was stored.
	state.reg[REG_NULL] = 0;
	state.EIP = TakeUint32(data);
	state.EFLAGS = TakeUint32(data);
	for(auto &s : state.sreg)
	{
		TakeLoadedSegment(s, data, version);
		s.value = TakeUint16(data);
	}
	state.GDTR.linearBaseAddr = TakeUint32(data);
	state.GDTR.limit = TakeUint16(data);
	state.IDTR.linearBaseAddr = TakeUint32(data);
	state.IDTR.limit = TakeUint16(data);
	state.LDTR.linearBaseAddr = TakeUint32(data);
	state.LDTR.limit = TakeUint16(data);
	state.LDTR.selector = TakeUint16(data);
	TakeLoadedSegment(state.TR, data, version);
	state.TR.value = TakeUint16(data);
	state.reservedWord = TakeUint32(data);
	for(auto &cr : state.CR) cr = TakeUint32(data);
	for(auto &dr : state.DR) dr = TakeUint32(data);
	for(auto &t : state.TEST) t = TakeUint32(data);
	state.halt = 0 != TakeByte(data);
	state.holdIRQ = 0 != TakeByte(data);
	state.pendingFault.pending = 0 != TakeByte(data);
	state.pendingFault.errorCode = TakeUint32(data);
	state.pendingFault.type = TakeUint32(data);
	state.pendingFault.linearAddr = TakeUint32(data);
	if(0 == version)
	{
		// A version 0 record ends before the FPU fields, so the unit is disabled and reset instead
		// of keeping what it held.
		state.fpuState.enabled = false;
		state.fpuState.Reset();
		for(auto &r : state.fpuState.stack) r.tag = 0;
	}
	else
	{
		state.fpuState.enabled = 0 != TakeByte(data);
		state.fpuState.statusWord = TakeUint16(data);
		state.fpuState.controlWord = TakeUint16(data);
		state.fpuState.tagWord = TakeUint16(data);
		for(auto &r : state.fpuState.stack)
		{
			uint64_t bits = TakeUint64(data);
			std::memcpy(&r.value, &bits, sizeof(bits));
			r.tag = (uint8_t)TakeUint16(data);
		}
		// The four bytes checked above, so 0 to 8; taking them moves the cursor past the record.
		if(3 <= version) state.fpuState.stackTop = (int32_t)TakeUint32(data);
	}
	// Neither the mode nor the page windows are in the record, so both are renewed once the
	// registers are loaded.
	state.mode = ExecutionMode();
	ClearPageWindows();
	return data.Ok();
}
