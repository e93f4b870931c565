/*
 * Turns a program name into a .bin path under QUORLAN_GUEST_DIR and reads that file whole.
 */
#include "common/GuestPrograms.h"

#include <fstream>
#include <iterator>

std::string GuestPath(const std::string &name)
{
	return std::string(QUORLAN_GUEST_DIR) + "/" + name + ".bin";
}

std::vector<unsigned char> LoadGuestProgram(const std::string &name)
{
	std::ifstream ifp(GuestPath(name), std::ios::binary);
	if(!ifp)
	{
		return {};
	}
	// An empty file gives the same empty vector as a missing one.
	return std::vector<unsigned char>(std::istreambuf_iterator<char>(ifp), std::istreambuf_iterator<char>());
}
