/*
 * Encodes and decodes the fields of state records as little-endian bytes, whatever the byte order
 * of the host. Fields carry no tags, so a loader has to take them in the order and widths in which
 * they were appended. The readers all go through StateCursor::Take, whose failure is lasting, so a
 * loader can take a whole series of fields and check Ok once at the end.
 */
#include "foundation/device/DeviceState.h"

#include <cstring>

const unsigned char *StateCursor::Take(size_t n)
{
	// Comparing n with the bytes left, before forming ptr + n, keeps a huge length from a damaged
	// record from overflowing the pointer.
	if(failed || Remaining() < n)
	{
		failed = true;
		ptr = end;
		return nullptr;
	}
	auto p = ptr;
	ptr += n;
	return p;
}

namespace
{
template <typename T>
void AppendLE(std::vector<unsigned char> &data, T value)
{
	auto u = static_cast<uint64_t>(value);
	for(size_t i = 0; i < sizeof(T); ++i)
	{
		// Lowest byte first: the 16-bit value 0x1234 is appended as 0x34, 0x12.
		data.push_back(static_cast<unsigned char>(u >> (8 * i)));
	}
}

template <typename T>
T TakeLE(StateCursor &data)
{
	auto p = data.Take(sizeof(T));
	if(nullptr == p)
	{
		return 0;
	}
	uint64_t u = 0;
	for(size_t i = 0; i < sizeof(T); ++i)
	{
		u |= static_cast<uint64_t>(p[i]) << (8 * i);
	}
	return static_cast<T>(u);
}
} // namespace

void AppendInt64(std::vector<unsigned char> &data, int64_t value) { AppendLE<uint64_t>(data, static_cast<uint64_t>(value)); }
void AppendUint64(std::vector<unsigned char> &data, uint64_t value) { AppendLE<uint64_t>(data, value); }
void AppendInt32(std::vector<unsigned char> &data, int32_t value) { AppendLE<uint32_t>(data, static_cast<uint32_t>(value)); }
void AppendUint32(std::vector<unsigned char> &data, uint32_t value) { AppendLE<uint32_t>(data, value); }
void AppendUint16(std::vector<unsigned char> &data, uint16_t value) { AppendLE<uint16_t>(data, value); }
void AppendBool(std::vector<unsigned char> &data, bool value) { data.push_back(value ? 1 : 0); }

void AppendString(std::vector<unsigned char> &data, const std::string &str)
{
	// The length includes the closing NUL, so "AB" is stored as a length of 3 followed by 'A', 'B'
	// and 0.
	AppendUint32(data, static_cast<uint32_t>(str.size() + 1));
	data.insert(data.end(), str.begin(), str.end());
	data.push_back(0);
}

void AppendByteVector(std::vector<unsigned char> &data, const std::vector<unsigned char> &bytes)
{
	AppendUint32(data, static_cast<uint32_t>(bytes.size()));
	data.insert(data.end(), bytes.begin(), bytes.end());
}

void AppendBytes(std::vector<unsigned char> &data, size_t len, const unsigned char *bytes)
{
	data.insert(data.end(), bytes, bytes + len);
}

int64_t TakeInt64(StateCursor &data) { return static_cast<int64_t>(TakeLE<uint64_t>(data)); }
uint64_t TakeUint64(StateCursor &data) { return TakeLE<uint64_t>(data); }
int32_t TakeInt32(StateCursor &data) { return static_cast<int32_t>(TakeLE<uint32_t>(data)); }
uint32_t TakeUint32(StateCursor &data) { return TakeLE<uint32_t>(data); }
uint16_t TakeUint16(StateCursor &data) { return TakeLE<uint16_t>(data); }

bool TakeBool(StateCursor &data)
{
	auto p = data.Take(1);
	return nullptr != p && 0 != *p;
}

std::string TakeString(StateCursor &data)
{
	std::string str;
	auto len = TakeUint32(data);
	auto p = data.Take(len);
	if(nullptr != p)
	{
		for(uint32_t i = 0; i < len; ++i)
		{
			// Drops the stored terminator, and with it any zero byte inside the text.
			if(0 != p[i])
			{
				str.push_back(static_cast<char>(p[i]));
			}
		}
	}
	return str;
}

std::vector<unsigned char> TakeByteVector(StateCursor &data)
{
	auto len = TakeUint32(data);
	// If the length itself was cut short, len is 0 but the cursor has already failed, so this
	// still returns null.
	auto p = data.Take(len);
	if(nullptr == p)
	{
		return {};
	}
	return std::vector<unsigned char>(p, p + len);
}

void TakeBytes(StateCursor &data, size_t len, unsigned char *buf)
{
	auto p = data.Take(len);
	if(nullptr == p)
	{
		std::memset(buf, 0, len);
		return;
	}
	std::memcpy(buf, p, len);
}

bool LoadedTimeOk(int64_t time, int64_t machineTime)
{
	// The first test makes the difference non-negative, and the unsigned subtraction avoids signed
	// overflow for far-apart times. With a machine time of 0, 10000000000 passes and 10000000001
	// does not.
	return machineTime <= time && (uint64_t)time - (uint64_t)machineTime <= (uint64_t)MAX_LOADED_TIME_AHEAD_NS;
}

bool LoadedScheduleOk(int64_t time, int64_t machineTime, int64_t noScheduleTime)
{
	return noScheduleTime == time || LoadedTimeOk(time, machineTime);
}
