// Record operations: adding, deleting, undeleting and updating with every open
// index kept in step. First a model: a fixed seed drives thousands of adds,
// deletes, undeletes, updates, lookups, walks, reopenings and purges over one
// fixed-length data file and two index files with small nodes; every outcome is
// compared with the model's records and index entries, and the trees are read
// back from disk and checked rule by rule. A purge renumbers the model as the
// file is compacted (survivors moved down in order, counters and cursors reset,
// every open index rebuilt from its first node on); an index file closed during
// a purge is left as it was and built again from the records. Then worked
// cases, the statuses of refused calls, and the add, the delete calls and a
// walk with the system failing under them.
#include "support/btree_check.h"
#include "support/fixture.h"
#include "support/layout.h"
#include "support/index_image.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "index/index.h"
#include "os/os.h"
#include "os/test_hooks.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zrtest::write_file;
using zrtest::compare_key;
using zrtest::Descent;
using zrtest::index_of;
using zrtest::IndexImage;
using zrtest::key_of;
using zrtest::put_le32;
using zrtest::Segs;
using zrtest::TempDirTest;
using zrtest::TreeEntry;

// The model's records: four key fields, a serial number and filler.
constexpr int32_t kSize = 40;
constexpr int kOffA = 0, kOffB = 4, kOffC = 9, kOffD = 19, kOffSerial = 23, kOffPayload = 27;
constexpr int32_t kFirst = zrtest::layout::kFieldTable; // no field table

const Segs kSegsA = {{'l', 4, kOffA}};
const Segs kSegsB = {{'s', 5, kOffB}};
const Segs kSegsCD = {{'s', 10, kOffC}, {'l', 4, kOffD}};

struct IndexDef {
    int16_t l, nl;
    const Segs* segs;
    uint16_t order; // as given at creation
};
// File "i0" holds two indexes, file "i1" one over a composite key.
const IndexDef kIx[3] = {{0, 0, &kSegsA, 2}, {0, 1, &kSegsB, 3}, {1, 0, &kSegsCD, 2}};
constexpr int kIndexes = 3;

int32_t rec_of(int32_t loc) { return (loc - kFirst) / (kSize + 3) + 1; }

// A whole file, read in one go (the model reads its files after every purge).
using zrtest::read_file;

// The update's test for a key change: the key bytes compared one by one, a
// string ending at a zero byte that matched.
bool key_changed_in(const IndexDef& d, const Bytes& old, const Bytes& now) {
    for (const auto& s : *d.segs)
        for (int j = 0; j < s.size; ++j) {
            const uint8_t b = now[s.offset + j];
            if (b != old[s.offset + j]) return true;
            if (s.type == 's' && b == 0) break;
        }
    return false;
}

bool key_changed(const Bytes& old, const Bytes& now) {
    for (const IndexDef& d : kIx)
        if (key_changed_in(d, old, now)) return true;
    return false;
}

struct Entry {
    Bytes key;
    int32_t loc;
};
// Index order: by key, equal keys by descending record location.
struct EntryLess {
    const Segs* segs;
    bool operator()(const Entry& a, const Entry& b) const {
        if (int c = compare_key(*segs, a.key.data(), b.key.data())) return c < 0;
        return a.loc > b.loc;
    }
};
using EntrySet = std::set<Entry, EntryLess>;

struct Rec {
    Bytes data;
    bool deleted = false;
};

struct Config {
    uint32_t seed;
    bool reuse; // delete-reuse at the start (the run switches it now and then)
    int steps;
};

void PrintTo(const Config& c, std::ostream* os) { *os << "seed " << c.seed << (c.reuse ? ", reuse" : ""); }

