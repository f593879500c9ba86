#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/windows/posix/iconv.h"

namespace {

struct Converter {
    UINT codePage;
};

std::string Normalized(const char* name) {
    std::string out;
    for (const char* p = name; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c != '-' && c != '_' && c != ' ') out.push_back(static_cast<char>(std::tolower(c)));
    }
    // "//TRANSLIT" and the like do not change the source.
    if (const std::size_t slash = out.find('/'); slash != std::string::npos) out.resize(slash);
    return out;
}

UINT CodePageOf(const char* name) {
    static const struct {
        const char* name;
        UINT codePage;
    } kNames[] = {
        {"utf8", CP_UTF8},     {"gbk", 936},          {"gb2312", 936},       {"cp936", 936},
        {"euccn", 936},        {"gb18030", 54936},    {"big5", 950},         {"cp950", 950},
        {"big5hkscs", 951},    {"shiftjis", 932},     {"sjis", 932},         {"cp932", 932},
        {"eucjp", 20932},      {"euckr", 949},        {"cp949", 949},        {"iso88591", 28591},
        {"latin1", 28591},     {"iso88592", 28592},   {"iso88595", 28595},   {"iso885915", 28605},
        {"koi8r", 20866},      {"usascii", 20127},    {"ascii", 20127},      {"windows1250", 1250},
        {"windows1251", 1251}, {"windows1252", 1252}, {"cp1252", 1252},      {"windows1253", 1253},
        {"windows1254", 1254}, {"windows1255", 1255}, {"windows1256", 1256}, {"windows1257", 1257},
        {"windows1258", 1258},
    };
    const std::string wanted = Normalized(name);
    for (const auto& entry : kNames)
        if (wanted == entry.name) return entry.codePage;
    return 0;
}

// The length of the character starting at p (up to `left` bytes), 0 when it is cut off.
std::size_t CharacterLength(UINT codePage, const unsigned char* p, std::size_t left) {
    if (codePage == CP_UTF8) {
        const unsigned char b = p[0];
        const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return n <= left ? n : 0;
    }
    if (codePage == 54936) {
        if (p[0] < 0x81 || p[0] == 0xFF) return 1;
        if (left < 2) return 0;
        if (p[1] >= 0x30 && p[1] <= 0x39) return left >= 4 ? 4 : 0;
        return 2;
    }
    if (IsDBCSLeadByteEx(codePage, p[0])) return left >= 2 ? 2 : 0;
    return 1;
}

}  // namespace

extern "C" {

iconv_t iconv_open(const char* to, const char* from) {
    const UINT source = from ? CodePageOf(from) : 0;
    if (!to || CodePageOf(to) != CP_UTF8 || source == 0) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    return new Converter{source};
}

int iconv_close(iconv_t cd) {
    delete static_cast<Converter*>(cd);
    return 0;
}

size_t iconv(iconv_t cd, char** in, size_t* inLeft, char** out, size_t* outLeft) {
    if (in == nullptr || *in == nullptr) return 0;  // no shift state to reset
    const UINT codePage = static_cast<Converter*>(cd)->codePage;
    while (*inLeft > 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(*in);
        const std::size_t length = CharacterLength(codePage, p, *inLeft);
        if (length == 0) {
            errno = EINVAL;
            return static_cast<size_t>(-1);
        }
        wchar_t wide[4];
        const int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, *in,
                                              static_cast<int>(length), wide, 4);
        if (units <= 0 || (units == 1 && wide[0] == 0xFFFD && codePage != CP_UTF8)) {
            errno = EILSEQ;
            return static_cast<size_t>(-1);
        }
        char utf8[16];
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8, sizeof utf8, nullptr, nullptr);
        if (bytes <= 0) {
            errno = EILSEQ;
            return static_cast<size_t>(-1);
        }
        if (static_cast<std::size_t>(bytes) > *outLeft) {
            errno = E2BIG;
            return static_cast<size_t>(-1);
        }
        std::memcpy(*out, utf8, static_cast<std::size_t>(bytes));
        *out += bytes;
        *outLeft -= static_cast<std::size_t>(bytes);
        *in += length;
        *inLeft -= length;
    }
    return 0;
}

}  // extern "C"
