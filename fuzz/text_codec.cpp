// GBK <-> UTF-8 over arbitrary bytes: the output is always well-formed and a GBK text made from
// UTF-8 decodes back to what GBK could hold.
#include "FuzzSupport.h"
#include "common/TextCodec.h"

namespace {

// Checks only the lead byte and that each following byte is a continuation byte.
bool WellFormedUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // For example, 0xE4 starts a three-byte sequence. A lone 0x80, 0xC0, 0xC1 or a byte above
        // 0xF4 gets 0 and fails.
        size_t n = c < 0x80                   ? 1
                   : (c >= 0xC2 && c <= 0xDF) ? 2
                   : (c >= 0xE0 && c <= 0xEF) ? 3
                   : (c >= 0xF0 && c <= 0xF4) ? 4
                                              : 0;
        // A sequence cut short by the end of the string also fails.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = kav::fuzz::Text(data, size);
    std::string utf8, gbk, back;
    size_t replaced = 0;
    // Decoding arbitrary bytes must succeed, replace at most one character per input byte, and
    // give valid UTF-8.
    KAV_FUZZ_CHECK(kav::GbkToUtf8(in, &utf8, &replaced));
    KAV_FUZZ_CHECK(replaced <= in.size());
    KAV_FUZZ_CHECK(WellFormedUtf8(utf8));

    KAV_FUZZ_CHECK(kav::Utf8ToGbk(in, &gbk, &replaced));
    KAV_FUZZ_CHECK(replaced <= in.size());
    KAV_FUZZ_CHECK(kav::GbkToUtf8(gbk, &back, &replaced));
    // Text that Utf8ToGbk produced must decode with no replacement at all.
    KAV_FUZZ_CHECK(replaced == 0);
    // Only for valid UTF-8 input must the round trip be stable: encoding the decoded text again
    // has to give the same GBK bytes.
    if (WellFormedUtf8(in)) {
        std::string again;
        KAV_FUZZ_CHECK(kav::Utf8ToGbk(back, &again, &replaced));
        KAV_FUZZ_CHECK(again == gbk);
    }

    // Whatever in holds, adding a BOM must make it detectable and removable.
    std::string bom = kav::WithUtf8Bom(in);
    KAV_FUZZ_CHECK(kav::HasUtf8Bom(bom) && kav::StripUtf8Bom(bom));
    return 0;
}
