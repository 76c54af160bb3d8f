// The dBase III file as ZREXPDB3 writes it and ZRIMPDB3 reads it (no memo
// fields). Numbers are little-endian and unsigned.
//
// File header, 32 bytes at offset 0:
//
//   offset  size  meaning
//   ------  ----  ---------------------------------------------------------
//        0     1  version byte, 3
//        1     1  year of the export date (UTC) less 1900
//        2     1  month, 1 to 12
//        3     1  day of the month
//        4     4  record count: the live records when the export began; the
//                 import takes it as a signed count
//        8     2  header length: 32 + 32 per column + 1, where the records begin
//       10     2  record length: 1 (the delete flag) + the column widths;
//                 written 0 at first and filled in once the records are out
//       12    20  zero. Other software keeps its code page mark in byte 29;
//                 the export leaves it 0 (zrtool sets it when asked) and
//                 the import never reads it
//
// The import reads the first 12 bytes only: record count, header length and
// record length are all it takes from the header.
//
// Column descriptor, 32 bytes each, in column order from offset 32 on:
//
//   offset  size  meaning
//   ------  ----  ---------------------------------------------------------
//        0    11  column name, at most 10 characters made upper case, the
//                 rest zero
//       11     1  column type: 'C' text, 'N' number, 'L' logical, 'D' date
//       12     4  zero
//       16     1  width of the column in the record
//       17     1  decimal places ('N' only, else 0)
//       18    14  zero
//
// After the last descriptor one byte 0x0D ends the header.
//
// Record, the record length each, from the header length on:
//
//   offset  size   meaning
//   ------  -----  --------------------------------------------------------
//        0      1  delete flag: ' ' live (all the export writes), '*' deleted
//                  (the import skips such a record)
//        1  width  each column's text, exactly its width: numbers right-
//                  aligned, texts padded with blanks on the right
//
// No end-of-file byte 0x1A follows the last record: the import reads the
// records the header counts and nothing behind them.
#pragma once

#include <cstdint>

namespace zr::dbase {

constexpr uint8_t kVersion = 3;

constexpr int32_t kHeaderLen = 32;
constexpr int32_t kDatePos = 1;                 // year, month, day
constexpr int32_t kCountPos = 4;
constexpr int32_t kHeaderLenPos = 8;
constexpr int32_t kRecordLenPos = 10;
constexpr int32_t kCodepagePos = 29;            // other software's code page mark
constexpr int32_t kHeaderPrefixLen = 12;        // the header bytes that carry values
constexpr int32_t kHeaderReservedLen = kHeaderLen - kHeaderPrefixLen;

constexpr int32_t kColumnLen = 32;
constexpr int32_t kNameChars = 10;              // the name's 11th byte is always zero
constexpr int32_t kColumnTypePos = 11;
constexpr int32_t kColumnWidthPos = 16;
constexpr int32_t kColumnDecimalsPos = 17;

constexpr uint8_t kHeaderEnd = 0x0D;

constexpr char kLiveFlag = ' ';
constexpr char kDeletedFlag = '*';

// Where the records of a file of `columns` columns begin.
constexpr int32_t header_length(int32_t columns) { return kHeaderLen + kColumnLen * columns + 1; }

} // namespace zr::dbase
