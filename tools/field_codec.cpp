// zrtool: the values of the type letters to and from text and JSON.
#include "field_codec.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "client/client.h"

namespace zrtool {

// Takes the sequence length from the lead byte, gathers the code point from the bytes after it and
// judges its range last. C3 A9 gives 3, then 3 * 64 + 41 = 0xE9. An empty string is valid.
bool valid_utf8(const std::string& s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t more;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 only values past
        // U+10FFFF, so no branch takes them.
        if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t j = 1; j <= more; ++j) {
            if (i + j >= n) return false;
            const unsigned char d = static_cast<unsigned char>(s[i + j]);
            if ((d & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += more + 1;
    }
    return true;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

namespace {

uint64_t le64(const uint8_t* p) { return zr::get_le32u(p) | (uint64_t{zr::get_le32u(p + 4)} << 32); }
// Writes the lowest byte first and keeps n bytes: -2 passed as uint64_t with n = 2 becomes FE FF.
void put_le(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Callers must have ruled out finite values: any of those would come out as an infinity.
std::string non_finite(double d) {
    if (std::isnan(d)) return "nan";
    return d < 0 ? "-inf" : "inf";
}

// to_chars without a precision gives the fewest digits that read back to the same value of that
// type: 0.1f gives 0.1, where the same value as a double needs 0.10000000149011612. It writes no
// zero byte, so r.ptr marks the end.
std::string shortest(float f) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    return std::string(buf, r.ptr);
}

std::string shortest(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Text to a float or double with every digit read; a value too large for the
// type is refused, one too small for it becomes the nearest it can hold.
template <typename T>
bool parse_real(const std::string& in, T* out, std::string* error) {
    std::string t = trim(in);
    const char* b = t.c_str();
    // from_chars takes a minus but no plus, so a leading plus is passed over first.
    if (*b == '+') ++b;
    const char* e = t.c_str() + t.size();
    T v{};
    auto r = std::from_chars(b, e, v);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars reports too large and too small alike; the value read as a double tells them
        // apart. For a float, 1e39 is refused, while 1e-50 goes on and becomes 0.
        const double wide = std::strtod(t.c_str(), nullptr);
        if (std::fabs(wide) >= 1) {
            *error = "\"" + t + "\" is out of range";
            return false;
        }
        v = static_cast<T>(wide);
    } else if (r.ec != std::errc() || r.ptr != e || b == e) {
        *error = "\"" + t + "\" is not a number";
        return false;
    }
    *out = v;
    return true;
}

bool integer_range(char type, int64_t* lo, int64_t* hi) {
    switch (type) {
    case 'i':
    case 'h':
        *lo = INT16_MIN;
        *hi = INT16_MAX;
        return true;
    case 'U':
    case 'H':
        *lo = 0;
        *hi = UINT16_MAX;
        return true;
    case 'l':
        *lo = INT32_MIN;
        *hi = INT32_MAX;
        return true;
    case 'L':
        *lo = 0;
        *hi = UINT32_MAX;
        return true;
    default: return false;
    }
}

// The type letter sets the range, the field's length the number of bytes. 70000 for type U is
// refused against 65535; -1 for a two-byte h becomes FF FF. *bytes is not touched on refusal.
bool put_integer(const Field& f, int64_t v, std::vector<uint8_t>* bytes, std::string* error) {
    int64_t lo = 0, hi = 0;
    integer_range(f.type, &lo, &hi);
    if (v < lo || v > hi) {
        *error = std::to_string(v) + " is out of range for a field of type " + std::string(1, f.type) + " (" +
                 std::to_string(lo) + " to " + std::to_string(hi) + ")";
        return false;
    }
    bytes->assign(f.length, 0);
    put_le(bytes->data(), static_cast<uint64_t>(v), f.length);
    return true;
}

template <typename T>
void put_real(T v, std::vector<uint8_t>* bytes) {
    bytes->assign(sizeof v, 0);
    std::memcpy(bytes->data(), &v, sizeof v);
}

// parse_json sends a field to put_integer by this list, so it must name the same letters as
// integer_range.
bool is_integer_type(char t) { return t == 'i' || t == 'h' || t == 'U' || t == 'H' || t == 'l' || t == 'L'; }

} // namespace

// The high half of a byte comes first, in lower case: 0x2F gives 2f, which parse_hex turns back
// into the same byte.
std::string hex_of(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// v starts as absent and stays so when the field does not fit in the record or its type letter has
// no case here.
Value decode(const Field& f, const uint8_t* rec, uint32_t len) {
    Value v;
    // Adding in 64 bits keeps a large offset plus length from wrapping round to a small sum that
    // would pass.
    if (uint64_t{f.offset} + f.length > len) return v;
    const uint8_t* p = rec + f.offset;
    if (!f.typed()) {
        v.kind = Value::hex;
        v.s = hex_of(p, f.length);
        return v;
    }
    switch (f.type) {
    case 's': {
        // Text ends at its first zero byte, unless bytes other than zero
        // follow it (a binary column read as text): then every byte up to
        // the last that is not zero belongs to the value.
        v.kind = Value::text;
        // The bytes a, b, zero, zero give two bytes; a, zero, b, zero give three, and assigning by
        // length keeps the zero inside.
        size_t n = f.length;
        while (n > 0 && p[n - 1] == 0) --n;
        v.s.assign(reinterpret_cast<const char*>(p), n);
        break;
    }
    case 'c':
        v.kind = Value::text;
        if (p[0]) v.s.assign(1, static_cast<char>(p[0]));
        break;
    case 'i':
    case 'h':
        v.kind = Value::integer;
        // The cast brings back the sign: FF FF is -1 here and 65535 for U and H.
        v.i = static_cast<int16_t>(zr::get_le16(p));
        break;
    case 'U':
    case 'H':
        v.kind = Value::integer;
        v.i = zr::get_le16(p);
        break;
    case 'l':
        v.kind = Value::integer;
        v.i = static_cast<int32_t>(zr::get_le32u(p));
        break;
    case 'L':
        v.kind = Value::integer;
        v.i = zr::get_le32u(p);
        break;
    case 'f': {
        float x;
        // The bits are put together as an integer and then copied, since p may not be aligned for
        // a float.
        const uint32_t bits = zr::get_le32u(p);
        std::memcpy(&x, &bits, sizeof x);
        v.kind = Value::real32;
        v.d = x;
        break;
    }
    case 'd': {
        double x;
        const uint64_t bits = le64(p);
        std::memcpy(&x, &bits, sizeof x);
        v.kind = Value::real64;
        v.d = x;
        break;
    }
    }
    return v;
}

std::string to_text(const Value& v) {
    switch (v.kind) {
    case Value::absent: return {};
    case Value::text:
    case Value::hex: return v.s;
    case Value::integer: return std::to_string(v.i);
    // v.d holds the float widened to a double; narrowing it back loses nothing and gives the
    // float's short digits.
    case Value::real32: return std::isfinite(v.d) ? shortest(static_cast<float>(v.d)) : non_finite(v.d);
    case Value::real64: return std::isfinite(v.d) ? shortest(v.d) : non_finite(v.d);
    }
    return {};
}

nlohmann::ordered_json to_json(const Value& v) {
    switch (v.kind) {
    case Value::absent: return nullptr;
    case Value::text:
        // Text that is no UTF-8 (a dBase file's accents in its code page, say)
        // would reach JSON changed, and text with a zero byte inside would
        // end there for most readers: their bytes go as {"@hex": "..."} instead.
        if (!valid_utf8(v.s) || v.s.find('\0') != std::string::npos)
            return nlohmann::ordered_json{
                {kHexKey, hex_of(reinterpret_cast<const uint8_t*>(v.s.data()), v.s.size())}};
        return v.s;
    case Value::hex: return v.s;
    case Value::integer: return v.i;
    case Value::real32:
    case Value::real64:
        // JSON has no numbers for these, so they go out as strings, which parse_json takes back
        // for floating fields.
        if (!std::isfinite(v.d)) return non_finite(v.d);
        // A single float goes out as the double its shortest text names, so
        // that the number written is the short one.
        if (v.kind == Value::real32) return std::strtod(shortest(static_cast<float>(v.d)).c_str(), nullptr);
        return v.d;
    }
    return nullptr;
}

// Empty text succeeds with no bytes. On failure *bytes may hold the pairs read before the bad
// digit, so callers must not use it.
bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes, std::string* error) {
    const std::string t = trim(text);
    if (t.size() % 2) {
        *error = "hex text has an odd number of digits";
        return false;
    }
    bytes->clear();
    for (size_t i = 0; i < t.size(); i += 2) {
        int v = 0;
        for (size_t j = i; j < i + 2; ++j) {
            const char c = t[j];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else {
                *error = "\"" + t + "\" is not hex";
                return false;
            }
            v = v * 16 + d;
        }
        bytes->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// Empty text counts as false. Only the spellings listed are taken, so TRUE is refused, and *out
// then stays as it was.
bool parse_flag(const std::string& text, bool* out) {
    const std::string t = trim(text);
    if (t == "y" || t == "Y" || t == "yes" || t == "true" || t == "1")
        *out = true;
    else if (t.empty() || t == "n" || t == "N" || t == "no" || t == "false" || t == "0")
        *out = false;
    else
        return false;
    return true;
}

bool parse_text(const Field& f, const std::string& text, std::vector<uint8_t>* bytes, std::string* error) {
    if (!f.typed()) {
        if (!parse_hex(text, bytes, error)) return false;
        if (bytes->size() > f.length) {
            *error =
                "hex value of " + std::to_string(bytes->size()) + " bytes, the field holds " + std::to_string(f.length);
            return false;
        }
        // Short values are filled up with zero bytes: 0a0b in a field of 4 gives 0A 0B 00 00.
        bytes->resize(f.length, 0);
        return true;
    }
    switch (f.type) {
    case 's':
    case 'c':
        // Text is not trimmed, unlike numbers and hex, and its size counts bytes, not characters.
        // Text that fills the field exactly is accepted and leaves no zero byte at the end.
        if (text.size() > f.length) {
            *error = "text of " + std::to_string(text.size()) + " bytes, the field holds " + std::to_string(f.length);
            return false;
        }
        bytes->assign(text.begin(), text.end());
        bytes->resize(f.length, 0);
        return true;
    case 'f': {
        float v;
        if (!parse_real(text, &v, error)) return false;
        put_real(v, bytes);
        return true;
    }
    case 'd': {
        double v;
        if (!parse_real(text, &v, error)) return false;
        put_real(v, bytes);
        return true;
    }
    default: {
        const std::string t = trim(text);
        const char* b = t.c_str();
        const char* e = b + t.size();
        if (*b == '+') ++b;
        int64_t v = 0;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc::result_out_of_range) {
            *error = "\"" + t + "\" is out of range";
            return false;
        }
        // from_chars stops at the first character it cannot use, so 12.5 ends at the dot and is
        // refused because r.ptr is short of the end.
        if (r.ec != std::errc() || r.ptr != e || b == e) {
            *error = "\"" + t + "\" is not an integer";
            return false;
        }
        return put_integer(f, v, bytes, error);
    }
    }
}

bool parse_json(const Field& f, const nlohmann::json& v, std::vector<uint8_t>* bytes, std::string* error) {
    // 0 stands for a field shown as hex, which takes a string of hex but no {"@hex"} object.
    const char t = f.typed() ? f.type : 0;
    bool ok;
    if ((t == 's' || t == 'c') && v.is_object()) {
        // Text given by its bytes, as dump writes text that is no UTF-8.
        const auto hex = v.find(kHexKey);
        if (v.size() != 1 || hex == v.end() || !hex->is_string()) {
            *error = "expects a string, or {\"@hex\": its bytes in hex}";
            ok = false;
        } else if (!parse_hex(hex->get<std::string>(), bytes, error)) {
            ok = false;
        } else if (bytes->size() > f.length) {
            *error = "text of " + std::to_string(bytes->size()) + " bytes, the field holds " + std::to_string(f.length);
            ok = false;
        } else {
            bytes->resize(f.length, 0);
            ok = true;
        }
    } else if (t == 's' || t == 'c' || t == 0) {
        ok = v.is_string() ? parse_text(f, v.get<std::string>(), bytes, error)
                           : (*error = t ? "expects a string" : "expects hex text", false);
    } else if (is_integer_type(t)) {
        // Asked first because is_number_integer is true for unsigned numbers too, and one above
        // INT64_MAX read as int64_t would turn negative.
        if (v.is_number_unsigned()) {
            const uint64_t u = v.get<uint64_t>();
            ok = u <= static_cast<uint64_t>(INT64_MAX) ? put_integer(f, static_cast<int64_t>(u), bytes, error)
                                                       : (*error = "out of range", false);
        } else if (v.is_number_integer()) {
            ok = put_integer(f, v.get<int64_t>(), bytes, error);
        } else if (v.is_number_float()) {
            const double d = v.get<double>();
            // 3.0 is taken as 3 and 3.5 is refused. The bound lies below 2^63, about 9.22e18, from
            // which on the cast would be undefined.
            ok = std::floor(d) == d && std::fabs(d) < 9.2e18 ? put_integer(f, static_cast<int64_t>(d), bytes, error)
                                                             : (*error = "expects an integer", false);
        } else {
            *error = "expects an integer";
            ok = false;
        }
    } else {
        // Floating fields: numbers, or the texts nan, inf and -inf.
        if (v.is_number()) {
            const double d = v.get<double>();
            if (t == 'd') {
                put_real(d, bytes);
                ok = true;
            } else {
                // The float the number's shortest text names: a double
                // carrying a float's text must come back to that float.
                ok = parse_text(f, shortest(d), bytes, error);
            }
        } else if (v.is_string()) {
            const std::string s = v.get<std::string>();
            // A string with a digit in it is refused even if it reads as a number, which leaves
            // texts such as nan and -inf to parse_text.
            ok = (s.find_first_of("0123456789") == std::string::npos) && parse_text(f, s, bytes, error);
            if (!ok) *error = "expects a number";
        } else {
            *error = "expects a number";
            ok = false;
        }
    }
    return ok;
}

// The key image of the values given, one per leading segment, each in its
// segment's type and size, as dump writes values; with `prefix` the last, when
// a string, keeps only its own bytes (*last_length: the bytes of the last
// segment that count).
std::vector<uint8_t> key_image(const _zrkeys& key, const std::vector<std::string>& values, bool prefix,
                               uint16_t* last_length) {
    // The segments' bytes stand one after another without separators, each filled up to its size.
    // Segments l of 4 and s of 10 with the values 7 and Sm give 14 bytes; with prefix *last_length
    // is 2, not 10. Without values the image is empty and *last_length is not set.
    std::vector<uint8_t> image;
    for (size_t j = 0; j < values.size(); ++j) {
        Field f;
        f.name = "segment " + std::to_string(j + 1);
        // Values may not outnumber the key's segments, since j indexes the key's arrays directly.
        f.type = key.keytype[j];
        f.length = key.keysize[j];
        std::vector<uint8_t> bytes;
        std::string error;
        if (!parse_text(f, values[j], &bytes, &error)) usage("key value " + std::to_string(j + 1) + ": " + error);
        *last_length = f.length;
        // Only strings can be cut short: in a number each byte is part of the value, so its full
        // size counts.
        if (prefix && j + 1 == values.size() && f.type == 's') {
            if (values[j].empty()) usage("--prefix: the last value is empty");
            *last_length = static_cast<uint16_t>(values[j].size());
        }
        image.insert(image.end(), bytes.begin(), bytes.end());
    }
    return image;
}

} // namespace zrtool
