// The enumerations of the SQL access library: client types, command types, error classes,
// large-object piece types, value types and the select-statement builder's options.
#pragma once

// The database client a connection talks through. The values 2, 3 and 11 are fixed because the
// library above tests them; every engine with a driver here has a value of its own.
enum SAClient_t {
    SA_Client_NotSpecified = 0,
    SA_Oracle_Client = 2,
    SA_NChar_Client = 3,  // a client whose text columns are national-character types
    SA_Sybase_Client = 11,
    SA_SQLite_Client = 20,
    SA_PostgreSQL_Client = 21
};

// How a command text is to be read. Both values run the text as one SQL statement.
enum SACommandType_t { SA_CmdUnknown = 0, SA_CmdSQLStmt = 1 };

// Where an error came from.
enum SAErrorClass_t {
    SA_No_Error = 0,
    SA_UserGenerated_Error = 1,  // thrown by a caller through SAException::throwUserException
    SA_Library_Error = 2,        // misuse of the library: bad index, unknown name, wrong state
    SA_DBMS_API_Error = 3        // reported by the database engine
};

// The place of a piece in a large value read with SAValueRead::ReadLongOrLob.
enum SAPieceType_t { SA_FirstPiece = 1, SA_NextPiece = 2, SA_LastPiece = 3, SA_OnePiece = 4 };

// The type of a value held by a parameter or read from a field.
enum SADataType_t {
    SA_dtUnknown = 0,
    SA_dtNull = 1,
    SA_dtLong = 2,
    SA_dtDouble = 3,
    SA_dtString = 4,
    SA_dtBytes = 5
};

// How a condition of SASelectStatment joins the conditions before it.
enum SACondCombination { SA_CondAnd = 0, SA_CondOr = 1 };

// The direction of an ORDER BY entry of SASelectStatment.
enum SAOrderByType { SA_OrderAsc = 0, SA_OrderDesc = 1 };
