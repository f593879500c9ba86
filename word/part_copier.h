// Carrying parts of one package into another (media, embedded objects, charts with their own
// relationships), each under a name free in the target (internal to the word engine).
#pragma once

#include <map>
#include <string>

#include <pugixml.hpp>

#include "word/package.h"

namespace orvanta::word {

class PartCopier {
public:
    // `targetTypes` and `sourceTypes` are the two packages' parsed [Content_Types].xml; the
    // copier adds to the target's what its copies need.
    PartCopier(Package& target, const Package& source, pugi::xml_document& targetTypes,
               const pugi::xml_document& sourceTypes)
        : m_target(target), m_source(source), m_types(targetTypes), m_sourceTypes(sourceTypes) {}

    // Returns the target part name of a copy of `sourcePart` (empty when absent). A part is
    // copied once however often it is asked for.
    std::string Copy(const std::string& sourcePart);

private:
    std::string FreeName(const std::string& name) const;
    void CopyContentType(const std::string& sourcePart, const std::string& name);

    Package& m_target;
    const Package& m_source;
    pugi::xml_document& m_types;
    const pugi::xml_document& m_sourceTypes;
    std::map<std::string, std::string> m_done;
};

}  // namespace orvanta::word
