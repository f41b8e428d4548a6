#pragma once
// PartRecord: one waiting part as listed in the parts index, and the
// writing of index records (the parts store alone reads them). An index
// record is two text lines of any length:
//   "%ld %d %d x%s"  time of the record (seconds), part number, total parts,
//                    'x' followed by the part file name
//   "%s"             the signature of the post

#include <cstdint>
#include <string>
#include <string_view>

namespace ql {

struct PartRecord {
    int32_t partNumber = 0;
    int32_t totalParts = 0;
    std::string fileName;   // part file name inside the parts directory
    std::string signature;  // subject text before the part counter
    uint32_t time = 0;      // seconds; when the record was last written
};

// The record as the index stores it: "%ld %d %d x%s\n%s\n".
std::string formatPartRecord(long time, int32_t partNumber, int32_t totalParts,
                             const std::string& fileName, const std::string& signature);
void appendPartRecord(std::string& out, long time, int32_t partNumber, int32_t totalParts,
                      std::string_view fileName, std::string_view signature);

// Line 1 of a record, without its line end: three numbers as "%lu %d %d"
// read them and an 'x'; fileName points after the first 'x'. False when
// the line is malformed.
bool parsePartRecordLine(const char* line, unsigned long& time, int32_t& partNumber,
                         int32_t& totalParts, const char*& fileName);

}  // namespace ql
