// The update description: which version the maker publishes, its page and its installer.
#pragma once

#include <chrono>
#include <string>

namespace renewel {

// All three empty when the description could not be fetched or used. The values are the
// document's text as TinyXML gives it (condensed white space, entities decoded).
struct UpdateInfo {
    std::string version;
    std::string pageUrl;
    std::string setupUrl;
};

// A description larger than this is not one of ours.
constexpr long long kMaxDescriptionBytes = 1024 * 1024;
// The whole fetch of a description, however slowly the server drips it.
constexpr std::chrono::milliseconds kDescriptionDeadline{60 * 1000};

// Reads a stored description: the root is the document's first element, and the first three
// child elements of the root, whatever their names, give version, page and installer. A file
// that cannot be read or parsed, or a root with fewer than three child elements, gives an
// empty UpdateInfo.
UpdateInfo ParseUpdateInfo(const std::string& descriptionFile);

// Downloads the description from `url` into `descriptionFile` and reads it; a fetch that has
// not ended by `deadline` fails. The file stays behind; the next check overwrites it.
UpdateInfo FetchUpdateInfo(const std::string& url, const std::string& descriptionFile,
                           std::chrono::milliseconds deadline = kDescriptionDeadline);

}  // namespace renewel