class RecordModel : public TempDirTest, public ::testing::WithParamInterface<Config> {
protected:
    void run();

private:
    // ---- randomness ----
    uint32_t rnd(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    bool coin(int pct) { return rnd(100) < static_cast<uint32_t>(pct); }
    void put_string(uint8_t* p, int size, bool narrow);
    void scramble_tails(const Segs& segs, uint8_t* key, bool packed);
    void stamp(Bytes& r);
    Bytes make_record(bool narrow);
    Bytes changed_copy(const Bytes& old);
    Bytes random_key(int i) { return key_of(*kIx[i].segs, make_record(coin(50)).data()); }
    int32_t pick_loc(int want); // 1 deleted, 0 live, -1 either
    int want_for(bool del) { return coin(80) ? (del ? 0 : 1) : (del ? 1 : 0); }

    // ---- predictions ----
    const IndexImage& tree(int16_t l);
    std::string view_of(int16_t l);
    void trees_changed() { tree_ok_[0] = tree_ok_[1] = false; }
    // Where a call leaves cursor i: on `loc`, or nowhere for an index without a cursor.
    void set_cursor(int i, int32_t loc) {
        if (ret_[i]) cur_[i] = loc;
        else cur_[i].reset();
    }
    std::optional<int32_t> first_equal(int i, const Bytes& key) const;
    bool other_has_key(int i, const Bytes& key, int32_t loc) const;
    std::optional<int32_t> exact(int i, const Bytes& key);
    void check_copied_keys();
    bool fits(int32_t loc);
    int32_t next_deleted_after(int32_t loc) const;
    struct Plan {
        int16_t status;
        bool reuse;
        int32_t loc;
    };
    Plan plan_add(const Bytes& data, char dup);
    void commit_add(const Plan& p, const Bytes& data);
    void mark(int32_t loc, bool del);

    // ---- checks ----
    void expect_record(const Bytes& buf, int16_t del, int32_t loc);
    void check_counters();
    void probe_ci(int i);
    void step(int i, int dir);
    void walk_around(int i);
    void cursors_kept();
    void set_current(int32_t loc);
    void place_cursor(int i, int want, bool force = false);
    void walk(int i, int dir);
    void check_tree(int i);
    void check_rebuilt(int16_t l);
    void phase();

    // ---- operations ----
    void do_add(const Bytes& data, char dup);
    void op_add_colliding();
    void op_mark_by_number(bool del);
    void op_mark_current(bool del);
    void op_mark_by_key(bool del);
    void op_mark_by_cursor(bool del);
    enum Way { by_number, current, by_key, by_cursor };
    void op_update(Way way);
    void op_get();
    void op_partial(bool nearest);
    void op_sync(int i);
    void open_indexes();
    void reopen_indexes();
    void reopen_data();
    void op_purge(bool close_index);
    void op_purge_everything();
    void purge_renumber(bool index_closed);
    void rebuild_closed_index();

    std::mt19937 rng_;
    int16_t hh_ = -1, k_ = -1;
    int32_t serial_ = 0;
    std::map<int32_t, Rec> recs_;
    std::vector<int32_t> locs_; // every record location, in storage order
    std::vector<EntrySet> ix_;
    std::map<int32_t, Bytes> img_[kIndexes]; // location -> the key its entry holds
    std::optional<int32_t> cur_[kIndexes];   // the entry (by location) each cursor stands on
    bool ret_[kIndexes] = {true, true, true}; // opened with a cursor
    int32_t owrec_ = -1, nextdata_ = kFirst, delrec_ = 0;
    std::optional<int32_t> currec_;
    bool reuse_ = false;
    IndexImage tree_[2];
    bool tree_ok_[2] = {false, false};
    bool checking_copies_ = false;
    // A purge rebuilt the index file while it was open: its descriptors reach
    // the file when it is closed, or when a split writes them.
    bool roots_pending_[2] = {false, false};
    // What the run went through, reported at the end.
    int appended_ = 0, reused_ = 0, refused_ = 0, moved_ = 0, move_refused_ = 0, sent_left_ = 0, in_place_ = 0,
        copied_keys_ = 0, purges_ = 0, auto_purges_ = 0, purged_ = 0, closed_purges_ = 0, nothing_to_purge_ = 0;
    int depth_[kIndexes] = {};
};

// ---------------------------------------------------------------- randomness

// A string field: `narrow` draws from a handful of short values, so that keys
// repeat; bytes after the terminating zero are random (they are no part of the key).
void RecordModel::put_string(uint8_t* p, int size, bool narrow) {
    static const uint8_t few[] = {'A', 'B', 0xE9};
    const int len = narrow ? static_cast<int>(rnd(3)) : 1 + static_cast<int>(rnd(static_cast<uint32_t>(size)));
    for (int j = 0; j < len; ++j) {
        if (narrow) p[j] = few[rnd(3)];
        else p[j] = coin(8) ? (coin(50) ? 0xE9 : 0xC1) : static_cast<uint8_t>('A' + rnd(26));
    }
    if (len < size) {
        p[len] = 0;
        for (int j = len + 1; j < size; ++j) p[j] = static_cast<uint8_t>(rnd(256));
    }
}

// New random bytes after the terminating zero of every string segment.
void RecordModel::scramble_tails(const Segs& segs, uint8_t* key, bool packed) {
    uint32_t at = 0;
    for (const auto& s : segs) {
        uint8_t* f = key + (packed ? at : s.offset);
        if (s.type == 's') {
            int j = 0;
            while (j < s.size && f[j] != 0) ++j;
            for (++j; j < s.size; ++j) f[j] = static_cast<uint8_t>(rnd(256));
        }
        at += s.size;
    }
}

void RecordModel::stamp(Bytes& r) {
    put_le32(&r[kOffSerial], ++serial_);
    for (int j = kOffPayload; j < kSize; ++j) r[j] = static_cast<uint8_t>(rnd(256));
}

Bytes RecordModel::make_record(bool narrow) {
    Bytes r(kSize);
    put_le32(&r[kOffA], narrow ? static_cast<int32_t>(rnd(25)) - 12 : static_cast<int32_t>(rng_()));
    put_string(&r[kOffB], 5, narrow);
    put_string(&r[kOffC], 10, narrow);
    put_le32(&r[kOffD], narrow ? static_cast<int32_t>(rnd(7)) - 3 : static_cast<int32_t>(rng_()));
    stamp(r);
    return r;
}

// New data for an update: the same keys, the same keys with other bytes after
// their strings, one key changed, all keys changed, or keys drawn narrowly.
Bytes RecordModel::changed_copy(const Bytes& old) {
    Bytes r = old;
    stamp(r);
    const Bytes fresh = make_record(false), narrow = make_record(true);
    auto take = [&](const Bytes& from, int i) {
        for (const auto& s : *kIx[i].segs) std::memcpy(&r[s.offset], &from[s.offset], s.size);
    };
    switch (rnd(5)) {
    case 0: break;
    case 1:
        for (const IndexDef& d : kIx) scramble_tails(*d.segs, r.data(), false);
        break;
    case 2: take(fresh, static_cast<int>(rnd(kIndexes))); break;
    case 3:
        for (int i = 0; i < kIndexes; ++i) take(fresh, i);
        break;
    default:
        for (int i = 0; i < kIndexes; ++i) take(narrow, i);
        break;
    }
    return r;
}

int32_t RecordModel::pick_loc(int want) {
    for (int tries = 0; tries < 40; ++tries) {
        const int32_t loc = locs_[rnd(static_cast<uint32_t>(locs_.size()))];
        if (want < 0 || recs_[loc].deleted == (want == 1)) return loc;
    }
    return locs_[rnd(static_cast<uint32_t>(locs_.size()))];
}

// ---------------------------------------------------------------- predictions

const IndexImage& RecordModel::tree(int16_t l) {
    if (!tree_ok_[l]) {
        std::string err;
        EXPECT_TRUE(tree_[l].load(view_of(l), &err)) << err;
        tree_ok_[l] = true;
    }
    return tree_[l];
}

// The index file as the library walks it. While the descriptors of a purged
// file are still pending, the ones in memory are laid over the file's in a copy;
// the nodes are the file's own (they are written through).
std::string RecordModel::view_of(int16_t l) {
    const std::string name = l == 0 ? "i0" : "i1";
    if (!roots_pending_[l]) return name;
    Bytes b = read_file(name);
    const _zrinval* iv = zr::index_file(hh_, k_, l);
    EXPECT_NE(iv, nullptr);
    if (!iv || b.size() < static_cast<size_t>(zr::kFirstNodePos)) return name;
    for (int16_t nl = 0; nl < iv->nindex; ++nl)
        zr::encode_descriptor(iv->_id[nl]->_ind, &b[zr::kIndexTablePos + nl * zr::kDescriptorLen]);
    const std::string view = name + ".view";
    write_file(view, b);
    return view;
}

std::optional<int32_t> RecordModel::first_equal(int i, const Bytes& key) const {
    // Among equal keys the highest location comes first.
    auto it = ix_[i].lower_bound(Entry{key, INT32_MAX});
    if (it != ix_[i].end() && compare_key(*kIx[i].segs, it->key.data(), key.data()) == 0) return it->loc;
    return std::nullopt;
}

// Whether a record other than the one at loc has an entry of the key in index i.
bool RecordModel::other_has_key(int i, const Bytes& key, int32_t loc) const {
    for (auto it = ix_[i].lower_bound(Entry{key, INT32_MAX});
         it != ix_[i].end() && compare_key(*kIx[i].segs, it->key.data(), key.data()) == 0; ++it)
        if (it->loc != loc) return true;
    return false;
}

// What an exact search of index i finds: the model's first entry of the key.
// The independent descent over the tree on disk must agree; a removed entry
// can leave a separator that sends it into the leaf left of the key's entries,
// from where it goes on to the next leaf (counted).
std::optional<int32_t> RecordModel::exact(int i, const Bytes& key) {
    const IndexImage& t = tree(kIx[i].l);
    const Descent d = t.descend(kIx[i].nl, key.data(), 0, 's');
    EXPECT_GE(d.leaf, 0) << "the descent found no leaf";
    std::optional<int32_t> got;
    if (d.leaf >= 0 && d.result == 0) got = t.leaf_entries(kIx[i].nl, d.leaf)[d.pos].loc;
    if (d.stepped) ++sent_left_;
    const auto first = first_equal(i, key);
    EXPECT_EQ(first, got) << "index " << i << ": a search ends on the first entry of its key";
    return first;
}

// After a reusing add: every key that still has entries and equals a branch
// entry no longer in any leaf (the copy its removal left) is found by exact
// lookup, by a partial search on the whole key, and by the duplicate test of
// an add whose key equals it in that index alone.
void RecordModel::check_copied_keys() {
    if (checking_copies_) return;
    checking_copies_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{checking_copies_};
    for (int i = 0; i < kIndexes; ++i) {
        const int16_t l = kIx[i].l, nl = kIx[i].nl;
        const Segs& segs = *kIx[i].segs;
        // The copies' keys, each once, a few of them drawn at random.
        std::vector<Bytes> keys;
        for (const TreeEntry& c : tree(l).branch_entries(nl))
            if (!ix_[i].count(Entry{c.key, c.loc}) && first_equal(i, c.key) &&
                std::none_of(keys.begin(), keys.end(),
                             [&](const Bytes& k) { return compare_key(segs, k.data(), c.key.data()) == 0; }))
                keys.push_back(c.key);
        std::shuffle(keys.begin(), keys.end(), rng_);
        if (keys.size() > 4) keys.resize(4);
        for (const Bytes& key : keys) {
            ++copied_keys_;
            const auto want = first_equal(i, key);
            Bytes buf(kSize);
            int16_t del = -1;
            EXPECT_EQ(ZRGETI(k_, l, nl, key.data(), buf.data(), &del, hh_), 0) << "index " << i;
            expect_record(buf, del, *want);
            set_cursor(i, *want);
            del = -1;
            EXPECT_EQ(ZRGETIP(k_, l, nl, key.data(), static_cast<int16_t>(segs.size()), segs.back().size,
                              buf.data(), &del, hh_),
                      0)
                << "index " << i;
            expect_record(buf, del, *want);
            set_cursor(i, *want);
            Bytes r = make_record(false);
            uint32_t at = 0;
            for (const auto& seg : segs) {
                std::memcpy(&r[seg.offset], &key[at], seg.size);
                at += seg.size;
            }
            const size_t refused = refused_;
            do_add(r, 'n');
            if (::testing::Test::HasFailure()) return;
            EXPECT_EQ(refused_, refused + 1) << "index " << i << ": an add of a key it holds is refused";
        }
    }
}

// Whether the deleted record at `loc` can be reused: in every index its entry
// shares its leaf with another entry.
bool RecordModel::fits(int32_t loc) {
    bool ok = true;
    for (int i = 0; i < kIndexes; ++i) {
        const Bytes key = key_of(*kIx[i].segs, recs_[loc].data.data());
        const Descent d = tree(kIx[i].l).descend(kIx[i].nl, key.data(), loc, 'k');
        EXPECT_EQ(d.result, 0) << "the entry of deleted record " << rec_of(loc) << " is missing from index " << i;
        if (d.result != 0 || d.count < 2) ok = false;
    }
    return ok;
}

int32_t RecordModel::next_deleted_after(int32_t loc) const {
    if (delrec_ == 0) return -1;
    for (auto it = recs_.upper_bound(loc); it != recs_.end(); ++it)
        if (it->second.deleted) return it->first;
    return -1;
}

// The outcome of an add, decided before the call; the search for a reusable
// record moves the candidate on as the add does.
RecordModel::Plan RecordModel::plan_add(const Bytes& data, char dup) {
    if (dup != 'y' && dup != 'Y')
        for (int i = 0; i < kIndexes; ++i)
            if (exact(i, key_of(*kIx[i].segs, data.data()))) return {ZR_DUPLICATE_KEY, false, 0};
    if (reuse_)
        while (owrec_ > 0) {
            if (recs_.at(owrec_).deleted && fits(owrec_)) return {0, true, owrec_};
            owrec_ = next_deleted_after(owrec_);
        }
    return {0, false, nextdata_};
}

void RecordModel::commit_add(const Plan& p, const Bytes& data) {
    const int32_t loc = p.loc;
    if (p.reuse) {
        for (int i = 0; i < kIndexes; ++i) {
            EXPECT_EQ(ix_[i].erase(Entry{img_[i][loc], loc}), 1u);
        }
        --delrec_;
        ++reused_;
    } else {
        locs_.push_back(loc);
        nextdata_ += kSize + 3;
        ++appended_;
    }
    recs_[loc] = {data, false};
    for (int i = 0; i < kIndexes; ++i) {
        Entry e{key_of(*kIx[i].segs, data.data()), loc};
        img_[i][loc] = e.key;
        ix_[i].insert(e);
        set_cursor(i, loc);
    }
    currec_ = rec_of(loc);
    if (p.reuse) owrec_ = delrec_ > 0 ? next_deleted_after(loc) : -1;
    trees_changed();
}

void RecordModel::mark(int32_t loc, bool del) {
    recs_[loc].deleted = del;
    delrec_ += del ? 1 : -1;
    if (del) {
        if (reuse_ && (owrec_ <= 0 || owrec_ > loc)) owrec_ = loc;
    } else if (reuse_ && owrec_ == loc) {
        owrec_ = next_deleted_after(loc);
    }
}

// ---------------------------------------------------------------- checks

void RecordModel::expect_record(const Bytes& buf, int16_t del, int32_t loc) {
    const Rec& r = recs_[loc];
    EXPECT_EQ(buf, r.data) << "record " << rec_of(loc);
    EXPECT_EQ(del, r.deleted ? 1 : 0) << "record " << rec_of(loc);
}

void RecordModel::check_counters() {
    int32_t numrec = -1, delrec = -1, size = 0, currec = -1, fields = -1;
    ASSERT_EQ(ZRSTATD(k_, &numrec, &delrec, &size, &currec, &fields, hh_), 0);
    EXPECT_EQ(numrec, static_cast<int32_t>(recs_.size()));
    EXPECT_EQ(delrec, delrec_);
    EXPECT_EQ(size, kSize);
    EXPECT_EQ(fields, 0);
    if (currec_) {
        EXPECT_EQ(currec, *currec_);
    }
}

void RecordModel::probe_ci(int i) {
    Bytes buf(kSize);
    int16_t del = -1;
    const int16_t s = ZRGETCI(k_, kIx[i].l, kIx[i].nl, buf.data(), &del, hh_);
    if (!cur_[i]) {
        EXPECT_EQ(s, ZR_NO_CURRENT_KEY) << "index " << i;
        return;
    }
    EXPECT_EQ(s, 0) << "index " << i;
    expect_record(buf, del, *cur_[i]);
}

// One step of a cursor, to the model's neighbour; at either end the cursor
// stays on the last or first entry and the call says so.
void RecordModel::step(int i, int dir) {
    Bytes buf(kSize);
    int16_t del = -1;
    const int16_t s = dir > 0 ? ZRGETNI(k_, kIx[i].l, kIx[i].nl, buf.data(), &del, hh_)
                              : ZRGETPI(k_, kIx[i].l, kIx[i].nl, buf.data(), &del, hh_);
    if (!cur_[i]) {
        EXPECT_EQ(s, ZR_NO_CURRENT_KEY);
        return;
    }
    const EntrySet& set = ix_[i];
    auto it = set.find(Entry{img_[i][*cur_[i]], *cur_[i]});
    ASSERT_NE(it, set.end());
    int16_t want = 0;
    if (dir > 0) {
        if (std::next(it) == set.end()) want = ZR_END_OF_INDEX;
        else ++it;
    } else {
        if (it == set.begin()) want = ZR_BEGIN_OF_INDEX;
        else --it;
    }
    EXPECT_EQ(s, want) << "index " << i << (dir > 0 ? " next" : " previous") << " from record " << rec_of(*cur_[i]);
    expect_record(buf, del, it->loc);
    cur_[i] = it->loc;
}

// A few steps either way from a cursor: they prove the path it keeps is the
// real one, also just after splits.
void RecordModel::walk_around(int i) {
    probe_ci(i);
    for (int dir : {1, 1, -1, -1, -1, 1}) step(i, dir);
}

// After a refused add every cursor behaves as before it.
void RecordModel::cursors_kept() {
    for (int i = 0; i < kIndexes; ++i) probe_ci(i);
    step(static_cast<int>(rnd(kIndexes)), coin(50) ? 1 : -1);
}

void RecordModel::set_current(int32_t loc) {
    Bytes buf(kSize);
    int16_t del = -1;
    ASSERT_EQ(ZRGETD(k_, rec_of(loc), buf.data(), &del, hh_), 0);
    expect_record(buf, del, loc);
    currec_ = rec_of(loc);
}

// Puts cursor i on a record's own entry through the data cursor (or keeps the
// cursor where it is, now and then).
void RecordModel::place_cursor(int i, int want, bool force) {
    if (!force && cur_[i] && coin(50)) return;
    const int32_t loc = pick_loc(want);
    set_current(loc);
    Bytes data(kSize), image(zrtest::key_bytes(*kIx[i].segs) + 4);
    int32_t rec = -1;
    ASSERT_EQ(ZRSETI2D(k_, kIx[i].l, kIx[i].nl, data.data(), image.data(), &rec, hh_), 0);
    EXPECT_EQ(rec, rec_of(loc));
    EXPECT_EQ(data, recs_[loc].data);
    Bytes want_image = key_of(*kIx[i].segs, recs_[loc].data.data());
    want_image.resize(want_image.size() + 4);
    put_le32(&want_image[want_image.size() - 4], loc);
    EXPECT_EQ(image, want_image);
    set_cursor(i, loc);
}

// A whole walk of index i, forwards or backwards, deleted records included;
// past the end the call keeps reporting the end with the last record read.
void RecordModel::walk(int i, int dir) {
    Bytes buf(kSize);
    int16_t del = -1;
    const int16_t l = kIx[i].l, nl = kIx[i].nl;
    int16_t s = dir > 0 ? ZRGETFI(k_, l, nl, buf.data(), &del, hh_) : ZRGETLI(k_, l, nl, buf.data(), &del, hh_);
    if (ix_[i].empty()) {
        EXPECT_EQ(s, recs_.empty() ? ZR_NO_RECORDS : ZR_NO_CURRENT_KEY);
        return;
    }
    std::vector<int32_t> order;
    for (const Entry& e : ix_[i]) order.push_back(e.loc);
    if (dir < 0) std::reverse(order.begin(), order.end());
    ASSERT_EQ(s, 0);
    expect_record(buf, del, order[0]);
    if (!ret_[i]) { // the first and last records are found, no cursor is kept
        EXPECT_EQ(dir > 0 ? ZRGETNI(k_, l, nl, buf.data(), &del, hh_) : ZRGETPI(k_, l, nl, buf.data(), &del, hh_),
                  ZR_NO_CURRENT_KEY);
        return;
    }
    for (size_t n = 1; n < order.size(); ++n) {
        s = dir > 0 ? ZRGETNI(k_, l, nl, buf.data(), &del, hh_) : ZRGETPI(k_, l, nl, buf.data(), &del, hh_);
        ASSERT_EQ(s, 0) << "index " << i << " walk " << dir << " at entry " << n << " of " << order.size();
        ASSERT_EQ(buf, recs_[order[n]].data) << "index " << i << " walk " << dir << " at entry " << n;
        ASSERT_EQ(del, recs_[order[n]].deleted ? 1 : 0);
    }
    for (int again = 0; again < 2; ++again) {
        s = dir > 0 ? ZRGETNI(k_, l, nl, buf.data(), &del, hh_) : ZRGETPI(k_, l, nl, buf.data(), &del, hh_);
        EXPECT_EQ(s, dir > 0 ? ZR_END_OF_INDEX : ZR_BEGIN_OF_INDEX);
        expect_record(buf, del, order.back());
    }
    cur_[i] = order.back();
}

// The tree on disk keeps its rules and holds exactly the model's entries.
void RecordModel::check_tree(int i) {
    const IndexImage& t = tree(kIx[i].l);
    const IndexImage::Desc d = t.desc(kIx[i].nl);
    ASSERT_EQ(d.segs.size(), kIx[i].segs->size());
    EXPECT_EQ(d.order, kIx[i].order * 2);
    uint16_t order = 0, nodesize = 0;
    char ret = 0;
    _zrkeys keys{};
    ASSERT_EQ(ZRSTATI(k_, kIx[i].l, kIx[i].nl, &order, &nodesize, &ret, &keys, hh_), 0);
    EXPECT_EQ(order, kIx[i].order);
    EXPECT_EQ(nodesize, d.nodesize);
    EXPECT_EQ(ret, ret_[i] ? 'y' : 'n');
    ASSERT_EQ(keys.numkey, static_cast<int16_t>(kIx[i].segs->size()));
    for (size_t j = 0; j < kIx[i].segs->size(); ++j) {
        EXPECT_EQ(keys.keytype[j], (*kIx[i].segs)[j].type);
        EXPECT_EQ(keys.keysize[j], (*kIx[i].segs)[j].size);
        EXPECT_EQ(keys.offset[j], (*kIx[i].segs)[j].offset);
    }
    std::vector<TreeEntry> got;
    int depth = 0, leaves = 0;
    const std::string err = t.check(kIx[i].nl, &got, &depth, &leaves);
    ASSERT_EQ(err, "") << "index " << i;
    depth_[i] = depth;
    ASSERT_EQ(got.size(), ix_[i].size()) << "index " << i;
    size_t n = 0;
    for (const Entry& e : ix_[i]) {
        ASSERT_EQ(got[n].loc, e.loc) << "index " << i << " entry " << n;
        ASSERT_EQ(got[n].key, e.key) << "index " << i << " entry " << n;
        ++n;
    }
}

// A tree built anew by insertions alone: the strict rules of the independent
// checker hold (every separator the greatest entry of its left subtree, nodes
// as full as splits leave them, empty slots cleared), the entries are the
// model's, and the nodes of the file's indexes fill exactly the bytes from the
// first node on up to where the next node goes: the roots were laid out afresh
// and nothing of the old trees is referenced.
void RecordModel::check_rebuilt(int16_t l) {
    const Bytes file = read_file(view_of(l));
    const _zrinval* iv = zr::index_file(hh_, k_, l);
    ASSERT_NE(iv, nullptr);
    std::vector<std::pair<int32_t, int32_t>> nodes; // address, size
    for (int i = 0; i < kIndexes; ++i) {
        if (kIx[i].l != l) continue;
        const zrtest::TreeReport rep = zrtest::check_index(file, kIx[i].nl, {});
        ASSERT_TRUE(rep.ok) << "index " << i << ": " << rep.error;
        ASSERT_EQ(rep.entries.size(), ix_[i].size()) << "index " << i;
        size_t n = 0;
        for (const Entry& e : ix_[i]) {
            ASSERT_EQ(rep.entries[n].loc, e.loc) << "index " << i << " entry " << n;
            ASSERT_EQ(rep.entries[n].key, e.key) << "index " << i << " entry " << n;
            ++n;
        }
        for (int32_t a : rep.nodes) nodes.emplace_back(a, iv->_id[kIx[i].nl]->_ind.nodesize);
    }
    std::sort(nodes.begin(), nodes.end());
    int32_t at = zr::kFirstNodePos;
    for (const auto& [addr, size] : nodes) {
        ASSERT_EQ(addr, at) << "index file " << l << ": a gap or an overlap among the rebuilt nodes";
        at += size;
    }
    EXPECT_EQ(at, iv->nextnode) << "index file " << l;
}

void RecordModel::phase() {
    check_counters();
    // Storage order, deleted records included.
    Bytes buf(kSize);
    int16_t del = -1;
    int16_t s = ZRGETFD(k_, buf.data(), &del, hh_);
    if (recs_.empty()) {
        EXPECT_EQ(s, ZR_EMPTY_FIRST);
    } else {
        bool first = true;
        for (const auto& [loc, r] : recs_) {
            if (!first) s = ZRGETND(k_, buf.data(), &del, hh_);
            first = false;
            ASSERT_EQ(s, 0) << "record " << rec_of(loc);
            expect_record(buf, del, loc);
        }
        EXPECT_EQ(ZRGETND(k_, buf.data(), &del, hh_), ZR_LAST_RECORD);
        currec_ = static_cast<int32_t>(recs_.size());
    }
    for (int i = 0; i < kIndexes; ++i) {
        check_tree(i);
        walk(i, 1);
        walk(i, -1);
        if (::testing::Test::HasFailure()) return;
    }
    for (int n = 0; n < 40 && !locs_.empty(); ++n) op_get();
    for (int n = 0; n < 40 && !locs_.empty(); ++n) op_partial(n % 2 == 1);
    for (int n = 0; n < 15 && !locs_.empty(); ++n) op_sync(n % kIndexes);
}

// ---------------------------------------------------------------- operations

void RecordModel::do_add(const Bytes& data, char dup) {
    const Plan p = plan_add(data, dup);
    const int16_t s = ZRADD(k_, data.data(), 0, dup, hh_);
    ASSERT_EQ(s, p.status) << "add with duprec " << dup;
    if (s == ZR_DUPLICATE_KEY) {
        ++refused_;
        cursors_kept();
        return;
    }
    commit_add(p, data);
    check_counters();
    for (int i = 0; i < kIndexes; ++i) walk_around(i);
    if (p.reuse) check_copied_keys();
}

// An add whose key in one index equals an entry's (of a live or a deleted record).
void RecordModel::op_add_colliding() {
    Bytes r = make_record(false);
    const int i = static_cast<int>(rnd(kIndexes));
    const Bytes& key = img_[i][pick_loc(-1)];
    uint32_t at = 0;
    for (const auto& s : *kIx[i].segs) {
        std::memcpy(&r[s.offset], &key[at], s.size);
        at += s.size;
    }
    scramble_tails(*kIx[i].segs, r.data(), false);
    do_add(r, coin(25) ? 'Y' : 'n');
}

void RecordModel::op_mark_by_number(bool del) {
    const int32_t loc = pick_loc(want_for(del));
    const bool was = recs_[loc].deleted;
    const int16_t s = del ? ZRDELD(k_, rec_of(loc), hh_) : ZRUNDELD(k_, rec_of(loc), hh_);
    const int16_t want = was == del ? (del ? ZR_ALREADY_DELETED : ZR_NOT_DELETED) : 0;
    EXPECT_EQ(s, want);
    if (want == 0) {
        mark(loc, del);
        currec_ = rec_of(loc);
    }
    check_counters();
}

void RecordModel::op_mark_current(bool del) {
    const int32_t loc = pick_loc(want_for(del));
    set_current(loc);
    const bool was = recs_[loc].deleted;
    const int16_t s = del ? ZRDELCD(k_, hh_) : ZRUDELCD(k_, hh_);
    const int16_t want = was == del ? (del ? ZR_CURRENT_DELETED : ZR_CURRENT_NOT_DELETED) : 0;
    EXPECT_EQ(s, want);
    if (want == 0) mark(loc, del);
    check_counters();
}

void RecordModel::op_mark_by_key(bool del) {
    const int i = static_cast<int>(rnd(kIndexes));
    Bytes key = img_[i][pick_loc(want_for(del))];
    scramble_tails(*kIx[i].segs, key.data(), true);
    const auto target = exact(i, key);
    const int16_t s = del ? ZRDELI(k_, kIx[i].l, kIx[i].nl, key.data(), hh_)
                          : ZRUNDELI(k_, kIx[i].l, kIx[i].nl, key.data(), hh_);
    if (!target) {
        EXPECT_EQ(s, ZR_KEY_NOT_FOUND);
        cur_[i].reset();
        return;
    }
    set_cursor(i, *target);
    const int16_t want =
        recs_[*target].deleted == del ? (del ? ZR_KEY_RECORD_DELETED : ZR_KEY_RECORD_NOT_DELETED) : 0;
    EXPECT_EQ(s, want);
    if (want == 0) mark(*target, del);
    check_counters();
}

void RecordModel::op_mark_by_cursor(bool del) {
    const int i = static_cast<int>(rnd(kIndexes));
    place_cursor(i, want_for(del));
    const int16_t s = del ? ZRDELCI(k_, kIx[i].l, kIx[i].nl, hh_) : ZRUDELCI(k_, kIx[i].l, kIx[i].nl, hh_);
    if (!cur_[i]) {
        EXPECT_EQ(s, ZR_NO_CURRENT_KEY);
        return;
    }
    const int32_t loc = *cur_[i];
    const int16_t want =
        recs_[loc].deleted == del ? (del ? ZR_CURSOR_KEY_DELETED : ZR_CURSOR_KEY_NOT_DELETED) : 0;
    EXPECT_EQ(s, want);
    if (want == 0) mark(loc, del);
    check_counters();
    probe_ci(i); // the cursor stays
}

void RecordModel::op_update(Way way) {
    static const int16_t deleted_status[] = {ZR_UPDATE_DELETED, ZR_UPCD_DELETED, ZR_UPI_DELETED, ZR_UPCI_DELETED};
    static const char* const name[] = {"ZRUPD", "ZRUPCD", "ZRUPI", "ZRUPCI"};
    const int16_t ind = static_cast<int16_t>(rnd(3));
    const int i = static_cast<int>(rnd(kIndexes));
    const int16_t l = kIx[i].l, nl = kIx[i].nl;
    const int want_state = coin(85) ? 0 : 1;
    int32_t loc = pick_loc(want_state);
    Bytes key = img_[i][loc];
    scramble_tails(*kIx[i].segs, key.data(), true);
    if (way == current) set_current(loc);
    if (way == by_cursor) {
        place_cursor(i, want_state);
        if (::testing::Test::HasFailure()) return;
        if (!cur_[i]) {
            const Bytes data = make_record(false);
            int16_t del;
            EXPECT_EQ(ZRUPCI(k_, l, nl, data.data(), kSize, &del, nullptr, ind, hh_), ZR_NO_CURRENT_KEY);
            return;
        }
        loc = *cur_[i];
    }
    if (way == by_key) {
        const auto target = exact(i, key);
        if (!target) {
            Bytes data = make_record(false);
            int16_t del;
            EXPECT_EQ(ZRUPI(k_, l, nl, key.data(), data.data(), kSize, &del, nullptr, ind, hh_), ZR_KEY_NOT_FOUND);
            cur_[i].reset();
            return;
        }
        loc = *target;
        set_cursor(i, loc);
    }
    const Rec old = recs_[loc];
    const Bytes data = changed_copy(old.data);
    const bool changed = key_changed(old.data, data);

    // A move that refuses duplicates is refused before anything is written
    // when a key it changes is another record's, live or deleted.
    bool taken = false;
    for (int j = 0; j < kIndexes && ind == 1; ++j)
        taken = taken || (key_changed_in(kIx[j], old.data, data) &&
                          other_has_key(j, key_of(*kIx[j].segs, data.data()), loc));
    int16_t want;
    Plan plan{0, false, 0};
    bool moving = false;
    if (changed && ind <= 0) want = ZR_KEY_CHANGED;
    else if (old.deleted) want = deleted_status[way];
    else if (!changed) want = 0;
    else if (taken) want = ZR_DUPLICATE_KEY;
    else {
        moving = true;
        mark(loc, true);
        if (way == by_number) currec_ = rec_of(loc);
        plan = plan_add(data, 'y');
        want = plan.status ? plan.status : int16_t{ZR_MOVED};
    }

    Bytes dum(kSize, 0xAA);
    int16_t del = -1;
    int16_t s = 0;
    switch (way) {
    case by_number: s = ZRUPD(k_, rec_of(loc), data.data(), 0, &del, dum.data(), ind, hh_); break;
    case current: s = ZRUPCD(k_, data.data(), 7, &del, dum.data(), ind, hh_); break;
    case by_key: s = ZRUPI(k_, l, nl, key.data(), data.data(), kSize, &del, dum.data(), ind, hh_); break;
    case by_cursor: s = ZRUPCI(k_, l, nl, data.data(), -1, &del, dum.data(), ind, hh_); break;
    }
    ASSERT_EQ(s, want) << name[way] << " ind " << ind << (changed ? " key changed" : " same keys")
                       << (old.deleted ? " on a deleted record" : "");
    EXPECT_EQ(del, old.deleted ? 1 : 0);
    EXPECT_EQ(dum, old.data) << "the work buffer holds the old record";
    if (want == 0) {
        ++in_place_;
        recs_[loc].data = data;
        if (way == by_number) currec_ = rec_of(loc);
    }
    if (want == ZR_DUPLICATE_KEY) {
        ++move_refused_;
        cursors_kept();
    }
    if (moving) {
        ++moved_;
        commit_add(plan, data);
        for (int j = 0; j < kIndexes; ++j) walk_around(j);
        if (plan.reuse) check_copied_keys();
    }
    check_counters();
}

void RecordModel::op_get() {
    const int i = static_cast<int>(rnd(kIndexes));
    Bytes key;
    if (coin(70)) {
        key = img_[i][pick_loc(-1)];
        scramble_tails(*kIx[i].segs, key.data(), true);
    } else {
        key = random_key(i);
    }
    const auto target = exact(i, key);
    Bytes buf(kSize);
    int16_t del = -1;
    const int16_t s = ZRGETI(k_, kIx[i].l, kIx[i].nl, key.data(), buf.data(), &del, hh_);
    if (target) {
        EXPECT_EQ(s, 0);
        expect_record(buf, del, *target);
        set_cursor(i, *target);
    } else {
        EXPECT_EQ(s, ZR_KEY_NOT_FOUND);
        cur_[i].reset();
        probe_ci(i);
    }
}

// A partial key on the string index or the composite one, taken from an entry
// (perhaps changed in its last byte or cut short by a zero) or drawn at random.
void RecordModel::op_partial(bool nearest) {
    const int i = coin(50) ? 1 : 2;
    const Segs& segs = *kIx[i].segs;
    const int16_t l = kIx[i].l, nl = kIx[i].nl;
    const int numkeys = (i == 2 && coin(30)) ? 2 : 1;
    const int last_size = segs[numkeys - 1].size;
    const int lklen = 1 + static_cast<int>(rnd(static_cast<uint32_t>(last_size)));
    Bytes key = coin(70) ? img_[i][pick_loc(-1)] : random_key(i);
    if (segs[numkeys - 1].type == 's') {
        const uint32_t at = numkeys == 1 ? 0 : segs[0].size;
        if (coin(30)) key[at + lklen - 1] = static_cast<uint8_t>(key[at + lklen - 1] + (coin(50) ? 1 : -1));
        if (coin(20)) key[at + rnd(static_cast<uint32_t>(lklen))] = 0;
    }
    // By the tree.
    const IndexImage& t = tree(l);
    const Descent d = t.descend(nl, key.data(), 0, nearest ? 'p' : 's', numkeys, lklen);
    ASSERT_GE(d.leaf, 0);
    const std::vector<TreeEntry> leaf = t.leaf_entries(nl, d.leaf);
    // By the model: the first entry that begins so, the last one below.
    std::optional<int32_t> first_match, last_below;
    for (const Entry& e : ix_[i]) {
        const int c = compare_key(segs, key.data(), e.key.data(), numkeys, lklen);
        if (c == 0 && !first_match) first_match = e.loc;
        if (c > 0) last_below = e.loc;
    }
    Bytes buf(kSize);
    int16_t del = -1;
    if (!nearest) {
        std::optional<int32_t> got;
        if (d.result == 0) got = leaf[d.pos].loc;
        if (d.stepped) ++sent_left_;
        EXPECT_EQ(got, first_match) << "the first entry that begins with a partial key";
        const int16_t s = ZRGETIP(k_, l, nl, key.data(), static_cast<int16_t>(numkeys), static_cast<uint16_t>(lklen),
                                  buf.data(), &del, hh_);
        if (got) {
            EXPECT_EQ(s, 0);
            expect_record(buf, del, *got);
            set_cursor(i, *got);
        } else {
            EXPECT_EQ(s, ZR_PARTIAL_NOT_FOUND);
            cur_[i].reset();
            probe_ci(i);
        }
        return;
    }
    int16_t want;
    int32_t at;
    if (d.result == 0 || d.result == 1) {
        want = static_cast<int16_t>(d.result);
        at = leaf[d.pos].loc;
    } else {
        auto it = ix_[i].find(Entry{leaf[d.pos].key, leaf[d.pos].loc});
        ASSERT_NE(it, ix_[i].end());
        if (it == ix_[i].begin()) {
            want = ZR_PARTIAL_FIRST;
            at = it->loc;
        } else {
            want = ZR_PARTIAL_BELOW;
            at = std::prev(it)->loc;
        }
    }
    const int16_t model_want = first_match ? 0 : (last_below ? 1 : 2);
    const int32_t model_at = first_match ? *first_match : (last_below ? *last_below : ix_[i].begin()->loc);
    if (d.stepped) ++sent_left_;
    EXPECT_EQ(want, model_want) << "the nearest-entry search";
    EXPECT_EQ(at, model_at) << "the nearest-entry search";
    const int16_t s = ZRGETIPP(k_, l, nl, key.data(), static_cast<int16_t>(numkeys), static_cast<uint16_t>(lklen),
                               buf.data(), &del, hh_);
    if (!ret_[i] && d.result == -1) { // the step back needs a cursor
        EXPECT_EQ(s, ZR_NO_CURRENT_KEY);
        cur_[i].reset();
        return;
    }
    EXPECT_EQ(s, want) << "numkeys " << numkeys << " lklen " << lklen;
    expect_record(buf, del, at);
    set_cursor(i, at);
}

// The index cursor to a record's entry and back to the data cursor.
void RecordModel::op_sync(int i) {
    place_cursor(i, -1, true);
    if (coin(50)) step(i, coin(50) ? 1 : -1);
    int32_t rec = -1;
    if (!cur_[i]) {
        EXPECT_EQ(ZRSETD2I(k_, kIx[i].l, kIx[i].nl, &rec, hh_), ZR_NO_CURRENT_KEY);
        return;
    }
    ASSERT_EQ(ZRSETD2I(k_, kIx[i].l, kIx[i].nl, &rec, hh_), 0);
    EXPECT_EQ(rec, rec_of(*cur_[i]));
    currec_ = rec;
    Bytes buf(kSize);
    int16_t del = -1;
    EXPECT_EQ(ZRGETCD(k_, buf.data(), &del, hh_), 0);
    expect_record(buf, del, *cur_[i]);
    check_counters();
}

// Opens both index files, each index with a cursor or now and then without.
void RecordModel::open_indexes() {
    char flags[kIndexes];
    for (int i = 0; i < kIndexes; ++i) {
        ret_[i] = coin(75);
        flags[i] = ret_[i] ? (coin(50) ? 'y' : 'Y') : (coin(50) ? 'n' : 'N');
    }
    char r0[] = {flags[0], flags[1], 0}, r1[] = {flags[2], 0};
    ASSERT_EQ(ZROPENI(k_, "i0", r0, hh_), 0);
    ASSERT_EQ(ZROPENI(k_, "i1", r1, hh_), 1);
    for (auto& c : cur_) c.reset();
    roots_pending_[0] = roots_pending_[1] = false; // closing wrote the descriptors
    trees_changed();
}

void RecordModel::reopen_indexes() {
    ASSERT_EQ(ZRCLOSEI(k_, 0, hh_), 0);
    ASSERT_EQ(ZRCLOSEI(k_, 1, hh_), 0);
    open_indexes();
    for (int i = 0; i < kIndexes; ++i) probe_ci(i);
}

void RecordModel::reopen_data() {
    ASSERT_EQ(ZRCLOSED(k_, hh_), 0);
    ASSERT_EQ(k_ = ZROPEND("d", hh_), 0);
    open_indexes();
    owrec_ = -1;
    if (reuse_)
        for (const auto& [loc, r] : recs_)
            if (r.deleted) {
                owrec_ = loc;
                break;
            }
    currec_.reset();
    check_counters();
}

// The model after a purge: the live records move down, in their order, to the
// places right behind each other; the deleted ones and their entries are gone.
// Each rebuilt index has its cursor on the entry inserted last, that of the last
// record (none when no record is left); the data cursor is on record 1.
void RecordModel::purge_renumber(bool index_closed) {
    std::map<int32_t, Rec> recs;
    std::vector<int32_t> locs;
    int32_t at = kFirst;
    for (const int32_t loc : locs_) {
        const Rec& r = recs_.at(loc);
        if (r.deleted) continue;
        recs[at] = r;
        locs.push_back(at);
        at += kSize + 3;
    }
    recs_ = std::move(recs);
    locs_ = std::move(locs);
    for (int i = 0; i < kIndexes; ++i) {
        ix_[i].clear();
        img_[i].clear();
        for (const auto& [loc, r] : recs_) {
            Entry e{key_of(*kIx[i].segs, r.data.data()), loc};
            img_[i][loc] = e.key;
            ix_[i].insert(e);
        }
        if (locs_.empty()) cur_[i].reset();
        else set_cursor(i, locs_.back());
    }
    nextdata_ = at;
    delrec_ = 0;
    owrec_ = -1;
    currec_ = 1;
    roots_pending_[0] = true;
    roots_pending_[1] = !index_closed;
    trees_changed();
}

// The index file closed during a purge still holds the old locations; it is
// made again from the records (a file without records gets an empty index).
void RecordModel::rebuild_closed_index() {
    ASSERT_EQ(std::remove("i1"), 0);
    _zrcrind c1[1] = {index_of(kSegsCD, kIx[2].order)};
    Bytes buf(kSize, 0xAA);
    const int16_t s = ZRCRINDD(k_, "i1", 1, c1, buf.data(), hh_);
    if (recs_.empty()) {
        EXPECT_EQ(s, ZR_EMPTY_FIRST);
        EXPECT_FALSE(exists("i1")) << "a failed fill leaves no index file";
        c1[0] = index_of(kSegsCD, kIx[2].order);
        ASSERT_EQ(ZRCRIND(k_, "i1", 1, c1, hh_), 1);
        cur_[2].reset();
    } else {
        ASSERT_EQ(s, 1);
        expect_record(buf, 0, locs_.back()); // the buffer holds the last record read
        cur_[2] = locs_.back();
        currec_ = static_cast<int32_t>(recs_.size());
    }
    ret_[2] = true;
    roots_pending_[1] = false; // its descriptors were written as it was made
    trees_changed();
}

void RecordModel::op_purge(bool close_index) {
    const bool nothing = delrec_ == 0;
    if (nothing) close_index = false;
    if (close_index) {
        ASSERT_EQ(ZRCLOSEI(k_, 1, hh_), 0);
    }
    const Bytes data_before = read_file("d"), i0_before = read_file("i0"), i1_before = read_file("i1");
    // With auto-update every node write is flushed: kept to small files.
    const bool auto_update = (locs_.size() < 120 || auto_purges_ == 0) && coin(50);
    if (auto_update && !nothing) ++auto_purges_;
    if (auto_update) {
        ASSERT_EQ(ZRAUTOUP('y', hh_), 0);
    }
    Bytes work(kSize);
    int32_t removed = -77;
    const int16_t s = ZRPURGE(k_, work.data(), &removed, hh_);
    if (auto_update) {
        ASSERT_EQ(ZRAUTOUP('n', hh_), 0);
    }
    if (nothing) {
        // Nothing to remove: nothing changes, not the files, the counters or a cursor.
        ++nothing_to_purge_;
        ASSERT_EQ(s, ZR_NOTHING_TO_PURGE);
        EXPECT_EQ(removed, -77);
        EXPECT_EQ(read_file("d"), data_before);
        EXPECT_EQ(read_file("i0"), i0_before);
        EXPECT_EQ(read_file("i1"), i1_before);
        check_counters();
        for (int i = 0; i < kIndexes; ++i) probe_ci(i);
        return;
    }
    ASSERT_EQ(s, 0);
    EXPECT_EQ(removed, delrec_);
    ++purges_;
    purged_ += removed;
    if (close_index) {
        ++closed_purges_;
        EXPECT_EQ(read_file("i1"), i1_before) << "a closed index file is not touched";
    }
    purge_renumber(close_index);

    // The file ends right behind the last record; with auto-update the
    // counters are on disk already.
    const Bytes data_after = read_file("d");
    EXPECT_EQ(static_cast<int64_t>(data_after.size()), nextdata_);
    if (auto_update && data_after.size() >= 24) {
        EXPECT_EQ(Bytes(data_after.begin() + 4, data_after.begin() + 24),
                  zrtest::header_bytes(static_cast<int32_t>(recs_.size()), 0, kSize, nextdata_, 0));
    }
    check_counters();
    Bytes buf(kSize);
    int16_t del = -1;
    const int16_t cd = ZRGETCD(k_, buf.data(), &del, hh_);
    if (recs_.empty()) {
        EXPECT_NE(cd, 0) << "no record to stand on";
    } else {
        EXPECT_EQ(cd, 0);
        expect_record(buf, del, locs_.front());
    }
    for (int i = 0; i < kIndexes; ++i)
        if (kIx[i].l == 0 || !close_index) probe_ci(i);
    check_rebuilt(0);
    if (HasFailure()) return;
    if (close_index) rebuild_closed_index();
    if (HasFailure()) return;
    check_rebuilt(1);
    if (HasFailure()) return;

    // Nothing is deleted now: a second purge changes nothing.
    op_purge(false);
    if (HasFailure()) return;
    phase();
    if (HasFailure()) return;
    // Closing writes the rebuilt descriptors: the files alone then show the same trees.
    if (coin(50)) {
        reopen_indexes();
        for (int i = 0; i < kIndexes; ++i) check_tree(i);
    }
}

// Every record deleted, then purged with an index file closed: the file keeps
// its field table only, every index is an empty root and no cursor stands anywhere.
void RecordModel::op_purge_everything() {
    for (const int32_t loc : locs_) {
        if (recs_[loc].deleted) continue;
        ASSERT_EQ(ZRDELD(k_, rec_of(loc), hh_), 0);
        mark(loc, true);
        currec_ = rec_of(loc);
    }
    op_purge(true);
    EXPECT_TRUE(recs_.empty());
    EXPECT_EQ(read_file("d").size(), static_cast<size_t>(kFirst));
}

void RecordModel::run() {
    const Config cfg = GetParam();
    rng_.seed(cfg.seed);
    reuse_ = cfg.reuse;
    ix_.clear();
    for (const IndexDef& d : kIx) ix_.emplace_back(EntryLess{d.segs});
    hh_ = ZRINIT();
    ASSERT_GE(hh_, 0);
    ZRDELOW(reuse_ ? 'y' : 'n', hh_);
    ASSERT_EQ(k_ = ZRCRDATA("d", kSize, 0, nullptr, hh_), 0);
    _zrcrind c0[2] = {index_of(kSegsA, kIx[0].order), index_of(kSegsB, kIx[1].order)};
    _zrcrind c1[1] = {index_of(kSegsCD, kIx[2].order)};
    ASSERT_EQ(ZRCRIND(k_, "i0", 2, c0, hh_), 0);
    ASSERT_EQ(ZRCRIND(k_, "i1", 1, c1, hh_), 1);

    enum Op {
        add_fresh, add_colliding, add_narrow, deld, undeld, delcd, udelcd, deli, undeli, delci, udelci, upd, upcd,
        upi, upci, get, partial, nearest, sync, probe, delow, reopen_i, reopen_d, purge, count_
    };
    static const char* const names[] = {"add fresh", "add colliding", "add narrow", "ZRDELD", "ZRUNDELD", "ZRDELCD",
                                        "ZRUDELCD", "ZRDELI", "ZRUNDELI", "ZRDELCI", "ZRUDELCI", "ZRUPD", "ZRUPCD",
                                        "ZRUPI", "ZRUPCI", "ZRGETI", "ZRGETIP", "ZRGETIPP", "sync", "probe",
                                        "ZRDELOW", "reopen indexes", "reopen data", "ZRPURGE"};
    static_assert(sizeof names / sizeof names[0] == count_);
    std::discrete_distribution<int> pick({16, 6, 16, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 3, 2, 2, 2, 3, 1, 1, 1, 0.4});
    for (int n = 1; n <= cfg.steps; ++n) {
        int op = pick(rng_);
        if (n == 60) {
            SCOPED_TRACE("purge of every record");
            op_purge_everything();
            if (HasFailure()) return;
        }
        if (locs_.empty() && op != add_fresh && op != add_narrow) op = add_fresh;
        std::ostringstream where;
        where << "seed " << cfg.seed << " step " << n << " (" << names[op] << ")";
        SCOPED_TRACE(where.str());
        switch (op) {
        case add_fresh: do_add(make_record(false), coin(20) ? 'y' : 'n'); break;
        case add_colliding: op_add_colliding(); break;
        case add_narrow: do_add(make_record(true), 'y'); break;
        case deld: op_mark_by_number(true); break;
        case undeld: op_mark_by_number(false); break;
        case delcd: op_mark_current(true); break;
        case udelcd: op_mark_current(false); break;
        case deli: op_mark_by_key(true); break;
        case undeli: op_mark_by_key(false); break;
        case delci: op_mark_by_cursor(true); break;
        case udelci: op_mark_by_cursor(false); break;
        case upd: op_update(by_number); break;
        case upcd: op_update(current); break;
        case upi: op_update(by_key); break;
        case upci: op_update(by_cursor); break;
        case get: op_get(); break;
        case partial: op_partial(false); break;
        case nearest: op_partial(true); break;
        case sync: op_sync(static_cast<int>(rnd(kIndexes))); break;
        case probe: {
            const int i = static_cast<int>(rnd(kIndexes));
            probe_ci(i);
            step(i, coin(50) ? 1 : -1);
            break;
        }
        case delow:
            reuse_ = !reuse_;
            ZRDELOW(reuse_ ? 'y' : 'n', hh_);
            break;
        case reopen_i: reopen_indexes(); break;
        case reopen_d: reopen_data(); break;
        case purge: op_purge(coin(20) || (closed_purges_ == 0 && n >= cfg.steps / 2)); break;
        }
        if (HasFailure()) return;
        if (n % 250 == 0 || n == cfg.steps) {
            phase();
            if (HasFailure()) return;
        }
    }
    std::cout << "[ model    ] seed " << cfg.seed << ": " << recs_.size() << " records, " << delrec_ << " deleted; "
              << appended_ << " appended, " << reused_ << " reused, " << refused_ << " refused as duplicates; "
              << in_place_ << " updated in place, " << moved_ << " moved, " << move_refused_
               << " moves refused; " << sent_left_ << " searches sent left by a removed separator, " << copied_keys_
              << " keys of removed separators sought; depths " << depth_[0]
              << "/" << depth_[1] << "/" << depth_[2] << "; " << purges_ << " purges (" << closed_purges_
              << " with an index file closed, " << auto_purges_ << " with auto-update) removed " << purged_
              << " records, " << nothing_to_purge_ << " found nothing to remove\n";
    // The run reached what it is for.
    for (int i = 0; i < kIndexes; ++i) EXPECT_GE(depth_[i], 4) << "index " << i;
    EXPECT_GT(reused_, 0);
    EXPECT_GT(refused_, 0);
    EXPECT_GT(moved_, 0);
    EXPECT_GT(move_refused_, 0);
    EXPECT_GT(sent_left_, 0);
    EXPECT_GT(copied_keys_, 0);
    EXPECT_GT(purges_, 0);
    EXPECT_GT(closed_purges_, 0);
    EXPECT_GT(auto_purges_, 0);
}

TEST_P(RecordModel, RandomOperationsMatchTheModel) { run(); }

INSTANTIATE_TEST_SUITE_P(Seeds, RecordModel,
                         ::testing::Values(Config{20240601u, true, 6000}, Config{7u, false, 6000},
                                           Config{99991u, true, 3000}),
                         [](const ::testing::TestParamInfo<Config>& p) {
                             return "seed" + std::to_string(p.param.seed) + (p.param.reuse ? "_reuse" : "_noreuse");
                         });

// ---------------------------------------------------------------- worked cases

// Records of 12 bytes: three 32-bit fields A, B, C at 0, 4 and 8.
Bytes rec12(int32_t a, int32_t b, int32_t c) {
    Bytes r(12);
    put_le32(&r[0], a);
    put_le32(&r[4], b);
    put_le32(&r[8], c);
    return r;
}
int32_t field(const Bytes& r, int off) { return zr::get_le32(&r[static_cast<size_t>(off)]); }
Bytes k32(int32_t v) {
    Bytes k(4);
    put_le32(k.data(), v);
    return k;
}

_zrcrind on_field(uint16_t offset, uint16_t order = 0) { return index_of({{'l', 4, offset}}, order); }

// Records of 12 bytes keyed by a double at 0, a 32-bit serial at 8.
Bytes recd(double key, int32_t serial) {
    Bytes r(12);
    std::memcpy(r.data(), &key, 8);
    put_le32(&r[8], serial);
    return r;
}

struct Counters {
    int32_t numrec = -1, delrec = -1, currec = -1;
    bool operator==(const Counters&) const = default;
};
void PrintTo(const Counters& c, std::ostream* os) {
    *os << "numrec " << c.numrec << ", delrec " << c.delrec << ", currec " << c.currec;
}

class Records : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        hh = ZRINIT();
        ASSERT_GE(hh, 0);
    }
    void create(int32_t size = 12) { ASSERT_EQ(k = ZRCRDATA("d", size, 0, nullptr, hh), 0); }
    int16_t add(const Bytes& r, char dup = 'y', int16_t kk = 0) {
        return ZRADD(kk, r.data(), static_cast<int32_t>(r.size()), dup, hh);
    }
    Counters counters(int16_t kk = 0) {
        Counters c;
        EXPECT_EQ(ZRSTATD(kk, &c.numrec, &c.delrec, nullptr, &c.currec, nullptr, hh), 0);
        return c;
    }
    Bytes get(int32_t rec, int16_t* del, int16_t kk = 0) {
        Bytes r(12);
        EXPECT_EQ(ZRGETD(kk, rec, r.data(), del, hh), 0);
        return r;
    }
    // The record a lookup of index (l, nl) finds for `key`; empty after -13.
    Bytes lookup(int16_t l, int16_t nl, int32_t key, int16_t* del) {
        Bytes r(12);
        const int16_t s = ZRGETI(k, l, nl, k32(key).data(), r.data(), del, hh);
        if (s == ZR_KEY_NOT_FOUND) return {};
        EXPECT_EQ(s, 0);
        return r;
    }
    // Data file d<n> of records keyed by a double (8 bytes, then a serial) with
    // index file i<n> of order 3: n / 2 keys below 1.0, `ones` records of 1.0,
    // the rest of n above it up to 2.0 + n, then the keys of `last`; closed,
    // and where a descent for 1.0 ends in the index file then.
    Descent float_files(int n, int ones, std::initializer_list<double> last) {
        const std::string d = "d" + std::to_string(n), i = "i" + std::to_string(n);
        EXPECT_EQ(k = ZRCRDATA(d.c_str(), 12, 0, nullptr, hh), 0);
        _zrcrind c = index_of({{'d', 8, 0}}, 3);
        EXPECT_EQ(ZRCRIND(k, i.c_str(), 1, &c, hh), 0);
        for (int j = 0; j < n / 2; ++j) EXPECT_EQ(add(recd(0.1 * (j + 1), 10 + j)), 0);
        for (int32_t j = 1; j <= ones; ++j) EXPECT_EQ(add(recd(1.0, j)), 0);
        for (int j = 0; j < n - n / 2; ++j) EXPECT_EQ(add(recd(2.0 + j, 20 + j)), 0);
        int32_t serial = ones;
        for (const double key : last) EXPECT_EQ(add(recd(key, ++serial)), 0);
        ZRCLOSED(k, hh);
        IndexImage img;
        std::string err;
        EXPECT_TRUE(img.load(i, &err)) << err;
        const double one = 1.0;
        return img.descend(0, reinterpret_cast<const uint8_t*>(&one), 0, 's');
    }
    void reopen(int n) {
        const std::string d = "d" + std::to_string(n), i = "i" + std::to_string(n);
        ASSERT_GE(k = ZROPEND(d.c_str(), hh), 0);
        char cursor = 'y';
        ASSERT_EQ(ZROPENI(k, i.c_str(), &cursor, hh), 0);
    }
    // Keys 10 to 50 in an index "i" of order 4, two leaves under the separator
    // 30 (record 3's entry); record 3 deleted and its place taken by `taker`:
    // its entry leaves the left leaf, the separator stays. Reuse is left on.
    void copy_left_behind(int32_t taker) {
        create();
        _zrcrind c = on_field(0, 2);
        ASSERT_EQ(ZRCRIND(k, "i", 1, &c, hh), 0);
        for (int32_t s = 1; s <= 5; ++s) ASSERT_EQ(add(rec12(s * 10, s, 0), 'n'), 0);
        ZRDELOW('y', hh);
        ASSERT_EQ(ZRDELD(k, 3, hh), 0);
        ASSERT_EQ(add(rec12(taker, 6, 0), 'n'), 0);
        ASSERT_EQ(counters().currec, 3) << taker << " takes record 3's place";
    }
    // The entries of the leaf that holds (or would hold) `key` in index nl of `file`.
    int leaf_count(const char* file, int nl, int32_t key) {
        IndexImage img;
        std::string err;
        EXPECT_TRUE(img.load(file, &err)) << err;
        return img.descend(nl, k32(key).data(), 0, 's').count;
    }
    int16_t hh = -1, k = -1;
};

