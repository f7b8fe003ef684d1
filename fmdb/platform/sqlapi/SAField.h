// SAValueRead and SAField: one column of the current row of a command's result set.
// A field belongs to its command and is valid until the command's text or connection changes;
// its values are read only while the command is on a row.
// A NULL reads as 0 from asLong() and as the empty text from asString(); isNull() tells.
// asLong() throws SAException for a whole number that the target's long cannot hold (beyond 32
// bits where long has 32), instead of handing on a wrapped value.
#pragma once

#include <climits>
#include <string_view>

#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SAString.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"

// Receives one piece of a large value: its place, its bytes, their count, the whole value's
// size and the caller's context.
typedef void (*saLongOrLobReader_t)(SAPieceType_t pieceType, void* buffer, unsigned int length,
                                    unsigned int blobSize, void* context);

class SQLAPI_EXPORT SAValueRead {
public:
    // The argument is accepted for the callers' form isNull(0) and has no meaning.
    // The readers below are inline: they run once per column and row in batch reads.
    bool isNull(int /*reserved*/ = 0) const { return currentRow().isNull(m_iColumn); }
    long asLong() const {
        const long long value = currentRow().integerValue(m_iColumn);
        if constexpr (sizeof(long) < sizeof(long long)) {
            if (value < LONG_MIN || value > LONG_MAX)
                throwLongOverflow();
        }
        return static_cast<long>(value);
    }
    double asDouble() const { return currentRow().realValue(m_iColumn); }
    // The text of the value; the reference is valid until the next row is fetched.
    const SAString& asString() const {
        const std::string_view text = currentRow().textValue(m_iColumn);
        // clear + append reuses the buffer's capacity on the plain append path.
        std::string& value = m_strValue.str();
        value.clear();
        value.append(text.data(), text.size());
        return m_strValue;
    }
    // The same text without a copy: a view of the engine's bytes, valid until the next row is
    // fetched or the command changes. For callers that copy the text on at once.
    std::string_view asStringView() const { return currentRow().textValue(m_iColumn); }
    // The value as a character large object (the same text as asString()).
    SAString asCLob() const;

    // Mode 1: the caller pulls the value in pieces with ReadLongOrLob.
    void setLongOrLobReaderMode(int mode) { m_iLongOrLobReaderMode = mode; }
    int LongOrLobReaderMode() const { return m_iLongOrLobReaderMode; }
    // Delivers the value to reader in pieces of at most pieceSize bytes (first, next, last; or
    // one piece when it fits). A NULL or empty value gives one empty piece.
    void ReadLongOrLob(saLongOrLobReader_t reader, unsigned int pieceSize, void* context);

protected:
    SAValueRead() = default;
    // Throws SAException when the command has no current row.
    const sqlapi::driver::Statement& currentRow() const {
        if (m_pStatement == nullptr || m_pbHasRow == nullptr || !*m_pbHasRow)
            throwNoCurrentRow();
        return *m_pStatement;
    }
    [[noreturn]] static void throwNoCurrentRow();
    // The value itself stays out of the text, as every value does.
    [[noreturn]] void throwLongOverflow() const;

    sqlapi::driver::Statement* m_pStatement = nullptr;  // the command's executed statement
    const bool* m_pbHasRow = nullptr;                   // the command's "on a row" flag
    int m_iColumn = 0;                                  // 0-based column in the statement
    int m_iLongOrLobReaderMode = 0;
    mutable SAString m_strValue;  // text of the last asString() call
};

class SQLAPI_EXPORT SAField : public SAValueRead {
public:
    SAField() = default;
    SAField(sqlapi::driver::Statement* statement, const bool* hasRow, int column,
            const SAString& name);

    const SAString& Name() const { return m_strName; }
    int Pos() const { return m_iColumn + 1; }  // from 1
    SADataType_t FieldType() const;

private:
    SAString m_strName;
};
