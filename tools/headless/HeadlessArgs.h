// The headless host's command line: what the user asked for, read into Args before the plug-in is
// loaded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/HostAbi.h"

namespace headless
{
// Something the host does at a given frame of the run: an input event, an FM Towns key going
// down or up (townsKey, a key number), or a string command.
struct Action
{
	uint64_t frame;
	bool isInput;
	HostInputEvent input;
	std::string command, argument;
	int32_t townsKey = 0;
	bool keyDown = false;
	std::string path; // the file a mount puts in its bay
};

// An option that makes actions, and the last frame they need the run to reach.
struct Scheduled
{
	std::string option, value;
	uint64_t lastFrame;
};

struct Args
{
	std::string plugin = QUORLAN_PLUGIN_PATH;
	std::string systemDir, content, saveDir, png, wav;
	std::vector<std::pair<std::string, std::string>> options, media;
	long frames = 600;
	double speed = 1.0;
	bool speedGiven = false;
	bool quiet = false;
	bool realtime = false;
	bool help = false;
	std::vector<Action> actions;
	std::vector<Scheduled> scheduled;
};

void Usage(FILE *out);

// Reads argv into a; false, with a line on standard error that names it, for an argument it
// cannot use: an unknown option or bay, a number that does not fit, an action at a frame the run
// never reaches, a --png or --wav that would write over the other or a file the run reads or writes.
bool ParseArgs(int argc, char **argv, Args &a);
} // namespace headless
