// Build step: packs the report template's XML sources into orvanta.dm with the same zip
// writer the reports use, and refuses sources that are not well-formed.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include <pugixml.hpp>

#include "word/editor.h"
#include "word/package.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pack_template SOURCE_DIR OUTPUT\n";
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path root = argv[1];
    orvanta::word::Package package;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = fs::relative(entry.path(), root).generic_string();
        pugi::xml_document doc;
        if (orvanta::word::CheckXml(data, 64) != orvanta::word::ReadStatus::Ok ||
            !doc.load_buffer(data.data(), data.size())) {
            std::cerr << "pack_template: " << name << " is not well-formed XML\n";
            return 1;
        }
        package.SetPart(name, std::move(data));
    }
    if (package.MainPartName().empty()) {
        std::cerr << "pack_template: no main document part\n";
        return 1;
    }
    // What the report writer relies on: a first-page header of at least 69 characters (10
    // kept, 59 replaced) and the bookmark "start".
    if (orvanta::word::FirstPageHeaderText(package).size() < 69) {
        std::cerr << "pack_template: the first page header holds fewer than 69 characters\n";
        return 1;
    }
    orvanta::word::Package trial = package;
    orvanta::word::Status made = orvanta::word::MakeDocumentFromTemplate(trial);
    if (made) made = orvanta::word::InsertAtBookmark(trial, "start", {u"x"}, nullptr);
    if (!made) {
        std::cerr << "pack_template: " << made.message() << "\n";
        return 1;
    }
    if (const orvanta::word::Status saved = package.Save(argv[2]); !saved) {
        std::cerr << "pack_template: " << saved.message() << "\n";
        return 1;
    }
    return 0;
}