// A client's own memory stays small with five index files open and growing:
// the files' pages are the system's page cache, not the library's, and what
// each file gathers is one bounded buffer. All of it is given back at close.
TEST_F(Records, FiveGrowingIndexFilesKeepTheClientUnderOneMebibyte) {
    create(64);
    for (int16_t l = 0; l < 5; ++l) {
        _zrcrind c = index_of({{'s', 12, static_cast<uint16_t>(l * 12)}});
        const std::string name = "i" + std::to_string(l);
        ASSERT_EQ(ZRCRIND(k, name.c_str(), 1, &c, hh), l);
    }
    const size_t live = zr::os::os_alloc_live();
    zr::os::os_alloc_peak_reset();
    Bytes r(64);
    for (int32_t n = 0; n < 20000; ++n) {
        for (int l = 0; l < 5; ++l) std::snprintf(reinterpret_cast<char*>(&r[l * 12]), 13, "%05d%07d", l, n * 7919 % 20000);
        ASSERT_EQ(add(r, 'n'), 0) << n;
    }
    const size_t most = zr::os::os_alloc_peak() - live;
    EXPECT_LT(most, size_t{1} << 20);
    std::printf("a client with five index files open held %.1f KiB at most\n", most / 1024.0);
    ASSERT_EQ(ZRCLOSED(k, hh), 0);
    EXPECT_LE(zr::os::os_alloc_live(), live);
}

