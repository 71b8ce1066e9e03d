#include "common/TextCodec.h"

#include <iconv.h>

#include <cerrno>

namespace kav {

namespace {

// Length of the UTF-8 sequence that starts with c (1 for a stray byte, so it is skipped alone).
size_t Utf8SequenceLength(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

// Runs iconv over the whole input; at a byte it cannot convert it appends the substitute and
// skips skipLength(byte) bytes (bounded by the input).
template <typename Skip>
bool Convert(const char* to, const char* from, const std::string& in, std::string* out, const std::string& substitute,
             Skip skipLength, size_t* replaced) {
    out->clear();
    if (replaced) *replaced = 0;
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[4096];
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof(buf);
        size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out->append(buf, sizeof(buf) - dstLeft);
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (errno == EILSEQ || errno == EINVAL) {
            size_t skip = skipLength(static_cast<const char*>(src), srcLeft);
            if (skip == 0 || skip > srcLeft) skip = srcLeft < 1 ? 0 : 1;
            src += skip;
            srcLeft -= skip;
            out->append(substitute);
            if (replaced) ++*replaced;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        ok = false;
        break;
    }
    ::iconv_close(cd);
    if (!ok) out->clear();
    return ok;
}

}  // namespace

bool Utf8ToGbk(const std::string& utf8, std::string* gbk, size_t* replaced) {
    auto skip = [](const char* p, size_t left) {
        size_t n = Utf8SequenceLength(static_cast<unsigned char>(*p));
        // A whole character GBK lacks is skipped whole; a broken sequence up to where it breaks,
        // so it counts once and the next character survives.
        size_t k = 1;
        while (k < n && k < left && (static_cast<unsigned char>(p[k]) & 0xC0) == 0x80) ++k;
        return k;
    };
    return Convert("GBK", "UTF-8", utf8, gbk, "?", skip, replaced);
}

bool GbkToUtf8(const std::string& gbk, std::string* utf8, size_t* replaced) {
    auto skip = [](const char* p, size_t left) {
        unsigned char c = static_cast<unsigned char>(*p);
        // A lead byte with a trail byte that does not pair: drop the lead byte alone.
        if (c >= 0x81 && c <= 0xFE && left >= 2) {
            unsigned char t = static_cast<unsigned char>(p[1]);
            if (t >= 0x40 && t <= 0xFE && t != 0x7F) return size_t{2};
        }
        return size_t{1};
    };
    return Convert("UTF-8", "GBK", gbk, utf8, "\xEF\xBF\xBD", skip, replaced);
}

std::string Utf8ToGbk(const std::string& utf8) {
    std::string out;
    return Utf8ToGbk(utf8, &out) ? out : std::string();
}

std::string GbkToUtf8(const std::string& gbk) {
    std::string out;
    return GbkToUtf8(gbk, &out) ? out : std::string();
}

bool HasUtf8Bom(const std::string& text) { return text.compare(0, 3, kUtf8Bom) == 0; }

std::string WithUtf8Bom(const std::string& text) { return HasUtf8Bom(text) ? text : std::string(kUtf8Bom) + text; }

bool StripUtf8Bom(std::string& text) {
    if (!HasUtf8Bom(text)) return false;
    text.erase(0, 3);
    return true;
}

}  // namespace kav
