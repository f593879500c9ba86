// A WordprocessingML package held in memory: every part read under the decompression caps,
// changed in place, written back as a new zip.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "word/docx.h"
#include "word/status.h"

struct zip;

namespace orvanta::word {

class ZipReader;
class ZipFileRanges;

// A part kept as the zip stored it: copied into another package without being inflated. Its
// bytes stay in the source zip, which the part keeps open, until they are written (or held
// here, for a package read from bytes in memory).
struct PackedPart {
    std::shared_ptr<const std::string> bytes;  // held in memory, or else
    std::shared_ptr<ZipFileRanges> file;       // the source file and the data's offset in it,
    std::uint64_t offset = 0;                  // its local header checked, or else
    std::shared_ptr<zip> archive;              // the source zip and the entry's index in it
    std::int64_t index = -1;
    std::uint16_t method = 0;      // 0 stored, 8 deflated
    std::uint32_t crc = 0;         // CRC-32 of the data
    std::uint64_t size = 0;        // the data's size
    std::uint64_t packedSize = 0;  // the stored bytes' size
};

class Package {
public:
    // Reads every entry of the zip at `path`. Folders are skipped; a status other than Ok
    // leaves the package empty. `onDemand`: the XML parts too are kept as stored, like
    // pictures, and inflated (their CRC checked) only when asked for: for a package read
    // already, of which a few parts are needed again.
    ReadStatus Load(const std::string& path, const Limits& limits = {}, bool onDemand = false);
    ReadStatus LoadBytes(std::string_view bytes, const Limits& limits = {});
    const std::string& error() const { return m_error; }

    bool Has(const std::string& name) const {
        return m_parts.count(name) != 0 || m_packed.count(name) != 0;
    }
    // nullptr when the part is absent (or, kept packed, cannot be inflated whole).
    const std::string* Part(const std::string& name) const;
    void SetPart(const std::string& name, std::string data);
    void RemovePart(const std::string& name);
    // Every part, inflated.
    const std::map<std::string, std::string>& Parts() const;
    // Puts a copy of `source`'s part `sourceName` here under `name`: a part kept packed stays
    // packed, CRC and all. False when the source has no such part.
    bool CopyPartFrom(const Package& source, const std::string& sourceName,
                      const std::string& name);
    // Parts other than XML (pictures, embedded objects, fonts) are read as the zip stores them
    // and inflated only if someone asks for their content.
    bool IsPacked(const std::string& name) const { return m_packed.count(name) != 0; }

    // The main document part named by the package relationships ("word/document.xml" in
    // practice); empty when there is none.
    std::string MainPartName() const;

    // Writes the package to `path` through a temporary file in the same folder and a rename,
    // so a reader never sees a half-written file. [Content_Types].xml goes first.
    Status Save(const std::string& path) const;
    // The same zip into memory (a package embedded in another one).
    Result<std::string> SaveToBytes() const;

private:
    // `fromFile`: packed parts keep the file's zip open instead of being held in memory.
    ReadStatus LoadAll(ZipReader& reader, const Limits& limits, bool fromFile,
                       bool onDemand = false);
    // Writes every part to the file `fd` and closes it; false (and `problem`) on any failure.
    bool WriteZipAndClose(int fd, std::string* problem) const;
    // Inflated parts; those read packed move here when their content is asked for.
    mutable std::map<std::string, std::string> m_parts;
    mutable std::map<std::string, PackedPart> m_packed;
    std::string m_error;
};

// Relationship parts: "word/document.xml" -> "word/_rels/document.xml.rels".
std::string RelsPartFor(const std::string& partName);
// A relationship target resolved against the folder of its source part ("media/a.png" from
// "word/document.xml" -> "word/media/a.png"); "/x" is package-absolute.
std::string ResolveTarget(const std::string& sourcePart, const std::string& target);

// Refuses XML that declares a DTD or entities, or nests deeper than `maxDepth`; parses the
// rest with pugixml. Declared here so the writer and the reader share one gate.
ReadStatus CheckXml(std::string_view xml, std::uint32_t maxDepth);

}  // namespace orvanta::word
