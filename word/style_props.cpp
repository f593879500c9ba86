#include "word/style_props.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "word/edit_xml.h"

namespace orvanta::word {

namespace {

int RankIn(const char* local, const char* const* order, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::strcmp(order[i], local)) return static_cast<int>(i);
    return 1000;
}

// One inherited value of an attribute-wise element: the spellings that set it.
using Slot = std::vector<std::string_view>;

const std::vector<Slot>* SlotsOf(const char* local, bool run) {
    static const std::vector<Slot> kFonts = {
        {"ascii", "asciiTheme"},
        {"hAnsi", "hAnsiTheme"},
        {"eastAsia", "eastAsiaTheme"},
        {"cs", "cstheme"},
        {"hint"},
    };
    static const std::vector<Slot> kLang = {{"val"}, {"eastAsia"}, {"bidi"}};
    static const std::vector<Slot> kSpacing = {
        {"before", "beforeLines", "beforeAutospacing"},
        {"after", "afterLines", "afterAutospacing"},
        {"line", "lineRule"},
    };
    static const std::vector<Slot> kInd = {
        {"left", "leftChars", "start", "startChars"},
        {"right", "rightChars", "end", "endChars"},
        {"firstLine", "firstLineChars", "hanging", "hangingChars"},
    };
    if (run) {
        if (!std::strcmp(local, "rFonts")) return &kFonts;
        if (!std::strcmp(local, "lang")) return &kLang;
    } else {
        if (!std::strcmp(local, "spacing")) return &kSpacing;
        if (!std::strcmp(local, "ind")) return &kInd;
    }
    return nullptr;
}

std::string_view AttributeLocal(pugi::xml_attribute a, const Ns& ns) {
    std::string_view name = a.name();
    if (!ns.w.empty() && name.substr(0, ns.w.size()) == ns.w) return name.substr(ns.w.size());
    return name;
}

bool SlotSet(pugi::xml_node element, const Slot& slot, const Ns& ns) {
    for (pugi::xml_attribute a : element.attributes())
        for (std::string_view s : slot)
            if (AttributeLocal(a, ns) == s) return true;
    return false;
}

pugi::xml_node ChildW(pugi::xml_node parent, const Ns& ns, const char* local) {
    return parent.child(Q(ns, local).c_str());
}

void SetW(pugi::xml_node element, const Ns& ns, const char* local, const char* value) {
    const std::string name = Q(ns, local);
    pugi::xml_attribute a = element.attribute(name.c_str());
    if (!a) a = element.append_attribute(name.c_str());
    a = value;
}

}  // namespace

int RunPropertyRank(const char* local) {
    static const char* kOrder[] = {"ins",
                                   "del",
                                   "moveFrom",
                                   "moveTo",
                                   "rStyle",
                                   "rFonts",
                                   "b",
                                   "bCs",
                                   "i",
                                   "iCs",
                                   "caps",
                                   "smallCaps",
                                   "strike",
                                   "dstrike",
                                   "outline",
                                   "shadow",
                                   "emboss",
                                   "imprint",
                                   "noProof",
                                   "snapToGrid",
                                   "vanish",
                                   "webHidden",
                                   "color",
                                   "spacing",
                                   "w",
                                   "kern",
                                   "position",
                                   "sz",
                                   "szCs",
                                   "highlight",
                                   "u",
                                   "effect",
                                   "bdr",
                                   "shd",
                                   "fitText",
                                   "vertAlign",
                                   "rtl",
                                   "cs",
                                   "em",
                                   "lang",
                                   "eastAsianLayout",
                                   "specVanish",
                                   "oMath",
                                   "rPrChange"};
    return RankIn(local, kOrder, std::size(kOrder));
}

int ParagraphPropertyRank(const char* local) {
    static const char* kOrder[] = {"pStyle",
                                   "keepNext",
                                   "keepLines",
                                   "pageBreakBefore",
                                   "framePr",
                                   "widowControl",
                                   "numPr",
                                   "suppressLineNumbers",
                                   "pBdr",
                                   "shd",
                                   "tabs",
                                   "suppressAutoHyphens",
                                   "kinsoku",
                                   "wordWrap",
                                   "overflowPunct",
                                   "topLinePunct",
                                   "autoSpaceDE",
                                   "autoSpaceDN",
                                   "bidi",
                                   "adjustRightInd",
                                   "snapToGrid",
                                   "spacing",
                                   "ind",
                                   "contextualSpacing",
                                   "mirrorIndents",
                                   "suppressOverlap",
                                   "jc",
                                   "textDirection",
                                   "textAlignment",
                                   "textboxTightWrap",
                                   "outlineLvl",
                                   "divId",
                                   "cnfStyle",
                                   "rPr",
                                   "sectPr",
                                   "pPrChange"};
    return RankIn(local, kOrder, std::size(kOrder));
}

