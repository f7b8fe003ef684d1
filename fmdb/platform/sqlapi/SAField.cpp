// SAValueRead and SAField: values of the current row, read from the command's driver statement.
#include "fmdb/platform/sqlapi/SAField.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <string>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"

// Reads one column of the row its command is on, through a borrowed statement pointer and a
// pointer to the command's row flag. Value reads pass through currentRow(), which ends here when
// either pointer is null or the flag is false. FieldType makes the same test but answers
// SA_dtUnknown instead of throwing. asString and ReadLongOrLob share m_strValue, so each
// overwrites the text the other left there.
void SAValueRead::throwNoCurrentRow() {
    throw SAException(SA_Library_Error, 0, "the command has no current row to read");
}

// The message counts columns from 1, so m_iColumn 0 is reported as column 1.
void SAValueRead::throwLongOverflow() const {
    throw SAException(SA_Library_Error, 0,
                      "the whole number in column " + std::to_string(m_iColumn + 1) +
                          " does not fit in a long of " + std::to_string(sizeof(long) * CHAR_BIT) +
                          " bits");
}

SAString SAValueRead::asCLob() const {
    return asString();
}

void SAValueRead::ReadLongOrLob(saLongOrLobReader_t reader, unsigned int pieceSize, void* context) {
    if (reader == nullptr)
        throw SAException(SA_Library_Error, 0, "ReadLongOrLob needs a reader");
    if (pieceSize == 0)
        throw SAException(SA_Library_Error, 0, "ReadLongOrLob needs a piece size");
    const std::string_view value = currentRow().textValue(m_iColumn);
    // The reader gets pieces of the field's own copy, so it may even write into them.
    std::string& copy = m_strValue.str();
    copy.assign(value.data(), value.size());
    // The reader's sizes are unsigned int: a value longer than that is refused, not cut short.
    if constexpr (sizeof(std::size_t) > sizeof(unsigned int)) {
        if (copy.size() > std::numeric_limits<unsigned int>::max())
            throw SAException(
                SA_Library_Error, 0,
                "ReadLongOrLob: the value is longer than the reader's size type holds");
    }
    const unsigned int total = static_cast<unsigned int>(copy.size());
    // An empty value also ends here, because pieceSize is at least 1, so the loop below can rely
    // on at least two pieces.
    if (total <= pieceSize) {
        reader(SA_OnePiece, copy.data(), total, total, context);
        return;
    }
    // With 10 bytes and a pieceSize of 4, the reader gets bytes 0 to 3 as first, 4 to 7 as next
    // and 8 to 9 as last.
    for (unsigned int offset = 0; offset < total;) {
        // Taking the minimum with what is left keeps offset + length within total, so the unsigned
        // sum cannot wrap.
        const unsigned int length = std::min(pieceSize, total - offset);
        const SAPieceType_t type = offset == 0                ? SA_FirstPiece
                                   : offset + length == total ? SA_LastPiece
                                                              : SA_NextPiece;
        reader(type, copy.data() + offset, length, total, context);
        offset += length;
    }
}

SAField::SAField(sqlapi::driver::Statement* statement, const bool* hasRow, int column,
                 const SAString& name)
    : m_strName(name) {
    // These members belong to SAValueRead, which has only a default constructor, so they are
    // assigned here and not in the initialiser list.
    m_pStatement = statement;
    m_pbHasRow = hasRow;
    m_iColumn = column;
}

SADataType_t SAField::FieldType() const {
    if (m_pStatement == nullptr || m_pbHasRow == nullptr || !*m_pbHasRow)
        return SA_dtUnknown;
    return m_pStatement->columnType(m_iColumn);
}
