/*
 * Reads a client's lock table straight from __zrms, where a pos of -1 marks a free entry. The two
 * listing functions share one scan and differ in how they report a gap; the emptiness checks look
 * past gaps.
 */
#include "support/locks.h"

#include <gtest/gtest.h>

#include "client/client.h"

namespace zrtest {

namespace {

// The used entries of a row before its first free one; the index of that one.
int used_prefix(const _zrlck* row, std::vector<Range>& out) {
    // Positions 5, 9, -1 give two ranges and return 2; a full row returns kLocksPerFile, so the
    // callers' loops find no tail.
    int i = 0;
    for (; i < zr::kLocksPerFile && row[i].pos != -1; ++i) out.emplace_back(row[i].pos, row[i].off);
    return i;
}

} // namespace

std::vector<Range> held(int16_t h, int16_t k, int16_t l) {
    std::vector<Range> out;
    const _zrlck* row = __zrms[h]->lk[k][l];
    for (int i = used_prefix(row, out); i < zr::kLocksPerFile; ++i)
        EXPECT_EQ(row[i].pos, -1) << "used entry " << i << " behind a free one";
    return out;
}

// Appends to out without clearing it, even when the result is false.
bool held_packed(int16_t h, int16_t k, int16_t l, std::vector<Range>& out) {
    const _zrlck* row = __zrms[h]->lk[k][l];
    for (int i = used_prefix(row, out); i < zr::kLocksPerFile; ++i)
        if (row[i].pos != -1) return false;
    return true;
}

bool row_empty(int16_t h, int16_t k, int16_t l) {
    for (const _zrlck& e : __zrms[h]->lk[k][l])
        if (e.pos != -1) return false;
    return true;
}

bool table_empty(int16_t h) {
    for (const auto& slot : __zrms[h]->lk)
        for (const auto& file : slot)
            for (const _zrlck& e : file)
                if (e.pos != -1) return false;
    return true;
}

} // namespace zrtest
