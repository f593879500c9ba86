// The installed version: the FileVersion string a program carries in its ELF note.
#pragma once

#include <string>

namespace renewel {

// The FileVersion string from the ".note.orvanta.version" note (name "Orvanta", type 1) of
// the ELF file at `path`, read from the file without running it. A missing or unreadable
// file, a file that is not ELF, a damaged note table or an empty note give "".
std::string ReadFileVersion(const std::string& path);

}  // namespace renewel
