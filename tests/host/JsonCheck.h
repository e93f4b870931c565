// Reads a JSON text with python3's json module (a parser we did not write) and flattens it into
// path -> value entries: "s:" and the UTF-8 bytes in hex for strings, "n:" and the number, "b:true"
// or "b:false", "null"; "PATH.#keys" lists an object's keys in order, "PATH.#len" an array's length.
// A text python3 refuses gives one entry "error" with its message. The system's python3 (the
// Debian package scripts/deps.sh installs) is called by its path: a version manager's shim in
// front of it takes seconds per start.
#pragma once

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "HostTestUtil.h"
#include "common/CdFixtures.h"

using JsonFields = std::map<std::string, std::string>;

inline JsonFields ParseJsonWithPython(const std::string &json)
{
	static int serial = 0;
	const std::string file = (std::filesystem::temp_directory_path() /
	                          ("quorlan_json_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".json"))
	                             .string();
	WriteBytes(file, std::vector<uint8_t>(json.begin(), json.end()));
	const std::string script = R"PY(
import json, sys
def walk(p, v):
    if isinstance(v, dict):
        print(p + '.#keys=' + ','.join(v.keys()))
        for k, x in v.items(): walk(p + '.' + k, x)
    elif isinstance(v, list):
        print(p + '.#len=' + str(len(v)))
        for i, x in enumerate(v): walk(p + '.' + str(i), x)
    elif isinstance(v, bool): print(p + '=b:' + ('true' if v else 'false'))
    elif isinstance(v, str): print(p + '=s:' + v.encode('utf-8', 'surrogatepass').hex())
    elif v is None: print(p + '=null')
    else: print(p + '=n:' + repr(v))
try:
    walk('', json.loads(open(sys.argv[1], 'rb').read().decode('utf-8')))
except Exception as e:
    print('error=' + str(e).replace('\n', ' '))
)PY";
	const std::string scriptFile = file + ".py";
	WriteBytes(scriptFile, std::vector<uint8_t>(script.begin(), script.end()));
	const std::string out = RunTool("/usr/bin/python3 '" + scriptFile + "' '" + file + "'");
	std::remove(file.c_str());
	std::remove(scriptFile.c_str());
	JsonFields fields;
	std::istringstream in(out);
	std::string line;
	while(std::getline(in, line))
	{
		const size_t eq = line.find('=');
		if(std::string::npos != eq)
		{
			fields[line.substr(0, eq)] = line.substr(eq + 1);
		}
	}
	return fields;
}

// The flattened form of a string value.
inline std::string JsonStr(const std::string &text)
{
	static const char hex[] = "0123456789abcdef";
	std::string out = "s:";
	for(unsigned char c : text)
	{
		out.push_back(hex[c >> 4]);
		out.push_back(hex[c & 15]);
	}
	return out;
}
