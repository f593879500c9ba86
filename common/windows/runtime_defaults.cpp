// What every program (and test) of the Windows build needs from its C and C++ runtime to
// behave as on Linux; linked into each of them as an object, before the runtime libraries:
// - files open in binary mode: no CR LF translation and no end at a Ctrl-Z;
// - the C++ library's conversion between char and wchar_t is UTF-8 <-> UTF-16, so that a
//   std::filesystem::path made from one of the program's UTF-8 strings names the file the
//   string names (MinGW's own takes each byte for a character). These five members are all
//   that libstdc++'s codecvt_members.o defines, so that object is never linked beside them.
#include <fcntl.h>
#include <stdlib.h>

#include <cwchar>
#include <locale>

namespace {

__attribute__((constructor(101))) void OpenFilesInBinaryMode() {
    *__p__fmode() = _O_BINARY;
}

bool IsTrail(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

}  // namespace

namespace std {

// The specialization is a class of its own (declared in <bits/codecvt.h>); these are its
// members' definitions.
codecvt_base::result codecvt<wchar_t, char, mbstate_t>::do_out(state_type&, const intern_type* from,
                                                               const intern_type* fromEnd,
                                                               const intern_type*& fromNext,
                                                               extern_type* to, extern_type* toEnd,
                                                               extern_type*& toNext) const {
    result status = ok;
    while (from < fromEnd) {
        char32_t c = static_cast<char16_t>(*from);
        std::size_t units = 1;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (fromEnd - from < 2) {
                status = partial;
                break;
            }
            const char32_t low = static_cast<char16_t>(from[1]);
            if (low < 0xDC00 || low > 0xDFFF) {
                status = error;
                break;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            units = 2;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            status = error;
            break;
        }
        char bytes[4];
        int n = 0;
        if (c < 0x80) {
            bytes[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        if (toEnd - to < n) {
            status = partial;
            break;
        }
        for (int i = 0; i < n; ++i) *to++ = bytes[i];
        from += units;
    }
    fromNext = from;
    toNext = to;
    return status;
}

codecvt_base::result codecvt<wchar_t, char, mbstate_t>::do_in(state_type&, const extern_type* from,
                                                              const extern_type* fromEnd,
                                                              const extern_type*& fromNext,
                                                              intern_type* to, intern_type* toEnd,
                                                              intern_type*& toNext) const {
    result status = ok;
    while (from < fromEnd) {
        const auto* p = reinterpret_cast<const unsigned char*>(from);
        const unsigned char b = p[0];
        std::ptrdiff_t n = 0;
        char32_t c = 0;
        if (b < 0x80) {
            n = 1, c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 2, c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3, c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4, c = b & 0x07;
        } else {
            status = error;
            break;
        }
        if (fromEnd - from < n) {
            status = partial;
            break;
        }
        bool valid = true;
        for (std::ptrdiff_t i = 1; i < n; ++i) {
            if (!IsTrail(p[i])) valid = false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        if (!valid || (n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF)) {
            status = error;
            break;
        }
        const std::ptrdiff_t units = c >= 0x10000 ? 2 : 1;
        if (toEnd - to < units) {
            status = partial;
            break;
        }
        if (units == 2) {
            c -= 0x10000;
            *to++ = static_cast<wchar_t>(0xD800 + (c >> 10));
            *to++ = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            *to++ = static_cast<wchar_t>(c);
        }
        from += n;
    }
    fromNext = from;
    toNext = to;
    return status;
}

int codecvt<wchar_t, char, mbstate_t>::do_encoding() const noexcept {
    return 0;  // variable length
}

int codecvt<wchar_t, char, mbstate_t>::do_max_length() const noexcept {
    return 4;
}

int codecvt<wchar_t, char, mbstate_t>::do_length(state_type& state, const extern_type* from,
                                                 const extern_type* end, size_t max) const {
    const extern_type* start = from;
    wchar_t buffer[2];
    while (from < end && max > 0) {
        const extern_type* next = from;
        intern_type* out = buffer;
        const std::size_t room = max >= 2 ? 2 : 1;
        // One character at a time: at most its bytes, into at most `room` units.
        const extern_type* stop = from + 1;
        result r = partial;
        while (r == partial && stop <= end) {
            r = do_in(state, from, stop, next, buffer, buffer + room, out);
            if (r == partial) ++stop;
        }
        if (r == error || next == from) break;
        max -= static_cast<std::size_t>(out - buffer);
        from = next;
    }
    return static_cast<int>(from - start);
}

}  // namespace std
