// FMIDTYPE and SFMID: the kinds of persistent identifier and the record of one kind that the ID
// table keeps.
#pragma once

#include <string>

namespace Orvofm {

// The kind of an identifier, stored as a long in the ID table's IdType column. The underlying
// type is long so that any value read from the table is a valid FMIDTYPE.
enum FMIDTYPE : long { ID_LISTID = 1, ID_PRELOGID = 2, ID_TEMPTABLE = 3, ID_CSN = 4 };

// One kind's record. Only m_lDBId and m_lTimer are written to the table; the name is written
// only when the kind's row is inserted and is never loaded.
struct SFMID {
    long m_lCurId = 0;      // the caller's running value; set from the table's Id when loading
    long m_lDBId = 0;       // the value of the table's Id column
    long m_lTimer = 0;      // the value of the table's Timer column
    std::string m_strName;  // the kind's name, the table's fourth column
};

}  // namespace Orvofm
