// A fresh folder for a test of access lists, where the system's tools can give them.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

/* Makes `name`_<pid> afresh under the temporary folder and answers its path; where setfacl is
   missing or the folder's volume keeps no list, removes it again and answers "" with `why`. */
inline std::string AccessListFolder(const std::string &name, std::string &why)
{
	namespace fs = std::filesystem;
	const std::string root = (fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))).string();
	fs::remove_all(root);
	fs::create_directories(root);
	const std::string probe = root + "/probe";
	std::ofstream(probe).put('x');
	if(0 != std::system(("setfacl -m u:12345:r '" + probe + "' 2>/dev/null").c_str()))
	{
		fs::remove_all(root);
		why = "setfacl is not installed (Debian package acl) or the test folder takes no access list";
		return std::string();
	}
	fs::remove(probe);
	return root;
}
