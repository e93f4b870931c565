// ReplaceFileContents: writes an image back through a temporary file renamed over it.
#pragma once

#include <string>
#include <vector>

/* Writes through a temporary file in the same folder renamed over the image, so a failed write
   never leaves the image cut short.  Where the folder takes no new file, writes in place.
   True only when every byte reached the file. */
bool ReplaceFileContents(const std::string &fName, const std::vector<unsigned char> &bytes);