// Delete-reuse: after records 3 and 7 are deleted, the next add takes record
// 3's place, the one after it record 7's, and then the file grows again. The
// old keys are gone from the index, the new ones are there.
TEST_F(Records, ReuseTakesTheDeletedRecordsInTurn) {
    create();
    _zrcrind c = on_field(0);
    ASSERT_EQ(ZRCRIND(k, "i", 1, &c, hh), 0);
    for (int32_t s = 1; s <= 10; ++s) ASSERT_EQ(add(rec12(s * 10, s, 0)), 0);
    ZRDELOW('y', hh);
    ASSERT_EQ(ZRDELD(k, 3, hh), 0);
    ASSERT_EQ(ZRDELD(k, 7, hh), 0);
    struct Step {
        int32_t key, lands, numrec, delrec;
    };
    for (const Step& st : {Step{1000, 3, 10, 1}, Step{2000, 7, 10, 0}, Step{3000, 11, 11, 0}}) {
        SCOPED_TRACE(st.key);
        const Bytes r = rec12(st.key, 100 + st.lands, 0);
        ASSERT_EQ(add(r, 'n'), 0);
        EXPECT_EQ(counters(), (Counters{st.numrec, st.delrec, st.lands}));
        int16_t del = -1;
        EXPECT_EQ(get(st.lands, &del), r);
        EXPECT_EQ(del, 0);
        EXPECT_EQ(lookup(0, 0, st.key, &del), r);
    }
    int16_t del;
    EXPECT_TRUE(lookup(0, 0, 30, &del).empty());
    EXPECT_TRUE(lookup(0, 0, 70, &del).empty());
    std::vector<int32_t> keys;
    Bytes r(12);
    for (int16_t s = ZRGETFI(k, 0, 0, r.data(), &del, hh); s == 0; s = ZRGETNI(k, 0, 0, r.data(), &del, hh))
        keys.push_back(field(r, 0));
    EXPECT_EQ(keys, (std::vector<int32_t>{10, 20, 40, 50, 60, 80, 90, 100, 1000, 2000, 3000}));
    EXPECT_EQ(read_file("d").size(), 24u + 11u * 15u);
}

