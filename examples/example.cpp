// A caller's day with zr, in C++: a data file with field descriptors, an
// index file with a composite key and a second index, adds (one refused as a
// duplicate), a lookup by full key and by a prefix, walks forwards and
// backwards in key order, a delete and an undelete, an update in place and
// one that moves the record. The same day as example.c, through zr.hpp.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "zr.hpp"

struct Person {
    char last[12]; // key: the last name and the year of birth, together
    int32_t born;
    int32_t id;    // key of its own
    char city[12];
};

static Person person(const char* last, int32_t born, int32_t id, const char* city) {
    Person p{};
    std::strncpy(p.last, last, sizeof p.last - 1);
    p.born = born;
    p.id = id;
    std::strncpy(p.city, city, sizeof p.city - 1);
    return p;
}

static void show(const char* how, const Person& p, bool deleted = false) {
    std::printf("  %-22s %-8s born %d, id %3d, %s%s\n", how, p.last, static_cast<int>(p.born),
                static_cast<int>(p.id), p.city, deleted ? "  (deleted)" : "");
}

int main() try {
    const char* file = "people.dat";
    const char* index_file = "people.idx";
    std::filesystem::remove(file);
    std::filesystem::remove(index_file);

    zr::Client client;
    {
        auto people = client.create<Person>(
            file, zr::Fields().text("last", 12).int32("born").int32("id").text("city", 12));
        // Index 0: last name, then year of birth. Index 1: the id.
        auto indexes = people.create_index(
            index_file, {zr::IndexDef().text(offsetof(Person, last), 12).int32(offsetof(Person, born)),
                         zr::IndexDef().int32(offsetof(Person, id))});

        const Person day[] = {person("Lovelace", 1815, 1, "London"), person("Hopper", 1906, 2, "New York"),
                              person("Dijkstra", 1930, 3, "Rotterdam"), person("Hopper", 1870, 4, "Boston"),
                              person("Turing", 1912, 5, "London"),     person("Knuth", 1938, 6, "Milwaukee")};
        std::printf("adding %zu people:\n", std::size(day));
        for (const Person& p : day) people.add(p);
        const bool added = people.add(person("Turing", 1912, 7, "Wilmslow"));
        std::printf("  adding Turing (1912) again: %s\n", added ? "added?" : "refused as a duplicate");
        // Both files close here, the index file first: everything is on disk.
    }

    auto people = client.open(file);
    auto indexes = people.open_index(index_file);
    const zr::Counters counters = people.counters();
    std::printf("%s: %d records of %d bytes, %d fields\n", file, static_cast<int>(counters.records),
                static_cast<int>(counters.record_size), static_cast<int>(counters.fields));

    const zr::Index by_name = indexes[0], by_id = indexes[1];
    std::printf("lookups:\n");
    if (auto p = by_name.find<Person>(by_name.key("Hopper", 1906))) show("by last name and year:", *p);
    if (auto p = by_name.find_prefix<Person>(by_name.prefix("Kn"))) show("by the prefix \"Kn\":", *p);

    std::printf("in order of last name and year:\n");
    for (const auto& [p, deleted] : by_name.as<Person>()) show("", p, deleted);
    std::printf("backwards, by id:\n");
    for (const zr::Record& rec : by_id.reversed()) show("", rec.as<Person>(), rec.deleted);

    std::printf("a delete and an undelete:\n");
    const auto id3 = by_id.key(3);
    by_id.remove(id3);
    bool deleted = false;
    if (auto p = by_id.find<Person>(id3, &deleted)) show("id 3 after the delete:", *p, deleted);
    by_id.restore(id3);
    if (auto p = by_id.find<Person>(id3, &deleted)) show("after the undelete:", *p, deleted);

    std::printf("updates:\n");
    Person turing = *by_id.find<Person>(by_id.key(5));
    std::strcpy(turing.city, "Wilmslow");
    const zr::update_result city = by_id.update_current(turing);
    std::printf("  Turing's city changed: %s\n", city == zr::update_result::in_place ? "in place" : "moved");
    turing.born = 1913;
    if (by_id.update_current(turing) == zr::update_result::key_changed)
        std::printf("  changing the year without leave to move: refused (a key would change)\n");
    const zr::update_result year = by_id.update_current(turing, zr::key_change::move_with_duplicates);
    std::printf("  with leave: %s, now record %d\n", year == zr::update_result::moved ? "moved" : "in place",
                static_cast<int>(people.current_number()));
    const zr::Counters after = people.counters();
    std::printf("%d records, %d of them deleted (the old place of the moved one)\n", static_cast<int>(after.records),
                static_cast<int>(after.deleted));

    // Closed by hand to hear of a failure: the header counters are written now.
    people.close();
    return 0;
} catch (const zr::error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
}
