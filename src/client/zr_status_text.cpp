// Says in a sentence what a status value means: one static text per value, the
// meanings of a value that several calls give with different causes together.
#include <algorithm>
#include <cstddef>
#include <iterator>

#include "zr.h"

namespace {
// One row of the table below. It is a plain aggregate, so a row is written as a braced pair and
// the members are filled by position: the number must come first and the sentence second. It has
// no constructor and owns nothing, which lets the whole table be a compile-time constant that can
// be checked during the build and needs no set-up at run time.
struct StatusText {
    // The sort key of the table, with the same type as the status a caller hands in. A constant
    // that does not fit in 16 bits is refused by the braces of its row as a narrowing conversion,
    // so it cannot be cut to another number without notice. The comparison is signed: negative
    // values sort before ZR_OK, and the two rows after ZR_OK hold greater ones.
    int16_t value;
    // Points at a string literal, which lives as long as the program's code does, so a row frees
    // nothing and the pointer can be handed straight to callers. It must not be null, because
    // zr_status_reason prints it with %s. The sentences end without a full stop or line break
    // since that function may put a colon and the system's reason after them. Where a sentence is
    // split over several literals, the compiler joins them with nothing between, so the space at
    // the break has to stand inside one of the pieces.
    const char* text;
};

// The answer for a number that has no row. Thanks to it zr_status_text never returns null, and
// zr_status_reason can print the result without a test. The text does not contain the number
// itself, so a caller who wants to report an unknown status has to print the number too. With a
// system error given, zr_status_reason still puts the system's reason after this sentence.
constexpr const char* kNoStatus = "not a status of this library";

// Ordered by value for the search below. A value shared by several constants
// is listed once, under the first of them.
constexpr StatusText kTexts[] = {
    {ZR_BAD_CLIENT, "the client handle is outside 0 to 9"},
    {ZR_NO_FREE_CLIENT, "ZRINIT: all ten client handles are in use; give one back with ZRREMWIN"},
    {ZR_READ_INDEX_COUNT, "ZROPENI: the index file's count of indexes cannot be read, or is not 1 to 8"},
    {ZR_SEEK_INDEX_COUNT, "ZROPENI: cannot position to the index file's count of indexes"},
    {ZR_WRITE_INDEX_COUNT, "ZRCRIND: the count of indexes cannot be written to the new index file"},
    {ZR_READ_ONLY, "the file is open for reading only (this program may not write it): the call would change it, "
                   "and nothing was changed"},
    {ZR_OPEN_ELSEWHERE, "the file is open elsewhere (another program, or another handle of this one) in a mode "
                        "that does not share it: in single-user mode, or in multi-user mode while this open is "
                        "single-user"},
    {ZR_OPEN_LOCKED, "ZROPEND: the lock on the whole data file was refused; another program holds part of it"},
    {ZR_LOCK_RESTORE_POSITION, "the file position cannot be set back after a lock or unlock"},
    {ZR_REBUILD_LENGTH, "ZRRBDBH: the length of the data file cannot be read"},
    {ZR_REBUILD_OPEN, "ZRRBDBH: the data file cannot be opened"},
    {ZR_DB3_WRITE_DELETE_FLAG, "ZREXPDB3: a record's delete flag cannot be written to the dBase III file"},
    {ZR_DB3_WRITE_RECORD_LENGTH, "ZREXPDB3: the record length cannot be written into the dBase III header"},
    {ZR_DB3_SEEK_RECORD_LENGTH, "ZREXPDB3: cannot position to the record length in the dBase III header"},
    {ZR_DB3_WRITE_TEXT, "ZREXPDB3: a column's text cannot be written to the dBase III file"},
    {ZR_DB3_BAD_FIELD_TYPE, "ZREXPDB3: the column mapping names a bad field type or a field outside the record"},
    {ZR_DB3_WRITE_TERMINATOR, "ZREXPDB3: the end mark of the dBase III header cannot be written"},
    {ZR_DB3_WRITE_COLUMN, "ZREXPDB3: a column descriptor cannot be written to the dBase III file"},
    {ZR_DB3_BAD_COLUMN_TYPE, "ZREXPDB3: the column mapping names a bad dBase III column type"},
    {ZR_DB3_WRITE_RESERVED, "ZREXPDB3: the reserved bytes of the dBase III header cannot be written"},
    {ZR_DB3_WRITE_PREFIX, "ZREXPDB3: the start of the dBase III header cannot be written"},
    {ZR_READ_VERSION, "ZRVERNUM: the file's version byte cannot be read"},
    {ZR_SEEK_VERSION, "ZRVERNUM: cannot position to the file's version byte"},
    {ZR_UDELCD_SEEK_MARK, "ZRUDELCD: cannot position to the record's delete mark"},
    {ZR_DELCD_SEEK_MARK, "ZRDELCD: cannot position to the record's delete mark"},
    {ZR_UDELCI_SEEK_MARK, "ZRUDELCI: cannot position to the record's delete mark"},
    {ZR_DELCI_SEEK_MARK, "ZRDELCI: cannot position to the record's delete mark"},
    {ZR_UNDELI_SEEK_MARK, "ZRUNDELI: cannot position to the record's delete mark"},
    {ZR_DELI_SEEK_MARK, "ZRDELI: cannot position to the record's delete mark"},
    {ZR_NULL_CHILD, "the index is damaged: a missing child node was met on the way to its first or last key"},
    {ZR_UNDELD_SEEK_MARK, "ZRUNDELD: cannot position to the record's delete mark"},
    {ZR_DELD_SEEK_MARK, "ZRDELD: cannot position to the record's delete mark"},
    {ZR_READ_PREFIX, "a record's 3-byte prefix cannot be read whole, or gives a length no record there can have"},
    {ZR_SEEK_RECORD, "cannot position to a record of the data file"},
    {ZR_READ_RECORD_LAST, "a record, or its last piece, cannot be read whole"},
    {ZR_READ_RECORD_FIRST, "the first 32500-byte piece of a record cannot be read whole"},
    {ZR_WRITE_RECORD_LAST, "a record, or its last piece, cannot be written whole"},
    {ZR_WRITE_RECORD_FIRST, "the first 32500-byte piece of a record cannot be written whole"},
    {ZR_SEEK_RECORD_WRITE,
     "cannot position to a record for writing, or the record would make the data file longer than 2147483647 bytes"},
    {ZR_WRITE_INDEX_HEADER, "the index descriptors cannot be written whole to the index file"},
    {ZR_READ_INDEX_HEADER, "the index descriptors cannot be read whole, or describe no index"},
    {ZR_READ_NODE, "an index node cannot be read whole, or is damaged"},
    {ZR_SEEK_NODE_READ, "cannot position to an index node for reading"},
    {ZR_SEEK_INDEX_HEADER_READ, "cannot position to the index descriptors for reading"},
    {ZR_OPEN_INDEX, "ZROPENI: the index file cannot be opened"},
    {ZR_READ_SIGNATURE, "the file's signature cannot be read whole"},
    {ZR_SEEK_SIGNATURE, "cannot position to the file's signature"},
    {ZR_READ_HEADER, "the data-file header cannot be read whole, or its counters describe no data file"},
    {ZR_OPEN_DATA, "ZROPEND: the data file cannot be opened"},
    {ZR_WRITE_NODE, "an index node cannot be written whole"},
    {ZR_SEEK_NODE_WRITE,
     "cannot position to an index node for writing, or the node would make the index file longer than 2147483647 "
     "bytes"},
    {ZR_SEEK_INDEX_HEADER_WRITE, "cannot position to the index descriptors for writing"},
    {ZR_RESTORE_WORK_SECOND, "the work buffers could not be grown, and the second cannot be restored either"},
    {ZR_RESTORE_WORK_FIRST, "the work buffers could not be grown, and the first cannot be restored either"},
    {ZR_CREATE_INDEX, "ZRCRIND, ZRCRINDD: the index file cannot be created, or the name or the work buffer is NULL"},
    {ZR_WRITE_HEADER, "the data-file header cannot be written whole"},
    {ZR_SEEK_HEADER_READ, "cannot position to the data-file header for reading"},
    {ZR_WRITE_STAMP, "the version byte and signature of a new file cannot be written whole"},
    {ZR_SEEK_STAMP, "cannot position to the version byte and signature of a new file"},
    {ZR_CREATE_DATA, "ZRCRDATA: the data file cannot be created, or the name is NULL"},
    {ZR_UPCD_DELETED, "ZRUPCD: the current record is marked deleted"},
    {ZR_FLUSH, "the file cannot be flushed to disk"},
    {ZR_END_REPOSITION, "ZRGETNI: end of the index, and the cursor cannot be placed back on the last key"},
    {ZR_BEGIN_REPOSITION, "ZRGETPI: beginning of the index, and the cursor cannot be placed back on the first key"},
    {ZR_SEEK_HEADER_WRITE, "cannot position to the data-file header for writing"},
    {ZR_BAD_MINOR_VERSION, "the file's minor version is not 0: it belongs to another version of the format"},
    {ZR_BAD_MAJOR_VERSION, "the file's major version is not 2: it belongs to another version of the format"},
    {ZR_BAD_INDEX_NUMBER, "the index number is not below the index file's count of indexes"},
    {ZR_NOMEM_CURSOR_PATH, "no memory for a cursor's path buffer"},
    {ZR_NO_SHARING, "ZRMUSER: the system's file-sharing support is not installed"},
    {ZR_DUPLICATE_KEY, "ZRADD without leave for duplicates, or an update moving its record with ind 1: the key "
                       "is already another record's in an index (a deleted record's too); nothing was added or "
                       "changed"},
    {ZR_READ_FIELDS, "ZRFIELDS: the field table cannot be read whole"},
    {ZR_TOO_MANY_FIELDS,
     "ZRCRDATA: more than 1805 field descriptors were given; ZRFIELDS: the first piece of the field table cannot be "
     "read whole, or fd is NULL"},
    {ZR_WRITE_FIELD, "ZRCRDATA: a field descriptor cannot be written, or fd is NULL while num_fd is not 0"},
    {ZR_TOO_MANY_INDEXES, "ZRCRIND: an index file holds 1 to 8 indexes"},
    {ZR_ULALL_NOT_MULTI, "ZRULALLD, ZRULALLI: the client is not in multi-user mode"},
    {ZR_LOCKDR_BAD_RECORD, "ZRLOCKDR, ZRULCKDR: the record number is outside 1 to the number of records"},
    {ZR_LOCKDR_NOT_MULTI, "ZRLOCKDR, ZRULCKDR: the client is not in multi-user mode"},
    {ZR_LOCKD_NOT_MULTI, "ZRLOCKD, ZRULOCKD: the client is not in multi-user mode"},
    {ZR_RECORD_COUNT_CHANGED,
     "another program added or purged records since this client last read the header; nothing was changed: "
     "place the cursor anew, or try again"},
    {ZR_LOCK_TABLE_FULL, "five locks are already held on the file; release one first"},
    {ZR_UNLOCK_NOT_HELD_FULL, "the range to unlock is not locked, and five locks are held on the file"},
    {ZR_UNLOCK_NOT_HELD, "the range to unlock is not locked"},
    {ZR_LOCK_NO_POSITION, "the file position cannot be read for a lock"},
    {ZR_NOMEM_LOCK_TABLE, "ZRMUSER: no memory for the lock table"},
    {ZR_MULTI_ALREADY_ON, "ZRMUSER: multi-user mode is already on"},
    {ZR_LOCKI_NOT_MULTI, "ZRLOCKI, ZRULOCKI: the client is not in multi-user mode"},
    {ZR_LOCK_FAILED, "a lock or unlock failed for a reason other than another holder"},
    {ZR_NO_LOCKING, "byte-range locking is not available for the file"},
    {ZR_LOCKED, "another program holds what the call needs (or access was denied) after every attempt; a "
                "change answered so was not made: try again later"},
    {ZR_BAD_MULTI_FLAG, "ZRMUSER: the switch must be 'y' or 'n'"},
    {ZR_BAD_PRECISION, "ZRSPDOUB: the precision must not be negative"},
    {ZR_TRUNCATE, "the data file cannot be truncated"},
    {ZR_IPP_BAD_LENGTH, "ZRGETIPP: the partial key length does not fit the index's key segments, or the key is NULL"},
    {ZR_IPP_BAD_SEGMENTS, "ZRGETIPP: bad number of key segments for the partial key"},
    {ZR_BAD_AUTOUP_FLAG, "ZRAUTOUP: the switch must be 'y' or 'n'"},
    {ZR_IP_BAD_LENGTH, "ZRGETIP: the partial key length does not fit the index's key segments"},
    {ZR_IP_BAD_SEGMENTS, "ZRGETIP: bad number of key segments for the partial key"},
    {ZR_DB3_CREATE, "ZREXPDB3: the dBase III file cannot be created, or its name is NULL"},
    {ZR_DB3_CLOSE, "ZRIMPDB3: the dBase III file cannot be closed"},
    {ZR_DB3_READ_RECORD, "ZRIMPDB3: a dBase III record cannot be read whole"},
    {ZR_DB3_NOMEM_RECORD, "ZRIMPDB3: no memory for the record buffer"},
    {ZR_DB3_SEEK, "ZRIMPDB3: cannot position in the dBase III file"},
    {ZR_DB3_OPEN, "ZRIMPDB3: the dBase III file cannot be opened, or a name is NULL"},
    {ZR_DB3_READ_HEADER, "ZRIMPDB3: the dBase III header cannot be read"},
    {ZR_CLOSE_INDEX, "ZRCLOSEI: the index file cannot be closed"},
    {ZR_CLOSE_DATA, "ZRCLOSED: the data file cannot be closed"},
    {ZR_BAD_VERSION_TYPE, "ZRVERNUM: the version type must be 0, 1 or 2"},
    {ZR_DELCD_NO_CURRENT, "ZRDELCD, ZRUDELCD: there is no current record"},
    {ZR_UPCD_NO_CURRENT, "ZRUPCD: there is no current record"},
    {ZR_BAD_RECORD_NUMBER, "the record number is outside 1 to the number of records, or an index entry names no record"},
    {ZR_NO_CURRENT, "there is no current record in the data file (read one first), or a buffer is NULL"},
    {ZR_NOMEM_KEYSAVE, "ZRINIT: no memory for the key save area"},
    {ZR_NOMEM_PATH, "ZRINIT: no memory for the path stack"},
    {ZR_BAD_RECORD_LENGTH, "the record length is outside 1 to 65000, or the record buffer is NULL"},
    {ZR_BAD_SIGNATURE, "not a file of this library of the kind opened (wrong signature): a file of another program, "
                       "an empty one, a data file given as an index file, or an index file given as a data file"},
    {ZR_INDEX_FILE_NOT_OPEN, "no index file is open in that place"},
    {ZR_BAD_INDEX_FILE_NUMBER, "the index-file number is outside 0 to 4"},
    {ZR_NOMEM_WORK, "no memory for the client's work buffers"},
    {ZR_NOMEM_CURSOR, "no memory for a cursor node buffer"},
    {ZR_NOMEM_ROOT, "no memory for an index's root node buffer"},
    {ZR_NOMEM_INDEX, "no memory for an index's control block"},
    {ZR_BAD_CURSOR_FLAG, "ZRCRIND, ZROPENI: a cursor flag must be 'y' or 'n', or the flags are NULL"},
    {ZR_NODE_TOO_LARGE, "ZRCRIND: an index node would be larger than 65500 bytes; lower the order or the key size"},
    {ZR_NOMEM_INDEX_FILE, "no memory for the index file's control block"},
    {ZR_DATA_NOT_OPEN, "no data file is open in that slot"},
    {ZR_BAD_DATA_NUMBER, "the data-file number is outside 0 to 4"},
    {ZR_TOO_MANY_INDEX_FILES, "ZRCRIND, ZROPENI: five index files are already open over the data file"},
    {ZR_BAD_SEGMENT_OFFSET, "ZRCRIND: a key segment lies outside the record"},
    {ZR_BAD_SEGMENT_COUNT, "ZRCRIND: the number of key segments must be 1 to 20, or the index descriptions are NULL"},
    {ZR_INDEX_EXISTS, "ZRCRIND: an index file of that name exists already"},
    {ZR_BAD_KEY_TYPE, "ZRCRIND: unknown key type letter"},
    {ZR_BAD_STRING_SIZE, "ZRCRIND: a string key segment must be 1 to 250 bytes long"},
    {ZR_BAD_ORDER, "ZRCRIND: the index order must be 0 (the default) or 2 to 32000"},
    {ZR_NO_FREE_SLOT, "all five data-file slots of the client are in use; close a data file first"},
    {ZR_CLIENT_NOT_INIT, "the client handle was not given out by ZRINIT, or ZRFREE released its buffers"},
    {ZR_BAD_RECORD_SIZE, "ZRCRDATA: the record size must be 1 to 65499, or -1 for variable-length records"},
    {ZR_INDEX_INCOMPLETE,
     "the index file is out of step with its data file: its tree names nodes that were never written, or an "
     "entry names a record that does not carry its key (a program that added without auto-update ended without "
     "closing it, or records changed while it was closed); zrtool repair builds it again from the records"},
    {ZR_UNCOUNTED_RECORDS,
     "ZROPEND, ZRADD: the data file holds records behind those its counters count (a program that added "
     "without auto-update ended without ZRCLOSED); nothing was written. zrtool repair counts them in and "
     "rebuilds the index files, which are out of step too; ZRRBDBH counts them in alone"},
    {ZR_UPI_DELETED, "ZRUPI: the record found by the key is marked deleted"},
    {ZR_UPCI_DELETED, "ZRUPCI: the record at the index cursor is marked deleted"},
    {ZR_UPDATE_DELETED /* = ZR_DB3_NOMEM_MAPPING */,
     "ZRUPD: the record to update is marked deleted; ZREXPDB3: no memory for the column mapping"},
    {ZR_DB3_NOMEM_FIELDS, "ZREXPDB3: no memory for the copy of the field descriptors"},
    {ZR_REBUILD_NO_FILE, "ZRRBDBH: no data file of that name, or the name is NULL"},
    {ZR_PARTIAL_NOT_FOUND, "ZRGETIP: no key begins with the partial key, or the key is NULL"},
    {ZR_DB3_TOO_LONG, "ZREXPDB3: the dBase III record would be longer than 65535 bytes"},
    {ZR_DB3_VARIABLE, "ZREXPDB3: a data file of variable-length records cannot be exported"},
    {ZR_DB3_BAD_COLUMNS, "ZREXPDB3: bad number of columns (none, or more than 128), or the mapping is NULL"},
    {ZR_DB3_EXISTS, "ZREXPDB3: the dBase III file exists already"},
    {ZR_CURRENT_NOT_DELETED, "ZRUDELCD: the current record is not deleted"},
    {ZR_CURRENT_DELETED, "ZRDELCD: the current record is deleted already"},
    {ZR_CURSOR_KEY_NOT_DELETED, "ZRUDELCI: the record at the index cursor is not deleted"},
    {ZR_CURSOR_KEY_DELETED, "ZRDELCI: the record at the index cursor is deleted already"},
    {ZR_KEY_CHANGED, "the update would change a key field, which the call does not allow"},
    {ZR_NOTHING_TO_PURGE, "ZRPURGE: there is no deleted record to purge"},
    {ZR_EMPTY_LAST, "ZRGETLD: the data file holds no records"},
    {ZR_EMPTY_FIRST, "ZRGETFD: the data file holds no records"},
    {ZR_LENGTH_CHANGED, "an update may not change the record's length"},
    {ZR_KEY_RECORD_NOT_DELETED, "ZRUNDELI: the record found by the key is not deleted"},
    {ZR_KEY_RECORD_DELETED, "ZRDELI: the record found by the key is deleted already"},
    {ZR_KEY_NOT_FOUND, "the key is not in the index, or the key is NULL"},
    {ZR_BEGIN_OF_INDEX, "beginning of the index: the cursor was on the first key"},
    {ZR_END_OF_INDEX, "end of the index: the cursor was on the last key"},
    {ZR_NO_CURRENT_KEY, "the index has no current key: no cursor, or no keys"},
    {ZR_NO_RECORDS, "ZRGETFI, ZRGETLI: the data file holds no records"},
    {ZR_ALREADY_DELETED, "ZRDELD: the record is deleted already"},
    {ZR_NOT_DELETED, "ZRUNDELD: the record is not deleted"},
    {ZR_FIRST_RECORD, "ZRGETPD: the current record is the first one"},
    {ZR_NEED_FIXED, "the call needs a data file of fixed-length records"},
    {ZR_LAST_RECORD, "ZRGETND: the current record is the last one"},
    {ZR_NO_INDEX_FILE, "ZROPENI: no index file of that name, or the name is NULL"},
    {ZR_NO_DATA_FILE, "ZROPEND: no data file of that name, or the name is NULL"},
    {ZR_FILE_EXISTS, "ZRCRDATA: a file of that name exists already"},
    {ZR_OK, "success"},
    {ZR_MOVED /* = ZR_PARTIAL_BELOW = ZR_NO_INDEX_ENTRY */,
     "ZRUPD, ZRUPCD, ZRUPI, ZRUPCI: a key field changed, so the record was moved (deleted and added anew); "
     "ZRGETIPP: no key begins with the partial key, the cursor stands on the greatest key below it; "
     "ZRSETI2D: the current record has no entry in the index"},
    {ZR_PARTIAL_FIRST,
     "ZRGETIPP: no key begins with the partial key and it sorts before every key; the cursor stands on the first key"},
};

// Compares each row with the one before it, which is enough to prove the order of the whole table.
// It is constexpr so that the assertion below can run it in the compiler, and it costs nothing in
// the running program. Equal values count as a failure as well as falling ones: -3, -1, 0 passes,
// -3, -3, 0 fails at i = 1 because -3 >= -3, and -1, -3, 0 fails there because -1 >= -3.
constexpr bool strictly_ascending() {
    // Starts at 1 because the body looks back at row i - 1; starting at 0 would wrap the unsigned
    // index and read outside the table, which a constant expression does not allow. std::size
    // counts rows, not bytes, and follows the table by itself when a row is added or removed.
    for (std::size_t i = 1; i < std::size(kTexts); ++i)
        if (kTexts[i - 1].value >= kTexts[i].value) return false;
    // Reached only when no pair of neighbours failed. Since "less than" carries over from pair to
    // pair, this also rules out two equal values that stand far apart, not just side by side. A
    // table of one row gets here without a comparison and passes.
    return true;
}
// Stops the build when a row is put in the wrong place or when constants are renumbered so that
// the order no longer holds. Without it the binary search could miss a row that is present and
// call a real status unknown. Giving ZR_UPDATE_DELETED and ZR_DB3_NOMEM_MAPPING a row each would
// fail here, as they are the same number; this is why such a row names its other constants in a
// comment. It does not prove that the table is complete: a constant without a row still compiles,
// and its callers get kNoStatus.
static_assert(strictly_ascending(), "kTexts must be ordered by value, each value once");
} // namespace