// The order of events that once let a moving update with ind 1 give a unique
// key a second live record. Keys 10 to 50 fill two leaves under the separator
// 30 (record 3's entry). Record 3 is deleted and its place taken by key 35:
// its entry leaves the left leaf, the separator stays. Record 1 is deleted and
// its place taken by key 30: at the lower location, the new entry sorts after
// the separator and goes into the right leaf, while a search on key 30 alone is
// sent into the left leaf. That search goes on to the next leaf: the lookup,
// the partial search and the duplicate test all find key 30, and the move of
// record 2 to key 30 is refused as a duplicate.
TEST_F(Records, AKeyBehindTheCopyOfARemovedEntryIsFound) {
    ASSERT_NO_FATAL_FAILURE(copy_left_behind(35));
    ASSERT_EQ(ZRDELD(k, 1, hh), 0);
    const Bytes thirty = rec12(30, 7, 0);
    ASSERT_EQ(add(thirty, 'n'), 0);
    ASSERT_EQ(counters().currec, 1) << "key 30 takes record 1's place";
    {
        IndexImage img;
        std::string err;
        ASSERT_TRUE(img.load("i", &err)) << err;
        const Descent d = img.descend(0, k32(30).data(), 0, 's');
        ASSERT_TRUE(d.stepped) << "the branches send a search for key 30 into the leaf before its entry";
    }
    int16_t del = -1;
    EXPECT_EQ(lookup(0, 0, 30, &del), thirty);
    Bytes r(12);
    EXPECT_EQ(ZRGETIP(k, 0, 0, k32(30).data(), 1, 4, r.data(), &del, hh), 0);
    EXPECT_EQ(r, thirty);
    EXPECT_EQ(ZRGETIPP(k, 0, 0, k32(30).data(), 1, 4, r.data(), &del, hh), 0);
    EXPECT_EQ(r, thirty);
    EXPECT_EQ(add(rec12(30, 8, 0), 'n'), ZR_DUPLICATE_KEY);
    Bytes dum(12);
    EXPECT_EQ(ZRUPD(k, 2, rec12(30, 2, 0).data(), 0, &del, dum.data(), 1, hh), ZR_DUPLICATE_KEY);
    EXPECT_EQ(get(2, &del), rec12(20, 2, 0));
    EXPECT_EQ(del, 0) << "a refused move leaves the record as it was";
    int live30 = 0;
    for (int32_t rec = 1; rec <= counters().numrec; ++rec) {
        const Bytes b = get(rec, &del);
        live30 += !del && field(b, 0) == 30;
    }
    EXPECT_EQ(live30, 1);
}

// A deleted record whose entry is the only one in its leaf is passed over as
// reuse candidate (taking it out would empty the leaf); the next deleted
// record is taken instead, and with no candidate after that the file grows.
TEST_F(Records, ReusePassesOverAnEntryAloneInItsLeaf) {
    create();
    _zrcrind c = on_field(0, 2);
    ASSERT_EQ(ZRCRIND(k, "i", 1, &c, hh), 0);
    for (int32_t s = 1; s <= 8; ++s) ASSERT_EQ(add(rec12(s * 10, s, 0)), 0); // leaves 10-30, 40-60, 70-80
    ASSERT_EQ(leaf_count("i", 0, 50), 3);
    ZRDELOW('y', hh);
    ASSERT_EQ(ZRDELD(k, 4, hh), 0);
    ASSERT_EQ(ZRDELD(k, 6, hh), 0);
    ASSERT_EQ(add(rec12(1, 9, 0)), 0);
    EXPECT_EQ(counters(), (Counters{8, 1, 4}));
    ASSERT_EQ(add(rec12(2, 10, 0)), 0);
    EXPECT_EQ(counters(), (Counters{8, 0, 6}));
    ASSERT_EQ(leaf_count("i", 0, 50), 1); // 40 and 60 went out of 50's leaf
    ASSERT_EQ(ZRDELD(k, 5, hh), 0);
    ASSERT_EQ(ZRDELD(k, 7, hh), 0);
    ASSERT_GE(leaf_count("i", 0, 70), 2);
    ASSERT_EQ(add(rec12(3, 11, 0)), 0);
    EXPECT_EQ(counters(), (Counters{8, 1, 7}));
    int16_t del = -1;
    EXPECT_EQ(field(lookup(0, 0, 50, &del), 4), 5);
    EXPECT_EQ(del, 1);
    EXPECT_TRUE(lookup(0, 0, 70, &del).empty());
    ASSERT_EQ(add(rec12(4, 12, 0)), 0);
    EXPECT_EQ(counters(), (Counters{9, 1, 9}));
}

// A key that only a deleted record holds still refuses an add without
// duplicates; with duplicates allowed both entries stay.
TEST_F(Records, DeletedRecordsKeepTheirKeys) {
    create();
    _zrcrind c0 = on_field(0), c1 = on_field(4);
    ASSERT_EQ(ZRCRIND(k, "i", 1, &c0, hh), 0);
    ASSERT_EQ(ZRCRIND(k, "j", 1, &c1, hh), 1);
    ASSERT_EQ(add(rec12(1, 1, 1)), 0);
    ASSERT_EQ(add(rec12(2, 2, 2)), 0);
    ASSERT_EQ(ZRDELD(k, 2, hh), 0);
    EXPECT_EQ(add(rec12(9, 2, 3), 'n'), ZR_DUPLICATE_KEY); // only the second file holds the key
    EXPECT_EQ(add(rec12(2, 9, 3), 'N'), ZR_DUPLICATE_KEY);
    EXPECT_EQ(counters().numrec, 2);
    ASSERT_EQ(add(rec12(2, 9, 3), 'Y'), 0);
    int16_t del = -1;
    Bytes r(12);
    ASSERT_EQ(ZRGETI(k, 0, 0, k32(2).data(), r.data(), &del, hh), 0);
    EXPECT_EQ(field(r, 8), 3); // the higher location first
    EXPECT_EQ(del, 0);
    ASSERT_EQ(ZRGETNI(k, 0, 0, r.data(), &del, hh), 0);
    EXPECT_EQ(field(r, 8), 2);
    EXPECT_EQ(del, 1);
}

