// Formatting property elements (w:pPr, w:rPr) as the style chain combines them, and the
// theme fonts a document's properties name (internal to the word engine).
#pragma once

#include <string>
#include <unordered_map>

#include <pugixml.hpp>

#include "word/package.h"
#include "word/story.h"

namespace orvanta::word {

// Rank of a child in the schema's sequence of w:rPr, w:pPr and w:style; unknown (extension)
// elements go last.
int RunPropertyRank(const char* local);
int ParagraphPropertyRank(const char* local);
int StyleChildRank(const char* local);

// Inserts a new child `local` into `parent` at its place in the sequence given by `rank`.
pugi::xml_node InsertRanked(pugi::xml_node parent, const Ns& ns, const char* local,
                            int (*rank)(const char*));

// Adds to `over` every property of `base` that `over` does not set, as a style adds what it
// inherits: whole elements, except rFonts, spacing, ind and lang, whose attributes are
// inherited one by one (a font slot or a side of the indent that `over` sets, in any of its
// spellings, keeps its value). `over` is a w:pPr or w:rPr in the prefixes of `ns`.
void InheritProperties(pugi::xml_node over, pugi::xml_node base, const Ns& ns,
                       int (*rank)(const char*));

// For every property that `present` sets and `props` does not, adds the value a reader uses
// when nothing sets it (10 pt, Times New Roman, single spacing, no indent, left aligned...),
// so that `present`'s defaults cannot show through. Properties without such a value are left.
void AddNeutralValues(pugi::xml_node props, pugi::xml_node present, const Ns& ns, bool run);

// The major and minor fonts of a document's theme, and the language its East Asian and
// complex-script theme fonts are picked by.
class ThemeFonts {
public:
    // Reads the theme part and the w:themeFontLang of the settings part; both may be absent.
    void Load(const Package& package, const std::string& themePart,
              const std::string& settingsPart);
    // Replaces the theme attributes of a w:rFonts (asciiTheme, eastAsiaTheme, hAnsiTheme,
    // cstheme) by the fonts they name; without a theme they are only dropped, as a reader
    // then uses the plain attributes.
    void Resolve(pugi::xml_node rFonts, const Ns& ns) const;

private:
    std::string Font(const std::string& themeValue) const;
    std::unordered_map<std::string, std::string> m_fonts;  // "minorHAnsi" -> "Calibri"
    bool m_loaded = false;
};

}  // namespace orvanta::word
