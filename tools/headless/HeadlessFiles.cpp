// The picture and sound files the headless host writes.
#include "HeadlessFiles.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/util/DescriptorFloor.h"

namespace headless
{
namespace
{
// fopen's "wb", on a descriptor that is none of the standard streams' numbers (one of them may
// be closed).
FILE *CreateFile(const std::string &path)
{
	const int fd = AboveStandardStreams(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
	FILE *fp = (fd < 0 ? nullptr : ::fdopen(fd, "wb"));
	if(nullptr == fp && 0 <= fd)
	{
		::close(fd);
	}
	return fp;
}

void PutLE(std::vector<uint8_t> &out, uint32_t value, int bytes)
{
	for(int i = 0; i < bytes; ++i)
	{
		out.push_back(static_cast<uint8_t>(value >> (8 * i)));
	}
}

std::string SystemReason(void)
{
	return std::strerror(errno);
}

// Writes all of bytes to fp; "" on success, else the system's reason.
std::string WriteAll(FILE *fp, const std::vector<uint8_t> &bytes)
{
	errno = 0;
	if(bytes.size() != std::fwrite(bytes.data(), 1, bytes.size(), fp))
	{
		return SystemReason();
	}
	return std::string();
}

// Closes fp; a close that fails (the buffered bytes not written) says why.
std::string Close(FILE *&fp)
{
	FILE *const closing = fp;
	fp = nullptr;
	return (0 == std::fclose(closing) ? std::string() : SystemReason());
}

void PngToVector(png_structp png, png_bytep data, png_size_t length)
{
	auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
	out->insert(out->end(), data, data + length);
}

void PngFlush(png_structp)
{
}

// The picture encoded in memory: the only failures left for the file are the system's.
std::vector<uint8_t> EncodePng(const PluginVideoFrame &f)
{
	std::vector<uint8_t> out;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = (nullptr != png ? png_create_info_struct(png) : nullptr);
	if(nullptr == info || setjmp(png_jmpbuf(png)))
	{
		png_destroy_write_struct(&png, &info);
		return std::vector<uint8_t>();
	}
	png_set_write_fn(png, &out, PngToVector, PngFlush);
	png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height), 8,
	    PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	for(int32_t y = 0; y < f.height; ++y)
	{
		png_write_row(png, const_cast<png_bytep>(f.pixels + static_cast<size_t>(y) * f.pitch));
	}
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	return out;
}

std::vector<uint8_t> WaveHeader(uint32_t rate, uint32_t dataBytes)
{
	std::vector<uint8_t> bytes;
	bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
	PutLE(bytes, 36 + dataBytes, 4);
	bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
	PutLE(bytes, 16, 4);
	PutLE(bytes, 1, 2);
	PutLE(bytes, 2, 2);
	PutLE(bytes, rate, 4);
	PutLE(bytes, rate * 4, 4);
	PutLE(bytes, 4, 2);
	PutLE(bytes, 16, 2);
	bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
	PutLE(bytes, dataBytes, 4);
	return bytes;
}

// Where the header's two sizes lie.
constexpr long kRiffSizeAt = 4;
constexpr long kDataSizeAt = 40;

} // namespace

std::string WritePng(const std::string &path, const PluginVideoFrame &f)
{
	const std::vector<uint8_t> bytes = EncodePng(f);
	if(bytes.empty())
	{
		return "the picture could not be encoded";
	}
	FILE *fp = CreateFile(path);
	if(nullptr == fp)
	{
		return SystemReason();
	}
	const std::string written = WriteAll(fp, bytes);
	const std::string closed = Close(fp);
	return (written.empty() ? closed : written);
}

WaveFile::WaveFile(uint64_t dataLimit) : limit(std::min(dataLimit, kFormatLimit) / 4 * 4)
{
}

WaveFile::~WaveFile()
{
	if(nullptr != fp)
	{
		std::fclose(fp);
	}
}

std::string WaveFile::Create(const std::string &path, uint32_t rate)
{
	fp = CreateFile(path);
	if(nullptr == fp)
	{
		return SystemReason();
	}
	const std::string why = WriteAll(fp, WaveHeader(rate, static_cast<uint32_t>(kFormatLimit)));
	failed = !why.empty();
	return why;
}

WaveFile::Appended WaveFile::Append(const int16_t *samples, size_t count, std::string &why)
{
	if(nullptr == fp || ended || failed)
	{
		return Appended::Written;
	}
	const uint64_t room = (limit - dataBytes) / 2;
	const size_t taken = static_cast<size_t>(std::min<uint64_t>(count, room));
	std::vector<uint8_t> bytes;
	bytes.reserve(taken * 2);
	for(size_t i = 0; i < taken; ++i)
	{
		PutLE(bytes, static_cast<uint16_t>(samples[i]), 2);
	}
	why = WriteAll(fp, bytes);
	if(!why.empty())
	{
		failed = true;
		return Appended::Failed;
	}
	dataBytes += bytes.size();
	ended = (taken < count);
	return (ended ? Appended::LimitReached : Appended::Written);
}

std::string WaveFile::WriteSizes(void)
{
	const uint32_t data = static_cast<uint32_t>(dataBytes);
	const std::pair<long, uint32_t> sizes[] = {{kRiffSizeAt, 36 + data}, {kDataSizeAt, data}};
	for(const auto &[at, value] : sizes)
	{
		if(0 != std::fseek(fp, at, SEEK_SET))
		{
			// A file that cannot seek (a pipe) keeps the open-ended sizes, which its reader takes to
			// its end.
			return (ESPIPE == errno ? std::string() : SystemReason());
		}
		std::vector<uint8_t> bytes;
		PutLE(bytes, value, 4);
		const std::string why = WriteAll(fp, bytes);
		if(!why.empty())
		{
			return why;
		}
	}
	return (0 == std::fflush(fp) ? std::string() : SystemReason());
}

std::string WaveFile::Finish(void)
{
	if(nullptr == fp)
	{
		return std::string();
	}
	// A file whose write failed has been told of already.
	if(failed)
	{
		std::fclose(fp);
		fp = nullptr;
		return std::string();
	}
	std::string why = (0 == std::fflush(fp) ? std::string() : SystemReason());
	if(why.empty())
	{
		why = WriteSizes();
	}
	const std::string closed = Close(fp);
	return (why.empty() ? closed : why);
}

} // namespace headless