// A move with ind 1 tests the keys it changes before anything is written: a
// key another record has, live or deleted, refuses it with -222 and leaves the
// record live and every index as it was; the record's own keys, which its old
// place keeps, do not count. Changing the key of one of two indexes to a free
// one moves the record, for each of the four calls.
TEST_F(Records, MoveWithInd1RefusesOnlyAnotherRecordsKeyAndChangesNothing) {
    create();
    _zrcrind c0 = on_field(0, 2), c1 = on_field(4, 2);
    ASSERT_EQ(ZRCRIND(k, "i", 1, &c0, hh), 0);
    ASSERT_EQ(ZRCRIND(k, "j", 1, &c1, hh), 1);
    for (int32_t s = 1; s <= 6; ++s) ASSERT_EQ(add(rec12(s, 100 + s, s)), 0);
    ASSERT_EQ(ZRDELD(k, 6, hh), 0); // key 6 is a deleted record's
    Bytes dum(12), r(12);
    int16_t del = -1;
    using Call = std::function<int16_t(int32_t rec, const Bytes& data, int16_t ind)>;
    const std::vector<std::pair<const char*, Call>> calls = {
        {"ZRUPD", [&](int32_t rec, const Bytes& d, int16_t ind) { return ZRUPD(k, rec, d.data(), 12, &del, dum.data(), ind, hh); }},
        {"ZRUPCD",
         [&](int32_t rec, const Bytes& d, int16_t ind) {
             EXPECT_EQ(ZRGETD(k, rec, r.data(), &del, hh), 0);
             return ZRUPCD(k, d.data(), 12, &del, dum.data(), ind, hh);
         }},
        {"ZRUPI",
         [&](int32_t rec, const Bytes& d, int16_t ind) {
             return ZRUPI(k, 0, 0, k32(rec).data(), d.data(), 12, &del, dum.data(), ind, hh);
         }},
        {"ZRUPCI",
         [&](int32_t rec, const Bytes& d, int16_t ind) {
             EXPECT_EQ(ZRGETI(k, 1, 0, k32(100 + rec).data(), r.data(), &del, hh), 0);
             return ZRUPCI(k, 1, 0, d.data(), 12, &del, dum.data(), ind, hh);
         }},
    };
    for (int32_t rec = 1; rec <= 4; ++rec) {
        SCOPED_TRACE(calls[static_cast<size_t>(rec - 1)].first);
        const Call& call = calls[static_cast<size_t>(rec - 1)].second;
        const Bytes old = rec12(rec, 100 + rec, rec);
        const Counters before = counters();
        for (const int32_t taken : {rec % 4 + 1, 6}) {
            SCOPED_TRACE(taken);
            std::fill(dum.begin(), dum.end(), 0);
            EXPECT_EQ(call(rec, rec12(taken, 100 + rec, rec + 10), 1), ZR_DUPLICATE_KEY);
            EXPECT_EQ(dum, old);
            EXPECT_EQ(get(rec, &del), old);
            EXPECT_EQ(del, 0) << "a refused move leaves the record live";
            EXPECT_EQ(counters().numrec, before.numrec);
            EXPECT_EQ(counters().delrec, before.delrec);
            EXPECT_EQ(lookup(0, 0, rec, &del), old);
            EXPECT_EQ(del, 0);
            EXPECT_EQ(lookup(1, 0, 100 + rec, &del), old);
            EXPECT_EQ(del, 0);
        }
        const Bytes moved = rec12(50 + rec, 100 + rec, rec + 10);
        EXPECT_EQ(call(rec, moved, 1), ZR_MOVED) << "the key of index 0 is free; index 1's stays the record's own";
        EXPECT_EQ(counters(), (Counters{before.numrec + 1, before.delrec + 1, before.numrec + 1}));
        EXPECT_EQ(lookup(0, 0, 50 + rec, &del), moved);
        EXPECT_EQ(del, 0);
        EXPECT_EQ(lookup(0, 0, rec, &del), old);
        EXPECT_EQ(del, 1);
        EXPECT_EQ(lookup(1, 0, 100 + rec, &del), moved) << "the new record comes first among equal keys";
        EXPECT_EQ(del, 0);
    }
}

// Float keys within the precision of each other are equal: a move from 1.0 to
// 1.0004 changes the key's bytes, yet the new key equals the record's own old
// entry, which does not count, and another record's entry of 1.0, which does,
// whether that entry lies in the same leaf or begins the next one.
TEST_F(Records, MoveWithInd1TellsItsOwnEntryFromAnotherOfAnEqualFloatKey) {
    bool next_leaf = false; // a configuration where the other entry begins the next leaf
    for (int fillers = 0; fillers <= 12; ++fillers) {
        SCOPED_TRACE(fillers);
        // The other record of 1.0 first, at the lower location, so that it
        // sorts after; a record of 70.0 last, alone with its key.
        Descent at;
        ASSERT_NO_FATAL_FAILURE(at = float_files(fillers, 2, {70.0}));
        const int32_t other = fillers / 2 + 1, b = other + 1, alone = fillers + 3;
        next_leaf = next_leaf || (at.result == 0 && at.pos == at.count - 1);
        ASSERT_NO_FATAL_FAILURE(reopen(fillers));
        int16_t del = -1;
        Bytes dum(12);
        const Counters before = counters();
        EXPECT_EQ(ZRUPD(k, b, recd(1.0004, 2).data(), 12, &del, dum.data(), 1, hh), ZR_DUPLICATE_KEY);
        EXPECT_EQ(get(b, &del), recd(1.0, 2));
        EXPECT_EQ(del, 0);
        EXPECT_EQ(counters().delrec, before.delrec);
        EXPECT_EQ(ZRUPD(k, other, recd(0.9996, 1).data(), 12, &del, dum.data(), 1, hh), ZR_DUPLICATE_KEY);
        EXPECT_EQ(ZRUPD(k, alone, recd(70.0004, 3).data(), 12, &del, dum.data(), 1, hh), ZR_MOVED);
        ZRCLOSED(k, hh);
    }
    EXPECT_TRUE(next_leaf) << "no configuration put the other entry of 1.0 at the start of the next leaf";
}

// The entry of a reused record leaves its leaf, while the branch entry that
// copied it stays: a record of 1.0 whose own entry ends its leaf, the copy of
// a removed one of 1.0 above it, and another record's entry of 1.0 beginning
// the next leaf. A move of the first from 1.0 to 1.0004 finds the other.
TEST_F(Records, MoveWithInd1FindsAnotherRecordsEqualKeyBehindARemovedEntrysCopy) {
    ZRDELOW('y', hh);
    bool found = false;
    for (int fillers = 0; fillers <= 12 && !found; ++fillers) {
        SCOPED_TRACE(fillers);
        Descent at;
        ASSERT_NO_FATAL_FAILURE(at = float_files(fillers, 3, {}));
        const int32_t other = fillers / 2 + 1, removed = other + 1, b = other + 2; // in index order: b, removed, other
        ASSERT_EQ(at.result, 0);
        if (at.pos != at.count - 2 || at.pos == 0) continue; // removed must end its leaf, b stay in it
        found = true;
        ASSERT_NO_FATAL_FAILURE(reopen(fillers));
        ASSERT_EQ(ZRDELD(k, removed, hh), 0);
        ASSERT_EQ(add(recd(50.0, 9)), 0);
        int32_t now = 0;
        ASSERT_EQ(ZRRECD(k, &now, nullptr, nullptr, hh), 0);
        ASSERT_EQ(now, removed) << "the new record takes the deleted one's place";
        int16_t del = -1;
        Bytes dum(12);
        EXPECT_EQ(ZRUPD(k, b, recd(1.0004, 3).data(), 12, &del, dum.data(), 1, hh), ZR_DUPLICATE_KEY);
        EXPECT_EQ(get(b, &del), recd(1.0, 3));
        EXPECT_EQ(del, 0);
        ZRCLOSED(k, hh);
    }
    EXPECT_TRUE(found) << "no configuration ended a leaf with the removed record's entry";
}

// The same separator left behind, and key 30 added again to the end of the
// file: no duplicate, and at the highest location its entry sorts before the
// separator: it goes into the left leaf, where the duplicate test's search on
// key 30 alone, having gone on to the next leaf and found nothing, came back to.
// The tree keeps its order and bounds, and the lookup and a walk find it.
TEST_F(Records, KeyOfARemovedEntrysCopyAppendedAgainLiesBeforeTheCopy) {
    ASSERT_NO_FATAL_FAILURE(copy_left_behind(99));
    ZRDELOW('n', hh);
    const Bytes again = rec12(30, 7, 0);
    ASSERT_EQ(add(again, 'n'), 0);
    ASSERT_EQ(counters().currec, 6);
    int16_t del = -1;
    EXPECT_EQ(lookup(0, 0, 30, &del), again);
    Bytes r(12);
    ASSERT_EQ(ZRGETNI(k, 0, 0, r.data(), &del, hh), 0);
    EXPECT_EQ(field(r, 0), 40);
    ASSERT_EQ(ZRCLOSED(k, hh), 0);
    zrtest::CheckOptions opt;
    opt.no_removals = false;
    const zrtest::TreeReport rep = zrtest::check_index(read_file("i"), 0, opt);
    ASSERT_TRUE(rep.ok) << rep.error;
    std::vector<int32_t> keys;
    for (const auto& e : rep.entries) keys.push_back(zr::get_le32(e.key.data()));
    EXPECT_EQ(keys, std::vector<int32_t>({10, 20, 30, 40, 50, 99}));
    EXPECT_EQ(leaf_count("i", 0, 30), 3) << "the left leaf holds 10, 20 and the new 30";
}

// Bytes after the terminating zero of a string key are no part of the key:
// changing only them updates in place, changing the string itself is a key change.
TEST_F(Records, BytesAfterAStringsEndAreNoKeyChange) {
    create(10);
    _zrcrind c = index_of({{'s', 6, 0}}, 0);
    ASSERT_EQ(ZRCRIND(k, "i", 1, &c, hh), 0);
    auto rec = [](const char* six, int32_t serial) {
        Bytes r(10);
        std::memcpy(r.data(), six, 6);
        put_le32(&r[6], serial);
        return r;
    };
    ASSERT_EQ(ZRADD(k, rec("AB\0xyz", 1).data(), 10, 'n', hh), 0);
    struct Case {
        const char* six;
        int16_t want;
    };
    const Case cases[] = {{"AB\0QQQ", 0}, {"AB\0\0\0\0", 0}, {"AB\0xyz", 0}, {"ABC\0yz", ZR_KEY_CHANGED},
                          {"A\0Bxyz", ZR_KEY_CHANGED}, {"AB\0\xE9\xE9\xE9", 0}};
    int32_t serial = 1;
    for (const Case& cs : cases) {
        SCOPED_TRACE(std::string(cs.six, 6));
        Bytes before(10), dum(10, 0xEE), after(10);
        int16_t del = -1;
        ASSERT_EQ(ZRGETD(k, 1, before.data(), &del, hh), 0);
        const Bytes now = rec(cs.six, ++serial);
        zr::os::fault_clear();
        EXPECT_EQ(ZRUPD(k, 1, now.data(), 10, &del, dum.data(), 0, hh), cs.want);
        EXPECT_EQ(zr::os::fault_count(zr::os::Op::write), cs.want == 0 ? 1u : 0u); // the record alone
        EXPECT_EQ(dum, before);
        ASSERT_EQ(ZRGETD(k, 1, after.data(), &del, hh), 0);
        EXPECT_EQ(after, cs.want == 0 ? now : before);
        ASSERT_EQ(ZRGETI(k, 0, 0, "AB\0\0\0", after.data(), &del, hh), 0);
        EXPECT_EQ(after, cs.want == 0 ? now : before);
    }
    // The entry keeps the bytes it was added with.
    IndexImage img;
    std::string err;
    ASSERT_TRUE(img.load("i", &err)) << err;
    const auto entries = img.leaf_entries(0, img.desc(0).locroot);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].key, Bytes({'A', 'B', 0, 'x', 'y', 'z'}));
    EXPECT_EQ(counters(), (Counters{1, 0, 1}));
}

// Every call refused for the state of its record, or for a length or key
// change it may not make, changes nothing: not the files, not the counters,
// not the cursor it was given.
TEST_F(Records, StateStatusesChangeNothing) {
    create();
    _zrcrind c = on_field(0);
    ASSERT_EQ(ZRCRIND(k, "i", 1, &c, hh), 0);
    for (const Bytes& r : {rec12(1, 1, 0), rec12(2, 2, 0), rec12(3, 3, 0), rec12(3, 4, 0)}) ASSERT_EQ(add(r), 0);
    ASSERT_EQ(ZRDELD(k, 2, hh), 0);
    ASSERT_EQ(ZRDELD(k, 4, hh), 0); // the first entry of key 3
    const int16_t ke = ZRCRDATA("e", 12, 0, nullptr, hh);
    ASSERT_EQ(ke, 1);
    ASSERT_EQ(ZRCRIND(ke, "ie", 1, &c, hh), 0);
    const int16_t kv = ZRCRDATA("v", -1, 0, nullptr, hh);
    ASSERT_EQ(kv, 2);
    ASSERT_EQ(ZRCRIND(kv, "iv", 1, &c, hh), 0);
    Bytes v6 = rec12(5, 5, 5);
    v6.resize(6);
    ASSERT_EQ(ZRADD(kv, v6.data(), 6, 'n', hh), 0);

    const Bytes same1 = rec12(1, 11, 9), same2 = rec12(2, 22, 9), moved1 = rec12(10, 1, 0), moved2 = rec12(20, 2, 0);
    const Bytes var7 = rec12(5, 5, 6);
    Bytes r(12), dum(12);
    int16_t del;
    auto cursor_on = [&](int32_t key) {
        return [&, key] { ASSERT_EQ(ZRGETI(k, 0, 0, k32(key).data(), r.data(), &del, hh), 0); };
    };
    auto current = [&](int16_t kk, int32_t rec) {
        return [&, kk, rec] { ASSERT_EQ(ZRGETD(kk, rec, r.data(), &del, hh), 0); };
    };
    struct Row {
        const char* name;
        std::function<void()> setup;
        std::function<int16_t()> call;
        int16_t want;
        int32_t cursor; // the record key the cursor of index (0, 0) stays on, 0: not checked
    };
    const Row rows[] = {
        {"ZRUNDELD live", {}, [&] { return ZRUNDELD(k, 1, hh); }, ZR_NOT_DELETED, 0},
        {"ZRDELD deleted", {}, [&] { return ZRDELD(k, 2, hh); }, ZR_ALREADY_DELETED, 0},
        {"ZRDELI deleted", {}, [&] { return ZRDELI(k, 0, 0, k32(2).data(), hh); }, ZR_KEY_RECORD_DELETED, 0},
        {"ZRDELI key whose first record is deleted", {}, [&] { return ZRDELI(k, 0, 0, k32(3).data(), hh); },
         ZR_KEY_RECORD_DELETED, 0},
        {"ZRUNDELI live", {}, [&] { return ZRUNDELI(k, 0, 0, k32(1).data(), hh); }, ZR_KEY_RECORD_NOT_DELETED, 0},
        {"ZRDELCI deleted", cursor_on(2), [&] { return ZRDELCI(k, 0, 0, hh); }, ZR_CURSOR_KEY_DELETED, 2},
        {"ZRUDELCI live", cursor_on(1), [&] { return ZRUDELCI(k, 0, 0, hh); }, ZR_CURSOR_KEY_NOT_DELETED, 1},
        {"ZRDELCD deleted", current(k, 2), [&] { return ZRDELCD(k, hh); }, ZR_CURRENT_DELETED, 0},
        {"ZRUDELCD live", current(k, 1), [&] { return ZRUDELCD(k, hh); }, ZR_CURRENT_NOT_DELETED, 0},
        {"ZRUPD deleted", {}, [&] { return ZRUPD(k, 2, same2.data(), 12, &del, dum.data(), 0, hh); },
         ZR_UPDATE_DELETED, 0},
        {"ZRUPD deleted, key changed", {}, [&] { return ZRUPD(k, 2, moved2.data(), 12, &del, dum.data(), 2, hh); },
         ZR_UPDATE_DELETED, 0},
        {"ZRUPD key changed, ind 0", {}, [&] { return ZRUPD(k, 1, moved1.data(), 12, &del, dum.data(), 0, hh); },
         ZR_KEY_CHANGED, 0},
        {"ZRUPD deleted, key changed, ind -1", {},
         [&] { return ZRUPD(k, 2, moved2.data(), 12, &del, dum.data(), -1, hh); }, ZR_KEY_CHANGED, 0},
        {"ZRUPCI deleted", cursor_on(2), [&] { return ZRUPCI(k, 0, 0, same2.data(), 12, &del, dum.data(), 1, hh); },
         ZR_UPCI_DELETED, 2},
        {"ZRUPCI deleted, key changed", cursor_on(2),
         [&] { return ZRUPCI(k, 0, 0, moved2.data(), 12, &del, dum.data(), 1, hh); }, ZR_UPCI_DELETED, 2},
        {"ZRUPCI key changed, ind 0", cursor_on(1),
         [&] { return ZRUPCI(k, 0, 0, moved1.data(), 12, &del, dum.data(), 0, hh); }, ZR_KEY_CHANGED, 1},
        {"ZRUPI deleted", {},
         [&] { return ZRUPI(k, 0, 0, k32(2).data(), same2.data(), 12, &del, dum.data(), 2, hh); }, ZR_UPI_DELETED,
         0},
        {"ZRUPI deleted, key changed", {},
         [&] { return ZRUPI(k, 0, 0, k32(2).data(), moved2.data(), 12, &del, dum.data(), 2, hh); }, ZR_UPI_DELETED,
         0},
        {"ZRUPCD deleted", current(k, 2), [&] { return ZRUPCD(k, same2.data(), 12, &del, dum.data(), 2, hh); },
         ZR_UPCD_DELETED, 0},
        {"ZRUPCD deleted, key changed", current(k, 2),
         [&] { return ZRUPCD(k, moved2.data(), 12, &del, dum.data(), 2, hh); }, ZR_UPCD_DELETED, 0},
        {"ZRUPCD no current record", {}, [&] { return ZRUPCD(ke, same1.data(), 12, &del, dum.data(), 2, hh); },
         ZR_UPCD_NO_CURRENT, 0},
        {"ZRDELCD no current record", {}, [&] { return ZRDELCD(ke, hh); }, ZR_DELCD_NO_CURRENT, 0},
        {"ZRUDELCD no current record", {}, [&] { return ZRUDELCD(ke, hh); }, ZR_DELCD_NO_CURRENT, 0},
        {"ZRUPD longer", {}, [&] { return ZRUPD(kv, 1, var7.data(), 7, &del, dum.data(), 2, hh); },
         ZR_LENGTH_CHANGED, 0},
        {"ZRUPCD shorter", current(kv, 1), [&] { return ZRUPCD(kv, var7.data(), 5, &del, dum.data(), 2, hh); },
         ZR_LENGTH_CHANGED, 0},
        {"ZRUPI longer", {},
         [&] { return ZRUPI(kv, 0, 0, k32(5).data(), var7.data(), 12, &del, dum.data(), 2, hh); },
         ZR_LENGTH_CHANGED, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.setup) row.setup();
        const auto d = read_file("d"), i = read_file("i"), v = read_file("v");
        const Counters c0 = counters(k), ce = counters(ke), cv = counters(kv);
        EXPECT_EQ(row.call(), row.want);
        EXPECT_EQ(read_file("d"), d);
        EXPECT_EQ(read_file("i"), i);
        EXPECT_EQ(read_file("v"), v);
        EXPECT_EQ(counters(k), c0);
        EXPECT_EQ(counters(ke), ce);
        EXPECT_EQ(counters(kv), cv);
        if (row.cursor) {
            ASSERT_EQ(ZRGETCI(k, 0, 0, r.data(), &del, hh), 0);
            EXPECT_EQ(field(r, 0), row.cursor);
        }
    }
    // The live record of key 3 is still reached through the cursor.
    ASSERT_EQ(ZRGETI(k, 0, 0, k32(3).data(), r.data(), &del, hh), 0);
    ASSERT_EQ(ZRGETNI(k, 0, 0, r.data(), &del, hh), 0);
    EXPECT_EQ(field(r, 4), 3);
    EXPECT_EQ(ZRDELCI(k, 0, 0, hh), 0);
}

