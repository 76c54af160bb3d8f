// zrtool: the header of a dBase file as other software writes it, read for
// what the library's import does not interpret (the variant, the code page
// mark, the columns), and the code pages that mark can name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zrtool {

struct DbaseColumn {
    std::string name;
    char type = 0;
    uint8_t width = 0, decimals = 0;
};

struct DbaseHeader {
    uint8_t version = 0;   // byte 0: 0x03 plain dBase III, 0x83 with memo, ...
    uint32_t records = 0;  // as the header counts them
    uint16_t header_length = 0, record_length = 0;
    uint8_t codepage = 0;  // byte 29, the language driver: 0 none given
    std::vector<DbaseColumn> columns;
    uint64_t file_length = 0;
};

// The header of `path`; a failure says in words what is wrong with the file.
DbaseHeader read_dbase_header(const std::string& path);

// What a version byte says: "dBase III", "dBase III with memo", ...
std::string dbase_variant(uint8_t version);

// The code page a language-driver byte names, as .cpg files give it ("1252",
// "437"); empty for 0 and for marks not known here.
std::string codepage_name(uint8_t mark);
// Every mark known here with its code page: "0x01 437, 0x02 850, ...".
std::string known_codepages();

// The field description of a column that zrtool import gives the new data
// file: the column's name, a zero byte, then "#dBase T(W,D)", so that export
// writes the same column again. Readers of the name stop at the zero byte.
std::string dbase_field_desc(const DbaseColumn& col);
// The column a field description so made names; nullopt for any other.
std::optional<DbaseColumn> dbase_column_of(const char* desc, size_t size);

// The .cpg file beside a dBase file: its name with .cpg for its extension.
std::string cpg_path(const std::string& dbf);

// Writes the .cpg file beside a dBase file, naming the code page `name`.
void write_cpg(const std::string& dbf, const std::string& name);

// Writes the mark into byte 29 of the dBase file and the code page's name
// into the .cpg file beside it.
void set_codepage(const std::string& dbf, uint8_t mark);

} // namespace zrtool