// Finds the sentence by binary search over the constant table. It writes nothing and takes no
// client handle, so several threads may call it at once, also before any client exists. The
// pointer returned belongs to the library and must be neither changed nor freed. Only the number
// is known here, not the call that gave it, so a shared value yields the causes of all its calls.
// Results that are not statuses need care: ZRCRDATA returns a slot and ZRFIELDS a count, and slot
// 0 passed in here would read as "success".
extern "C" ZR_API const char* zr_status_text(int16_t status) {
    // The place one past the last row, used twice: as the bound of the search and as the mark that
    // nothing was found. There is no row at this place, so it may be compared with but not read
    // through.
    const auto* end = std::end(kTexts);
    // Gives the first row whose value is not less than the status, halving the range at each step.
    // The numbers may therefore have gaps or be negative, which indexing by status would not
    // allow. The comparison takes the row first and the number second, the order in which
    // lower_bound passes them; upper_bound passes them the other way round, so the two cannot be
    // exchanged without changing the lambda.
    const auto* it = std::lower_bound(std::begin(kTexts), end, status,
                                      [](const StatusText& e, int16_t v) { return e.value < v; });
    // The search gives a place, not a match, so two tests follow. With rows -3, -1, 0, a status of
    // -1 stops on its own row and matches; -2 also stops at the row of -1, and only the equality
    // test turns that away; 5 is above them all and gives end. The test against end has to come
    // first, since && then skips the read of a row that does not exist.
    return it != end && it->value == status ? it->text : kNoStatus;
}