// A variable-length record of length 0, negative or above 65000 is refused
// before anything moves; the longest record then lands where the counters say.
TEST_F(Records, RecordLengthOutsideOneTo65000) {
    ASSERT_EQ(k = ZRCRDATA("v", -1, 0, nullptr, hh), 0);
    _zrcrind c = on_field(0, 2);
    ASSERT_EQ(ZRCRIND(k, "i", 1, &c, hh), 0);
    Bytes big(65001, 0x33);
    for (int32_t key : {1, 2}) {
        put_le32(big.data(), key);
        ASSERT_EQ(ZRADD(k, big.data(), 5 + key, 'n', hh), 0);
    }
    put_le32(big.data(), 3);
    const auto d = read_file("v"), i = read_file("i");
    const Counters before = counters();
    for (int32_t len : {0, -1, 65001, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(len);
        EXPECT_EQ(ZRADD(k, big.data(), len, 'n', hh), ZR_BAD_RECORD_LENGTH);
        EXPECT_EQ(counters(), before);
        EXPECT_EQ(read_file("v"), d);
        EXPECT_EQ(read_file("i"), i);
    }
    ASSERT_EQ(ZRADD(k, big.data(), 65000, 'n', hh), 0);
    EXPECT_EQ(counters(), (Counters{3, 0, 3}));
    EXPECT_EQ(read_file("v").size(), 24u + 9u + 10u + 65003u);
    Bytes r(65000);
    int16_t del;
    ASSERT_EQ(ZRGETI(k, 0, 0, k32(3).data(), r.data(), &del, hh), 0);
    EXPECT_TRUE(std::equal(r.begin(), r.end(), big.begin()));
    int32_t rec;
    ASSERT_EQ(ZRSETD2I(k, 0, 0, &rec, hh), 0);
    EXPECT_EQ(rec, 3);
}

// An add refused as a duplicate leaves every index cursor where it was, set
// or unset, whichever index holds the duplicate.
TEST_F(Records, RefusedAddLeavesEveryCursor) {
    create();
    _zrcrind ci[2] = {on_field(0, 2), on_field(4, 3)}, cj = on_field(8, 2);
    ASSERT_EQ(ZRCRIND(k, "i", 2, ci, hh), 0);
    ASSERT_EQ(ZRCRIND(k, "j", 1, &cj, hh), 1);
    for (int32_t s = 1; s <= 30; ++s) ASSERT_EQ(add(rec12(s * 10, 1000 - s * 10, (s * 7) % 31 * 10)), 0);
    Bytes r(12);
    int16_t del;
    ASSERT_EQ(ZRGETI(k, 0, 0, k32(100).data(), r.data(), &del, hh), 0);               // record 10
    ASSERT_EQ(ZRGETI(k, 0, 1, k32(-5).data(), r.data(), &del, hh), ZR_KEY_NOT_FOUND); // unset
    ASSERT_EQ(ZRGETI(k, 1, 0, k32(50).data(), r.data(), &del, hh), 0);                // (s*7)%31 == 5: s = 5
    const Counters before = counters();
    const auto d = read_file("d"), i = read_file("i"), j = read_file("j");
    for (const Bytes& dup : {rec12(30, 1, 1), rec12(1, 800, 1), rec12(1, 1, 70)}) {
        EXPECT_EQ(add(dup, 'n'), ZR_DUPLICATE_KEY);
        EXPECT_EQ(counters(), before);
        ASSERT_EQ(ZRGETCI(k, 0, 0, r.data(), &del, hh), 0);
        EXPECT_EQ(field(r, 0), 100);
        EXPECT_EQ(ZRGETCI(k, 0, 1, r.data(), &del, hh), ZR_NO_CURRENT_KEY);
        ASSERT_EQ(ZRGETCI(k, 1, 0, r.data(), &del, hh), 0);
        EXPECT_EQ(field(r, 8), 50);
    }
    EXPECT_EQ(read_file("d"), d);
    EXPECT_EQ(read_file("i"), i);
    EXPECT_EQ(read_file("j"), j);
    ASSERT_EQ(ZRGETNI(k, 0, 0, r.data(), &del, hh), 0);
    EXPECT_EQ(field(r, 0), 110);
    ASSERT_EQ(ZRGETPI(k, 1, 0, r.data(), &del, hh), 0);
    EXPECT_EQ(field(r, 8), 40);
}

// The record offered for reuse follows the deletes and undeletes: the lowest
// deleted location while reuse is on; an undelete of the offered record passes
// the offer on to the next deleted one after it, without moving the data
// cursor; reopening offers the first deleted record.
TEST_F(Records, ReuseOfferFollowsDeletesAndUndeletes) {
    create();
    for (int32_t s = 1; s <= 10; ++s) ASSERT_EQ(add(rec12(s, s, s)), 0);
    ZRDELOW('y', hh);
    auto offered = [&] {
        const int32_t ow = __zr[hh][k].owrec;
        return ow > 0 ? (ow - 24) / 15 + 1 : 0;
    };
    struct Step {
        char what; // d delete, u undelete, n reuse off, y reuse on, r reopen
        int32_t rec, offered;
    };
    const Step steps[] = {{'d', 5, 5}, {'d', 3, 3}, {'d', 8, 3}, {'u', 8, 3}, {'u', 3, 5}, {'u', 5, 0},
                          {'n', 0, 0}, {'d', 2, 0}, {'y', 0, 0}, {'d', 9, 9}, {'u', 9, 0}, {'r', 0, 2},
                          {'d', 1, 1}, {'u', 1, 2}};
    for (const Step& st : steps) {
        SCOPED_TRACE(std::string(1, st.what) + " " + std::to_string(st.rec));
        zr::os::fault_clear();
        switch (st.what) {
        case 'd': ASSERT_EQ(ZRDELD(k, st.rec, hh), 0); break;
        case 'u': ASSERT_EQ(ZRUNDELD(k, st.rec, hh), 0); break;
        case 'n': ZRDELOW('n', hh); break;
        case 'y': ZRDELOW('y', hh); break;
        case 'r':
            ASSERT_EQ(ZRCLOSED(k, hh), 0);
            ASSERT_EQ(k = ZROPEND("d", hh), 0);
            break;
        }
        EXPECT_EQ(offered(), st.offered);
        if (st.what == 'd' || st.what == 'u') {
            EXPECT_EQ(zr::os::fault_count(zr::os::Op::write), 1u); // the mark alone; the header waits
        }
        if (st.rec) {
            EXPECT_EQ(counters().currec, st.rec);
        }
    }
}

// A deleted record without an entry in some open index (it was added while
// that index file was closed) is passed over as reuse candidate.
TEST_F(Records, ReusePassesOverARecordWithoutAnEntry) {
    create();
    _zrcrind c0 = on_field(0), c1 = on_field(4);
    ASSERT_EQ(ZRCRIND(k, "i", 1, &c0, hh), 0);
    ASSERT_EQ(ZRCRIND(k, "j", 1, &c1, hh), 1);
    for (int32_t s = 1; s <= 6; ++s) ASSERT_EQ(add(rec12(s, s, s)), 0);
    ASSERT_EQ(ZRCLOSEI(k, 1, hh), 0);
    ASSERT_EQ(add(rec12(7, 7, 7)), 0);
    char ret[] = "y";
    ASSERT_EQ(ZROPENI(k, "j", ret, hh), 1);
    ZRDELOW('y', hh);
    ASSERT_EQ(ZRDELD(k, 7, hh), 0);
    ASSERT_EQ(add(rec12(8, 8, 8), 'n'), 0);
    EXPECT_EQ(counters(), (Counters{8, 1, 8}));
    int16_t del = -1;
    EXPECT_EQ(get(7, &del), rec12(7, 7, 7));
    EXPECT_EQ(del, 1);
}

// With no index file open an update of the same length is made in place
// whatever it changes, and the work buffer is not written.
TEST_F(Records, UpdateWithoutIndexFiles) {
    create();
    ASSERT_EQ(add(rec12(1, 2, 3)), 0);
    ASSERT_EQ(add(rec12(4, 5, 6)), 0);
    Bytes dum(12, 0xEE);
    int16_t del = -1;
    const Bytes now = rec12(7, 8, 9);
    EXPECT_EQ(ZRUPD(k, 1, now.data(), 3, &del, dum.data(), 0, hh), 0);
    EXPECT_EQ(del, 0);
    EXPECT_EQ(dum, Bytes(12, 0xEE));
    EXPECT_EQ(get(1, &del), now);
    EXPECT_EQ(counters(), (Counters{2, 0, 1}));
}

// The eight delete and undelete calls with the system failing under them: the
// mark's seek gives each call its own status; a failure that leaves the mark
// unwritten changes nothing (counters, data cursor, reuse offer), and one that
// comes after it (the search for the next record to offer) leaves the call's
// answer 0 and the mark counted.
TEST_F(Records, DeleteAndUndeleteUnderFailures) {
    using zr::os::Op;
    create();
    _zrcrind c = on_field(0);
    ASSERT_EQ(ZRCRIND(k, "i", 1, &c, hh), 0);
    for (int32_t s = 1; s <= 8; ++s) ASSERT_EQ(add(rec12(s, s, s)), 0);
    ZRDELOW('y', hh);
    ASSERT_EQ(ZRDELD(k, 8, hh), 0);
    ASSERT_EQ(ZRDELD(k, 6, hh), 0); // offered for reuse: its undelete reads on for record 8
    Bytes r(12);
    int16_t del;
    auto on_key = [&](int32_t key) {
        return [&, key] { ASSERT_EQ(ZRGETI(k, 0, 0, k32(key).data(), r.data(), &del, hh), 0); };
    };
    auto current = [&](int32_t rec) {
        return [&, rec] { ASSERT_EQ(ZRGETD(k, rec, r.data(), &del, hh), 0); };
    };
    struct Row {
        const char* name;
        bool del;
        int32_t rec;
        std::function<void()> setup;
        std::function<int16_t()> call;
        int16_t seek_status;
    };
    const Row rows[] = {
        {"ZRDELD", true, 2, current(1), [&] { return ZRDELD(k, 2, hh); }, ZR_DELD_SEEK_MARK},
        {"ZRDELCD", true, 2, current(2), [&] { return ZRDELCD(k, hh); }, ZR_DELCD_SEEK_MARK},
        {"ZRDELI", true, 2, current(1), [&] { return ZRDELI(k, 0, 0, k32(2).data(), hh); }, ZR_DELI_SEEK_MARK},
        {"ZRDELCI", true, 2, on_key(2), [&] { return ZRDELCI(k, 0, 0, hh); }, ZR_DELCI_SEEK_MARK},
        {"ZRUNDELD", false, 6, current(1), [&] { return ZRUNDELD(k, 6, hh); }, ZR_UNDELD_SEEK_MARK},
        {"ZRUDELCD", false, 6, current(6), [&] { return ZRUDELCD(k, hh); }, ZR_UDELCD_SEEK_MARK},
        {"ZRUNDELI", false, 6, current(1), [&] { return ZRUNDELI(k, 0, 0, k32(6).data(), hh); }, ZR_UNDELI_SEEK_MARK},
        {"ZRUDELCI", false, 6, on_key(6), [&] { return ZRUDELCI(k, 0, 0, hh); }, ZR_UDELCI_SEEK_MARK},
    };
    int after_mark = 0; // failures that came after the mark was written
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool seek_status_seen = false;
        for (Op op : {Op::seek, Op::write, Op::read})
            for (uint32_t nth = 1;; ++nth) {
                SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)) + " nth " + std::to_string(nth));
                row.setup();
                const Counters before = counters();
                const int32_t offer = __zr[hh][k].owrec;
                const auto d = read_file("d");
                zr::os::fault_clear();
                zr::os::fault_set(op, nth);
                const int16_t s = row.call();
                const bool hit = zr::os::fault_count(op) >= nth;
                zr::os::fault_clear();
                const Counters after = counters();
                const int32_t offer_after = __zr[hh][k].owrec;
                const bool file_same = read_file("d") == d;
                int16_t mark = -1;
                ASSERT_EQ(ZRGETD(k, row.rec, r.data(), &mark, hh), 0);
                const bool flipped = (mark == 1) == row.del;
                if (!hit) {
                    EXPECT_EQ(s, 0);
                    EXPECT_TRUE(flipped);
                } else if (file_same) {
                    EXPECT_LT(s, 0);
                    seek_status_seen = seek_status_seen || s == row.seek_status;
                    EXPECT_FALSE(flipped);
                    EXPECT_EQ(after, before);
                    EXPECT_EQ(offer_after, offer);
                } else {
                    // The mark is written and counted; only the search for the
                    // next record to offer failed, which is no failure of the call:
                    // the offer stays on the record, for the next add to pass over.
                    ++after_mark;
                    EXPECT_EQ(s, 0);
                    EXPECT_TRUE(flipped);
                    EXPECT_EQ(after.delrec, before.delrec + (row.del ? 1 : -1));
                    EXPECT_EQ(offer_after, offer);
                }
                if (flipped) {
                    ASSERT_EQ(row.del ? ZRUNDELD(k, row.rec, hh) : ZRDELD(k, row.rec, hh), 0);
                }
                if (!hit || HasFailure()) break;
            }
        EXPECT_TRUE(seek_status_seen);
    }
    EXPECT_GT(after_mark, 0);
}