int StyleChildRank(const char* local) {
    static const char* kOrder[] = {"name",          "aliases",
                                   "basedOn",       "next",
                                   "link",          "autoRedefine",
                                   "hidden",        "uiPriority",
                                   "semiHidden",    "unhideWhenUsed",
                                   "qFormat",       "locked",
                                   "personal",      "personalCompose",
                                   "personalReply", "rsid",
                                   "pPr",           "rPr",
                                   "tblPr",         "trPr",
                                   "tcPr",          "tblStylePr"};
    return RankIn(local, kOrder, std::size(kOrder));
}

pugi::xml_node InsertRanked(pugi::xml_node parent, const Ns& ns, const char* local,
                            int (*rank)(const char*)) {
    const int mine = rank(local);
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const char* l = LocalIn(child, ns.w);
        if (!l || rank(l) > mine) return parent.insert_child_before(Q(ns, local).c_str(), child);
    }
    return parent.append_child(Q(ns, local).c_str());
}

void InheritProperties(pugi::xml_node over, pugi::xml_node base, const Ns& ns,
                       int (*rank)(const char*)) {
    const bool run = rank == RunPropertyRank;
    for (pugi::xml_node b = base.first_child(); b; b = b.next_sibling()) {
        const char* local = LocalIn(b, ns.w);
        if (!local) continue;
        // What only belongs to one place in the chain.
        if (!std::strcmp(local, "pStyle") || !std::strcmp(local, "rStyle") ||
            !std::strcmp(local, "rPr") || !std::strcmp(local, "sectPr") ||
            !std::strcmp(local, "pPrChange") || !std::strcmp(local, "rPrChange"))
            continue;
        pugi::xml_node mine = ChildW(over, ns, local);
        if (!mine) {
            pugi::xml_node copy = InsertRanked(over, ns, local, rank);
            for (pugi::xml_attribute a : b.attributes())
                copy.append_attribute(a.name()) = a.value();
            for (pugi::xml_node c : b.children()) copy.append_copy(c);
            continue;
        }
        const std::vector<Slot>* slots = SlotsOf(local, run);
        if (!slots) continue;
        for (const Slot& slot : *slots) {
            if (SlotSet(mine, slot, ns)) continue;
            for (pugi::xml_attribute a : b.attributes())
                for (std::string_view s : slot)
                    if (AttributeLocal(a, ns) == s) mine.append_attribute(a.name()) = a.value();
        }
    }
}

void AddNeutralValues(pugi::xml_node props, pugi::xml_node present, const Ns& ns, bool run) {
    int (*rank)(const char*) = run ? RunPropertyRank : ParagraphPropertyRank;
    auto element = [&](const char* local) {
        pugi::xml_node n = ChildW(props, ns, local);
        return n ? n : InsertRanked(props, ns, local, rank);
    };
    for (pugi::xml_node p = present.first_child(); p; p = p.next_sibling()) {
        const char* local = LocalIn(p, ns.w);
        if (!local) continue;
        if (const std::vector<Slot>* slots = SlotsOf(local, run)) {
            pugi::xml_node mine = ChildW(props, ns, local);
            for (const Slot& slot : *slots) {
                if (!SlotSet(p, slot, ns) || (mine && SlotSet(mine, slot, ns))) continue;
                const std::string_view first = slot.front();
                if (!std::strcmp(local, "rFonts") && first != "hint") {
                    SetW(element(local), ns, std::string(first).c_str(), "Times New Roman");
                } else if (!std::strcmp(local, "spacing")) {
                    if (first == "line") {
                        SetW(element(local), ns, "line", "240");
                        SetW(element(local), ns, "lineRule", "auto");
                    } else {
                        SetW(element(local), ns, std::string(first).c_str(), "0");
                    }
                } else if (!std::strcmp(local, "ind")) {
                    SetW(element(local), ns, std::string(first).c_str(), "0");
                }
                mine = ChildW(props, ns, local);
            }
            continue;
        }
        if (ChildW(props, ns, local)) continue;
        static const char* const kOff[] = {"b",
                                           "bCs",
                                           "i",
                                           "iCs",
                                           "caps",
                                           "smallCaps",
                                           "strike",
                                           "dstrike",
                                           "vanish",
                                           "outline",
                                           "shadow",
                                           "emboss",
                                           "imprint",
                                           "keepNext",
                                           "keepLines",
                                           "pageBreakBefore",
                                           "contextualSpacing"};
        struct Value {
            const char* local;
            const char* value;
            bool run;
        };
        static const Value kValues[] = {
            {"sz", "20", true},          {"szCs", "20", true},    {"kern", "0", true},
            {"color", "auto", true},     {"u", "none", true},     {"spacing", "0", true},
            {"w", "100", true},          {"position", "0", true}, {"vertAlign", "baseline", true},
            {"highlight", "none", true}, {"jc", "left", false},
        };
        bool done = false;
        for (const Value& v : kValues) {
            if (v.run == run && !std::strcmp(v.local, local)) {
                SetW(element(local), ns, "val", v.value);
                done = true;
            }
        }
        if (done) continue;
        for (const char* off : kOff)
            if (!std::strcmp(off, local)) SetW(element(local), ns, "val", "0");
    }
}

