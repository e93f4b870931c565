// Device state records: the little-endian field encoders and the bounded reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/* A read position inside one state record.  Every take stays inside the record:
   a field that runs past the end yields zero (or an empty text or vector), sets
   `failed`, and leaves the position at the end, so a truncated or malformed
   record is refused instead of read past its end. */
struct StateCursor
{
	const unsigned char *ptr = nullptr;
	const unsigned char *end = nullptr;
	bool failed = false;

	StateCursor() = default;
	StateCursor(const unsigned char *begin, const unsigned char *endPtr) : ptr(begin), end(endPtr) {}
	explicit StateCursor(const std::vector<unsigned char> &v) : ptr(v.data()), end(v.data() + v.size()) {}

	size_t Remaining(void) const { return (size_t)(end - ptr); }
	bool Ok(void) const { return !failed; }
	// Takes n bytes; returns null (and marks the cursor failed) when fewer are left.
	const unsigned char *Take(size_t n);
};

void AppendInt64(std::vector<unsigned char> &data, int64_t value);
void AppendUint64(std::vector<unsigned char> &data, uint64_t value);
void AppendInt32(std::vector<unsigned char> &data, int32_t value);
void AppendUint32(std::vector<unsigned char> &data, uint32_t value);
void AppendUint16(std::vector<unsigned char> &data, uint16_t value);
void AppendBool(std::vector<unsigned char> &data, bool value);
void AppendString(std::vector<unsigned char> &data, const std::string &str);
void AppendByteVector(std::vector<unsigned char> &data, const std::vector<unsigned char> &bytes);
void AppendBytes(std::vector<unsigned char> &data, size_t len, const unsigned char *bytes);

int64_t TakeInt64(StateCursor &data);
uint64_t TakeUint64(StateCursor &data);
int32_t TakeInt32(StateCursor &data);
uint32_t TakeUint32(StateCursor &data);
uint16_t TakeUint16(StateCursor &data);
bool TakeBool(StateCursor &data);
std::string TakeString(StateCursor &data);
std::vector<unsigned char> TakeByteVector(StateCursor &data);
// Copies len bytes into buf; on a short record buf is zero-filled and the cursor fails.
void TakeBytes(StateCursor &data, size_t len, unsigned char *buf);

/* A VM time a loaded record holds (a schedule, the end of a step under way) is damage when it
   lies before the loaded machine's own VM time or more than MAX_LOADED_TIME_AHEAD_NS after it:
   the scheduler's unsigned compare never reaches a negative time, and a far one holds the device
   for good.  A device's "no schedule" value is accepted by the second form. */
constexpr int64_t MAX_LOADED_TIME_AHEAD_NS = 10000000000;
bool LoadedTimeOk(int64_t time, int64_t machineTime);
bool LoadedScheduleOk(int64_t time, int64_t machineTime, int64_t noScheduleTime);
