// zrtool: dBase headers as other software writes them, and their code page mark.
#include "dbase.h"

#include <cstdio>
#include <fstream>

#include "common.h"
#include "client/client.h"
#include "maint/dbase.h"

namespace zrtool {

namespace {

// The header and the column descriptors of every dBase variant read here are
// laid out as the library's export writes them (maint/dbase.h).
using namespace zr::dbase;
constexpr size_t kHeader = kHeaderLen, kColumn = kColumnLen;

// Several marks can share one code page (0x01 and 0x09 both give 437), so a name cannot be turned
// back into a single mark.
struct Codepage {
    uint8_t mark;
    const char* name;
};

// The language drivers of dBase and FoxPro software and the code pages they name.
constexpr Codepage kCodepages[] = {
    {0x01, "437"},  {0x02, "850"},  {0x03, "1252"}, {0x04, "10000"}, {0x08, "865"},  {0x09, "437"},
    {0x0A, "850"},  {0x0B, "437"},  {0x0D, "437"},  {0x0E, "850"},   {0x0F, "437"},  {0x10, "850"},
    {0x11, "437"},  {0x12, "850"},  {0x13, "932"},  {0x14, "850"},   {0x15, "437"},  {0x16, "850"},
    {0x17, "865"},  {0x18, "437"},  {0x19, "437"},  {0x1A, "850"},   {0x1B, "437"},  {0x1C, "863"},
    {0x1D, "850"},  {0x1F, "852"},  {0x22, "852"},  {0x23, "852"},   {0x24, "860"},  {0x25, "850"},
    {0x26, "866"},  {0x37, "850"},  {0x40, "852"},  {0x4D, "936"},   {0x4E, "949"},  {0x4F, "950"},
    {0x50, "874"},  {0x57, "1252"}, {0x58, "1252"}, {0x59, "1252"},  {0x64, "852"},  {0x65, "866"},
    {0x66, "865"},  {0x67, "861"},  {0x6A, "737"},  {0x6B, "857"},   {0x78, "950"},  {0x79, "949"},
    {0x7A, "936"},  {0x7B, "932"},  {0x7C, "874"},  {0x7D, "1255"},  {0x7E, "1256"}, {0x96, "10007"},
    {0x97, "10029"}, {0x98, "10006"}, {0xC8, "1250"}, {0xC9, "1251"}, {0xCA, "1254"}, {0xCB, "1253"},
    {0xCC, "1257"},
};

} // namespace

// Reads the fixed part, then the column descriptors one by one, and last checks the record count
// against the file's length. Each refusal ends in fail, which does not return, so a header handed
// back has at least one column and a record length above zero.
DbaseHeader read_dbase_header(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Comes before the stream is tested, so that a missing path or a directory gets its own
    // message and not the general one.
    need_files(path);
    if (!in) fail(path + ": cannot be read");
    in.seekg(0, std::ios::end);
    DbaseHeader h;
    h.file_length = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    unsigned char head[kHeader];
    if (!in.read(reinterpret_cast<char*>(head), kHeader)) fail(path + ": not a dBase file (shorter than a header)");
    h.version = head[0];
    h.records = zr::get_le32u(head + kCountPos);
    h.header_length = zr::get_le16(head + kHeaderLenPos);
    h.record_length = zr::get_le16(head + kRecordLenPos);
    h.codepage = head[kCodepagePos];
    // The low three bits give the level whatever the flags above them: 0x83 and 0x8B both give 3.
    // 0x30 to 0x32 give 0 to 2 and must be listed by value.
    const int level = h.version & 0x07;
    const bool known_version = level == 3 || level == 4 || level == 5 || h.version == 0x30 || h.version == 0x31 ||
                               h.version == 0x32 || h.version == 0xFB;
    if (!known_version || h.header_length < kHeader + 1 || h.record_length == 0) fail(path + ": not a dBase file");
    for (size_t at = kHeader; at + 1 <= h.header_length; at += kColumn) {
        unsigned char col[kColumn];
        // The first byte is read alone because the end mark is a single byte; reading a whole
        // column there could run past the end of the file.
        if (!in.read(reinterpret_cast<char*>(col), 1) || col[0] == kHeaderEnd) break;
        if (!in.read(reinterpret_cast<char*>(col + 1), kColumn - 1)) break;
        DbaseColumn c;
        for (int i = 0; i < kNameChars + 1 && col[i]; ++i) c.name += static_cast<char>(col[i]);
        c.type = static_cast<char>(col[kColumnTypePos]);
        c.width = col[kColumnWidthPos];
        c.decimals = col[kColumnDecimalsPos];
        h.columns.push_back(c);
    }
    if (h.columns.empty()) fail(path + ": a dBase file without columns cannot become records");
    // The test keeps the unsigned subtraction from wrapping when the file is shorter than its
    // header says. With 1000 bytes, a header of 200 and records of 50, 16 records fit: a count of
    // 17 is refused, a lower one passes.
    const uint64_t room = h.file_length > h.header_length ? h.file_length - h.header_length : 0;
    const uint64_t held = room / h.record_length;
    if (held < h.records)
        fail(path + ": the header counts " + std::to_string(h.records) + " records of " +
             std::to_string(h.record_length) + " bytes, the file holds " + std::to_string(held));
    return h;
}

// Versions that read_dbase_header accepts by their low bits alone can reach the default: 0x43 is
// told as "a dBase variant (version byte 0x43)".
std::string dbase_variant(uint8_t version) {
    switch (version) {
    case 0x03: return "dBase III";
    case 0x83: return "dBase III with memo";
    case 0x8B: return "dBase IV with memo";
    case 0x04: return "dBase IV";
    case 0x05: return "dBase V";
    case 0xF5: return "FoxPro with memo";
    case 0xFB: return "FoxBASE";
    case 0x30: case 0x31: case 0x32: return "Visual FoxPro";
    default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", version);
        return std::string("a dBase variant (version byte ") + hex + ")";
    }
    }
}

