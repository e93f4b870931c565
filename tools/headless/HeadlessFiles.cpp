// The picture and sound files the headless host writes.
#include "HeadlessFiles.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>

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

} // namespace

bool WritePng(const std::string &path, const PluginVideoFrame &f)
{
	FILE *fp = CreateFile(path);
	if(nullptr == fp)
	{
		return false;
	}
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = (nullptr != png ? png_create_info_struct(png) : nullptr);
	if(nullptr == info || setjmp(png_jmpbuf(png)))
	{
		png_destroy_write_struct(&png, &info);
		std::fclose(fp);
		return false;
	}
	png_init_io(png, fp);
	png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height), 8,
	    PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	for(int32_t y = 0; y < f.height; ++y)
	{
		png_write_row(png, const_cast<png_bytep>(f.pixels + static_cast<size_t>(y) * f.pitch));
	}
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	return 0 == std::fclose(fp);
}

bool WriteWav(const std::string &path, const std::vector<int16_t> &samples, uint32_t rate)
{
	std::vector<uint8_t> bytes;
	const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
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
	for(int16_t s : samples)
	{
		PutLE(bytes, static_cast<uint16_t>(s), 2);
	}
	FILE *fp = CreateFile(path);
	if(nullptr == fp)
	{
		return false;
	}
	const bool ok = bytes.size() == std::fwrite(bytes.data(), 1, bytes.size(), fp);
	return 0 == std::fclose(fp) && ok;
}

} // namespace headless
