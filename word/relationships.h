// Relationship parts (word/_rels/document.xml.rels and the like): read into a list, written
// back by one writer (internal to the word engine).
#pragma once

#include <string>
#include <vector>

#include "word/package.h"

namespace orvanta::word {

struct Relationship {
    std::string id, type, target;
    bool external = false;  // TargetMode="External": a URL or a file outside the package
};

// The relationships of `part`; empty when it has none or they cannot be parsed.
std::vector<Relationship> ReadRelationships(const Package& package, const std::string& part);

// Writes the relationships of `part`. Internal targets are written as they are given (the
// callers give package-absolute "/word/..." names for parts they copied).
void WriteRelationships(Package& package, const std::string& part,
                        const std::vector<Relationship>& rels);

// The part named by the first internal relationship whose type ends in `typeSuffix`
// ("/styles"), resolved against `part`; empty when there is none.
std::string RelTarget(const std::vector<Relationship>& rels, const std::string& part,
                      const char* typeSuffix);

}  // namespace orvanta::word