std::string codepage_name(uint8_t mark) {
    for (const Codepage& c : kCodepages)
        if (c.mark == mark) return c.name;
    return {};
}

std::string known_codepages() {
    std::string all;
    for (const Codepage& c : kCodepages) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", c.mark);
        all += (all.empty() ? "" : ", ") + std::string(hex) + " " + c.name;
    }
    return all;
}

// PRICE of type N, width 8 and 2 decimals gives PRICE, a zero byte and "#dBase N(8,2)". With 0
// decimals the comma part is left out, as in "#dBase C(20)"; dbase_column_of reads both forms.
std::string dbase_field_desc(const DbaseColumn& col) {
    std::string desc = col.name.substr(0, 10);
    desc += '\0';
    desc += "#dBase " + std::string(1, col.type) + "(" + std::to_string(col.width);
    if (col.decimals) desc += "," + std::to_string(col.decimals);
    return desc + ")";
}

std::optional<DbaseColumn> dbase_column_of(const char* desc, size_t size) {
    const std::string all(desc, size);
    const size_t zero = all.find('\0');
    if (zero == std::string::npos) return std::nullopt;
    const std::string tag = all.substr(zero + 1, all.find('\0', zero + 1) - zero - 1);
    DbaseColumn col;
    col.name = all.substr(0, zero);
    char type = 0, close = 0;
    unsigned width = 0, decimals = 0;
    // The bracket is read into a char and compared because sscanf does not report a literal that
    // fails after the last conversion. "#dBase C(20)" stops here at the missing comma and matches
    // the next form.
    if (std::sscanf(tag.c_str(), "#dBase %c(%u,%u%c", &type, &width, &decimals, &close) == 4 && close == ')') {
    } else if (std::sscanf(tag.c_str(), "#dBase %c(%u%c", &type, &width, &close) == 3 && close == ')') {
        decimals = 0;
    } else {
        return std::nullopt;
    }
    // Must come before the casts to uint8_t, which would turn a width of 300 into 44.
    if (width == 0 || width > 255 || decimals > 255) return std::nullopt;
    col.type = type;
    col.width = static_cast<uint8_t>(width);
    col.decimals = static_cast<uint8_t>(decimals);
    return col;
}

// Looking for the slash too keeps a dot in a directory's name from being taken for the extension:
// "a.d/sales" becomes "a.d/sales.cpg", not "a.cpg".
std::string cpg_path(const std::string& dbf) {
    const size_t dot = dbf.find_last_of("./");
    return (dot != std::string::npos && dbf[dot] == '.' ? dbf.substr(0, dot) : dbf) + ".cpg";
}

void write_cpg(const std::string& dbf, const std::string& name) {
    const std::string cpg = cpg_path(dbf);
    // A .cpg file already there is replaced. The flush below brings a write error, such as a full
    // disk, to light while it can still be told.
    std::ofstream out(cpg, std::ios::binary | std::ios::trunc);
    if (!out || !(out << name << '\n') || !out.flush()) fail(cpg + ": cannot be written");
}

// A mark without a known name changes only the dBase file; a .cpg file already beside it stays as
// it was.
void set_codepage(const std::string& dbf, uint8_t mark) {
    {
        std::fstream f(dbf, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(kCodepagePos));
        const char byte = static_cast<char>(mark);
        if (!f || !f.write(&byte, 1) || !f.flush()) fail(dbf + ": the code page mark cannot be written");
    }
    const std::string name = codepage_name(mark);
    if (!name.empty()) write_cpg(dbf, name);
}

} // namespace zrtool