// With auto-update the counters reach the file at every add, delete and
// undelete; without it the file keeps the old counters until the data file is closed.
TEST_F(Records, HeaderOnFileWithAndWithoutAutoUpdate) {
    for (bool autoup : {true, false}) {
        SCOPED_TRACE(autoup ? "auto-update" : "pending");
        const std::string name = autoup ? "da" : "dp";
        ASSERT_EQ(ZRAUTOUP(autoup ? 'y' : 'n', hh), 0);
        ASSERT_EQ(k = ZRCRDATA(name.c_str(), 12, 0, nullptr, hh), 0);
        _zrcrind c = on_field(0);
        ASSERT_EQ(ZRCRIND(k, (name + "i").c_str(), 1, &c, hh), 0);
        auto on_file = [&] {
            const auto b = read_file(name);
            return std::pair<int32_t, int32_t>(zrtest::le32_at(b, 4), zrtest::le32_at(b, 8));
        };
        using P = std::pair<int32_t, int32_t>;
        ASSERT_EQ(add(rec12(1, 1, 1)), 0);
        ASSERT_EQ(add(rec12(2, 2, 2)), 0);
        EXPECT_EQ(on_file(), autoup ? P(2, 0) : P(0, 0));
        ASSERT_EQ(ZRDELI(k, 0, 0, k32(2).data(), hh), 0);
        EXPECT_EQ(on_file(), autoup ? P(2, 1) : P(0, 0));
        ASSERT_EQ(ZRUDELCD(k, hh), 0); // record 2, the last added, is still the current one
        EXPECT_EQ(on_file(), autoup ? P(2, 0) : P(0, 0));
        ASSERT_EQ(ZRDELD(k, 1, hh), 0);
        EXPECT_EQ(on_file(), autoup ? P(2, 1) : P(0, 0));
        ASSERT_EQ(ZRCLOSED(k, hh), 0);
        EXPECT_EQ(on_file(), P(2, 1));
    }
}

// ---------------------------------------------------------------- failures under the system

// Two index files over a data file of 60 records with one deleted record
// offered for reuse; the add under test reuses it and splits a full leaf in
// every index. Built once, kept as file images.
class Faults : public Records {
protected:
    void SetUp() override {
        Records::SetUp();
        create();
        _zrcrind ci[2] = {on_field(0, 2), on_field(4, 2)}, cj = on_field(8, 2);
        ASSERT_EQ(ZRCRIND(k, "i", 2, ci, hh), 0);
        ASSERT_EQ(ZRCRIND(k, "j", 1, &cj, hh), 1);
        std::mt19937 g(5);
        std::vector<int32_t> perm[3];
        for (auto& p : perm) {
            for (int32_t v = 1; v <= 60; ++v) p.push_back(v * 10);
            std::shuffle(p.begin(), p.end(), g);
        }
        for (int s = 0; s < 60; ++s) ASSERT_EQ(add(rec12(perm[0][s], perm[1][s], perm[2][s])), 0);
        // A key into a full leaf of each index, and a record whose entries lie elsewhere.
        IndexImage img[2];
        std::string err;
        ASSERT_TRUE(img[0].load("i", &err)) << err;
        ASSERT_TRUE(img[1].load("j", &err)) << err;
        const int file[3] = {0, 0, 1}, nl[3] = {0, 1, 0};
        std::set<int32_t> full_leaf_locs;
        for (int x = 0; x < 3; ++x) {
            const auto& t = img[file[x]];
            bool found = false;
            for (int32_t leaf : t.leaves(nl[x])) {
                const auto e = t.leaf_entries(nl[x], leaf);
                if (static_cast<int>(e.size()) != t.desc(nl[x]).order) continue;
                new_keys_[x] = field(e[0].key, 0) + 5;
                for (const auto& en : e) full_leaf_locs.insert(en.loc);
                found = true;
                break;
            }
            ASSERT_TRUE(found) << "no full leaf in index " << x;
        }
        for (int32_t rec = 1; rec <= 60 && reused_ == 0; ++rec)
            if (!full_leaf_locs.count(24 + (rec - 1) * 15)) reused_ = rec;
        ASSERT_GT(reused_, 0);
        ASSERT_EQ(ZRDELD(k, reused_, hh), 0);
        ASSERT_EQ(ZRCLOSED(k, hh), 0);
        for (const char* f : {"d", "i", "j"}) image_.push_back(read_file(f));
    }

    // The files as built, opened afresh (no node cached), with delete-reuse on
    // and a cursor on every index.
    void reopen() {
        int n = 0;
        for (const char* f : {"d", "i", "j"}) write_file(f, image_[n++]);
        ZRDELOW('y', hh);
        ASSERT_EQ(k = ZROPEND("d", hh), 0);
        char ri[] = "yy", rj[] = "y";
        ASSERT_EQ(ZROPENI(k, "i", ri, hh), 0);
        ASSERT_EQ(ZROPENI(k, "j", rj, hh), 1);
        Bytes r(12);
        int16_t del;
        ASSERT_EQ(ZRGETI(k, 0, 0, k32(100).data(), r.data(), &del, hh), 0);
        ASSERT_EQ(ZRGETI(k, 0, 1, k32(200).data(), r.data(), &del, hh), 0);
        ASSERT_EQ(ZRGETI(k, 1, 0, k32(300).data(), r.data(), &del, hh), 0);
    }
    void cursors_as_after_reopen() {
        const int16_t l[3] = {0, 0, 1}, nl[3] = {0, 1, 0};
        for (int x = 0; x < 3; ++x) {
            Bytes r(12);
            int16_t del;
            ASSERT_EQ(ZRGETCI(k, l[x], nl[x], r.data(), &del, hh), 0);
            EXPECT_EQ(field(r, 4 * x), 100 * (x + 1));
        }
    }
    // Every index holds one entry per record, walked in order, and its tree
    // keeps every rule.
    void consistent() {
        const Counters c = counters();
        std::vector<std::pair<int32_t, Bytes>> recs; // location, data
        for (int32_t rec = 1; rec <= c.numrec; ++rec) {
            int16_t del;
            recs.push_back({24 + (rec - 1) * 15, get(rec, &del)});
        }
        const int16_t l[3] = {0, 0, 1}, nl[3] = {0, 1, 0};
        for (int x = 0; x < 3; ++x) {
            SCOPED_TRACE(x);
            auto order = recs;
            std::sort(order.begin(), order.end(), [x](const auto& a, const auto& b) {
                const int32_t ka = field(a.second, 4 * x), kb = field(b.second, 4 * x);
                return ka != kb ? ka < kb : a.first > b.first;
            });
            Bytes r(12);
            int16_t del;
            size_t n = 0;
            for (int16_t s = ZRGETFI(k, l[x], nl[x], r.data(), &del, hh); s == 0 && n <= order.size();
                 s = ZRGETNI(k, l[x], nl[x], r.data(), &del, hh), ++n)
                if (n < order.size()) {
                    EXPECT_EQ(r, order[n].second) << "entry " << n;
                }
            EXPECT_EQ(n, order.size());
            IndexImage img;
            std::string err;
            ASSERT_TRUE(img.load(l[x] == 0 ? "i" : "j", &err)) << err;
            std::vector<TreeEntry> entries;
            EXPECT_EQ(img.check(nl[x], &entries, nullptr, nullptr), "");
            EXPECT_EQ(entries.size(), order.size());
        }
    }

    std::vector<Bytes> image_;
    int32_t new_keys_[3] = {};
    int32_t reused_ = 0;
};

// The add, with each kind of system operation failing at each of its uses in
// turn, once or from then on: a negative status and no crash; no memory kept
// once the files are closed; a failure before anything was written leaves
// files, counters and cursors as they were; an add that reports success is whole.
TEST_F(Faults, AddWithReuseAndSplits) {
    using zr::os::Op;
    const Bytes rec = rec12(new_keys_[0], new_keys_[1], new_keys_[2]);
    {
        SCOPED_TRACE("without failures");
        const size_t live = zr::os::os_alloc_live();
        reopen();
        const size_t sizes[2] = {read_file("i").size(), read_file("j").size()};
        ASSERT_EQ(add(rec, 'n'), 0);
        EXPECT_EQ(counters(), (Counters{60, 0, reused_}));
        EXPECT_GT(read_file("i").size(), sizes[0]); // split
        EXPECT_GT(read_file("j").size(), sizes[1]);
        consistent();
        ASSERT_EQ(ZRCLOSED(k, hh), 0);
        EXPECT_EQ(zr::os::os_alloc_live(), live);
    }
    int failures = 0;
    for (Op op : {Op::read, Op::write, Op::seek, Op::alloc})
        for (bool sticky : {false, true})
            for (uint32_t nth = 1;; ++nth) {
                SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)) + (sticky ? " sticky" : "") + " nth " +
                             std::to_string(nth));
                const size_t live = zr::os::os_alloc_live();
                reopen();
                const Counters before = counters();
                const auto d = read_file("d"), i = read_file("i"), j = read_file("j");
                zr::os::fault_clear();
                zr::os::fault_set(op, nth, sticky);
                const int16_t s = add(rec, 'n');
                const bool hit = zr::os::fault_count(op) >= nth;
                const bool wrote = zr::os::fault_count(Op::write) > 0;
                zr::os::fault_clear();
                if (!hit) {
                    EXPECT_EQ(s, 0);
                    consistent();
                } else if (s == 0) {
                    consistent(); // the failure was absorbed
                } else {
                    ++failures;
                    EXPECT_LT(s, 0);
                    if (!wrote) {
                        EXPECT_EQ(counters(), before);
                        EXPECT_EQ(read_file("d"), d);
                        EXPECT_EQ(read_file("i"), i);
                        EXPECT_EQ(read_file("j"), j);
                        cursors_as_after_reopen();
                        consistent();
                    }
                    // Whatever state the indexes were left in, a walk ends.
                    Bytes r(12);
                    int16_t del;
                    int steps = 0;
                    for (int16_t w = ZRGETFI(k, 0, 0, r.data(), &del, hh); w == 0 && steps < 200;
                         w = ZRGETNI(k, 0, 0, r.data(), &del, hh))
                        ++steps;
                    EXPECT_LT(steps, 200);
                }
                EXPECT_EQ(ZRCLOSED(k, hh), 0);
                EXPECT_EQ(zr::os::os_alloc_live(), live);
                if (!hit || HasFailure()) break;
            }
    EXPECT_GT(failures, 20);
}

// A walk in either direction with reads, seeks or allocations failing: a
// failing read or seek makes its step report a negative status, a failing
// allocation none; afterwards the cursor is either unset or on an entry from
// which the walk goes on in order.
TEST_F(Faults, WalkAcrossLeaves) {
    using zr::os::Op;
    for (int dir : {1, -1})
        for (Op op : {Op::read, Op::seek, Op::alloc})
            for (bool sticky : {false, true})
                for (uint32_t nth = 1;; ++nth) {
                    SCOPED_TRACE(std::string(dir > 0 ? "next" : "previous") + " op " +
                                 std::to_string(static_cast<int>(op)) + (sticky ? " sticky" : "") + " nth " +
                                 std::to_string(nth));
                    const size_t live = zr::os::os_alloc_live();
                    reopen();
                    // The expected order of index 0 (key A), from its first (last) entry.
                    std::vector<int32_t> order;
                    for (int32_t v = 10; v <= 600; v += 10) order.push_back(v);
                    if (dir < 0) std::reverse(order.begin(), order.end());
                    Bytes r(12);
                    int16_t del;
                    ASSERT_EQ(dir > 0 ? ZRGETFI(k, 0, 0, r.data(), &del, hh) : ZRGETLI(k, 0, 0, r.data(), &del, hh),
                              0);
                    auto step = [&] {
                        return dir > 0 ? ZRGETNI(k, 0, 0, r.data(), &del, hh) : ZRGETPI(k, 0, 0, r.data(), &del, hh);
                    };
                    zr::os::fault_clear();
                    zr::os::fault_set(op, nth, sticky);
                    bool failed = false;
                    size_t at = 0;
                    for (int n = 0; n < 12; ++n) {
                        const int16_t s = step();
                        if (s < 0) failed = true;
                        else if (!failed) {
                            EXPECT_EQ(field(r, 0), order[++at]);
                        }
                    }
                    const bool hit = zr::os::fault_count(op) >= nth;
                    zr::os::fault_clear();
                    // Memory is only asked for by the node cache, which does without.
                    EXPECT_EQ(failed, hit && op != Op::alloc);
                    const int16_t s = ZRGETCI(k, 0, 0, r.data(), &del, hh);
                    if (s == 0) {
                        auto it = std::find(order.begin(), order.end(), field(r, 0));
                        ASSERT_NE(it, order.end());
                        for (++it; it != order.end(); ++it) {
                            ASSERT_EQ(step(), 0);
                            EXPECT_EQ(field(r, 0), *it);
                        }
                        EXPECT_EQ(step(), dir > 0 ? ZR_END_OF_INDEX : ZR_BEGIN_OF_INDEX);
                    } else {
                        EXPECT_EQ(s, ZR_NO_CURRENT_KEY);
                    }
                    EXPECT_EQ(ZRCLOSED(k, hh), 0);
                    EXPECT_EQ(zr::os::os_alloc_live(), live);
                    if (!hit || HasFailure()) break;
                }
}

} // namespace
