// Copies a text and cleans up the copy: blanks removed, trimmed or collapsed,
// characters filtered, letter case changed, the steps chosen by the bits of `convert`.
#include "maint/maint.h"

namespace {
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Keeps the characters for which keep() holds, in place.
template <typename Keep>
void filter(char* s, Keep keep) {
    char* to = s;
    for (char* from = s; *from; ++from) {
        if (keep(static_cast<unsigned char>(*from))) *to++ = *from;
    }
    *to = '\0';
}
} // namespace

extern "C" ZR_API void ZRSTRCVT(char* out, const char* ins, int16_t convert) {
    if (!out || !ins) return;
    // step[j] is the step of value 1 << j; the values are taken from 128 down,
    // each while the remainder reaches it (255 and more select all, negatives none).
    bool step[8];
    int rest = convert;
    for (int j = 7; j >= 0; --j) {
        step[j] = rest >= (1 << j);
        if (step[j]) rest -= 1 << j;
    }
    // The source may be the output buffer itself.
    if (out != ins) std::memmove(out, ins, std::strlen(ins) + 1);

    if (step[0]) filter(out, [](unsigned char c) { return c != ' '; });
    if (step[1]) filter(out, [](unsigned char c) { return is_letter(c) || c == ' '; });
    if (step[2]) filter(out, [](unsigned char c) { return is_digit(c) || c == ' '; });
    if (step[3]) {
        size_t lead = std::strspn(out, " ");
        std::memmove(out, out + lead, std::strlen(out + lead) + 1);
    }
    if (step[4]) {
        size_t n = std::strlen(out);
        while (n > 0 && out[n - 1] == ' ') --n;
        out[n] = '\0';
    }
    if (step[5]) {
        char* to = out;
        for (char* from = out; *from; ++from) {
            if (*from == ' ' && to > out && to[-1] == ' ') continue;
            *to++ = *from;
        }
        *to = '\0';
    }
    if (step[6]) {
        for (char* p = out; *p; ++p)
            if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    if (step[7]) {
        for (char* p = out; *p; ++p)
            if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    }
}
