// Notes kept by number, found again by it and listed in order.
#include <cstdio>
#include <filesystem>

#include <zr.hpp>

// Adds notes 3, 1 and 2 to a data file indexed on number, exits with 1 if a second note 2 is
// accepted, then looks up 2 and 9 and walks the index.
struct Note {
    int32_t number;
    char text[60];
};

int main() try {
    // A missing file makes remove return false, not throw, so a first run passes.
    std::filesystem::remove("notes.dat");
    std::filesystem::remove("notes.idx");

    zr::Client client;
    auto notes = client.create<Note>("notes.dat", zr::Fields().int32("number").text("text", 60));
    auto by_number = notes.create_index("notes.idx", {zr::IndexDef().int32(offsetof(Note, number))});
    const zr::Index index = by_number[0];

    for (int32_t n : {3, 1, 2}) {
        // The empty braces zero all 60 bytes, leaving none indeterminate behind the string.
        Note note{n, {}};
        std::snprintf(note.text, sizeof note.text, "note number %d", static_cast<int>(n));
        notes.add(note);
    }
    if (notes.add(Note{2, "again"})) return 1; // refused: number 2 is taken

    if (auto note = index.find<Note>(index.key(2))) std::printf("found: %s\n", note->text);
    if (!index.find<Note>(index.key(9))) std::printf("no note 9\n");
    for (const zr::Record& rec : index) std::printf("%d: %s\n", rec.as<Note>().number, rec.as<Note>().text);
    return 0;
} catch (const zr::error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
}