void ThemeFonts::Load(const Package& package, const std::string& themePart,
                      const std::string& settingsPart) {
    pugi::xml_document theme;
    if (themePart.empty() || !LoadPart(package, themePart, theme)) return;
    std::string eastAsiaScript, bidiScript;
    pugi::xml_document settings;
    if (!settingsPart.empty() && LoadPart(package, settingsPart, settings)) {
        Ns sns = Ns::FromRoot(settings.document_element());
        pugi::xml_node lang = settings.document_element().child(Q(sns, "themeFontLang").c_str());
        const std::string ea = lang.attribute(Q(sns, "eastAsia").c_str()).value();
        if (ea.rfind("zh-TW", 0) == 0 || ea.rfind("zh-HK", 0) == 0 || ea.rfind("zh-MO", 0) == 0)
            eastAsiaScript = "Hant";
        else if (ea.rfind("zh", 0) == 0)
            eastAsiaScript = "Hans";
        else if (ea.rfind("ja", 0) == 0)
            eastAsiaScript = "Jpan";
        else if (ea.rfind("ko", 0) == 0)
            eastAsiaScript = "Hang";
        const std::string bidi = lang.attribute(Q(sns, "bidi").c_str()).value();
        if (bidi.rfind("ar", 0) == 0 || bidi.rfind("fa", 0) == 0 || bidi.rfind("ur", 0) == 0)
            bidiScript = "Arab";
        else if (bidi.rfind("he", 0) == 0)
            bidiScript = "Hebr";
    }
    // a:theme/a:themeElements/a:fontScheme/a:majorFont|a:minorFont, whatever the prefix.
    std::vector<pugi::xml_node> stack{theme.document_element()};
    while (!stack.empty()) {
        pugi::xml_node node = stack.back();
        stack.pop_back();
        const char* local = LocalName(node);
        const bool major = !std::strcmp(local, "majorFont");
        if (major || !std::strcmp(local, "minorFont")) {
            const std::string kind = major ? "major" : "minor";
            std::string latin, ea, cs;
            std::unordered_map<std::string, std::string> scripts;
            for (pugi::xml_node f : node.children()) {
                const char* l = LocalName(f);
                const char* face = f.attribute("typeface").value();
                if (!std::strcmp(l, "latin")) latin = face;
                if (!std::strcmp(l, "ea")) ea = face;
                if (!std::strcmp(l, "cs")) cs = face;
                if (!std::strcmp(l, "font")) scripts[f.attribute("script").value()] = face;
            }
            if (ea.empty() && !eastAsiaScript.empty()) ea = scripts[eastAsiaScript];
            if (cs.empty() && !bidiScript.empty()) cs = scripts[bidiScript];
            m_fonts[kind + "Ascii"] = latin;
            m_fonts[kind + "HAnsi"] = latin;
            m_fonts[kind + "EastAsia"] = ea;
            m_fonts[kind + "Bidi"] = cs;
            continue;
        }
        for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) stack.push_back(c);
    }
    m_loaded = true;
}

std::string ThemeFonts::Font(const std::string& themeValue) const {
    auto it = m_fonts.find(themeValue);
    return it == m_fonts.end() ? std::string() : it->second;
}

void ThemeFonts::Resolve(pugi::xml_node rFonts, const Ns& ns) const {
    static const char* const kPairs[][2] = {
        {"asciiTheme", "ascii"},
        {"hAnsiTheme", "hAnsi"},
        {"eastAsiaTheme", "eastAsia"},
        {"cstheme", "cs"},
    };
    for (const auto& pair : kPairs) {
        pugi::xml_attribute theme = rFonts.attribute(Q(ns, pair[0]).c_str());
        if (!theme) continue;
        const std::string font = m_loaded ? Font(theme.value()) : std::string();
        rFonts.remove_attribute(theme);
        if (!font.empty()) SetW(rFonts, ns, pair[1], font.c_str());
    }
}

}  // namespace orvanta::word
